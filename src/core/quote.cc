/*
 * Builds a double-quoted, escaped form of arbitrary bytes, decoding one code point at a time and
 * trying a named escape first, then a plain copy, then the shortest numeric escape that holds the
 * value.
 */
#include "core/quote.h"

#include <fmt/core.h>

#include "core/unicode.h"

namespace orv {

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    auto d = unicode::decodeUtf8(s, i);
    // Tested before d.cp is used: an invalid byte decodes to U+FFFD, which would hide its value.
    // The byte 0xFF comes out as \xff.
    if (!d.valid) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
      i += 1;
      continue;
    }
    i += d.size;
    // The quote and the backslash are themselves printable, so they must be caught before the
    // isPrintable test copies them.
    switch (d.cp) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\a':
        out += "\\a";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\v':
        out += "\\v";
        continue;
      default:
        break;
    }
    if (unicode::isPrintable(d.cp)) {
      unicode::appendUtf8(out, d.cp);
    } else if (d.cp < 0x80) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(d.cp));
    } else if (d.cp < 0x10000) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(d.cp));
    } else {
      out += fmt::format("\\U{:08x}", static_cast<unsigned>(d.cp));
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace orv
