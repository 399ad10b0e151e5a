// The names of the call status codes and the wording of a failed call,
// shared by the client and the simulator.
#pragma once

#include "core/error.h"
#include "rpc/http2.h"

namespace orv::rpc {

// Canonical name of a status code ("Unavailable", "DeadlineExceeded", ...).
const char* codeName(int code);

// "rpc error: code = <Name> desc = <description>". A deadline that passed
// during the call reads "... desc = context deadline exceeded".
Error statusError(const CallStatus& status);

}  // namespace orv::rpc
