// Runs a built binary as a subprocess and captures what a user would see.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct RunResult {
  int exitCode = -1;  // -1 when killed by a signal
  int signal = 0;
  std::string out;
  std::string err;
  std::chrono::milliseconds elapsed{0};
};

struct RunOptions {
  // Variables to set (a nullopt value removes the variable).
  std::map<std::string, std::optional<std::string>> env;
  std::string cwd;
  std::chrono::seconds timeout{60};  // the child is killed after this
  std::vector<std::string> prefix;   // e.g. {"setpriv", "--reuid=65534", ...}
  // Standard output on a pseudo-terminal this many columns wide (a pipe when
  // nullopt); `out` is then what the terminal received.
  std::optional<unsigned short> terminalColumns;
};

// Whether a failed run reported as a user must see it: stdout empty,
// stderr exactly one "Error: " line with no control byte but its line feed.
::testing::AssertionResult failedWithOneCleanLine(const RunResult& r);

// libcurl words its failures differently from one version to the next, so a
// test holds what the tool owns: `text` is the tool's wrapping `prefix` and
// then libcurl's sentence, which mentions `subject` (the host it could not
// reach, as the user wrote it; the certificate it refused).
::testing::AssertionResult wrapsLibcurlText(const std::string& text, const std::string& prefix,
                                            const std::string& subject);

// Fails the current test unless its suite's name ends in `E2e`, the mark of
// the suites that run a built binary (labelled `e2e`; tests/CMakeLists.txt).
// Called by every runner of a binary.
void expectBinaryRunAllowed();

// Runs a program of this machine (sh, python3, readelf...).
RunResult run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options = {});

// The words that start a binary of the build (orvctl, orvd-sim, a copy of
// one, a test helper): the binary alone, or after the emulator and its
// options in a cross build whose binaries this machine cannot run itself.
std::vector<std::string> targetCommand(const std::string& binary);

// Whether the build's binaries run under an emulator here.
bool underEmulator();

// Runs a binary of the build, started with targetCommand after
// `options.prefix`.
RunResult runTarget(const std::string& binary, const std::vector<std::string>& args,
                    const RunOptions& options = {});

// The built orvctl, with a PATH that has no orvpexa unless a test sets one.
RunResult orvctl(const std::vector<std::string>& args, const RunOptions& options = {});

// Runs the tool's root command in this process, its output and error
// streams in memory: for tests where the process itself is not the
// behaviour. The pexa group is offered when `pexa` is true.
RunResult orvctlInProcess(const std::vector<std::string>& args, bool pexa = false);

}  // namespace testing_support
