// Cleaning and measuring of texts that come from outside (the daemon, the
// controller) before they reach a terminal.
#pragma once

#include <string>
#include <string_view>

namespace orv {

// C0 controls, DEL and C1 controls.
bool isControl(char32_t cp);

// Invalid UTF-8 bytes and control characters each become one "?".
std::string sanitize(std::string_view s);
// The same, appended to `out`.
void appendSanitized(std::string& out, std::string_view s);

// Replaces every byte that does not begin a valid UTF-8 sequence with U+FFFD;
// everything else, control characters included, is kept.
std::string toValidUtf8(std::string_view s);

// Removes one trailing ".".
std::string trimDot(std::string_view s);

// Terminal columns: East Asian Wide and Fullwidth count 2, all else 1;
// an invalid byte counts as one U+FFFD.
size_t displayWidth(std::string_view s);

// Pads with spaces on the right to `width` columns; never shortens.
std::string padRight(std::string_view s, size_t width);

}  // namespace orv
