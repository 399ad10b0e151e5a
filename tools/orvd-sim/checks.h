// The daemon's own checks of settings values. Each refusal is a message a
// user can act on; the caller sends it with InvalidArgument.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "orv/daemon/v1/daemon.pb.h"

namespace sim {

// An address prefix such as 10.0.0.0/8 or fd00::/8.
struct Route {
  bool v6 = false;
  std::array<uint8_t, 16> addr{};
  int bits = 0;
  std::string text;  // canonical form
};

// A prefix with its host bits clear; a default route (/0) is refused.
orv::Result<Route> parseRoute(std::string_view text);

// Routes inside 10.0.0.0/8 are approved by the simulated controller.
bool autoApproved(const Route& route);

// "<local_port>:<remote_addr>:<remote_port>" with a remote address that is
// an IPv4 address, a bracketed IPv6 address or a host name.
orv::Result<orv::daemon::v1::PortForwardRule> parsePortForward(std::string_view rule);

// One DNS label: 1 to 63 letters, digits and hyphens, no hyphen at an end.
orv::Status checkHostname(std::string_view name);

// One of the DNS modes the daemon knows.
orv::Status checkDnsMode(std::string_view mode);

}  // namespace sim
