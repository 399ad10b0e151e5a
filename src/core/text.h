// Cleaning and measuring of texts that come from outside (the daemon, the
// controller) before they reach a terminal.
#pragma once

#include <string>
#include <string_view>

namespace orv {

// C0 controls, DEL and C1 controls.
bool isControl(char32_t cp);

// The bidirectional formatting controls, which make a terminal that lays out
// bidirectional text show the characters around them in another order: the
// embeddings and overrides U+202A to U+202E, the isolates U+2066 to U+2069
// and the marks U+200E, U+200F and U+061C.
bool isBidiControl(char32_t cp);

// Invalid UTF-8 bytes and control characters each become one "?". The rule
// of the status document, which scripts read.
std::string sanitize(std::string_view s);
// The same, appended to `out`.
void appendSanitized(std::string& out, std::string_view s);

// A text from outside (the daemon, the controller, the command line, the
// environment) made safe to show on a terminal: invalid UTF-8 bytes, control
// characters and bidirectional controls each become one "?". Every text
// that a person reads in text form goes through it: the error line, the
// sign-in prompt, the settings summary, the other report lines.
std::string cleanForTerminal(std::string_view s);

// Replaces every byte that does not begin a valid UTF-8 sequence with U+FFFD;
// everything else, control characters included, is kept.
std::string toValidUtf8(std::string_view s);

// Unicode white space (the property White_Space): the ASCII tab, line
// break, vertical tab, form feed, carriage return and space, U+0085, U+00A0,
// U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool isWhiteSpace(char32_t cp);

// `s` without the white space at both ends; an invalid byte is no white
// space.
std::string_view trimWhiteSpace(std::string_view s);

// `s` without one trailing ".".
std::string_view trimDot(std::string_view s);

// Terminal columns: East Asian Wide and Fullwidth count 2, all else 1;
// an invalid byte counts as one U+FFFD.
size_t displayWidth(std::string_view s);

// The longest start of `s`, in whole characters, that is at most `width`
// columns wide (measured as displayWidth does).
std::string_view cutToWidth(std::string_view s, size_t width);

}  // namespace orv
