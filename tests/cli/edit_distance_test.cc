// The distance behind "Did you mean this?".
#include "cli/edit_distance.h"

#include <gtest/gtest.h>

namespace {

TEST(EditDistance, CountsInsertionsDeletionsAndSubstitutions) {
  struct Case {
    const char* a;
    const char* b;
    size_t distance;
  } cases[] = {
      {"", "", 0},
      {"", "status", 6},
      {"status", "", 6},
      {"status", "status", 0},
      {"statu", "status", 1},
      {"sstatus", "status", 1},
      {"stetus", "status", 1},
      {"stauts", "status", 2},  // a swap is two edits
      {"fial", "fail", 2},
      {"kitten", "sitting", 3},
      {"up", "down", 4},
      // Bytes, not characters: "é" is two bytes in UTF-8.
      {"\xc3\xa9", "e", 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(orv::cli::editDistance(c.a, c.b), c.distance) << c.a << " / " << c.b;
    EXPECT_EQ(orv::cli::editDistance(c.b, c.a), c.distance) << "symmetric: " << c.a << " / " << c.b;
  }
}

}  // namespace
