// The client of the daemon's control service over its Unix socket.
//
// The tool reads the protocol through its own copy of the schema, built for
// the lite runtime with every text field read as bytes: the daemon's texts
// may hold any bytes, and the tool cleans them where it shows them. The
// method paths are those of the protocol.
#pragma once

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/impl/client_unary_call.h>
#include <grpcpp/impl/codegen/proto_utils.h>
#include <grpcpp/impl/rpc_method.h>
#include <grpcpp/support/byte_buffer.h>

#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "core/context.h"
#include "core/error.h"
#include "orv/daemon/v1/daemon_lite.pb.h"
#include "rpc/channel.h"

namespace orv::rpc {

namespace pb = orv::daemon::v1::lite;

// One method of the service: its path and the types it speaks.
template <class Request, class Response>
struct Method {
  const char* path;
};

namespace daemon {
#define ORV_DAEMON_METHOD(name)                                         \
  inline constexpr Method<pb::name##Request, pb::name##Response> name { \
    "/orv.daemon.v1.DaemonService/" #name                               \
  }
ORV_DAEMON_METHOD(GetStatus);
ORV_DAEMON_METHOD(Configure);
ORV_DAEMON_METHOD(Up);
ORV_DAEMON_METHOD(Down);
ORV_DAEMON_METHOD(Logout);
ORV_DAEMON_METHOD(SetPrefs);
ORV_DAEMON_METHOD(PexaEnable);
ORV_DAEMON_METHOD(PexaDisable);
ORV_DAEMON_METHOD(PexaAddSource);
ORV_DAEMON_METHOD(PexaReindex);
ORV_DAEMON_METHOD(WatchEvents);
#undef ORV_DAEMON_METHOD
}  // namespace daemon

// The connection to the daemon. It connects on its first call, to exactly
// the file named by the path (any bytes; relative to the working directory
// when relative; through the directory's descriptor when the path is longer
// than a socket address holds). A failed connection fails that call, and
// every later one, with code Unavailable.
class DaemonServiceClient {
 public:
  explicit DaemonServiceClient(std::string socketPath) : path_(std::move(socketPath)) {}

  // The channel, connecting first if this is the first call; a connection
  // failure as an Unavailable status error.
  Result<grpc::Channel*> channel();

 private:
  std::string path_;
  std::shared_ptr<grpc::Channel> channel_;
  std::optional<Error> connectError_;
};

// One unary call of the method at `path` under the context's deadline; the
// reply goes to `response`, a message or, as a grpc::ByteBuffer, its bytes.
// A failed status becomes the error, worded by statusError.
template <class Request, class Response>
Status unaryCallAt(const Context& ctx, DaemonServiceClient& client, const char* path,
                   const Request& request, Response* response) {
  using ResponseBase = std::conditional_t<std::is_same_v<Response, grpc::ByteBuffer>,
                                          grpc::ByteBuffer, google::protobuf::MessageLite>;
  auto channel = client.channel();
  if (!channel) return fail(channel.error());
  grpc::ClientContext call;
  applyDeadline(call, ctx);
  grpc::internal::RpcMethod rpc(path, grpc::internal::RpcMethod::NORMAL_RPC);
  grpc::Status st =
      grpc::internal::BlockingUnaryCall<Request, Response, google::protobuf::MessageLite,
                                        ResponseBase>(*channel, rpc, &call, request, response);
  if (!st.ok()) return fail(statusError(st));
  return {};
}

// One unary call of `method`, its reply parsed.
template <class Request, class Response>
Status unaryCall(const Context& ctx, DaemonServiceClient& client, Method<Request, Response> method,
                 const Request& request, Response* response) {
  return unaryCallAt(ctx, client, method.path, request, response);
}

}  // namespace orv::rpc
