// The command spine as users meet it: the built binary, its exit status,
// stdout and stderr; socket choice; the pexa group's presence.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/fake_daemon.h"
#include "support/prerequisites.h"
#include "support/run.h"

using testing_support::FakeDaemon;
using testing_support::orvctl;
using testing_support::RunOptions;
using testing_support::TempDir;

namespace {

void makeExecutable(const std::string& path) {
  std::ofstream(path) << "#!/bin/sh\nexit 0\n";
  chmod(path.c_str(), 0755);
}

// The words of a text, whatever blanks and line breaks stand between them.
std::vector<std::string> wordsOf(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// The text with each run of blanks and line breaks made one space.
std::string squeezed(const std::string& text) {
  std::string out;
  for (const auto& w : wordsOf(text)) out += (out.empty() ? "" : " ") + w;
  return out;
}

TEST(RootE2e, HelpAndVersionSucceedQuietly) {
  auto version = orvctl({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, "orvctl version 1.1.10\n");
  EXPECT_EQ(version.err, "");

  for (auto args : std::vector<std::vector<std::string>>{{}, {"--help"}, {"-h"}, {"help"}}) {
    auto r = orvctl(args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(
        squeezed(r.out).find("Controls the TamarelORV daemon (orvd) over its Unix domain socket."),
        std::string::npos);
    EXPECT_NE(r.out.find("Open source licenses: https://"), std::string::npos);
    EXPECT_NE(r.out.find("status"), std::string::npos);
  }
}

TEST(RootE2e, HelpFitsTheTerminalBreakingOnlyBetweenWords) {
  // The terminal's width, 80 columns when the output is not a terminal
  // (COLUMNS, a shell's variable, plays no part). The help of set, up and
  // login holds the widest texts: the DNS modes' table and the rules'
  // placeholder. On a wide terminal every text stands as written.
  struct Case {
    const char* name;
    std::optional<unsigned short> columns;  // a pipe when nullopt
    size_t width;
  };
  const Case cases[] = {{"80-column terminal", 80, 80},
                        {"100-column terminal", 100, 100},
                        {"40-column terminal", 40, 40},
                        {"pipe", std::nullopt, 80}};
  const std::vector<std::vector<std::string>> commands = {
      {"set", "--help"}, {"up", "--help"}, {"login", "--help"}, {"--help"}, {"help", "status"}};
  for (const auto& args : commands) {
    RunOptions wide;
    wide.terminalColumns = 200;
    const auto asWritten = orvctl(args, wide);
    ASSERT_EQ(asWritten.exitCode, 0) << asWritten.err;
    if (args[0] != "--help" && args[0] != "help") {
      EXPECT_NE(
          asWritten.out.find("  auto              use systemd-resolved if available, otherwise "
                             "fall back to\n" +
                             std::string(61, ' ') + "rewriting /etc/resolv.conf (default)\n"),
          std::string::npos)
          << asWritten.out;
    }
    for (const auto& c : cases) {
      SCOPED_TRACE(args[0] + " on a " + c.name);
      RunOptions o;
      o.terminalColumns = c.columns;
      o.env["COLUMNS"] = "200";
      const auto r = orvctl(args, o);
      EXPECT_EQ(r.exitCode, 0);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(wordsOf(r.out), wordsOf(asWritten.out)) << r.out;
      std::istringstream lines(r.out);
      for (std::string line; std::getline(lines, line);) {
        // A word longer than the room has a line of its own.
        if (wordsOf(line).size() == 1) continue;
        EXPECT_LE(line.size(), c.width) << line;
        EXPECT_FALSE(line.ends_with(" ")) << line;
      }
    }
  }
}

TEST(RootE2e, CommandLineErrorsGiveOneLineAndNoUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"nosuch"},
       "Error: unknown command \"nosuch\" for \"orvctl\"\nRun 'orvctl --help' for usage.\n"},
      {{"stauts"},
       "Error: unknown command \"stauts\" for \"orvctl\"\n\nDid you mean this?\n\tstatus\n\n"
       "Run 'orvctl --help' for usage.\n"},
      {{"status", "now"}, "Error: unknown command \"now\" for \"orvctl status\"\n"},
      {{"status", "--bogus"}, "Error: unknown flag: --bogus\n"},
      {{"pexa", "status"},
       "Error: unknown command \"pexa\" for \"orvctl\"\nRun 'orvctl --help' for usage.\n"},
  };
  for (const auto& c : cases) {
    auto r = orvctl(c.args);
    EXPECT_EQ(r.exitCode, 1) << c.args[0];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

// Words of the command line and of the environment that reach an error
// line: each stays one line, its control characters shown as "?".
TEST(RootE2e, HostileWordsGiveOneCleanLine) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"status", "--x\ny"}, "Error: unknown flag: --x?y\n"},
      {{"status", "--\x1b]0;owned\a=1"}, "Error: unknown flag: --?]0;owned?\n"},
      {{"status", "-x\r"}, "Error: unknown shorthand flag: 'x' in -x?\n"},
      {{"set", "-\x1b[2J"}, "Error: unknown shorthand flag: '\\x1b' in -?[2J\n"},
      // C1 and bidirectional controls, which reorder what the line shows.
      {{"status",
        "--x\xC2\x9B"
        "2J\u202Egnp.exe"},
       "Error: unknown flag: --x?2J?gnp.exe\n"},
      {{"--socket", "/nonexistent/\u2066a\u2069\u200E\u200F\u061C", "down"},
       "Error: daemon socket /nonexistent/?a???? not found \u2014 is orvd running?\n"},
      {{"--socket", "/nonexistent/a\nb\x1b[2J", "down"},
       "Error: daemon socket /nonexistent/a?b?[2J not found \u2014 is orvd running?\n"},
  };
  for (const auto& c : cases) {
    auto r = orvctl(c.args);
    EXPECT_TRUE(testing_support::failedWithOneCleanLine(r));
    EXPECT_EQ(r.err, c.err);
  }
  auto fromEnvironment = orvctl({"up"}, {.env = {{"XDG_RUNTIME_DIR", "/tmp/\x1b[2J\n"}}});
  EXPECT_TRUE(testing_support::failedWithOneCleanLine(fromEnvironment));
}

