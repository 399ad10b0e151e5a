// The block scan under its former name, for the writers' files that have not
// yet moved to core/block.h.
#pragma once

#include "core/block.h"

namespace orv::encode {
namespace block = orv::block;
}  // namespace orv::encode
