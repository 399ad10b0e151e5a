// The pexa command group: the paths it sends, the requests the daemon
// receives, the messages and the status report the user reads.
#include "orvctl/pexa.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "support/fake_daemon.h"
#include "support/run.h"
#include "support/yaml_reader.h"

using testing_support::FakeDaemon;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::TempDir;
namespace pb = orv::daemon::v1;
using namespace std::chrono_literals;

namespace {

using orvctl::absolutizeSources;

// Tests call this directly, rather than the fixture's pexa(), when they need another socket,
// another PATH or a shell prefix around the command.
RunResult ctl(const std::vector<std::string>& args, const RunOptions& options = {}) {
  return testing_support::orvctl(args, options);
}

// The tests compare whole path strings, and getcwd reports a directory with its links resolved. If
// the temp directory is reached through a link, an unresolved root would not match. A path that
// cannot be resolved comes back unchanged.
std::string realPath(const std::string& p) {
  char buf[PATH_MAX];
  return realpath(p.c_str(), buf) ? std::string(buf) : p;
}

// A working directory holding docs/, a/inner/, b/, notes.txt, a link to
// a/inner and a dangling link.
class Tree {
 public:
  // The initialiser of root reads dir.path(), which works because dir is declared first and
  // members are built in declaration order.
  Tree() : root(realPath(dir.path())) {
    // mkdir makes one level at a time, so "a" has to come before "a/inner".
    for (auto d : {"docs", "a", "a/inner", "b"}) mkdir((root + "/" + d).c_str(), 0755);
    // The temporary stream closes at the end of the statement, so the file is on disk before
    // anything looks at it.
    std::ofstream(root + "/notes.txt") << "x";
    // The target lies one level deeper than the link. That makes the two readings of "link/.."
    // differ: lexically it is root, while following the link gives root/a.
    EXPECT_EQ(symlink((root + "/a/inner").c_str(), (root + "/link").c_str()), 0);
    // The link itself exists but its target does not, so a stat that follows links fails on it.
    EXPECT_EQ(symlink((root + "/nowhere").c_str(), (root + "/dangling").c_str()), 0);
  }
  // Must stay above root, and must live as long as the tree is used, since root is only a string
  // naming this directory.
  TempDir dir;
  std::string root;
};

// Runs the test body with the process in `dir`, then goes back.
class InDirectory {
 public:
  // The working directory belongs to the whole process, so the change affects every relative path
  // until the destructor runs. If getcwd fails, old_ stays empty and there is no way back.
  explicit InDirectory(const std::string& dir) {
    char buf[PATH_MAX];
    if (getcwd(buf, sizeof buf)) old_ = buf;
    EXPECT_EQ(chdir(dir.c_str()), 0);
  }
  // Declare this object after the Tree it enters. Locals are destroyed in reverse order, so the
  // process leaves the directory before the Tree goes away.
  ~InDirectory() {
    if (!old_.empty()) {
      EXPECT_EQ(chdir(old_.c_str()), 0);
    }
  }

