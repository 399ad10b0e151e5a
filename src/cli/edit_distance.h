// How far apart two words are, for the suggestions after a mistyped command.
#pragma once

#include <cstddef>
#include <string_view>

namespace orv::cli {

// The Levenshtein distance of a and b, counted in bytes: the fewest single
// insertions, deletions and substitutions that turn one into the other.
size_t editDistance(std::string_view a, std::string_view b);

}  // namespace orv::cli
