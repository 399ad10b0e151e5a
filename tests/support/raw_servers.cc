#include "support/raw_servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>

#include "support/fake_daemon.h"

namespace testing_support {
namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("raw server: ") + what);
}

void writeAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// --- Certificates.

struct KeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertDeleter {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;

void addExt(X509* cert, X509V3_CTX* v3, int nid, const std::string& value) {
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, v3, nid, value.c_str());
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A CA certificate (issuer null) or a server certificate for `altName`.
Cert makeCert(EVP_PKEY* key, const std::string& altName, X509* issuer, EVP_PKEY* issuerKey) {
  const std::string name = issuer ? "raw test server" : "orvctl raw test CA";
  Cert c(X509_new());
  X509_set_version(c.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c.get()), issuer ? 2 : 1);
  X509_gmtime_adj(X509_getm_notBefore(c.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c.get()), 24 * 3600);
  X509_set_pubkey(c.get(), key);
  X509_NAME* subject = X509_get_subject_name(c.get());
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
  X509_set_issuer_name(c.get(), issuer ? X509_get_subject_name(issuer) : subject);
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, issuer ? issuer : c.get(), c.get(), nullptr, nullptr, 0);
  addExt(c.get(), &v3, NID_subject_key_identifier, "hash");
  if (issuer == nullptr) {
    addExt(c.get(), &v3, NID_basic_constraints, "critical,CA:TRUE");
    addExt(c.get(), &v3, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExt(c.get(), &v3, NID_authority_key_identifier, "keyid:always");
    addExt(c.get(), &v3, NID_basic_constraints, "critical,CA:FALSE");
    addExt(c.get(), &v3, NID_ext_key_usage, "serverAuth");
    addExt(c.get(), &v3, NID_subject_alt_name, altName);
  }
  check(X509_sign(c.get(), issuerKey ? issuerKey : key, EVP_sha256()) > 0, "sign");
  return c;
}

}  // namespace

// --- RawUnixListener.

RawUnixListener::RawUnixListener(std::string socketPath, Mode mode)
    : path_(std::move(socketPath)), mode_(mode) {
  listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  check(listenFd_ >= 0, "socket");
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  check(path_.size() < sizeof addr.sun_path, "socket path too long");
  std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
  ::unlink(path_.c_str());
  check(::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0, "bind");
  check(::listen(listenFd_, 16) == 0, "listen");
  check(::pipe2(stopPipe_, O_CLOEXEC) == 0, "pipe");
  thread_ = std::thread([this] { loop(); });
}

RawUnixListener::~RawUnixListener() {
  (void)!::write(stopPipe_[1], "x", 1);
  if (thread_.joinable()) thread_.join();
  ::close(listenFd_);
  ::close(stopPipe_[0]);
  ::close(stopPipe_[1]);
  ::unlink(path_.c_str());
}

void RawUnixListener::loop() {
  std::vector<pollfd> fds = {{stopPipe_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}};
  std::vector<bool> answered = {true, true};
  std::mt19937 rng(12345);
  for (;;) {
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents != 0) break;
    if (fds[1].revents & POLLIN) {
      int c = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) {
        ++accepted_;
        if (mode_ == Mode::Garbage) {
          std::string noise(4096, '\0');
          for (auto& ch : noise) ch = static_cast<char>(rng());
          writeAll(c, noise);
        }
        fds.push_back({c, POLLIN, 0});
        answered.push_back(mode_ != Mode::Http1);
      }
    }
    for (size_t i = 2; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;  // poll ignores negative descriptors
        continue;
      }
      if (!answered[i]) {
        answered[i] = true;
        writeAll(fds[i].fd,
                 "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\n"
                 "Content-Length: 11\r\nConnection: close\r\n\r\nBad Request");
      }
    }
  }
  for (size_t i = 2; i < fds.size(); ++i) {
    if (fds[i].fd >= 0) ::close(fds[i].fd);
  }
}

// --- RawTlsServer.

struct RawTlsServer::Pki {
  TempDir dir;
  std::string caFile = dir.file("ca.pem");
  Key key;
  Cert cert;
};

