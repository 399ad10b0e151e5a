// File paths cleaned by their text alone, the file system never asked.
#pragma once

#include <string>
#include <string_view>

namespace orv {

// The shortest path that names the same file as `path` by lexical rules:
// no empty or "." elements and no trailing slash; ".." takes the element
// before it away, at the root of an absolute path stays there, and leads a
// relative one when there is nothing before it. "" and a path that cleans
// away are ".".
std::string cleanPath(std::string_view path);

}  // namespace orv
