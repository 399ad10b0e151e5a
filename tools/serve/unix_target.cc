/*
 * Escapes a socket path byte by byte, then picks the prefix from its first character.
 */
#include "serve/unix_target.h"

#include <fmt/core.h>

#include <string_view>

namespace orv::serve {

std::string unixTarget(const std::string& path) {
  std::string escaped;
  escaped.reserve(path.size());
  for (char c : path) {
    // Unsigned, so a byte above 0x7F gives two hex digits: 0xC3 becomes "%C3".
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
        std::string_view("-._~/").find(c) != std::string_view::npos) {
      escaped.push_back(c);
    } else {
      escaped += fmt::format("%{:02X}", b);
    }
  }
  // "/" is never escaped, so it still marks an absolute path here; an empty path must skip front()
  // and yields "unix:".
  if (!escaped.empty() && escaped.front() == '/') return "unix://" + escaped;
  return "unix:" + escaped;
}

}  // namespace orv::serve
