// A document through libyaml's emitter, configured as the tool
// used it before it had its own writer: the oracle the writer is compared
// with, byte for byte.
#pragma once

#include <string>

#include "core/error.h"
#include "encode/document.h"

namespace testing_support {

orv::Result<std::string> libyamlEmit(const Node& root);

}  // namespace testing_support