 private:
  std::string old_;
};

// Calls absolutizeSources in this process, so relative arguments resolve against the directory
// that InDirectory enters.
TEST(AbsolutizeSources, Table) {
  Tree t;
  InDirectory in(t.root);
  const std::string& r = t.root;
  // The last component of root plus a suffix: for a root of /tmp/x1 this is "x1-absent". Then
  // "missing/../../x1-absent" cancels lexically to /tmp/x1-absent, although "missing" does not
  // exist either.
  const std::string absent = r.substr(r.rfind('/') + 1) + "-absent";
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> want;  // empty with an error
    // The whole message, or empty when the call must succeed.
    std::string error;
  };
  // Repeated arguments stay repeated, and an empty one means the working directory. One bad path
  // fails the whole list and is the one named, even between good ones. The message holds "stat
  // <path>" twice. "notes.txt/" passes because its trailing slash is dropped, and a plain file is
  // accepted as a source.
  const Case cases[] = {
      {{"docs"}, {r + "/docs"}, ""},
      {{"./a/../b/"}, {r + "/b"}, ""},
      {{"docs//", r + "//docs/./", "b/."}, {r + "/docs", r + "/docs", r + "/b"}, ""},
      {{"docs", "b", "docs"}, {r + "/docs", r + "/b", r + "/docs"}, ""},
      {{"notes.txt"}, {r + "/notes.txt"}, ""},
      // Links are kept as written, and ".." is taken lexically: link/..
      // is the working directory, not a/.
      {{"link", "link/.."}, {r + "/link", r}, ""},
      {{"/", "/..", "/../tmp/"}, {"/", "/", "/tmp"}, ""},
      {{""}, {r}, ""},
      {{"with space", "docs"},
       {},
       "stat " + r + "/with space: stat " + r + "/with space: no such file or directory"},
      // Beside the test's own directory, under a name no one else uses.
      {{"docs", "missing/../../" + absent, "b"},
       {},
       "stat " + realPath(r + "/..") + "/" + absent + ": stat " + realPath(r + "/..") + "/" +
           absent + ": no such file or directory"},
      {{"docs", "dangling"},
       {},
       "stat " + r + "/dangling: stat " + r + "/dangling: no such file or directory"},
      {{"notes.txt/"}, {r + "/notes.txt"}, ""},
  };
  for (const auto& c : cases) {
    auto got = absolutizeSources(c.args);
    if (c.error.empty()) {
      // ASSERT rather than EXPECT, because the next line dereferences the result, which is not
      // allowed when it holds an error.
      ASSERT_TRUE(got.has_value()) << c.args[0] << ": " << got.error().message();
      EXPECT_EQ(*got, c.want) << c.args[0];
    } else {
      ASSERT_FALSE(got.has_value()) << c.args[0];
      EXPECT_EQ(got.error().message(), c.error);
      ASSERT_NE(got.error().cause(), nullptr);  // the stat error stays attached
    }
  }
}

TEST(AbsolutizeSources, ThousandsOfArguments) {
  Tree t;
  InDirectory in(t.root);
  // Every one is resolved, in the order given.
  std::vector<std::string> args, want;
  // Neighbouring entries differ, so a result that lands one slot off fails the comparison.
  // "docs/../b" also needs cleaning, which gives root/b, while "notes.txt" needs only the prefix.
  for (int i = 0; i < 5000; ++i) {
    args.push_back(i % 2 == 0 ? "docs/../b" : "notes.txt");
    want.push_back(t.root + (i % 2 == 0 ? "/b" : "/notes.txt"));
  }
  auto got = absolutizeSources(args);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, want);
}

// The binary with an orvpexa on PATH, so that the group exists.
class PexaCommandE2e : public ::testing::Test {
 protected:
  // A file created through a stream has no execute bit, and the group appears only for an
  // executable orvpexa, hence the chmod.
  PexaCommandE2e() {
    std::ofstream(bin.file("orvpexa")) << "#!/bin/sh\nexit 0\n";
    chmod(bin.file("orvpexa").c_str(), 0755);
  }
  // The global flag and the group name go in front, so {"status"} runs as "--socket <path> pexa
  // status". The arguments are taken by value because they are extended here. Pass cwd when the
  // test uses relative paths.
  RunResult pexa(std::vector<std::string> args, const std::string& cwd = "") {
    args.insert(args.begin(), {"--socket", daemon.socketPath(), "pexa"});
    return ctl(args, RunOptions{.env = {{"PATH", bin.path() + ":/usr/bin:/bin"}}, .cwd = cwd});
  }
  // The limit the daemon saw on the one call; started before dial, so a
  // little under 5 s.
  void expectFiveSecondLimit() {
    // Insists on exactly one recorded call, so a test must use this after its first command that
    // reaches the daemon and before a second one.
    auto calls = daemon.calls();
    ASSERT_EQ(calls.size(), 1u);
    testing_support::expectLimit(calls[0], 5000ms);
  }

  TempDir bin;
  // The fixture is built anew for each test, so recorded calls and handlers do not carry over
  // between tests.
  FakeDaemon daemon;
};

