/*
 * Runs a gRPC server inside the test process, whose methods log the request first and then answer
 * with a handler's result or a default. Service holds nothing but a pointer back to its
 * FakeDaemon, where the handlers, canned answers and call log live. The log is shared with gRPC's
 * own threads and guarded by mu_; handlers, `status` and `events` are read without that lock, so a
 * test sets them before the client calls. Shutdown has to finish before the service and the socket
 * directory go away.
 */
#include "support/fake_daemon.h"

#include <grpcpp/server_builder.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "serve/unix_target.h"
#include "support/grpc_library.h"

namespace testing_support {

namespace fs = std::filesystem;
namespace pb = orv::daemon::v1;

class FakeDaemon::Service final : public pb::DaemonService::Service {
 public:
  explicit Service(FakeDaemon* d) : d_(d) {}

  // A handler takes over the whole answer: `status` is then not consulted, and the handler fills
  // the response itself.
  grpc::Status GetStatus(grpc::ServerContext* ctx, const pb::GetStatusRequest* req,
                         pb::GetStatusResponse* resp) override {
    d_->record("GetStatus", *req, ctx);
    if (d_->onGetStatus) return d_->onGetStatus(*req, resp);
    *resp = d_->status;
    return grpc::Status::OK;
  }
  grpc::Status Configure(grpc::ServerContext* ctx, const pb::ConfigureRequest* req,
                         pb::ConfigureResponse*) override {
    d_->record("Configure", *req, ctx);
    return d_->onConfigure ? d_->onConfigure(*req) : grpc::Status::OK;
  }
  grpc::Status Up(grpc::ServerContext* ctx, const pb::UpRequest* req, pb::UpResponse*) override {
    d_->record("Up", *req, ctx);
    return d_->onUp ? d_->onUp() : grpc::Status::OK;
  }
  grpc::Status Down(grpc::ServerContext* ctx, const pb::DownRequest* req,
                    pb::DownResponse*) override {
    d_->record("Down", *req, ctx);
    return d_->onDown ? d_->onDown() : grpc::Status::OK;
  }
  grpc::Status Login(grpc::ServerContext* ctx, const pb::LoginRequest* req,
                     pb::LoginResponse*) override {
    d_->record("Login", *req, ctx);
    return grpc::Status::OK;
  }
  grpc::Status Logout(grpc::ServerContext* ctx, const pb::LogoutRequest* req,
                      pb::LogoutResponse*) override {
    d_->record("Logout", *req, ctx);
    return d_->onLogout ? d_->onLogout() : grpc::Status::OK;
  }
  grpc::Status SetPrefs(grpc::ServerContext* ctx, const pb::SetPrefsRequest* req,
                        pb::SetPrefsResponse* resp) override {
    d_->record("SetPrefs", *req, ctx);
    if (d_->onSetPrefs) return d_->onSetPrefs(*req, resp);
    // The routes are copied only if the request carries the field, so a request without it gets an
    // empty list back.
    if (req->has_advertise_routes())
      *resp->mutable_advertise_routes() = req->advertise_routes().routes();
    resp->set_accept_routes(req->accept_routes());
    resp->set_advertise_exit_node(req->advertise_exit_node());
    resp->set_exit_node_id(req->exit_node_id());
    resp->set_dns_mode(req->dns_mode());
    resp->set_hostname(req->hostname());
    // A rule is not taken apart: its full text goes into both the listen and the target address.
    for (const auto& rule : req->port_forwards().rules()) {
      auto* r = resp->add_port_forwards();
      r->set_listen_addr(rule);
      r->set_target_addr(rule);
    }
    return grpc::Status::OK;
  }
  grpc::Status WatchEvents(grpc::ServerContext* ctx, const pb::WatchEventsRequest* req,
                           grpc::ServerWriter<pb::WatchEventsResponse>* writer) override {
    d_->record("WatchEvents", *req, ctx);
    // The stream works on its own copy, so a script assigned later applies to streams opened after
    // that.
    EventScript script = d_->events;
    for (const auto& ev : script.events) {
      // The delay is slept in steps of 5 ms so that a cancelled call or a shutdown ends it early.
      // A delay of zero skips the loop.
      auto until = std::chrono::steady_clock::now() + ev.delay;
      while (std::chrono::steady_clock::now() < until) {
        if (ctx->IsCancelled()) return grpc::Status::CANCELLED;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      pb::WatchEventsResponse msg;
      msg.set_type(ev.type);
      msg.set_data(ev.data);
      // Write returns false once the stream is broken, and the remaining events are then dropped.
      if (!writer->Write(msg)) return grpc::Status::CANCELLED;
    }
    switch (script.end) {
      case EventScript::End::Finish:
        return grpc::Status::OK;
      case EventScript::End::Fail:
        return script.failStatus;
      case EventScript::End::Hold:
        // Hold leaves the switch for the loop below, which keeps the stream open until it is
        // cancelled.
        break;
    }
    while (!ctx->IsCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return grpc::Status::CANCELLED;
  }
  grpc::Status PexaEnable(grpc::ServerContext* ctx, const pb::PexaEnableRequest* req,
                          pb::PexaEnableResponse*) override {
    d_->record("PexaEnable", *req, ctx);
    return d_->onPexaEnable ? d_->onPexaEnable(*req) : grpc::Status::OK;
  }
  grpc::Status PexaDisable(grpc::ServerContext* ctx, const pb::PexaDisableRequest* req,
                           pb::PexaDisableResponse*) override {
    d_->record("PexaDisable", *req, ctx);
    return d_->onPexaDisable ? d_->onPexaDisable() : grpc::Status::OK;
  }
  grpc::Status PexaAddSource(grpc::ServerContext* ctx, const pb::PexaAddSourceRequest* req,
                             pb::PexaAddSourceResponse*) override {
    d_->record("PexaAddSource", *req, ctx);
    return d_->onPexaAddSource ? d_->onPexaAddSource(*req) : grpc::Status::OK;
  }
  grpc::Status PexaReindex(grpc::ServerContext* ctx, const pb::PexaReindexRequest* req,
                           pb::PexaReindexResponse*) override {
    d_->record("PexaReindex", *req, ctx);
    return d_->onPexaReindex ? d_->onPexaReindex() : grpc::Status::OK;
  }

 private:
  FakeDaemon* d_;
};

FakeDaemon::FakeDaemon(std::string socketPath) {
  openGrpcLibrary();
  if (socketPath.empty()) {
    // mkdtemp replaces the X's inside `tmpl` itself. tempDir_ is set on this path alone, and the
    // destructor removes a directory only when it is set, so a directory the caller chose is left
    // in place.
    std::string tmpl = (fs::temp_directory_path() / "orvfake.XXXXXX").string();
    char* made = mkdtemp(tmpl.data());
    tempDir_ = made ? made : tmpl;
    socketPath = tempDir_ + "/orvd.sock";
  }
  socket_ = socketPath;
  service_ = std::make_unique<Service>(this);
  grpc::ServerBuilder builder;
  builder.AddListeningPort(orv::serve::unixTarget(socket_), grpc::InsecureServerCredentials());
  // The builder keeps a plain pointer to the service, so service_ must outlive server_.
  builder.RegisterService(service_.get());
  server_ = builder.BuildAndStart();
}

FakeDaemon::~FakeDaemon() {
  shutdown();
  if (!tempDir_.empty()) {
    std::error_code ec;
    fs::remove_all(tempDir_, ec);
  }
}

void FakeDaemon::shutdown() {
  // server_ is null after the first shutdown, which lets the destructor run after a test has
  // already stopped the daemon.
  if (server_) {
    // A deadline of now cancels the calls still running. Wait then returns when their methods
    // have, which the waiting loops in WatchEvents do within about 5 ms.
    server_->Shutdown(std::chrono::system_clock::now());
    server_->Wait();
    server_.reset();
  }
}

void FakeDaemon::record(std::string method, const google::protobuf::Message& req,
                        grpc::ServerContext* ctx) {
  Call c{std::move(method), req.SerializeAsString(), std::nullopt};
  auto deadline = ctx->deadline();
  // gRPC reports a call without a time limit as a deadline in the far future. One a year or more
  // away is therefore recorded as no deadline.
  if (deadline < std::chrono::system_clock::now() + std::chrono::hours(24 * 365)) {
    c.deadline = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::system_clock::now());
  }
  std::lock_guard lock(mu_);
  calls_.push_back(std::move(c));
}

std::vector<FakeDaemon::Call> FakeDaemon::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

std::vector<std::string> FakeDaemon::methods() const {
  std::vector<std::string> out;
  // Works on the copy from calls(), so mu_ is not held while the names are gathered.
  for (auto& c : calls()) out.push_back(c.method);
  return out;
}

void expectLimit(const FakeDaemon::Call& call, std::chrono::milliseconds limit) {
  using namespace std::chrono_literals;
  // ASSERT leaves the function here, before the missing value could be read below.
  ASSERT_TRUE(call.deadline.has_value()) << call.method;
  // For a limit of 10 s the accepted range is above 8 s and up to 10.15 s; for 1 s it is above 0.8
  // s and up to 1.06 s. The lower slack is a fifth of the limit but at most 2 s.
  EXPECT_LE(*call.deadline, limit + limit / 100 + 50ms) << call.method;
  EXPECT_GT(*call.deadline, limit - std::min<std::chrono::milliseconds>(2s, limit / 5))
      << call.method;
}

}  // namespace testing_support
