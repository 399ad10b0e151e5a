#include "support/test_controller.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/fake_daemon.h"

namespace testing_support {
namespace {

// --- The test PKI: a CA and a server certificate, made once per run.

struct KeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertDeleter {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test PKI: ") + what);
}

Key newKey() {
  Key k(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  check(k != nullptr, "key generation");
  return k;
}

void addExt(X509* cert, X509V3_CTX* v3, int nid, const char* value) {
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, v3, nid, value);
  check(ext != nullptr, "extension");
  check(X509_add_ext(cert, ext, -1) == 1, "add extension");
  X509_EXTENSION_free(ext);
}

// A certificate for `key`, signed by issuer/issuerKey (self-signed when
// issuer is null).
Cert newCert(EVP_PKEY* key, const char* cn, long serial, X509* issuer, EVP_PKEY* issuerKey) {
  Cert c(X509_new());
  check(c != nullptr, "X509_new");
  X509_set_version(c.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(c.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c.get()), 7 * 24 * 3600);
  X509_set_pubkey(c.get(), key);
  X509_NAME* name = X509_get_subject_name(c.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("orvctl tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  X509_set_issuer_name(c.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name);

  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, issuer != nullptr ? issuer : c.get(), c.get(), nullptr, nullptr, 0);
  addExt(c.get(), &v3, NID_subject_key_identifier, "hash");
  if (issuer == nullptr) {
    addExt(c.get(), &v3, NID_basic_constraints, "critical,CA:TRUE");
    addExt(c.get(), &v3, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExt(c.get(), &v3, NID_authority_key_identifier, "keyid:always");
    addExt(c.get(), &v3, NID_basic_constraints, "critical,CA:FALSE");
    addExt(c.get(), &v3, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    addExt(c.get(), &v3, NID_ext_key_usage, "serverAuth");
    addExt(c.get(), &v3, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
  }
  check(X509_sign(c.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256()) > 0, "sign");
  return c;
}

void writePem(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  check(f != nullptr, "open PEM file");
  bool ok = cert != nullptr
                ? PEM_write_X509(f, cert) == 1
                : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  std::fclose(f);
  check(ok, "write PEM file");
}

struct Pki {
  TempDir dir;
  std::string caFile = dir.file("ca.pem");
  std::string certFile = dir.file("server.pem");
  std::string keyFile = dir.file("server.key");

  Pki() {
    Key caKey = newKey();
    Cert ca = newCert(caKey.get(), "orvctl test CA", 1, nullptr, nullptr);
    Key serverKey = newKey();
    Cert server = newCert(serverKey.get(), "localhost", 2, ca.get(), caKey.get());
    writePem(caFile, ca.get(), nullptr);
    writePem(certFile, server.get(), nullptr);
    writePem(keyFile, nullptr, serverKey.get());
  }
};

const Pki& pki() {
  static const Pki instance;
  return instance;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

std::string TestController::Request::header(const std::string& name) const {
  auto it = headers.find(lower(name));
  return it == headers.end() ? "" : it->second;
}

struct TestController::Impl {
  mutable std::mutex mu;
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
        reply = it->second[std::min(n, it->second.size() - 1)];
        ++n;
      }
    }
    if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.set_header(k, v);
    res.set_content(reply.body, reply.contentType.c_str());
  }

  // Listens on `port` (any free port when 0).
  void listen(int wanted) {
    server = std::make_unique<httplib::SSLServer>(pki().certFile.c_str(), pki().keyFile.c_str());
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
        bound = server->bind_to_port("127.0.0.1", wanted);
        if (!bound) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (!bound) throw std::runtime_error("test controller: rebind");
    }
    thread = std::thread([s = server.get()] { s->listen_after_bind(); });
    // stop() does nothing until the accept loop runs: wait for it.
    while (!server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  void stop() {
    if (!server) return;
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
  impl_->served[path] = 0;
}

std::vector<TestController::Request> TestController::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->log;
}

std::vector<TestController::Request> TestController::requests(const std::string& path) const {
  std::vector<Request> out;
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
  if (!impl_->server) impl_->listen(impl_->port);
}

const std::string& TestController::caFile() { return pki().caFile; }

}  // namespace testing_support
