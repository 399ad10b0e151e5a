// The `pexa` command group: the daemon's integration with orvpexa, the
// local document index, and the MCP endpoint it exposes on the tailnet.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "orvctl/commands.h"

namespace orvctl {

// Each argument made absolute against the working directory and cleaned
// lexically (symbolic links kept), then required to exist (following links).
// Order and duplicates are kept; the first failure ends the walk.
orv::Result<std::vector<std::string>> absolutizeSources(const std::vector<std::string>& args);

// Asks the daemon for its status and writes the pexa report: lines for
// people, or with `format` "json" or "yaml" one document for scripts.
orv::Status printPexaStatus(const Invocation& inv, std::string_view format);

}  // namespace orvctl
