// The gRPC face of the simulator: each method waits its configured delay,
// answers with its configured fault if any, and otherwise asks the
// simulator.
#pragma once

#include <atomic>
#include <optional>

#include "options.h"
#include "orv/daemon/v1/daemon.grpc.pb.h"
#include "sim.h"

namespace sim {

// GetStatus is answered with bytes the simulator encoded itself (see
// Simulator::statusPieces), hence the raw method.
class Service final
    : public pb::DaemonService::WithRawCallbackMethod_GetStatus<pb::DaemonService::Service> {
 public:
  Service(Simulator& sim, const Options& options) : sim_(sim), options_(options) {}

  // Ends the event streams and cuts delays short.
  void stop() { stopping_ = true; }

  grpc::ServerUnaryReactor* GetStatus(grpc::CallbackServerContext* ctx, const grpc::ByteBuffer* req,
                                      grpc::ByteBuffer* resp) override;
  grpc::Status Configure(grpc::ServerContext* ctx, const pb::ConfigureRequest* req,
                         pb::ConfigureResponse* resp) override;
  grpc::Status Up(grpc::ServerContext* ctx, const pb::UpRequest* req,
                  pb::UpResponse* resp) override;
  grpc::Status Down(grpc::ServerContext* ctx, const pb::DownRequest* req,
                    pb::DownResponse* resp) override;
  grpc::Status Login(grpc::ServerContext* ctx, const pb::LoginRequest* req,
                     pb::LoginResponse* resp) override;
  grpc::Status Logout(grpc::ServerContext* ctx, const pb::LogoutRequest* req,
                      pb::LogoutResponse* resp) override;
  grpc::Status WatchEvents(grpc::ServerContext* ctx, const pb::WatchEventsRequest* req,
                           grpc::ServerWriter<pb::WatchEventsResponse>* writer) override;
  grpc::Status SetPrefs(grpc::ServerContext* ctx, const pb::SetPrefsRequest* req,
                        pb::SetPrefsResponse* resp) override;
  grpc::Status PexaEnable(grpc::ServerContext* ctx, const pb::PexaEnableRequest* req,
                          pb::PexaEnableResponse* resp) override;
  grpc::Status PexaDisable(grpc::ServerContext* ctx, const pb::PexaDisableRequest* req,
                           pb::PexaDisableResponse* resp) override;
  grpc::Status PexaAddSource(grpc::ServerContext* ctx, const pb::PexaAddSourceRequest* req,
                             pb::PexaAddSourceResponse* resp) override;
  grpc::Status PexaReindex(grpc::ServerContext* ctx, const pb::PexaReindexRequest* req,
                           pb::PexaReindexResponse* resp) override;

 private:
  // The method's delay, then its fault; nullopt to go on with the call.
  std::optional<grpc::Status> gate(const char* method, grpc::ServerContextBase* ctx);
  std::optional<grpc::Status> pexaGate(const char* method, grpc::ServerContext* ctx);

  Simulator& sim_;
  const Options& options_;
  std::atomic<bool> stopping_{false};
};

}  // namespace sim