// Every daemon command, with no daemon at the socket path: a missing file is
// named as such, a file that is no socket gives the connection's failure;
// nothing is written to stdout either way.
TEST(RootE2e, DaemonCommandsWithoutADaemon) {
  TempDir dir;
  const std::string missing = dir.file("none.sock");
  const std::string plain = dir.file("plain");
  std::ofstream(plain) << "not a socket";
  const std::vector<std::vector<std::string>> commands = {
      {"status"}, {"up"}, {"down"}, {"logout"}, {"set", "--hostname", "h"}};
  for (const auto& command : commands) {
    SCOPED_TRACE(command[0]);
    std::vector<std::string> args = {"--socket", missing};
    args.insert(args.end(), command.begin(), command.end());
    auto r = orvctl(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: daemon socket " + missing + " not found \u2014 is orvd running?\n");

    args[1] = plain;
    auto refused = orvctl(args);
    EXPECT_TRUE(testing_support::failedWithOneCleanLine(refused));
    EXPECT_TRUE(refused.err.starts_with("Error: rpc error: code = Unavailable desc = "))
        << refused.err;
  }
}

TEST(RootE2e, SocketChoice) {
  TempDir xdg;
  FakeDaemon daemon(xdg.file("orvd.sock"));
  daemon.status.set_state("Running");
  daemon.status.set_version("9.9.9");

  // The per-user socket wins when it exists.
  auto viaXdg = orvctl({"status"}, {.env = {{"XDG_RUNTIME_DIR", xdg.path() + "/"}}});
  EXPECT_EQ(viaXdg.exitCode, 0) << viaXdg.err;
  EXPECT_EQ(viaXdg.err, "");
  EXPECT_NE(viaXdg.out.find("state: Connected"), std::string::npos);

  // --socket before or after the command word; XDG_RUNTIME_DIR not consulted.
  TempDir empty;
  for (auto args :
       std::vector<std::vector<std::string>>{{"--socket", daemon.socketPath(), "status"},
                                             {"status", "--socket", daemon.socketPath()},
                                             {"status", "--socket=" + daemon.socketPath()}}) {
    auto r = orvctl(args, {.env = {{"XDG_RUNTIME_DIR", empty.path()}}});
    EXPECT_EQ(r.exitCode, 0) << r.err;
  }

  // An explicit --socket equal to the default is used as given, even when the
  // per-user socket exists; an empty or socket-less XDG_RUNTIME_DIR falls
  // back to the system path.
  struct stat st;
  if (stat("/run/tamarelorv/orvd.sock", &st) != 0) {
    const std::string notFound =
        "Error: daemon socket /run/tamarelorv/orvd.sock not found \u2014 is orvd running?\n";
    auto r = orvctl({"status", "--socket", "/run/tamarelorv/orvd.sock"},
                    {.env = {{"XDG_RUNTIME_DIR", xdg.path()}}});
    EXPECT_EQ(r.err, notFound);
    for (std::string value : {std::string(""), empty.path()}) {
      auto fallback = orvctl({"status"}, {.env = {{"XDG_RUNTIME_DIR", value}}});
      EXPECT_EQ(fallback.err, notFound);
    }
  }
  // Every call went to the per-user daemon.
  EXPECT_EQ(daemon.methods().size(), 4u);
}

// The sign-in's libraries (libcurl, libidn2) are loaded by login alone, at
// run time: no other command pays for them when it starts.
TEST(RootE2e, OnlyLoginLoadsTheSignInLibraries) {
  // The loader's account of what it loads goes to stderr.
  auto loaded = [](const std::vector<std::string>& args) {
    return orvctl(args, {.env = {{"LD_DEBUG", "libs"}}}).err;
  };
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--version"}, {"--socket", "/nonexistent/orvd.sock", "status"}}) {
    const std::string libs = loaded(args);
    EXPECT_NE(libs.find("libc.so.6"), std::string::npos) << libs;
    EXPECT_EQ(libs.find("libcurl"), std::string::npos) << libs;
    EXPECT_EQ(libs.find("libidn2"), std::string::npos) << libs;
  }
  FakeDaemon daemon;
  const std::string login =
      loaded({"--socket", daemon.socketPath(), "login", "--login-endpoint", "bücher.localhost:1"});
  EXPECT_NE(login.find("libcurl.so.4"), std::string::npos) << login;
  EXPECT_NE(login.find("libidn2.so.0"), std::string::npos) << login;
}

