// Runs the tool's root command in this process with an invocation a test has
// adjusted: its terminal, the sign-in's trust and timing, the completion
// limit.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "orvctl/commands.h"
#include "support/run.h"

namespace testing_support {

// As orvctlInProcess, after `adjust` has changed the invocation. The output
// is a stream in memory, so the invocation starts with no terminal.
RunResult orvctlInProcessWith(const std::vector<std::string>& args,
                              const std::function<void(orvctl::Invocation&)>& adjust,
                              bool pexa = false);

}  // namespace testing_support
