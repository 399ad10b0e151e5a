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

// The gRPC target for a Unix socket path: "unix:///abs" or "unix:rel",
// with "%" escaped, since the path is percent-decoded.
std::string unixTarget(const std::string& path);

// A plaintext channel to the socket; it connects on its first call.
std::shared_ptr<grpc::Channel> unixChannel(const std::string& path);

// Copies the context's deadline onto a call.
void applyDeadline(grpc::ClientContext& call, const Context& ctx);

// Canonical name of a status code ("Unavailable", "DeadlineExceeded", ...).
const char* codeName(int code);

// "rpc error: code = <Name> desc = <description>". A deadline that passed
// during the call reads "... desc = context deadline exceeded".
Error statusError(const grpc::Status& status);

// One unary call of `stub` under the context's deadline; a failed status
// becomes the error, worded by statusError.
template <class Stub, class Request, class Response>
Status unaryCall(const Context& ctx, Stub& stub,
                 grpc::Status (Stub::*method)(grpc::ClientContext*, const Request&, Response*),
                 const Request& request, Response* response) {
  grpc::ClientContext call;
  applyDeadline(call, ctx);
  grpc::Status st = (stub.*method)(&call, request, response);
  if (!st.ok()) return fail(statusError(st));
  return {};
}

}  // namespace orv::rpc
