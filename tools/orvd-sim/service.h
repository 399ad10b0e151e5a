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
class Service final : public orv::daemon::v1::DaemonService::WithRawCallbackMethod_GetStatus<
                          orv::daemon::v1::DaemonService::Service> {
 public:
  Service(Simulator& sim, const Options& options) : sim_(sim), options_(options) {}

  // Ends the event streams and cuts delays short.
  void stop() { stopping_ = true; }

  grpc::ServerUnaryReactor* GetStatus(grpc::CallbackServerContext* ctx, const grpc::ByteBuffer* req,
                                      grpc::ByteBuffer* resp) override;
  grpc::Status Configure(grpc::ServerContext* ctx, const orv::daemon::v1::ConfigureRequest* req,
                         orv::daemon::v1::ConfigureResponse* resp) override;
  grpc::Status Up(grpc::ServerContext* ctx, const orv::daemon::v1::UpRequest* req,
                  orv::daemon::v1::UpResponse* resp) override;
  grpc::Status Down(grpc::ServerContext* ctx, const orv::daemon::v1::DownRequest* req,
                    orv::daemon::v1::DownResponse* resp) override;
  grpc::Status Login(grpc::ServerContext* ctx, const orv::daemon::v1::LoginRequest* req,
                     orv::daemon::v1::LoginResponse* resp) override;
  grpc::Status Logout(grpc::ServerContext* ctx, const orv::daemon::v1::LogoutRequest* req,
                      orv::daemon::v1::LogoutResponse* resp) override;
  grpc::Status WatchEvents(
      grpc::ServerContext* ctx, const orv::daemon::v1::WatchEventsRequest* req,
      grpc::ServerWriter<orv::daemon::v1::WatchEventsResponse>* writer) override;
  grpc::Status SetPrefs(grpc::ServerContext* ctx, const orv::daemon::v1::SetPrefsRequest* req,
                        orv::daemon::v1::SetPrefsResponse* resp) override;
  grpc::Status PexaEnable(grpc::ServerContext* ctx, const orv::daemon::v1::PexaEnableRequest* req,
                          orv::daemon::v1::PexaEnableResponse* resp) override;
  grpc::Status PexaDisable(grpc::ServerContext* ctx, const orv::daemon::v1::PexaDisableRequest* req,
                           orv::daemon::v1::PexaDisableResponse* resp) override;
  grpc::Status PexaAddSource(grpc::ServerContext* ctx,
                             const orv::daemon::v1::PexaAddSourceRequest* req,
                             orv::daemon::v1::PexaAddSourceResponse* resp) override;
  grpc::Status PexaReindex(grpc::ServerContext* ctx, const orv::daemon::v1::PexaReindexRequest* req,
                           orv::daemon::v1::PexaReindexResponse* resp) override;

 private:
  // The method's delay, then its fault; nullopt to go on with the call.
  std::optional<grpc::Status> gate(const char* method, grpc::ServerContextBase* ctx);
  std::optional<grpc::Status> pexaGate(const char* method, grpc::ServerContext* ctx);

  Simulator& sim_;
  const Options& options_;
  std::atomic<bool> stopping_{false};
};

}  // namespace sim
