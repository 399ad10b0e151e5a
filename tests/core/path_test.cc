// Paths cleaned by their text: the socket path under XDG_RUNTIME_DIR and the
// sources of pexa's commands are cleaned this way.
#include "core/path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Path, CleanPath) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "."},
      {"/", "/"},
      {"/run/user/1000/orvd.sock", "/run/user/1000/orvd.sock"},
      {"//run//user/", "/run/user"},
      {"/a/./b/../c/.", "/a/c"},
      // ".." at the root stays there; in a relative path it leads.
      {"/../a/..", "/"},
      {"/..", "/"},
      {"a/b/../../../c", "../c"},
      {"../../a", "../../a"},
      {"./a/", "a"},
      {"a/..", "."},
      {"...", "..."},
  };
  for (const auto& [path, clean] : cases) {
    EXPECT_EQ(orv::cleanPath(path), clean) << path;
  }
}

}  // namespace
