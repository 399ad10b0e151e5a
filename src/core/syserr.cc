/*
 * Turns errno values into message text, with pathError placing the operation and path before it.
 */
#include "core/syserr.h"

#include <fmt/core.h>

#include <cctype>
#include <cstring>

namespace orv {

std::string errnoText(int err) {
  std::string text = std::strerror(err);
  // Lowers only the first letter; tolower needs an unsigned char value, hence the cast.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

Error pathError(std::string_view op, std::string_view path, int err) {
  return Error(fmt::format("{} {}: {}", op, path, errnoText(err)));
}

}  // namespace orv
