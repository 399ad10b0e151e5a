#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace orv {

// errno's text in lower case: "no such file or directory".
std::string errnoText(int err);

// The conventional text of a failed system call on a path:
// "stat /run/x.sock: no such file or directory" (errno's text in lower case).
Error pathError(std::string_view op, std::string_view path, int err);

}  // namespace orv
