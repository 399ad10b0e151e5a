// One root, many runs: what a run of the tool shares between its commands,
// seen in process.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include "orvctl/commands.h"
#include "support/fake_daemon.h"

namespace {

// Every run of one root starts from the background context: a limit of one
// run does not carry over to the next, and one root serves many runs.
TEST(InvocationContext, EachRunStartsFromTheBackground) {
  testing_support::FakeDaemon daemon;
  orvctl::Root root(orvctl::RootOptions{});
  for (int run = 0; run < 2; ++run) {
    std::ostringstream out, err;
    EXPECT_EQ(root.execute({"--socket", daemon.socketPath(), "down"}, out, err), 0) << err.str();
    EXPECT_EQ(out.str(), "Disconnected.\n");
  }
  auto calls = daemon.calls();
  ASSERT_EQ(calls.size(), 2u);
  for (const auto& call : calls) testing_support::expectLimit(call, std::chrono::seconds(10));
}

}  // namespace
