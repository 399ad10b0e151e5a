// QR codes as text: the drawing of a module matrix, libqrencode's matrix,
// and what a terminal gets to see.
#include "term/qr.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/qr_reader.h"

namespace {

using orv::term::QrMatrix;

// Three modules a side, every pairing of a dark and a light module above
// each other in it: row 0 ■□■, row 1 ■■□, row 2 □■□.
QrMatrix smallMatrix() {
  QrMatrix m;
  m.size = 3;
  m.dark = {true, false, true, true, true, false, false, true, false};
  return m;
}

// The quiet zone: four light modules on every side, so 11 columns and 11
// module rows, the last line's lower half below the code (light).
TEST(QrRender, HalfBlocksAndQuietZone) {
  const std::string quiet(11, ' ');
  const std::string plain = quiet + "\n" + quiet + "\n" +
                            "    \u2588\u2584\u2580    \n"  // rows 0 and 1
                            "     \u2580     \n"            // row 2 and the zone below
                            + quiet + "\n" + quiet + "\n";
  EXPECT_EQ(orv::term::renderQr(smallMatrix(), false), plain);
  EXPECT_EQ(orv::term::qrDrawnSize(smallMatrix()), 11u);

  // In colour each line is black on white and reset before its break, so
  // that the break paints nothing and the next line starts clean.
  std::string colour;
  for (size_t start = 0; start < plain.size();) {
    const size_t end = plain.find('\n', start);
    colour += "\033[30;47m" + plain.substr(start, end - start) + "\033[0m\n";
    start = end + 1;
  }
  EXPECT_EQ(orv::term::renderQr(smallMatrix(), true), colour);
}

// Level M and the smallest version: 14 bytes fill version 1 (21 modules) at
// M, 15 need version 2 (25); at level L version 1 would hold 17.
TEST(QrEncode, LevelMSmallestVersion) {
  struct Case {
    size_t bytes;
    size_t size;
  };
  for (auto [bytes, size] : {Case{1, 21}, Case{14, 21}, Case{15, 25}, Case{300, 69}}) {
    SCOPED_TRACE(bytes);
    auto m = orv::term::encodeQr(std::string(bytes, 'a'));
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(m->size, size);
    EXPECT_EQ(m->dark.size(), size * size);
  }
}

TEST(QrEncode, WhatNoCodeHolds) {
  auto empty = orv::term::encodeQr("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "nothing to encode");
  // Version 40 at level M holds 2,331 bytes.
  EXPECT_TRUE(orv::term::encodeQr(std::string(2331, 'x')));
  auto tooLong = orv::term::encodeQr(std::string(2332, 'x'));
  ASSERT_FALSE(tooLong);
  EXPECT_EQ(tooLong.error().message(), "2332 bytes are more than a QR code holds");
}

orv::term::Terminal terminal(bool device, bool dumb, std::optional<size_t> columns) {
  orv::term::Terminal t;
  t.characterDevice = device;
  t.dumb = dumb;
  t.columns = [columns] { return columns; };
  return t;
}

// Colour on a terminal only; the width decides whether a code is drawn at
// all. "https://ctl.example/device" is version 2 at M: 25 + 8 columns.
TEST(QrDraw, WhatTheTerminalGets) {
  const std::string address = "https://ctl.example/device";
  struct Case {
    const char* name;
    orv::term::Terminal terminal;
    bool drawn;
    bool colour;
  };
  const Case cases[] = {
      {"terminal", terminal(true, false, 80), true, true},
      {"exactly as wide", terminal(true, false, 33), true, true},
      {"no width reported", terminal(true, false, std::nullopt), true, true},
      {"dumb terminal", terminal(true, true, 80), true, false},
      {"pipe or file", terminal(false, false, std::nullopt), true, false},
      {"too narrow", terminal(true, false, 32), false, false},
      {"too narrow and dumb", terminal(true, true, 20), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto drawing = orv::term::drawQr(address, c.terminal);
    EXPECT_EQ(drawing.drawn, c.drawn);
    if (!c.drawn) {
      EXPECT_EQ(drawing.text,
                fmt::format("The terminal is too narrow for the QR code: it needs 33 columns, "
                            "this one has {}.\n",
                            *c.terminal.columns()));
      continue;
    }
    auto m = orv::term::encodeQr(address);
    ASSERT_TRUE(m);
    EXPECT_EQ(drawing.text, orv::term::renderQr(*m, c.colour));
  }
}

TEST(QrDraw, EncodingFailureIsOneLine) {
  auto drawing = orv::term::drawQr(std::string(3000, 'x'), terminal(true, false, 200));
  EXPECT_FALSE(drawing.drawn);
  EXPECT_EQ(drawing.text,
            "The QR code cannot be drawn: 3000 bytes are more than a QR code holds.\n");
}

// What a reader makes of the drawing: the bytes as given, in both forms.
TEST(QrDraw, ReadsBackAsGiven) {
  if (!testing_support::haveZbarimg()) GTEST_SKIP() << "zbarimg (zbar-tools) is not installed";
  for (const std::string& data : {std::string("https://ctl.example/device"),
                                  std::string("HTTPS://CTL.EXAMPLE/12345678901234567890"),
                                  "https://ctl.example/" + std::string(1200, 'q') + "?x=1"}) {
    for (bool colour : {false, true}) {
      SCOPED_TRACE(data.substr(0, 40) + (colour ? " colour" : " plain"));
      auto m = orv::term::encodeQr(data);
      ASSERT_TRUE(m);
      auto read = testing_support::readDrawnQr(orv::term::renderQr(*m, colour));
      ASSERT_TRUE(read) << read.error().message();
      EXPECT_EQ(read->text, data);
      EXPECT_EQ(read->colour, colour);
    }
  }
}

}  // namespace
