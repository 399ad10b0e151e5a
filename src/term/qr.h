// QR codes drawn as text: a module matrix from libqrencode, and its drawing
// with half-block characters, two module rows per line, so that the code is
// about square in a usual terminal font.
//
// libqrencode is loaded at the first encoding (dlopen of libqrencode.so.4),
// never by the linker: a run that draws no code does not load it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "term/spinner.h"

namespace orv::term {

// The light modules around a code that a reader needs to find it.
inline constexpr size_t kQrQuietZone = 4;

// A QR code's modules, row by row from the top left; no quiet zone.
struct QrMatrix {
  size_t size = 0;         // modules per side
  std::vector<bool> dark;  // size * size, true for a dark module

  bool at(size_t row, size_t column) const { return dark[row * size + column]; }
};

// The bytes of `data` as one QR code, error correction level M, the
// smallest version that holds them.
Result<QrMatrix> encodeQr(std::string_view data);

// The columns (and module rows) of the drawn code, quiet zone included.
size_t qrDrawnSize(const QrMatrix& code);

// The code with its quiet zone, one line per two module rows, each line
// ending in "\n". `colour`: dark modules in black on a white background,
// set at the start of every line and reset before its line break, so that
// the code reads the same on a dark and a light theme. Without it, the plain
// characters (dark modules as U+2588 and its halves, light ones as spaces),
// for a file or a terminal without colours.
std::string renderQr(const QrMatrix& code, bool colour);

// What drawing `data` on `terminal` gives: the code (in colour on a
// terminal, plain on anything else and on a dumb terminal), or one line
// saying why no code is shown: a terminal narrower than the code, or an
// encoding that failed.
struct QrDrawing {
  std::string text;
  bool drawn = false;
};
QrDrawing drawQr(std::string_view data, const Terminal& terminal);

}  // namespace orv::term
