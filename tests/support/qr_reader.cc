/*
 * Takes a drawing apart line by line, checks that all lines agree in colour and width, and
 * collects two rows of modules from each. The rows are then written enlarged to a bitmap in a
 * temporary directory, which an external decoder reads. A failure at any step returns an error
 * that says what was wrong, so a badly drawn code is told apart from one that cannot be decoded.
 */
#include "support/qr_reader.h"

#include <unistd.h>

#include <fstream>
#include <tuple>
#include <utility>
#include <vector>

#include "support/run.h"
#include "support/temp_dir.h"

namespace testing_support {
namespace {

// Black foreground on white background, so the filled half of a glyph is the dark one, as
// modulesOf has it.
constexpr std::string_view kDarkOnLight = "\033[30;47m";
constexpr std::string_view kReset = "\033[0m";
// Pixels per module side: a camera's view of a code, not a scaled copy.
constexpr size_t kScale = 4;

// The two modules (top, bottom) one character stands for.
orv::Result<std::pair<bool, bool>> modulesOf(std::string_view& line) {
  // The glyphs take one or three bytes in UTF-8 and none begins another, so the order of trial
  // does not matter. The line must not be empty: the failure below reads its first byte.
  for (auto [glyph, top, bottom] : {std::tuple{std::string_view(" "), false, false},
                                    std::tuple{std::string_view("\u2580"), true, false},
                                    std::tuple{std::string_view("\u2584"), false, true},
                                    std::tuple{std::string_view("\u2588"), true, true}}) {
    if (line.starts_with(glyph)) {
      line.remove_prefix(glyph.size());
      return std::pair{top, bottom};
    }
  }
  return orv::failf("unexpected byte 0x{:02x} in a line of the code",
                    static_cast<unsigned char>(line.front()));
}

}  // namespace

bool haveZbarimg() { return ::access("/usr/bin/zbarimg", X_OK) == 0; }

orv::Result<ReadQr> readDrawnQr(std::string_view drawing) {
  ReadQr read;
  std::vector<std::vector<bool>> rows;
  bool first = true;
  while (!drawing.empty()) {
    const size_t end = drawing.find('\n');
    if (end == std::string_view::npos) return orv::failf("a line without its line break");
    std::string_view line = drawing.substr(0, end);
    drawing.remove_prefix(end + 1);

    // A line with only one of the two codes counts as bare; its escape byte then fails in
    // modulesOf as 0x1b.
    const bool colour = line.starts_with(kDarkOnLight) && line.ends_with(kReset);
    if (first) read.colour = colour;
    if (colour != read.colour) return orv::failf("colour codes on some lines only");
    first = false;
    if (colour) {
      line.remove_prefix(kDarkOnLight.size());
      line.remove_suffix(kReset.size());
    }
    std::vector<bool> top, bottom;
    while (!line.empty()) {
      auto m = modulesOf(line);
      if (!m) return orv::fail(m.error());
      top.push_back(m->first);
      bottom.push_back(m->second);
    }
    // The first line sets the width the others must match.
    if (read.lines > 0 && top.size() != read.columns) return orv::failf("lines of unequal width");
    read.columns = top.size();
    ++read.lines;
    rows.push_back(std::move(top));
    rows.push_back(std::move(bottom));
  }
  if (rows.empty()) return orv::failf("no code drawn");

  // A plain PBM: 1 is black.
  TempDir dir;
  const std::string picture = dir.file("code.pbm");
  {
    // The stream's scope ends before the decoder runs, so the file is flushed and complete by
    // then.
    std::ofstream out(picture);
    // Width, then height: 15 lines of 29 characters make 30 rows of 29 modules, a picture of 116
    // by 120 pixels.
    out << "P1\n" << read.columns * kScale << " " << rows.size() * kScale << "\n";
    for (const auto& row : rows) {
      std::string pixels;
      for (bool dark : row) pixels += std::string(kScale, dark ? '1' : '0');
      for (size_t i = 0; i < kScale; ++i) out << pixels << "\n";
    }
  }
  // Every symbology is turned off and QR alone turned on again, so no other barcode can be read
  // into the picture; --raw leaves out the symbology's name before the text.
  auto decoded = run("/usr/bin/zbarimg", {"-q", "--raw", "-Sdisable", "-Sqrcode.enable", picture});
  if (decoded.exitCode != 0) {
    return orv::failf("zbarimg read nothing (exit {}): {}", decoded.exitCode, decoded.err);
  }
  // One symbol, one line.
  if (!decoded.out.ends_with('\n')) return orv::failf("zbarimg: {}", decoded.out);
  decoded.out.pop_back();
  read.text = std::move(decoded.out);
  return read;
}

}  // namespace testing_support
