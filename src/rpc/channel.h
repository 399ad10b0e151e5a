// Status codes and their wording, shared by the client and the simulator.
#pragma once

#include <string>

#include "core/error.h"
#include "rpc/http2.h"

namespace orv::rpc {

// Silences the protobuf runtime's own logging. Call first thing in main.
void silenceLibraryLogs();

// The gRPC target for a Unix socket path, as a server binds it: "unix:///abs"
// or "unix:rel", with every byte but letters, digits, "-._~/" percent-escaped
// (gRPC percent-decodes the path and would cut it at "?" or "#").
std::string unixTarget(const std::string& path);

// Canonical name of a status code ("Unavailable", "DeadlineExceeded", ...).
const char* codeName(int code);

// "rpc error: code = <Name> desc = <description>". A deadline that passed
// during the call reads "... desc = context deadline exceeded".
Error statusError(const CallStatus& status);

}  // namespace orv::rpc
