// What some tests need of the machine beyond the build: a loopback interface
// that is up, pseudo-terminals, Python's YAML readers. A build chroot or a
// network-less namespace may lack any of them; a test that needs one skips
// with the reason (ctest shows it as skipped) instead of failing or waiting.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace testing_support {

// Each answers nullopt when the prerequisite is there, else why it is not.
// Checked once per process.
std::optional<std::string> loopbackMissing();    // TCP to 127.0.0.1
std::optional<std::string> ptyMissing();         // openpty
std::optional<std::string> pythonYamlMissing();  // python3 with yaml and ruamel.yaml

// A copy of the built orvctl in DIR, which is made enterable by everyone, for
// the tests that run the tool as another user: the build tree may be below a
// directory that only its owner can enter.
std::string orvctlForAnotherUser(const TempDir& dir);

}  // namespace testing_support

// Skips the running test (from its body or SetUp) when WHY names a missing
// prerequisite.
#define ORV_SKIP_IF_MISSING(why)                                                 \
  do {                                                                           \
    if (auto orv_missing_ = (why)) GTEST_SKIP() << "skipped: " << *orv_missing_; \
  } while (0)
