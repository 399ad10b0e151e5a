// A command line that names one command, or asks for the version alone, gets
// only the part of the command tree it needs: its run reads as it would with
// the whole tree.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "orvctl/commands.h"
#include "support/temp_dir.h"

namespace {

struct Outcome {
  int code;
  std::string out, err;
  size_t commands;
  bool operator==(const Outcome&) const = default;
};

Outcome runWith(const std::vector<std::string>& args, bool partial) {
  orvctl::Root root(orvctl::RootOptions{.pexa = true, .commandLine = partial ? &args : nullptr});
  root.invocation().terminal = {};
  std::ostringstream out, err;
  int code = root.execute(args, out, err);
  return {code, out.str(), err.str(), root.command().commands().size()};
}

TEST(PartialTree, ReadsAsTheWholeTree) {
  testing_support::TempDir dir;
  const std::string socket = dir.file("none.sock");
  const std::vector<std::string> lines[] = {
      {"--version"},
      {"status", "--help"},
      {"status", "-f", "xml"},
      {"status", "--socket", socket},
      {"set", "--bogus"},
      {"set", "--exit-node", "gw", "--unset-exit-node"},
      {"up", "--help"},
      {"down", "now"},
      {"login", "--help"},
      {"logout", "--socket", socket},
      {"pexa", "--help"},
      {"pexa", "status", "--socket", socket},
      {"--socket", socket, "status", "-f", "json"},
      {"--socket=" + socket, "--socket", "status", "down"},
      {"--socket", "--socket", "logout"},
  };
  for (const auto& args : lines) {
    SCOPED_TRACE(testing::PrintToString(args));
    Outcome whole = runWith(args, false);
    Outcome part = runWith(args, true);
    // Only the command named (and the help and completion commands the
    // shell adds), or only those two for the version.
    EXPECT_LT(part.commands, whole.commands);
    EXPECT_LE(part.commands, 3u);
    part.commands = whole.commands;
    EXPECT_EQ(part, whole);
  }
  // Anything else gets the whole tree: help, completion, unknown words,
  // flags first.
  for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                               {"--help"},
                                               {"help", "status"},
                                               {"stat"},
                                               {"__complete", "s"},
                                               {"--socket", socket},
                                               {"--socket", "status"},
                                               {"--version", "status"},
                                               {"-h", "status"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    EXPECT_EQ(runWith(args, true), runWith(args, false));
  }
}

}  // namespace
