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

// Rewrites "<", ">", "&" and the UTF-8 forms of U+2028 and U+2029 in encoded
// JSON text as \u003c, \u003e, \u0026, \u2028 and \u2029. Outside strings
// JSON text holds none of these bytes, so the values read back unchanged.
// Every JSON document of the tool passes through here.
std::string escapeJsonForHtml(std::string json);

}  // namespace orv::encode
