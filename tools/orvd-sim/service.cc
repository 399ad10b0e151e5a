/*
 * Answers the control calls by passing each through a gate and then to the shared Simulator, which
 * holds the network's state. The gate applies the delay and fault set for that method name, and
 * the Pexa methods use a stricter gate that can also refuse them as unimplemented. GetStatus
 * differs in that it sends bytes already encoded, through a reactor, and WatchEvents in that it
 * stays in its handler and polls a subscription. Delays and event streams watch the stopping flag,
 * so that they end soon after stop().
 */
#include "service.h"

#include <fmt/core.h>

#include <thread>

namespace sim {

namespace pb = orv::daemon::v1;

using std::chrono::milliseconds;

// With --delay Up=200 and --fault Up=14, Up fails with code 14 after 200 ms: the two combine. The
// name must be spelled as in methodNames().
std::optional<grpc::Status> Service::gate(const char* method, grpc::ServerContextBase* ctx) {
  if (auto d = options_.delays.find(method); d != options_.delays.end()) {
    auto until = Clock::now() + d->second;
    // The wait is cut into slices of at most 10 ms so that a cancelled call or a stop is noticed
    // soon. A delay of 25 ms sleeps for about 10, 10 and 5 ms.
    while (Clock::now() < until) {
      if (ctx->IsCancelled()) return grpc::Status(grpc::StatusCode::CANCELLED, "call cancelled");
      if (stopping_) return grpc::Status(grpc::StatusCode::UNAVAILABLE, "orvd-sim is stopping");
      std::this_thread::sleep_for(
          std::min<Clock::duration>(milliseconds(10), until - Clock::now()));
    }
  }
  if (auto f = options_.faults.find(method); f != options_.faults.end()) {
    // The cast holds because the command line stores codes from 1 to 16 only.
    return grpc::Status(static_cast<grpc::StatusCode>(f->second.code), f->second.message);
  }
  return std::nullopt;
}

// A fault set for the method wins over the unimplemented answer, as gate() runs first.
std::optional<grpc::Status> Service::pexaGate(const char* method, grpc::ServerContext* ctx) {
  if (auto s = gate(method, ctx)) return s;
  if (options_.pexaUnimplemented) {
    return grpc::Status(grpc::StatusCode::UNIMPLEMENTED,
                        fmt::format("method {} is not implemented by this daemon", method));
  }
  return std::nullopt;
}

// Returning the reactor does not complete the call; each path must call Finish exactly once.
grpc::ServerUnaryReactor* Service::GetStatus(grpc::CallbackServerContext* ctx,
                                             const grpc::ByteBuffer*, grpc::ByteBuffer* resp) {
  grpc::ServerUnaryReactor* reactor = ctx->DefaultReactor();
  if (auto s = gate("GetStatus", ctx)) {
    reactor->Finish(*s);
    return reactor;
  }
  // The slices borrow the encoded pieces and keep them alive until sent.
  using Piece = std::shared_ptr<const std::string>;
  // One slice per piece; the receiver sees their bytes joined, as a single message.
  std::vector<grpc::Slice> slices;
  for (Piece& piece : sim_.statusPieces()) {
    // Each slice owns a shared_ptr on the heap, which its callback deletes once gRPC lets go of
    // the slice. The bytes therefore outlive this call, even if the simulator replaces its cached
    // copy meanwhile.
    auto* keep = new Piece(std::move(piece));
    slices.emplace_back(
        const_cast<char*>((*keep)->data()), (*keep)->size(),
        [](void* p) { delete static_cast<Piece*>(p); }, keep);
  }
  *resp = grpc::ByteBuffer(slices.data(), slices.size());
  reactor->Finish(grpc::Status::OK);
  return reactor;
}

grpc::Status Service::Configure(grpc::ServerContext* ctx, const pb::ConfigureRequest* req,
                                pb::ConfigureResponse*) {
  if (auto s = gate("Configure", ctx)) return *s;
  return sim_.configure(*req);
}

grpc::Status Service::Up(grpc::ServerContext* ctx, const pb::UpRequest*, pb::UpResponse*) {
  if (auto s = gate("Up", ctx)) return *s;
  return sim_.up();
}

grpc::Status Service::Down(grpc::ServerContext* ctx, const pb::DownRequest*, pb::DownResponse*) {
  if (auto s = gate("Down", ctx)) return *s;
  return sim_.down();
}

grpc::Status Service::Login(grpc::ServerContext* ctx, const pb::LoginRequest*,
                            pb::LoginResponse* resp) {
  if (auto s = gate("Login", ctx)) return *s;
  return sim_.login(resp);
}

grpc::Status Service::Logout(grpc::ServerContext* ctx, const pb::LogoutRequest*,
                             pb::LogoutResponse*) {
  if (auto s = gate("Logout", ctx)) return *s;
  return sim_.logout();
}

grpc::Status Service::SetPrefs(grpc::ServerContext* ctx, const pb::SetPrefsRequest* req,
                               pb::SetPrefsResponse* resp) {
  if (auto s = gate("SetPrefs", ctx)) return *s;
  return sim_.setPrefs(*req, resp);
}

grpc::Status Service::WatchEvents(grpc::ServerContext* ctx, const pb::WatchEventsRequest*,
                                  grpc::ServerWriter<pb::WatchEventsResponse>* writer) {
  if (auto s = gate("WatchEvents", ctx)) return *s;
  // Subscribing after the gate loses nothing that matters to the client: the queue begins with the
  // state at this moment, not with that before the delay.
  auto sub = sim_.subscribe();
  // The destructor takes the subscription out of the simulator on whichever return ends the
  // stream.
  struct Unsubscribe {
    Simulator& sim;
    std::shared_ptr<Subscription> sub;
    ~Unsubscribe() { sim.unsubscribe(sub); }
  } unsubscribe{sim_, sub};

  long sent = 0;
  while (true) {
    // Tested before waiting, so a limit of 0 ends the stream at once and a limit of 2 ends it
    // right after the second write, without waiting for a third event.
    if (options_.endStreamAfter && sent >= *options_.endStreamAfter) return grpc::Status::OK;
    if (ctx->IsCancelled()) return grpc::Status(grpc::StatusCode::CANCELLED, "stream cancelled");
    // Once the subscription is closed, events still in its queue are not sent.
    if (stopping_ || sub->closed()) {
      return grpc::Status(grpc::StatusCode::UNAVAILABLE, "orvd-sim is stopping");
    }
    // The short wait bounds how long a quiet stream takes to notice cancellation or a stop.
    auto ev = sub->next(milliseconds(50));
    if (!ev) continue;
    pb::WatchEventsResponse msg;
    msg.set_type(ev->type);
    msg.set_data(ev->data);
    if (!writer->Write(msg)) return grpc::Status(grpc::StatusCode::CANCELLED, "stream closed");
    ++sent;
  }
}

grpc::Status Service::PexaEnable(grpc::ServerContext* ctx, const pb::PexaEnableRequest* req,
                                 pb::PexaEnableResponse*) {
  if (auto s = pexaGate("PexaEnable", ctx)) return *s;
  return sim_.pexaEnable(*req);
}

grpc::Status Service::PexaDisable(grpc::ServerContext* ctx, const pb::PexaDisableRequest*,
                                  pb::PexaDisableResponse*) {
  if (auto s = pexaGate("PexaDisable", ctx)) return *s;
  return sim_.pexaDisable();
}

grpc::Status Service::PexaAddSource(grpc::ServerContext* ctx, const pb::PexaAddSourceRequest* req,
                                    pb::PexaAddSourceResponse*) {
  if (auto s = pexaGate("PexaAddSource", ctx)) return *s;
  return sim_.pexaAddSource(*req);
}

grpc::Status Service::PexaReindex(grpc::ServerContext* ctx, const pb::PexaReindexRequest*,
                                  pb::PexaReindexResponse*) {
  if (auto s = pexaGate("PexaReindex", ctx)) return *s;
  return sim_.pexaReindex();
}

}  // namespace sim