TEST_F(PexaCommandE2e, EnableSendsTheSocketAsTyped) {
  auto plain = pexa({"enable"});
  EXPECT_EQ(plain.exitCode, 0) << plain.err;
  EXPECT_EQ(plain.out,
            "pexa enabled; run `orvctl pexa add <dir>` to register source directories\n");
  EXPECT_EQ(plain.err, "");
  expectFiveSecondLimit();
  // Without the flag the field is sent empty; the command fills in no default of its own.
  EXPECT_EQ(daemon.lastRequest<pb::PexaEnableRequest>("PexaEnable")->pexa_socket(), "");

  // The relative value arrives with its ".." intact. Unlike the paths given to add, a socket path
  // is neither made absolute nor tidied.
  for (std::string value : {"rel/../orvpexa.sock", "/run/orvpexa/orvpexa.sock"}) {
    auto r = pexa({"enable", "--pexa-socket", value});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(daemon.lastRequest<pb::PexaEnableRequest>("PexaEnable")->pexa_socket(), value);
  }
}

TEST_F(PexaCommandE2e, AddSendsAbsolutePathsInOrder) {
  Tree t;
  // The relative words resolve against the child's working directory, which is why root is passed
  // as cwd. "./a/../b/" becomes root/b, the second "docs" is kept, and "link" is not replaced by
  // its target.
  auto r = pexa({"add", "docs", "./a/../b/", "docs", "notes.txt", t.root + "//link/"}, t.root);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "indexing started; run `orvctl pexa status` to check progress\n");
  EXPECT_EQ(r.err, "");
  expectFiveSecondLimit();
  auto req = daemon.lastRequest<pb::PexaAddSourceRequest>("PexaAddSource");
  ASSERT_TRUE(req.has_value());
  // Copied into a vector so that order, count and duplicates are all compared at once.
  EXPECT_EQ(std::vector<std::string>(req->sources().begin(), req->sources().end()),
            (std::vector<std::string>{t.root + "/docs", t.root + "/b", t.root + "/docs",
                                      t.root + "/notes.txt", t.root + "/link"}));
}

TEST_F(PexaCommandE2e, AddSendsNothingWhenAPathFails) {
  Tree t;
  // The bad path sits between two good ones, so this also shows that the good ones are not sent on
  // their own.
  auto missing = pexa({"add", "docs", "gone", "b"}, t.root);
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "Error: stat " + t.root + "/gone: stat " + t.root +
                             "/gone: no such file or directory\n");

  auto none = pexa({"add"}, t.root);
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_EQ(none.err, "Error: requires at least 1 arg(s), only received 0\n");

  // The working directory vanished under the command: relative paths cannot
  // be resolved; the argument is named as typed.
  std::string gone = t.root + "/b";
  // The shell starts in the directory, removes it, then replaces itself with the command: after
  // the script, the first word is $0 and the rest are "$@". The command inherits a working
  // directory that no longer exists. PATH keeps the system directories so that the shell can find
  // rmdir.
  auto r = ctl({"--socket", daemon.socketPath(), "pexa", "add", "docs"},
               RunOptions{.env = {{"PATH", bin.path() + ":/usr/bin:/bin"}},
                          .cwd = gone,
                          .prefix = {"sh", "-c", "rmdir \"$PWD\" && exec \"$0\" \"$@\""}});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error: resolve docs: getwd: no such file or directory\n");

  // Covers all three runs above: each failed before any call was made.
  EXPECT_TRUE(daemon.methods().empty());
}