// A relative XDG_RUNTIME_DIR counts as unset: the socket never depends on
// the working directory, where anyone may have planted a daemon.
TEST(RootE2e, RelativeRuntimeDirectoryIsIgnored) {
  TempDir cwd;
  ASSERT_EQ(::mkdir(cwd.file("run").c_str(), 0700), 0);
  FakeDaemon planted(cwd.file("run/orvd.sock"));
  planted.status.set_state("Running");

  // The planted daemon answers when named by its absolute directory.
  auto absolute = orvctl({"status"}, {.env = {{"XDG_RUNTIME_DIR", cwd.file("run")}}});
  EXPECT_EQ(absolute.exitCode, 0) << absolute.err;
  ASSERT_EQ(planted.methods().size(), 1u);

  struct stat st;
  const bool systemSocket = ::stat("/run/tamarelorv/orvd.sock", &st) == 0;
  for (const char* relative : {"run", "./run", "run/", "run/.", "./run/../run"}) {
    SCOPED_TRACE(relative);
    auto r = orvctl({"status"}, {.env = {{"XDG_RUNTIME_DIR", relative}}, .cwd = cwd.path()});
    if (!systemSocket) {
      EXPECT_EQ(
          r.err,
          "Error: daemon socket /run/tamarelorv/orvd.sock not found \u2014 is orvd running?\n");
    }
  }
  EXPECT_EQ(planted.methods().size(), 1u);
}

TEST(RootE2e, RelativeSocketPathWorks) {
  TempDir dir;
  FakeDaemon daemon(dir.file("orvd.sock"));
  auto r = orvctl({"--socket", "orvd.sock", "status"}, {.cwd = dir.path()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(daemon.methods(), std::vector<std::string>{"GetStatus"});
}

TEST(RootE2e, PercentInSocketPathIsNotDecoded) {
  TempDir dir;
  FakeDaemon daemon(dir.file("a%41b.sock"));
  auto r = orvctl({"--socket", daemon.socketPath(), "status"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

TEST(RootE2e, SearchProtectedDirectoryAdvisesSudo) {
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv not installed";
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as another user";
  TempDir dir;
  std::string locked = dir.file("locked");
  mkdir(locked.c_str(), 0700);
  chmod(dir.path().c_str(), 0755);
  std::string sock = locked + "/orvd.sock";
  TempDir bin;
  auto r = testing_support::runTarget(
      testing_support::orvctlForAnotherUser(bin), {"--socket", sock, "status"},
      {.env = {{"PATH", "/usr/bin:/bin"}},
       .prefix = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}});
  if (r.exitCode == 127) GTEST_SKIP() << "binary not reachable as an unprivileged user";
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error: stat daemon socket " + sock + ": stat " + sock +
                       ": permission denied (try running with sudo)\n");
}

TEST(RootE2e, PexaGroupOnlyWithOrvpexaInAnAbsolutePathDirectory) {
  TempDir bin;
  makeExecutable(bin.file("orvpexa"));

  auto present = orvctl({"--help"}, {.env = {{"PATH", "/usr/bin:" + bin.path()}}});
  EXPECT_NE(present.out.find("pexa"), std::string::npos);
  auto group = orvctl({"pexa"}, {.env = {{"PATH", bin.path()}}});
  EXPECT_EQ(group.exitCode, 0);
  EXPECT_NE(group.out.find("enable"), std::string::npos);

  // Found first through a relative or empty entry: absent, even when a later
  // absolute entry has it too.
  for (std::string path : {std::string(".:") + bin.path(), std::string(":") + bin.path()}) {
    auto r = orvctl({"pexa", "status"}, {.env = {{"PATH", path}}, .cwd = bin.path()});
    EXPECT_EQ(r.exitCode, 1) << path;
    EXPECT_EQ(r.err.rfind("Error: unknown command \"pexa\" for \"orvctl\"", 0), 0u) << r.err;
  }

  // Not executable, or a directory: absent.
  TempDir other;
  std::ofstream(other.file("orvpexa")) << "x";
  auto notExec = orvctl({"--help"}, {.env = {{"PATH", other.path()}}});
  EXPECT_EQ(notExec.out.find("pexa"), std::string::npos);
}

}  // namespace
