#include "support/test_controller.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/fake_daemon.h"
#include "support/test_pki.h"

namespace testing_support {
namespace {

// Made once per run. The certificate covers kUnicodeHost's ASCII form too.
const TestPki& pki() {
  static const TestPki instance("DNS:localhost,DNS:" + std::string(kUnicodeHostAscii) +
                                ",IP:127.0.0.1");
  return instance;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

// handle() stores header names in lower case, so any spelling finds them; a header that was not
// sent gives an empty text.
std::string TestController::Request::header(const std::string& name) const {
  auto it = headers.find(lower(name));
  return it == headers.end() ? "" : it->second;
}

struct TestController::Impl {
  mutable std::mutex mu;
  // Raised by stop(): a reply still waiting out its delay is sent at once,
  // so that stopping never waits for a delay to pass.
  std::condition_variable stopping;
  bool stopRequested = false;
  std::map<std::string, std::vector<Reply>> scripts;
  std::map<std::string, size_t> served;
  std::vector<Request> log;
  int port = 0;
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;

  void handle(const httplib::Request& req, httplib::Response& res) {
    Request r;
    r.method = req.method;
    r.path = req.path;
    r.body = req.body;
    r.at = std::chrono::steady_clock::now();
    for (const auto& [k, v] : req.headers) r.headers.emplace(lower(k), v);
    Reply reply;
    {
      std::lock_guard lock(mu);
      log.push_back(std::move(r));
      auto it = scripts.find(req.path);
      if (it == scripts.end() || it->second.empty()) {
        reply.status = 404;
        reply.body = "not found";
        reply.contentType = "text/plain";
      } else {
        size_t& n = served[req.path];
        // The last reply repeats once the script runs out: with two replies, requests 1, 2 and 3
        // get entries 0, 1 and 1. It is copied so that the lock need not be held while replying.
        reply = it->second[std::min(n, it->second.size() - 1)];
        ++n;
      }
    }
    if (reply.delay.count() > 0) {
      std::unique_lock lock(mu);
      // Waiting releases the mutex, so other requests and stop() can go on. The predicate also
      // ends the wait at once when the stop was requested before it began.
      stopping.wait_for(lock, reply.delay, [this] { return stopRequested; });
    }
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.set_header(k, v);
    res.set_content(reply.body, reply.contentType.c_str());
  }

  // Listens on `port` (any free port when 0).
  void listen(int wanted) {
    server =
        std::make_unique<httplib::SSLServer>(pki().certFile().c_str(), pki().keyFile().c_str());
    if (!server->is_valid()) throw std::runtime_error("test controller: bad certificate");
    // One request per connection: stopping never waits for an idle
    // keep-alive connection.
    server->set_keep_alive_max_count(1);
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      handle(req, res);
    };
    server->Post(".*", handler);
    server->Get(".*", handler);
    server->Put(".*", handler);
    if (wanted == 0) {
      port = server->bind_to_any_port("127.0.0.1");
      if (port <= 0) throw std::runtime_error("test controller: bind");
    } else {
      bool bound = false;
      // The old socket may linger for a moment after a stop.
      for (int i = 0; i < 50 && !bound; ++i) {
        // Up to 50 tries, 20 ms apart, give the port about a second to come free.
        bound = server->bind_to_port("127.0.0.1", wanted);
        if (!bound) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (!bound) throw std::runtime_error("test controller: rebind");
    }
    {
      std::lock_guard lock(mu);
      // Left raised from an earlier stop(), the flag would cut short every scripted delay after a
      // restart.
      stopRequested = false;
    }
    // The thread holds a bare pointer to the server, so stop() joins it before destroying the
    // server.
    thread = std::thread([s = server.get()] { s->listen_after_bind(); });
    // stop() does nothing until the accept loop runs: wait for it.
    while (!server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  void stop() {
    if (!server) return;
    {
      std::lock_guard lock(mu);
      // Set under the mutex so that a handler between its check and its wait cannot miss the
      // notification. The delayed replies are woken first because the server's shutdown waits for
      // handlers still at work.
      stopRequested = true;
    }
    stopping.notify_all();
    server->stop();
    if (thread.joinable()) thread.join();
    server.reset();
  }
};

TestController::TestController() : impl_(std::make_unique<Impl>()) { impl_->listen(0); }

TestController::~TestController() { impl_->stop(); }

void TestController::script(const std::string& path, std::vector<Reply> replies) {
  std::lock_guard lock(impl_->mu);
  impl_->scripts[path] = std::move(replies);
  // A new script starts from its first reply, however many requests the path has had; the log is
  // not cleared.
  impl_->served[path] = 0;
}

std::vector<TestController::Request> TestController::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->log;
}

std::vector<TestController::Request> TestController::requests(const std::string& path) const {
  std::vector<Request> out;
  // The loop walks the copy that requests() returned, so moving entries out leaves the log whole.
  for (auto& r : requests()) {
    if (r.path == path) out.push_back(std::move(r));
  }
  return out;
}

int TestController::port() const { return impl_->port; }
std::string TestController::hostPort() const { return "127.0.0.1:" + std::to_string(port()); }
std::string TestController::baseURL() const { return "https://" + hostPort(); }

void TestController::stop() { impl_->stop(); }
void TestController::start() {
  // Does nothing while the server runs. After a stop it takes the earlier port again, so addresses
  // already handed out stay valid.
  if (!impl_->server) impl_->listen(impl_->port);
}

const std::string& TestController::caFile() { return pki().caFile(); }

// A nullopt caFile removes SSL_CERT_FILE from the child's environment. The proxy variables are
// removed in both spellings so that a proxy set on this machine does not come between the tool and
// the test controller.
void setLoginEnvironment(RunOptions& options, const std::optional<std::string>& caFile) {
  options.env["SSL_CERT_FILE"] = caFile;
  options.env["SSL_CERT_DIR"] = std::nullopt;
  for (const char* v : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    options.env[v] = std::nullopt;
  }
}

}  // namespace testing_support