// A file name is a word from outside: whatever bytes it holds, the error
// stays one line and no control character reaches the terminal.
TEST_F(PexaCommandE2e, HostileFileNamesGiveOneCleanLine) {
  Tree t;
  struct Case {
    std::string name;  // of a dangling link in the working directory
    // The name as the message prints it, one "?" for each character replaced. ESC alone is
    // replaced, so "[2J" remains as harmless text. In the fifth case 0x7f gives one mark and the
    // two bytes c2 9b, a single control character in UTF-8, give another. A lone e9 is not valid
    // UTF-8 and also becomes "?". The split literal keeps the "b" out of the hex escape.
    std::string shown;
  } cases[] = {
      {"a\nb", "a?b"},
      {"a\x1b[2Jb", "a?[2Jb"},
      {"a\x1b]0;owned\ab", "a?]0;owned?b"},
      {"a\rb", "a?b"},
      {"a\x7f\xc2\x9b"
       "b",
       "a??b"},
      {"caf\xe9", "caf?"},
  };
  for (const auto& c : cases) {
    // A dangling link puts the odd name into a stat error: the name exists in the directory, but
    // following it fails.
    ASSERT_EQ(symlink("/nowhere", (t.root + "/" + c.name).c_str()), 0);
    auto r = pexa({"add", "docs", c.name}, t.root);
    EXPECT_TRUE(testing_support::failedWithOneCleanLine(r));
    const std::string path = t.root + "/" + c.shown;
    EXPECT_EQ(r.err, "Error: stat " + path + ": stat " + path + ": no such file or directory\n");
  }

  // Relative words are named as typed when the working directory is gone.
  auto r = ctl({"--socket", daemon.socketPath(), "pexa", "add", "x\ny\x1b[2J"},
               RunOptions{.env = {{"PATH", bin.path() + ":/usr/bin:/bin"}},
                          .cwd = t.root + "/b",
                          .prefix = {"sh", "-c", "rmdir \"$PWD\" && exec \"$0\" \"$@\""}});
  EXPECT_TRUE(testing_support::failedWithOneCleanLine(r));
  // This error is worded along another route than the stat failures, so the replacement is checked
  // here too: newline and ESC each become "?".
  EXPECT_EQ(r.err, "Error: resolve x?y?[2J: getwd: no such file or directory\n");
  EXPECT_TRUE(daemon.methods().empty());
}

TEST_F(PexaCommandE2e, ReindexAndDisable) {
  auto reindex = pexa({"reindex"});
  EXPECT_EQ(reindex.exitCode, 0) << reindex.err;
  EXPECT_EQ(reindex.out, "reindexing started; run `orvctl pexa status` to check progress\n");
  expectFiveSecondLimit();

  // A second daemon gives disable a record of its own, so the list of methods must hold that one
  // call and nothing from reindex.
  FakeDaemon other;
  auto disable = ctl({"--socket", other.socketPath(), "pexa", "disable"},
                     RunOptions{.env = {{"PATH", bin.path()}}});
  EXPECT_EQ(disable.exitCode, 0) << disable.err;
  EXPECT_EQ(disable.out, "pexa disabled\n");
  EXPECT_EQ(other.methods(), std::vector<std::string>{"PexaDisable"});

  for (auto args : std::vector<std::vector<std::string>>{
           {"reindex", "x"}, {"disable", "x"}, {"status", "x"}, {"enable", "x"}}) {
    auto r = pexa(args);
    EXPECT_EQ(r.exitCode, 1);
    // rfind with position 0 matches only at the start, so this pins how the message begins and
    // leaves the rest of it open.
    EXPECT_EQ(r.err.rfind("Error: unknown command \"x\" for \"orvctl pexa " + args[0] + "\"", 0),
              0u)
        << r.err;
  }
}

TEST_F(PexaCommandE2e, DaemonErrorsAreWrapped) {
  // The handlers are set before any command runs and stay in place for all the cases. Each uses a
  // different status code, so a message built from the wrong call or code would show.
  daemon.onPexaEnable = [](const pb::PexaEnableRequest&) {
    return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "unknown method PexaEnable");
  };
  daemon.onPexaDisable = [] { return grpc::Status(grpc::StatusCode::INTERNAL, "index locked"); };
  daemon.onPexaReindex = [] {
    return grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, "no sources");
  };
  daemon.onPexaAddSource = [](const pb::PexaAddSourceRequest&) {
    return grpc::Status(grpc::StatusCode::UNAVAILABLE, "orvpexa not reachable");
  };
  // The status command has no call of its own for pexa; it reads the general GetStatus, and so its
  // error names that method.
  daemon.onGetStatus = [](const pb::GetStatusRequest&, pb::GetStatusResponse*) {
    return grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "not allowed");
  };
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Each message is the method, the code in mixed case and the daemon's text: INTERNAL with "index
  // locked" reads "code = Internal desc = index locked". "add" is given "/" because that path
  // always exists, so the command gets past its path check and reaches the daemon.
  const Case cases[] = {
      {{"enable"},
       "orvd PexaEnable: rpc error: code = Unimplemented desc = unknown method PexaEnable"},
      {{"disable"}, "orvd PexaDisable: rpc error: code = Internal desc = index locked"},
      {{"reindex"}, "orvd PexaReindex: rpc error: code = FailedPrecondition desc = no sources"},
      {{"add", "/"},
       "orvd PexaAddSource: rpc error: code = Unavailable desc = orvpexa not reachable"},
      {{"status"}, "orvd GetStatus: rpc error: code = PermissionDenied desc = not allowed"},
  };
  for (const auto& c : cases) {
    auto r = pexa(c.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: " + c.err + "\n");
  }

  // No daemon at all: dial's error, unchanged.
  TempDir empty;
  // Nothing exists at this path, so the failure comes before any call, and the message carries no
  // "orvd GetStatus" prefix.
  auto r = ctl({"--socket", empty.file("orvd.sock"), "pexa", "status"},
               RunOptions{.env = {{"PATH", bin.path()}}});
  EXPECT_EQ(r.err, "Error: daemon socket " + empty.file("orvd.sock") +
                       " not found \u2014 is orvd running?\n");
}

