// The socket address a gRPC C++ server binds, for the programs that serve
// the protocol (the simulator, the tests' daemons).
#pragma once

#include <string>

namespace orv::serve {

// The gRPC target for a Unix socket path, as a server binds it: "unix:///abs"
// or "unix:rel", with every byte but letters, digits, "-._~/" percent-escaped
// (gRPC percent-decodes the path and would cut it at "?" or "#").
std::string unixTarget(const std::string& path);

}  // namespace orv::serve
