// Command line of the simulator daemon.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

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

// Parses the arguments after the program name.
orv::Result<Options> parseOptions(const std::vector<std::string>& args);

// "UNAVAILABLE", "Unavailable", "unavailable", "14" → 14.
std::optional<int> parseStatusCode(const std::string& text);

extern const char* const kUsage;

}  // namespace sim
