#pragma once

#include <string>
#include <string_view>

namespace orv {

// Double-quoted text with backslash escapes: \" \\ \a \b \f \n \r \t \v,
// \xNN for bytes that are not valid UTF-8, \uNNNN / \UNNNNNNNN for code
// points that are not printable. Printable code points are copied as UTF-8.
std::string quote(std::string_view s);

}  // namespace orv
