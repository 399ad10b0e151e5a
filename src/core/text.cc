#include "core/text.h"

#include "core/unicode.h"

namespace orv {

namespace {

// Printable ASCII: copied as is by sanitize and one column wide.
inline bool isPlainAscii(unsigned char b) { return b >= 0x20 && b < 0x7F; }

// `s` appended to `out`, every invalid byte and every code point that
// `replaced` holds for written as one "?".
template <typename Replaced>
void appendCleaned(std::string& out, std::string_view s, Replaced replaced) {
  size_t i = 0;
  while (i < s.size()) {
    // Most daemon texts are plain ASCII: copy whole runs of it at once.
    size_t run = i;
    while (run < s.size() && isPlainAscii(static_cast<unsigned char>(s[run]))) ++run;
    if (run > i) {
      out.append(s.data() + i, run - i);
      i = run;
      if (i == s.size()) break;
    }
    auto d = unicode::decodeUtf8(s, i);
    if (!d.valid || replaced(d.cp)) {
      out.push_back('?');
    } else {
      out.append(s.data() + i, d.size);
    }
    i += d.size;
  }
}

}  // namespace

bool isControl(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

bool isBidiControl(char32_t cp) {
  return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200E ||
         cp == 0x200F || cp == 0x061C;
}

std::string sanitize(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  appendSanitized(out, s);
  return out;
}

void appendSanitized(std::string& out, std::string_view s) {
  appendCleaned(out, s, [](char32_t cp) { return isControl(cp); });
}

std::string cleanForTerminal(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  appendCleaned(out, s, [](char32_t cp) { return isControl(cp) || isBidiControl(cp); });
  return out;
}

std::string toValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t run = i;
    while (run < s.size() && static_cast<unsigned char>(s[run]) < 0x80) ++run;
    // ASCII controls are part of the run here, unlike in appendSanitized, and are kept.
    out.append(s.data() + i, run - i);
    i = run;
    if (i == s.size()) break;
    auto d = unicode::decodeUtf8(s, i);
    if (d.valid) {
      out.append(s.data() + i, d.size);
    } else {
      unicode::appendUtf8(out, unicode::kReplacement);
    }
    i += d.size;
  }
  return out;
}

bool isWhiteSpace(char32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trimWhiteSpace(std::string_view s) {
  // s.size() means that no character to keep has been found yet; no real index can equal it.
  size_t first = s.size();
  size_t last = 0;
  for (size_t i = 0; i < s.size();) {
    auto d = unicode::decodeUtf8(s, i);
    if (!d.valid || !isWhiteSpace(d.cp)) {
      if (first == s.size()) first = i;
      // Moves past each character that is not white space, so inner white space stays and only the
      // trailing run is left out.
      last = i + d.size;
    }
    i += d.size;
  }
  if (first == s.size()) return {};
  return s.substr(first, last - first);
}

std::string_view trimDot(std::string_view s) {
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return s;
}

size_t displayWidth(std::string_view s) {
  size_t width = 0;
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++width;
      ++i;
      continue;
    }
    auto d = unicode::decodeUtf8(s, i);
    width += unicode::isWide(d.cp) ? 2 : 1;
    i += d.size;
  }
  return width;
}

std::string_view cutToWidth(std::string_view s, size_t width) {
  size_t used = 0;
  size_t i = 0;
  while (i < s.size()) {
    auto d = unicode::decodeUtf8(s, i);
    size_t w = static_cast<unsigned char>(s[i]) < 0x80 ? 1 : (unicode::isWide(d.cp) ? 2 : 1);
    // Stops before a character that would cross the limit: with width 3 and two wide characters,
    // only the first fits, since 2 + 2 > 3. A width of 0 gives an empty view.
    if (used + w > width) break;
    used += w;
    i += d.size;
  }
  return s.substr(0, i);
}

}  // namespace orv