RawTlsServer::RawTlsServer(const std::string& altName) : pki_(std::make_unique<Pki>()) {
  Key caKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  check(caKey != nullptr, "key");
  Cert ca = makeCert(caKey.get(), "", nullptr, nullptr);
  pki_->key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  check(pki_->key != nullptr, "key");
  pki_->cert = makeCert(pki_->key.get(), altName, ca.get(), caKey.get());
  FILE* f = std::fopen(pki_->caFile.c_str(), "w");
  check(f != nullptr && PEM_write_X509(f, ca.get()) == 1, "write CA file");
  std::fclose(f);

  sslCtx_ = SSL_CTX_new(TLS_server_method());
  check(sslCtx_ != nullptr, "SSL_CTX_new");
  check(SSL_CTX_use_certificate(sslCtx_, pki_->cert.get()) == 1, "use certificate");
  check(SSL_CTX_use_PrivateKey(sslCtx_, pki_->key.get()) == 1, "use key");

  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  check(listenFd_ >= 0, "socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  check(::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0, "bind");
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  check(::listen(listenFd_, 16) == 0, "listen");
  check(::pipe2(stopPipe_, O_CLOEXEC) == 0, "pipe");
  thread_ = std::thread([this] { loop(); });
}

RawTlsServer::~RawTlsServer() {
  (void)!::write(stopPipe_[1], "x", 1);
  if (thread_.joinable()) thread_.join();
  ::close(listenFd_);
  ::close(stopPipe_[0]);
  ::close(stopPipe_[1]);
  SSL_CTX_free(sslCtx_);
}

const std::string& RawTlsServer::caFile() const { return pki_->caFile; }

void RawTlsServer::script(const std::string& path, std::vector<std::string> rawReplies) {
  std::lock_guard lock(mu_);
  scripts_[path] = std::move(rawReplies);
  served_[path] = 0;
}

int RawTlsServer::requests(const std::string& path) const {
  std::lock_guard lock(mu_);
  auto it = served_.find(path);
  return it == served_.end() ? 0 : it->second;
}

std::string RawTlsServer::jsonReply(int status, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) +
         " Reply\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

void RawTlsServer::loop() {
  for (;;) {
    pollfd fds[2] = {{stopPipe_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[0].revents != 0) return;
    int c = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    // A client that stops talking must not hold the server up for long.
    timeval tv{5, 0};
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    serve(c);
    ::close(c);
  }
}

void RawTlsServer::serve(int fd) {
  SSL* ssl = SSL_new(sslCtx_);
  if (ssl == nullptr) return;
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) != 1) {  // e.g. the client refused the certificate
    ERR_clear_error();
    SSL_free(ssl);
    return;
  }
  // One request: the header, then as much body as Content-Length says.
  std::string req;
  size_t headerEnd = std::string::npos;
  size_t want = 0;
  char buf[4096];
  for (;;) {
    if (headerEnd == std::string::npos) {
      headerEnd = req.find("\r\n\r\n");
      if (headerEnd != std::string::npos) {
        std::string head = req.substr(0, headerEnd);
        std::transform(head.begin(), head.end(), head.begin(),
                       [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        auto cl = head.find("content-length:");
        size_t bodyLen = cl == std::string::npos ? 0 : std::stoul(head.substr(cl + 15));
        want = headerEnd + 4 + bodyLen;
      }
    }
    if (headerEnd != std::string::npos && req.size() >= want) break;
    int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0) {
      ERR_clear_error();
      SSL_free(ssl);
      return;
    }
    req.append(buf, static_cast<size_t>(n));
  }
  // "POST /path HTTP/1.1"
  auto sp1 = req.find(' ');
  auto sp2 = req.find(' ', sp1 + 1);
  std::string path = req.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  {
    std::lock_guard lock(mu_);
    auto it = scripts_.find(path);
    int& n = served_[path];
    if (it != scripts_.end() && !it->second.empty()) {
      reply = it->second[std::min<size_t>(static_cast<size_t>(n), it->second.size() - 1)];
    }
    ++n;
  }
  size_t done = 0;
  while (done < reply.size()) {
    int n = SSL_write(ssl, reply.data() + done, static_cast<int>(reply.size() - done));
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  SSL_shutdown(ssl);
  ERR_clear_error();
  SSL_free(ssl);
}

}  // namespace testing_support
