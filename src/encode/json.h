// Indented JSON: two spaces per level, keys in the document's order, "<",
// ">", "&", U+2028 and U+2029 escaped inside strings so the output is safe
// to embed in HTML and JavaScript, other non-ASCII written as UTF-8.
#pragma once

#include <string>

#include "core/error.h"
#include "encode/node.h"

namespace orv::encode {

// The whole document without a final line feed, or an error.
Result<std::string> toJson(const Node& root);

}  // namespace orv::encode
