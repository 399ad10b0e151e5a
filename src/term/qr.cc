#include "term/qr.h"

#include <fmt/core.h>

#include <cerrno>
#include <climits>
#include <cstring>

// Types and constants only: the functions come from dlopen, never from the
// linker, so that only a run that draws a code loads the library.
#include <qrencode.h>

#include "core/dynamic_library.h"
#include "core/text.h"

namespace orv::term {
namespace {

constexpr const char* kQrLibrary = "libqrencode.so.4";

// Black on white (the eight basic colours: every colour terminal has them),
// and the reset.
constexpr std::string_view kDarkOnLight = "\033[30;47m";
constexpr std::string_view kReset = "\033[0m";

struct QrApi {
  QRcode* (*encodeData)(int size, const unsigned char* data, int version, QRecLevel level);
  void (*free)(QRcode* code);
};

Result<QrApi> openQrencode() {
  QrApi api{};
  auto lib =
      loadLibrary(kQrLibrary, "QR code library", Symbol{"QRcode_encodeData", &api.encodeData},
                  Symbol{"QRcode_free", &api.free});
  if (!lib) return fail(lib.error());
  return api;
}

// Loaded once per process, at the first code.
const Result<QrApi>& qrApi() {
  static const Result<QrApi> api = openQrencode();
  return api;
}

// One character for two modules above each other.
std::string_view halfBlock(bool top, bool bottom) {
  if (top && bottom) return "\u2588";
  if (top) return "\u2580";
  if (bottom) return "\u2584";
  return " ";
}

}  // namespace

Result<QrMatrix> encodeQr(std::string_view data) {
  if (data.empty()) return failf("nothing to encode");
  const auto& api = qrApi();
  if (!api) return fail(api.error());
  // Far beyond what any version holds (7,089 digits at most).
  if (data.size() > static_cast<size_t>(INT_MAX)) {
    return failf("{} bytes are more than a QR code holds", data.size());
  }

  // Byte mode throughout: the bytes are read back exactly as given.
  errno = 0;
  QRcode* code =
      api->encodeData(static_cast<int>(data.size()),
                      reinterpret_cast<const unsigned char*>(data.data()), 0, QR_ECLEVEL_M);
  if (code == nullptr) {
    const int why = errno;
    if (why == ERANGE) return failf("{} bytes are more than a QR code holds", data.size());
    if (why == ENOMEM) return failf("out of memory");
    return failf("encoding failed: {}", why != 0 ? std::strerror(why) : "no reason given");
  }
  QrMatrix m;
  m.size = static_cast<size_t>(code->width);
  m.dark.resize(m.size * m.size);
  // The lowest bit of each module's byte is its colour; the others tell
  // what the module is part of.
  for (size_t i = 0; i < m.dark.size(); ++i) m.dark[i] = (code->data[i] & 1) != 0;
  api->free(code);
  return m;
}

size_t qrDrawnSize(const QrMatrix& code) { return code.size + 2 * kQrQuietZone; }

std::string renderQr(const QrMatrix& code, bool colour) {
  const size_t side = qrDrawnSize(code);
  // Module (row, column) of the drawing, quiet zone included.
  auto dark = [&](size_t row, size_t column) {
    if (row < kQrQuietZone || column < kQrQuietZone) return false;
    row -= kQrQuietZone;
    column -= kQrQuietZone;
    return row < code.size && column < code.size && code.at(row, column);
  };
  std::string out;
  for (size_t row = 0; row < side; row += 2) {
    if (colour) out += kDarkOnLight;
    for (size_t column = 0; column < side; ++column) {
      // Below the last row (the side is odd): light.
      out += halfBlock(dark(row, column), row + 1 < side && dark(row + 1, column));
    }
    if (colour) out += kReset;
    out += '\n';
  }
  return out;
}

QrDrawing drawQr(std::string_view data, const Terminal& terminal) {
  auto code = encodeQr(data);
  if (!code)
    return {fmt::format("The QR code cannot be drawn: {}.\n", code.error().message()), false};
  const size_t needed = qrDrawnSize(*code);
  // A code wider than the terminal wraps, and no phone reads it.
  if (auto columns = terminal.columns(); columns && *columns < needed) {
    return {fmt::format("The terminal is too narrow for the QR code: it needs {} columns, this "
                        "one has {}.\n",
                        needed, *columns),
            false};
  }
  const bool colour = terminal.characterDevice && !terminal.dumb;
  return {renderQr(*code, colour), true};
}

}  // namespace orv::term
