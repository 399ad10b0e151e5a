// The tool reaches exactly the socket file it was given, whatever bytes its
// path holds, and words a connection it cannot make.
#include <fcntl.h>
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "support/fake_daemon.h"
#include "support/run.h"
#include "support/temp_dir.h"

namespace {

using testing_support::FakeDaemon;
using testing_support::orvctl;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::TempDir;

// `status -f json` reached the daemon whose state is `state`.
void expectReached(const RunResult& r, const std::string& state) {
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("\"state\": \"" + state + "\""), std::string::npos) << r.out;
}

TEST(DaemonSocketE2e, ReachesTheVeryFileWhateverItsNameHolds) {
  struct Case {
    std::string name;   // socket file name in the test directory
    std::string decoy;  // where a naive target would land instead
  } cases[] = {
      {"a?b.sock", "a"},   {"a#b.sock", "a"},      {"a%41.sock", "aA.sock"},
      {"sp ace.sock", ""}, {"new\nline.sock", ""}, {"latin\xE9\xFF.sock", ""},
      {"100%.sock", ""},   {"colon:x.sock", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ::mkdir(dir.file("sub").c_str(), 0700);
    FakeDaemon real(dir.file(c.name));
    real.status.set_state("Running");
    std::unique_ptr<FakeDaemon> decoy;
    if (!c.decoy.empty()) {
      decoy = std::make_unique<FakeDaemon>(dir.file(c.decoy));
      decoy->status.set_state("Stopped");
    }
    expectReached(orvctl({"--socket", dir.file(c.name), "status", "-f", "json"}), "Connected");
    // Relative to the working directory, with "." and ".." parts.
    expectReached(orvctl({"--socket", "./sub/../" + c.name, "status", "-f", "json"},
                         RunOptions{.cwd = dir.path()}),
                  "Connected");
    // From XDG_RUNTIME_DIR: a directory with the same name holds orvd.sock.
    ::mkdir(dir.file(c.name + ".d").c_str(), 0700);
    FakeDaemon perUser(dir.file(c.name + ".d/orvd.sock"));
    perUser.status.set_state("Stopped");
    expectReached(orvctl({"status", "-f", "json"},
                         RunOptions{.env = {{"XDG_RUNTIME_DIR", dir.file(c.name + ".d")}}}),
                  "Stopped");
    if (decoy) {
      EXPECT_TRUE(decoy->calls().empty());
    }
  }
}

TEST(DaemonSocketE2e, LeadingDoubleSlashIsTheSameFile) {
  TempDir dir;
  FakeDaemon real(dir.file("d.sock"));
  real.status.set_state("Running");
  expectReached(
      orvctl({"--socket", fmt::format("/{}", dir.file("d.sock")), "status", "-f", "json"}),
      "Connected");
}

TEST(DaemonSocketE2e, PathLongerThanASocketAddress) {
  TempDir dir;
  std::string deep = dir.path();
  while (deep.size() < 150) {
    deep.append("/").append(40, 'd');
    ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0);
  }
  // The daemon binds through its directory's descriptor too.
  int dirFd = ::open(deep.c_str(), O_PATH | O_DIRECTORY);
  ASSERT_GE(dirFd, 0);
  {
    FakeDaemon daemon("/proc/self/fd/" + std::to_string(dirFd) + "/orvd.sock");
    daemon.status.set_state("Running");
    ASSERT_GT((deep + "/orvd.sock").size(), 108u);
    expectReached(orvctl({"--socket", deep + "/orvd.sock", "status", "-f", "json"}), "Connected");
    EXPECT_EQ(daemon.calls().size(), 1u);
  }
  ::close(dirFd);

  // A file name that no socket address can hold: a connection failure that
  // names its cause.
  std::string longName = fmt::format("{}/{}.sock", deep, std::string(120, 'n'));
  std::ofstream(longName) << "";
  auto r = orvctl({"--socket", longName, "status"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: rpc error: code = Unavailable desc = connect to daemon socket " +
                       longName + ": the file name is too long for a Unix socket address\n");
}

// A file at the path that no daemon listens on: the error says what the
// file is, so that a directory given for the socket or a leftover of a
// daemon that is gone are told apart. Still Unavailable, as a connection
// that cannot be made.
TEST(DaemonSocketE2e, NoDaemonAtThePathSaysWhatIsThere) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("run").c_str(), 0755), 0);
  std::ofstream(dir.file("file")) << "not a socket";
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  ASSERT_TRUE(testing_support::leaveStaleSocket(dir.file("stale.sock")));
  ASSERT_EQ(::symlink(dir.file("run").c_str(), dir.file("link").c_str()), 0);
  const std::string unavailable =
      "Error: rpc error: code = Unavailable desc = connect to daemon socket ";
  struct Case {
    std::string path;
    std::string why;
  } cases[] = {
      {dir.file("run"), "it is a directory, not a socket"},
      {dir.file("link"), "it is a directory, not a socket"},  // what the link leads to
      {dir.file("file"), "it is a regular file, not a socket"},
      {dir.file("fifo"), "it is a FIFO, not a socket"},
      {"/dev/null", "it is a character device, not a socket"},
      {dir.file("stale.sock"), "connection refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    for (const char* cmd : {"status", "down"}) {
      auto r = orvctl({"--socket", c.path, cmd});
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, unavailable + c.path + ": " + c.why + "\n");
    }
  }
}

TEST(DaemonSocketE2e, ErrorLinesShowThePathCleaned) {
  auto missing = orvctl({"--socket", "/nonexistent/a\nb\x1B[31m\xFF.sock", "status"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.err,
            "Error: daemon socket /nonexistent/a?b?[31m?.sock not found \u2014 is orvd running?\n");

  TempDir dir;
  std::ofstream(dir.file("plain")) << "";
  auto notDir = orvctl({"--socket", dir.file("plain") + "/x\ny", "status"});
  EXPECT_EQ(notDir.exitCode, 1);
  const std::string shown = dir.file("plain") + "/x?y";
  EXPECT_EQ(notDir.err, "Error: stat daemon socket " + shown + ": stat " + shown +
                            ": not a directory (try running with sudo)\n");
}

}  // namespace
