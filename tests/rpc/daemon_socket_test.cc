// What is at a socket path, as this user sees it: the kind of file,
// whether a socket may be connected to, and what connecting without waiting
// finds there.
#include "rpc/daemon_socket.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "support/raw_servers.h"
#include "support/temp_dir.h"

namespace {

using orv::rpc::examineSocketPath;
using orv::rpc::SocketPathKind;
using orv::rpc::SocketProbe;
using testing_support::RawUnixListener;
using testing_support::TempDir;

TEST(SocketPath, KindOfWhatIsThere) {
  TempDir dir;
  ASSERT_TRUE(testing_support::leaveStaleSocket(dir.file("s.sock")));
  ASSERT_EQ(::mkdir(dir.file("d").c_str(), 0700), 0);
  std::ofstream(dir.file("f")) << "x";
  ASSERT_EQ(::mkfifo(dir.file("p").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("s.sock", dir.file("to-socket").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", dir.file("dangling").c_str()), 0);
  ASSERT_EQ(::symlink("loop", dir.file("loop").c_str()), 0);
  struct Case {
    std::string path;
    SocketPathKind kind;
    int lookupError;
    const char* text;  // nonSocketKindText
  } cases[] = {
      {dir.file("s.sock"), SocketPathKind::Socket, 0, ""},
      {dir.file("to-socket"), SocketPathKind::Socket, 0, ""},
      {dir.file("d"), SocketPathKind::Directory, 0, "a directory"},
      {dir.file("f"), SocketPathKind::RegularFile, 0, "a regular file"},
      {dir.file("p"), SocketPathKind::Fifo, 0, "a FIFO"},
      {"/dev/null", SocketPathKind::CharacterDevice, 0, "a character device"},
      {dir.file("missing"), SocketPathKind::Missing, ENOENT, ""},
      {dir.file("dangling"), SocketPathKind::Missing, ENOENT, ""},
      {dir.file("loop"), SocketPathKind::Unexaminable, ELOOP, ""},
      {dir.file("f/x"), SocketPathKind::Unexaminable, ENOTDIR, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto state = examineSocketPath(c.path);
    EXPECT_EQ(state.kind, c.kind);
    EXPECT_EQ(state.lookupError, c.lookupError);
    EXPECT_EQ(state.mayConnect, c.kind == SocketPathKind::Socket);
    EXPECT_EQ(orv::rpc::nonSocketKindText(state.kind), c.text);
  }
}

// The probe connects the way the connection does, a path longer than a
// socket address included, and tells a socket that accepts from one whose
// daemon is gone or whose queue is full, without waiting for any of them.
TEST(SocketPath, WhatAProbeFinds) {
  using Finding = SocketProbe::Finding;
  TempDir dir;
  const int open = testing_support::listenOnUnixSocket(dir.file("open.sock"), 4);
  RawUnixListener full(dir.file("full.sock"), RawUnixListener::Mode::Full);
  ASSERT_TRUE(testing_support::leaveStaleSocket(dir.file("stale.sock")));
  ASSERT_EQ(::chmod(dir.file("stale.sock").c_str(), 0660), 0);
  ASSERT_EQ(::mkfifo(dir.file("p").c_str(), 0600), 0);
  std::string deep = dir.path();
  while (deep.size() < 150) {
    deep.append("/").append(40, 'd');
    ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0);
  }
  const int deepFd = ::open(deep.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(deepFd, 0);
  const int deepListener = testing_support::listenOnUnixSocket(
      "/proc/self/fd/" + std::to_string(deepFd) + "/orvd.sock", 4);
  ::close(deepFd);
  // Only the owner may connect to these, whatever the umask; the group may
  // connect to the stale one.
  for (const auto& own : {dir.file("open.sock"), dir.file("full.sock"), deep + "/orvd.sock"}) {
    ASSERT_EQ(::chmod(own.c_str(), 0600), 0) << own;
  }
  struct stat stale {};
  ASSERT_EQ(::stat(dir.file("stale.sock").c_str(), &stale), 0);
  const group* gr = ::getgrgid(stale.st_gid);
  const std::string staleGroup = gr != nullptr ? gr->gr_name : std::to_string(stale.st_gid);

  struct Case {
    std::string path;
    Finding finding;
    SocketPathKind kind;
    std::string group;
  } cases[] = {
      {dir.file("open.sock"), Finding::Accepting, SocketPathKind::Socket, ""},
      {deep + "/orvd.sock", Finding::Accepting, SocketPathKind::Socket, ""},
      {dir.file("full.sock"), Finding::Busy, SocketPathKind::Socket, ""},
      {dir.file("stale.sock"), Finding::Refused, SocketPathKind::Socket, staleGroup},
      {dir.file("p"), Finding::NotSocket, SocketPathKind::Fifo, ""},
      {dir.file("missing"), Finding::Missing, SocketPathKind::Missing, ""},
      {dir.file("p/x"), Finding::Unexaminable, SocketPathKind::Unexaminable, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto probe = orv::rpc::probeDaemonSocket(c.path);
    EXPECT_EQ(probe.finding, c.finding) << probe.error;
    EXPECT_EQ(probe.kind, c.kind);
    EXPECT_EQ(probe.group, c.group);
  }
  EXPECT_EQ(orv::rpc::probeDaemonSocket(dir.file("p/x")).error, "not a directory");
  ::close(deepListener);
  ::close(open);
}

// As a user without rights: a socket that only its owner may write to is
// seen but may not be connected to; one in a directory that may not be
// searched cannot be examined at all.
TEST(SocketPath, WhatAnotherUserMayDo) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to look as another user";
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_TRUE(testing_support::leaveStaleSocket(dir.file("root-only.sock")));
  ASSERT_EQ(::chmod(dir.file("root-only.sock").c_str(), 0600), 0);
  ASSERT_TRUE(testing_support::leaveStaleSocket(dir.file("open.sock")));
  ASSERT_EQ(::chmod(dir.file("open.sock").c_str(), 0666), 0);
  ASSERT_EQ(::mkdir(dir.file("closed").c_str(), 0700), 0);
  ASSERT_TRUE(testing_support::leaveStaleSocket(dir.file("closed/in.sock")));

  // Looked at in a child that has given up root; its exit status tells
  // which expectation failed (0: none).
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    auto rootOnly = examineSocketPath(dir.file("root-only.sock"));
    if (rootOnly.kind != SocketPathKind::Socket || rootOnly.mayConnect) ::_exit(1);
    auto open = examineSocketPath(dir.file("open.sock"));
    if (open.kind != SocketPathKind::Socket || !open.mayConnect) ::_exit(2);
    auto closed = examineSocketPath(dir.file("closed/in.sock"));
    if (closed.kind != SocketPathKind::Unexaminable || closed.lookupError != EACCES) ::_exit(3);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 10) GTEST_SKIP() << "cannot become another user here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