TEST_F(PexaCommandE2e, StatusReport) {
  // Tells an absent pexa message from a present one with default values: nullopt leaves the field
  // unset, while assigning through mutable_pexa marks it present even when p is empty. Clear stops
  // one report's values leaking into the next.
  auto report = [&](std::optional<pb::Pexa> p) {
    daemon.status.Clear();
    if (p) *daemon.status.mutable_pexa() = *p;
    auto r = pexa({"status"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
  };

  EXPECT_EQ(report(std::nullopt), "(pexa field not present \u2014 daemon may not support pexa)\n");
  // Has to come before the next report, which would add a second call.
  expectFiveSecondLimit();
  // A present but empty message prints the four flags and nothing else; the endpoint and poll
  // error lines appear only when they have text.
  EXPECT_EQ(report(pb::Pexa()),
            "enabled:        false\npexa_reachable: false\npexa_ready:     false\nmcp_listening:  "
            "false\n");

  // Unreachable: at most the first six lines, whatever else is reported.
  pb::Pexa down;
  down.set_enabled(true);
  down.set_mcp_endpoint("http://100.64.0.1:8765/mcp");
  down.set_last_poll_error("dial unix /run/orvpexa.sock: connection refused");
  // From here on the fields are filled although pexa_reachable is false, to show that their lines
  // are held back for that reason and not because they are empty.
  down.set_docs(3);
  down.set_indexing(true);
  down.set_last_indexed_at("2024-05-01T10:00:00Z");
  down.set_last_index_error("boom");
  down.add_sources("/srv/docs");
  EXPECT_EQ(report(down),
            "enabled:        true\n"
            "pexa_reachable: false\n"
            "pexa_ready:     false\n"
            "mcp_listening:  false\n"
            "mcp_endpoint:   http://100.64.0.1:8765/mcp\n"
            "last_poll_err:  dial unix /run/orvpexa.sock: connection refused\n");

  // Reachable and indexing, total not yet known.
  pb::Pexa busy;
  busy.set_enabled(true);
  busy.set_pexa_reachable(true);
  busy.set_pexa_ready(true);
  busy.set_mcp_listening(true);
  busy.set_docs(120);
  busy.set_chunks(964);
  busy.set_last_indexed_at("2024-05-01T10:00:00Z");
  busy.add_sources("/srv/docs");
  busy.add_sources("/home/u/開発 notes");
  busy.set_indexing(true);
  busy.set_indexed_files(7);
  // A total of zero or less prints as "?": 0 and -2 both give "7 / ?", while 40 gives "7 / 40".
  busy.set_total_files(0);
  busy.set_last_index_error("open /srv/docs/x.pdf: permission denied");
  EXPECT_EQ(report(busy),
            "enabled:        true\n"
            "pexa_reachable: true\n"
            "pexa_ready:     true\n"
            "mcp_listening:  true\n"
            "docs/chunks:    120 / 964\n"
            "last_indexed:   2024-05-01T10:00:00Z\n"
            "sources:\n"
            "  - /srv/docs\n"
            "  - /home/u/開発 notes\n"
            "progress:       7 / ? files\n"
            "last_error:     open /srv/docs/x.pdf: permission denied\n");
  busy.set_total_files(-2);
  EXPECT_NE(report(busy).find("progress:       7 / ? files\n"), std::string::npos);
  busy.set_total_files(40);
  EXPECT_NE(report(busy).find("progress:       7 / 40 files\n"), std::string::npos);

  // Reachable, idle, nothing registered: no sources, progress or error line.
  pb::Pexa idle;
  // The flag enabled stays false, yet the docs/chunks line appears, even at zero: it depends on
  // pexa_reachable alone.
  idle.set_pexa_reachable(true);
  EXPECT_EQ(
      report(idle),
      "enabled:        false\npexa_reachable: true\npexa_ready:     false\nmcp_listening:  false\n"
      "docs/chunks:    0 / 0\n");
}

TEST_F(PexaCommandE2e, StatusCleansDaemonTexts) {
  // Names of indexed files are written by other people: escape sequences
  // and other control characters must not reach the terminal.
  pb::Pexa p;
  // Without this the last_indexed, sources and last_error lines would be left out and their texts
  // not checked.
  p.set_pexa_reachable(true);
  p.set_mcp_endpoint("http://h\x1b[2J:1/mcp");
  p.set_last_poll_error("bad\r\nline");
  p.set_last_indexed_at("2024\x07");
  p.add_sources("/srv/\x1b]0;pwned\x07name");
  // U+0085 is a control character that takes two bytes in UTF-8; it still becomes a single "?".
  p.set_last_index_error("open /srv/\x1b[31mred\u0085: denied");
  *daemon.status.mutable_pexa() = p;
  auto r = pexa({"status"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out,
            "enabled:        false\n"
            "pexa_reachable: true\n"
            "pexa_ready:     false\n"
            "mcp_listening:  false\n"
            "mcp_endpoint:   http://h?[2J:1/mcp\n"
            "last_poll_err:  bad??line\n"
            "docs/chunks:    0 / 0\n"
            "last_indexed:   2024?\n"
            "sources:\n"
            "  - /srv/?]0;pwned?name\n"
            "last_error:     open /srv/?[31mred?: denied\n");
}

TEST_F(PexaCommandE2e, StatusDocument) {
  pb::Pexa p;
  p.set_enabled(true);
  p.set_pexa_reachable(true);
  p.set_mcp_listening(true);
  p.set_mcp_endpoint("http://h\x1b[2J:1/mcp?a=1&b=<2>");
  p.set_last_poll_error("bad\r\nline");
  p.set_docs(120);
  // Negative counts pass through as they are; the document does not adjust numbers.
  p.set_chunks(-3);
  p.set_indexing(true);
  p.set_indexed_files(7);
  p.set_total_files(2147483647);
  p.set_last_indexed_at("2024-05-01T10:00:00Z");
  // U+202E reverses the direction of the text after it. It is not a control code like ESC, but it
  // is replaced as well.
  p.set_last_index_error("x/\u202Emoc");
  p.add_sources("/srv/docs");
  // A source whose name reads as a YAML boolean: it must be quoted in the output to come back as a
  // string.
  p.add_sources("true");
  p.add_sources("/home/u/\u958B\u767A notes");
  *daemon.status.mutable_pexa() = p;
  // Every field of the message, texts cleaned as the report's lines are,
  // whatever the report's lines would leave out.
  const nlohmann::ordered_json want = {
      {"enabled", true},
      {"pexa_reachable", true},
      {"pexa_ready", false},
      {"mcp_listening", true},
      {"mcp_endpoint", "http://h?[2J:1/mcp?a=1&b=<2>"},
      {"docs", 120},
      {"chunks", -3},
      {"indexing", true},
      {"indexed_files", 7},
      {"total_files", 2147483647},
      {"last_indexed_at", "2024-05-01T10:00:00Z"},
      {"last_poll_error", "bad??line"},
      {"last_index_error", "x/?moc"},
      {"sources", {"/srv/docs", "true", "/home/u/\u958B\u767A notes"}},
  };
  auto json = pexa({"status", "-f", "json"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  EXPECT_EQ(json.err, "");
  // Ordered values compare their keys in sequence, so the order of the fields is checked too.
  EXPECT_EQ(nlohmann::ordered_json::parse(json.out), want) << json.out;
  EXPECT_TRUE(json.out.ends_with("}\n"));
  // Parsing undoes the escapes, so they have to be looked for in the raw text.
  EXPECT_NE(json.out.find("\\u0026b=\\u003c2\\u003e"), std::string::npos) << json.out;
  EXPECT_EQ(pexa({"status", "--format=json"}).out, json.out);

  // Placed after the JSON checks so that those still run where Python's YAML support is missing.
  ORV_SKIP_IF_MISSING(testing_support::pythonYamlMissing());
  auto yaml = pexa({"status", "-f", "yaml"});
  ASSERT_EQ(yaml.exitCode, 0) << yaml.err;
  std::string error;
  auto readBack = testing_support::yamlAsJson(yaml.out, &error);
  ASSERT_TRUE(readBack.has_value()) << error << yaml.out;
  // Both sides become plain json here, which ignores key order; the YAML is checked for content
  // and types.
  EXPECT_EQ(nlohmann::json::parse(*readBack), nlohmann::json(want)) << yaml.out;
}

TEST_F(PexaCommandE2e, StatusDocumentWithoutPexaIsAnEmptyMap) {
  // The status itself is not empty, so the "{}" below comes from the missing pexa field alone.
  daemon.status.set_state("Running");
  for (auto [format, out] : {std::pair{"json", "{}\n"}, std::pair{"yaml", "{}\n"}}) {
    auto r = pexa({"status", "-f", format});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, out) << format;
  }
  // The default and "text" are the report's lines.
  for (auto args :
       {std::vector<std::string>{"status"}, {"status", "-f", "text"}, {"status", "-f", ""}}) {
    // An empty format value is accepted and means the same as "text".
    EXPECT_EQ(pexa(args).out, "(pexa field not present \u2014 daemon may not support pexa)\n");
  }
}

TEST_F(PexaCommandE2e, StatusRejectsAWrongFormatBeforeTheSocket) {
  // Names match exactly: upper case and the short form "yml" are both refused.
  for (const char* format : {"JSON", "yml", "table"}) {
    auto r = pexa({"status", "-f", format});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: invalid --format \"" + std::string(format) +
                         "\": must be one of text, json, yaml\n");
  }
  // The daemon was there to answer, so no recorded calls means the format is checked before
  // anything is asked of it.
  EXPECT_TRUE(daemon.calls().empty());
  // The last, empty word is the one being completed, so every format is offered, in the same order
  // as in the error message.
  auto comp = ctl({"__complete", "pexa", "status", "--format", ""},
                  RunOptions{.env = {{"PATH", bin.path()}}});
  EXPECT_EQ(comp.out, "text\njson\nyaml\n:4\n");
}

TEST(PexaGroupE2e, OnlyWithAnExecutableOrvpexaInAnAbsolutePathDirectory) {
  TempDir home;
  std::string bin = home.file("bin");
  mkdir(bin.c_str(), 0755);
  std::ofstream(bin + "/orvpexa") << "#!/bin/sh\n";
  // The file is executable, so in the cases below only the way PATH names its directory can keep
  // the group away.
  chmod((bin + "/orvpexa").c_str(), 0755);
  FakeDaemon daemon;
  struct Case {
    std::string path, cwd;
  };
  // The first PATH lacks the directory. The others do reach it from the given cwd, through "bin",
  // "." and an empty entry, which by convention means the working directory, but none of them is
  // absolute, so the group stays hidden.
  for (const Case& c : {Case{"/usr/bin:/bin", home.path()}, Case{"bin:/usr/bin", home.path()},
                        Case{".", bin}, Case{":/usr/bin", bin}}) {
    auto r = ctl({"--socket", daemon.socketPath(), "pexa", "status"},
                 RunOptions{.env = {{"PATH", c.path}}, .cwd = c.cwd});
    EXPECT_EQ(r.exitCode, 1) << c.path;
    EXPECT_EQ(r.err,
              "Error: unknown command \"pexa\" for \"orvctl\"\nRun 'orvctl --help' for usage.\n")
        << c.path;
  }
  EXPECT_TRUE(daemon.methods().empty());

  // `add` completes directory names.
  auto comp = ctl({"__complete", "pexa", "add", ""}, RunOptions{.env = {{"PATH", bin}}});
  EXPECT_EQ(comp.exitCode, 0) << comp.err;
  // Compares only from the last colon on, so whatever is printed before it is not pinned.
  EXPECT_EQ(comp.out.substr(comp.out.rfind(':')), ":16\n") << comp.out;
}

}  // namespace
