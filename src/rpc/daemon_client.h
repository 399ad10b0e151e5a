// The client of the daemon's control service over its Unix socket.
//
// The tool reads the protocol through its own copy of the schema, built for
// the lite runtime with every text field read as bytes: the daemon's texts
// may hold any bytes, and the tool cleans them where it shows them. The
// method paths are those of the protocol.
#pragma once

#include <google/protobuf/message_lite.h>

#include <chrono>
#include <memory>
#include <string>

#include "core/context.h"
#include "core/error.h"
#include "orv/daemon/v1/daemon_lite.pb.h"
#include "rpc/http2.h"
#include "rpc/status_error.h"

namespace orv::rpc {

// One method of the service: its path and the types it speaks. The
// service's methods are in `methods`, apart from the schema's `orv::daemon`.
template <class Request, class Response>
struct Method {
  const char* path;
};

namespace methods {
#define ORV_DAEMON_METHOD(name)                                  \
  inline constexpr Method<orv::daemon::v1::lite::name##Request,  \
                          orv::daemon::v1::lite::name##Response> \
      name {                                                     \
    "/orv.daemon.v1.DaemonService/" #name                        \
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
}  // namespace methods

// The connection to the daemon. It connects on its first call, to exactly
// the file named by the path (any bytes; relative to the working directory
// when relative; through the directory's descriptor when the path is longer
// than a socket address holds), within the call's deadline. A later call
// goes over the same connection while the daemon keeps it open; once the
// daemon has closed it (GOAWAY after a maximum connection age or while it
// drains for a restart, or the end of the connection), the next call opens
// a new one. A call is never sent twice.
class DaemonServiceClient {
 public:
  explicit DaemonServiceClient(std::string socketPath);
  ~DaemonServiceClient();

  // The connection for a new call, opened now when there is none (a command
  // may open it before its first call, to learn early that the daemon can
  // be reached); a connection failure as an Unavailable status error, a
  // deadline that passed while connecting as DeadlineExceeded.
  Result<Http2Connection*> connection(const Context& ctx);

 private:
  std::string path_;
  std::unique_ptr<Http2Connection> conn_;
};

// The daemon enforces the deadline it is sent (grpc-timeout) and may end a
// call for it a hair before our own clock says the context has ended.
inline constexpr auto kDeadlineSlack = std::chrono::milliseconds(100);

// Whether the daemon's DeadlineExceeded is our own deadline passing: it came
// when at most kDeadlineSlack of the call's deadline was left, or after it.
// Such an end reads as the context's ("context deadline exceeded"), whatever
// the daemon wrote.
bool endedByOurDeadline(const CallStatus& st, Deadline deadline);

// The status for a context that has already ended, if it has.
std::optional<CallStatus> endedStatus(const Context& ctx);

// One unary call of the method at `path` under the context's deadline; the
// reply's bytes go to `reply`. A failed status becomes the error, worded by
// statusError.
Status unaryCallAt(const Context& ctx, DaemonServiceClient& client, const char* path,
                   const google::protobuf::MessageLite& request, std::string* reply);

// The error for a reply of the method at `path` that cannot be parsed.
Error unparsableReply(const char* path);

// One unary call of `method`, its reply parsed.
template <class Request, class Response>
Status unaryCall(const Context& ctx, DaemonServiceClient& client, Method<Request, Response> method,
                 const Request& request, Response* response) {
  std::string bytes;
  if (auto st = unaryCallAt(ctx, client, method.path, request, &bytes); !st) return st;
  if (!response->ParseFromString(bytes)) return fail(unparsableReply(method.path));
  return {};
}

// One unary call of `method`, its reply left as the bytes that came.
template <class Request, class Response>
Status unaryCall(const Context& ctx, DaemonServiceClient& client, Method<Request, Response> method,
                 const Request& request, std::string* reply) {
  return unaryCallAt(ctx, client, method.path, request, reply);
}

}  // namespace orv::rpc
