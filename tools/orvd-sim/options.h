// Command line of the simulator daemon: its options, registered on the
// project's command shell, which parses them.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "core/error.h"

namespace sim {

// A status a method answers with instead of doing its work.
struct Fault {
  int code = 0;
  std::string message;
};

struct Options {
  std::string socket;
  std::string peersFile;               // --peers FILE
  std::optional<long> syntheticPeers;  // --peers N
  bool noPexa = false;
  bool pexaUnimplemented = false;
  bool neverRunning = false;
  std::optional<long> endStreamAfter;
  std::string state = "NeedsLogin";
  std::map<std::string, Fault> faults;                      // by method name
  std::map<std::string, std::chrono::milliseconds> delays;  // by method name
  bool help = false;
};

// The twelve method names of the daemon service.
const std::vector<std::string>& methodNames();

// Registers the options on `cmd`; parsing stores them in `options`, which
// must outlive `cmd`. Each value is checked where it appears.
void addOptions(orv::cli::Command& cmd, Options& options);

// What no single option can check: the words that are no option (there must
// be none) and the socket, which is required. Not called for --help.
orv::Status checkOptions(const Options& options, const std::vector<std::string>& words);

// "UNAVAILABLE", "Unavailable", "unavailable", "14" → 14.
std::optional<int> parseStatusCode(const std::string& text);

extern const char* const kUsage;

}  // namespace sim
