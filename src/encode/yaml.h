// Block-style YAML: two spaces per nested mapping, sequences with their "- "
// at the key's column, no line folding, non-ASCII written as UTF-8, no
// document markers, a line feed at the end. A text stands plain when it
// reads back as the same string, else in single quotes, else (line breaks
// next to spaces, characters that need escapes) in double quotes; keys over
// 128 bytes or with line breaks are written as "? key" and ": value". The
// bytes are those libyaml 0.2.5's emitter gives with these settings.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "encode/node.h"

namespace orv::encode {

// The whole document, or an error and nothing at all.
Result<std::string> toYaml(const Node& root);

// True when a plain scalar with this text would read back as something other
// than a string under the YAML 1.1 or 1.2 resolvers (null, booleans
// including yes/no/on/off/y/n, integers and floats in every spelling those
// readers match, "_" runs included, .inf/.nan, timestamps, the merge and
// value keys) or when the text is empty. Such texts are quoted.
bool readsAsNonString(std::string_view text);

}  // namespace orv::encode
