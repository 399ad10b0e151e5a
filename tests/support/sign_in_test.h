// What the sign-in tests share, in process or through the built binary: the
// fake daemon, the secrets of a device flow that goes well and the
// controller's replies carrying them, and the check that neither secret ever
// reaches the user's screen.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/fake_daemon.h"
#include "support/prerequisites.h"
#include "support/run.h"
#include "support/test_controller.h"

namespace testing_support {

class SignInTest : public testing::Test {
 protected:
  // The test controller listens on 127.0.0.1.
  void SetUp() override { ORV_SKIP_IF_MISSING(loopbackMissing()); }

  static constexpr const char* kDeviceCode = "dc-very-secret";
  static constexpr const char* kKey = "authkey-very-secret";
  static inline const std::string kCodeReply = deviceCodeReply(kDeviceCode);
  static inline const std::string kTokenReply = tokenReply(kKey);

  // Credentials never reach the user's screen or a log.
  static void expectNoSecret(const RunResult& r) {
    for (const std::string secret : {kDeviceCode, kKey}) {
      EXPECT_EQ(r.out.find(secret), std::string::npos) << r.out;
      EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
    }
  }

  FakeDaemon daemon;
};

}  // namespace testing_support
