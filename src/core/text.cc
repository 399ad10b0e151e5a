#include "core/text.h"

#include "core/unicode.h"

namespace orv {

bool isControl(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

std::string sanitize(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto d = unicode::decodeUtf8(s, i);
    if (!d.valid || isControl(d.cp)) {
      out.push_back('?');
    } else {
      out.append(s.substr(i, d.size));
    }
    i += d.size;
  }
  return out;
}

std::string trimDot(std::string_view s) {
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return std::string(s);
}

size_t displayWidth(std::string_view s) {
  size_t width = 0;
  for (size_t i = 0; i < s.size();) {
    auto d = unicode::decodeUtf8(s, i);
    width += unicode::isWide(d.cp) ? 2 : 1;
    i += d.size;
  }
  return width;
}

std::string padRight(std::string_view s, size_t width) {
  std::string out(s);
  size_t w = displayWidth(s);
  if (width > w) out.append(width - w, ' ');
  return out;
}

}  // namespace orv
