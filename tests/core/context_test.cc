// Contexts: what ends a child (its own limit, its parent's end), and what
// each end reads as.
#include "core/context.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace {

using namespace std::chrono_literals;

std::string errorOf(const orv::Context& ctx) {
  auto e = ctx.err();
  return e ? e->message() : "";
}

TEST(Context, BackgroundNeverEnds) {
  orv::Context background;
  EXPECT_FALSE(background.done());
  EXPECT_EQ(background.deadline(), std::nullopt);
  EXPECT_EQ(background.remaining(), std::nullopt);
  EXPECT_TRUE(background.sleepUntil(orv::Clock::now()));
}

TEST(Context, CancellingReachesEveryDescendantButNotTheParent) {
  orv::Context root;
  auto child = root.withTimeout(1h);
  auto grandchild = child.withTimeout(1h);
  auto sibling = root.withTimeout(1h);
  child.cancel();
  EXPECT_EQ(errorOf(child), "context canceled");
  EXPECT_TRUE(child.err()->is(orv::ErrorKind::Canceled));
  EXPECT_EQ(errorOf(grandchild), "context canceled");
  EXPECT_FALSE(root.done());
  EXPECT_FALSE(sibling.done());

  root.cancel();
  EXPECT_EQ(errorOf(sibling), "context canceled");
  // A cancelled context does not sleep.
  EXPECT_FALSE(sibling.sleepUntil(orv::Clock::now() + 1h));
}

TEST(Context, ReleasingAContextCancelsItsChildren) {
  std::optional<orv::Context> parent(std::in_place);
  auto child = parent->withTimeout(1h);
  parent.reset();
  EXPECT_EQ(errorOf(child), "context canceled");

  // So does replacing it by assignment.
  orv::Context replaced;
  auto orphan = replaced.withTimeout(1h);
  replaced = orv::Context();
  EXPECT_TRUE(orphan.done());
  EXPECT_FALSE(replaced.done());
}

TEST(Context, TheEarliestDeadlineAlongTheChainCounts) {
  orv::Context background;
  auto parent = background.withTimeout(1h);
  // A longer limit of its own does not outlast the parent.
  auto longer = parent.withTimeout(2h);
  EXPECT_EQ(longer.deadline(), parent.deadline());
  EXPECT_LE(*longer.remaining(), 1h);
  // A shorter one ends first, without ending the parent.
  auto shorter = parent.withTimeout(0s);
  EXPECT_LT(*shorter.deadline(), *parent.deadline());
  EXPECT_EQ(errorOf(shorter), "context deadline exceeded");
  EXPECT_TRUE(shorter.err()->is(orv::ErrorKind::DeadlineExceeded));
  EXPECT_EQ(shorter.remaining(), orv::Clock::duration::zero());  // never negative
  EXPECT_FALSE(parent.done());

  // A parent past its deadline ends every child, whatever their own limits.
  auto ended = background.withTimeout(-1s);
  auto child = ended.withTimeout(1h);
  EXPECT_EQ(errorOf(child), "context deadline exceeded");
  EXPECT_FALSE(child.sleepUntil(orv::Clock::now() + 1h));  // returns at once
}

// Cancellation wins over an exceeded deadline: the user's interruption is
// what is reported.
TEST(Context, CancellationIsReportedBeforeTheDeadline) {
  orv::Context background;
  auto ended = background.withTimeout(-1s);
  ended.cancel();
  EXPECT_EQ(errorOf(ended), "context canceled");
}

}  // namespace
