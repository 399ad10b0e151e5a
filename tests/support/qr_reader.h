// Reads a QR code drawn as text back as a phone would: the half-block
// characters turned into modules, the modules into a picture (a block of
// pixels each), the picture decoded by zbarimg (Debian's zbar-tools).
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace testing_support {

struct ReadQr {
  std::string text;     // what the decoder read
  bool colour = false;  // every line in black on white, reset before its break
  size_t columns = 0;
  size_t lines = 0;
};

// Whether zbarimg can be run.
bool haveZbarimg();

// Decodes `drawing`: lines of U+2580, U+2584, U+2588 and spaces, each ending
// in "\n", either all bare or all wrapped in the colour codes. Any other byte
// fails, as do lines of unequal width and a picture that reads as nothing.
orv::Result<ReadQr> readDrawnQr(std::string_view drawing);

}  // namespace testing_support
