// Plumbing between our Context/Error values and the gRPC C++ API.
#pragma once

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/support/status.h>

#include <memory>
#include <string>

#include "core/context.h"
#include "core/error.h"

namespace orv::rpc {

// Silences gRPC's and protobuf's own logging. Call first thing in main.
void silenceLibraryLogs();

// The gRPC target for a Unix socket path, as a server binds it: "unix:///abs"
// or "unix:rel", with every byte but letters, digits, "-._~/" percent-escaped
// (gRPC percent-decodes the path and would cut it at "?" or "#").
std::string unixTarget(const std::string& path);

// Copies the context's deadline onto a call.
void applyDeadline(grpc::ClientContext& call, const Context& ctx);

// Canonical name of a status code ("Unavailable", "DeadlineExceeded", ...).
const char* codeName(int code);

// "rpc error: code = <Name> desc = <description>". A deadline that passed
// during the call reads "... desc = context deadline exceeded".
Error statusError(const grpc::Status& status);

}  // namespace orv::rpc
