#include "support/prerequisites.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "support/run.h"

namespace testing_support {
namespace {

std::optional<std::string> checkLoopback() {
  // Binding works on a loopback interface that is down; connecting does not
  // (ENETUNREACH), and neither does any server the tests start there.
  int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // One thread can play both ends: the kernel completes a connection to a listening socket, so
  // connect returns without an accept.
  int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  std::optional<std::string> why;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The port stays 0, so bind picks a free one; getsockname writes it back into addr for connect
  // to use.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (server < 0 || client < 0) {
    why = std::string("no TCP socket: ") + std::strerror(errno);
  } else if (::bind(server, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
             ::listen(server, 1) != 0 ||
             ::getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    why = std::string("cannot listen on 127.0.0.1: ") + std::strerror(errno);
  } else if (::connect(client, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    why =
        std::string("loopback interface down (connect to 127.0.0.1: ") + std::strerror(errno) + ")";
  }
  // Closed only after the message is built, since close may change errno.
  if (server >= 0) ::close(server);
  if (client >= 0) ::close(client);
  return why;
}

std::optional<std::string> checkPty() {
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
    return std::string("no pseudo-terminal (openpty: ") + std::strerror(errno) + ")";
  ::close(master);
  ::close(slave);
  return std::nullopt;
}

std::optional<std::string> checkPythonYaml() {
  if (::access("/usr/bin/python3", X_OK) != 0) return "/usr/bin/python3 not installed";
  RunOptions options;
  options.env["PATH"] = "/usr/bin:/bin";
  auto r = run("/usr/bin/python3", {"-c", "import yaml, ruamel.yaml"}, options);
  if (r.exitCode == 0) return std::nullopt;
  // The interpreter's last line names the module missing.
  std::string err = r.err;
  while (!err.empty() && (err.back() == '\n' || err.back() == ' ')) err.pop_back();
  // For a one-line message rfind gives npos, and npos + 1 is 0, so the whole text is kept.
  return "python3-yaml and python3-ruamel.yaml needed (" + err.substr(err.rfind('\n') + 1) + ")";
}

}  // namespace

std::optional<std::string> loopbackMissing() {
  static const auto why = checkLoopback();
  return why;
}

std::optional<std::string> ptyMissing() {
  static const auto why = checkPty();
  return why;
}

std::optional<std::string> pythonYamlMissing() {
  static const auto why = checkPythonYaml();
  return why;
}

std::string orvctlForAnotherUser(const TempDir& dir) {
  std::string copy = dir.file("orvctl");
  // Throws if the copy already exists, so call this once per directory.
  std::filesystem::copy_file(ORVCTL_BIN, copy);
  ::chmod(copy.c_str(), 0755);
  ::chmod(dir.path().c_str(), 0755);
  return copy;
}

}  // namespace testing_support
