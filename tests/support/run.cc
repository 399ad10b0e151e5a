/*
 * Runs programs as child processes, or the tool's root command inside this process, and reports
 * output, ending and time taken as a RunResult. run() and runTarget() share runArgv, which forks,
 * drains both output streams in one poll loop and then reaps the child; orvctl() puts environment
 * defaults in front of runTarget(). The in-process runs fork nothing and collect the output in
 * string streams. The two assertion helpers at the top judge the text that such runs produce.
 */
#include "support/run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string_view>

#include "orvctl/commands.h"
#include "support/in_process.h"

extern char** environ;

namespace testing_support {

::testing::AssertionResult failedWithOneCleanLine(const RunResult& r) {
  auto fails = ::testing::AssertionFailure();
  if (r.exitCode != 1) return fails << "exit status " << r.exitCode << ", stderr: " << r.err;
  if (!r.out.empty()) return fails << "stdout is not empty: " << r.out;
  if (!r.err.starts_with("Error: ") || !r.err.ends_with('\n')) return fails << r.err;
  // The bound leaves out the last byte, the closing line feed. An earlier line feed is below 0x20
  // and fails, which holds stderr to one line: "Error: a\nb\n" is refused for byte 10 at index 8.
  for (size_t i = 0; i + 1 < r.err.size(); ++i) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative without the cast and count
    // as control bytes.
    const auto b = static_cast<unsigned char>(r.err[i]);
    if (b < 0x20 || b == 0x7f) return fails << "control byte " << int(b) << " at " << i;
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult wrapsLibcurlText(const std::string& text, const std::string& prefix,
                                            const std::string& subject) {
  auto fails = ::testing::AssertionFailure() << text;
  if (!text.starts_with(prefix)) return fails << " does not start with " << prefix;
  const auto sentence = std::string_view(text).substr(prefix.size());
  if (sentence.find(subject) == std::string_view::npos) {
    return fails << " has no " << subject << " after its prefix";
  }
  return ::testing::AssertionSuccess();
}

void expectBinaryRunAllowed() {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  // Outside a running test there is no test info and nothing is checked. The failure is recorded
  // without stopping the caller, so the binary still runs.
  if (test != nullptr && !std::string_view(test->test_suite_name()).ends_with("E2e")) {
    ADD_FAILURE() << "a test of the suite " << test->test_suite_name()
                  << " runs a built binary: only suites whose names end in E2e do "
                     "(tests/CMakeLists.txt)";
  }
}

std::vector<std::string> targetCommand(const std::string& binary) {
  // ORV_TARGET_EMULATOR: the build's emulator and its options, separated by
  // spaces; empty when the binaries run as they are.
  std::vector<std::string> words;
  std::istringstream emulator(ORV_TARGET_EMULATOR);
  for (std::string word; emulator >> word;) words.push_back(word);
  words.push_back(binary);
  return words;
}

bool underEmulator() { return targetCommand("").size() > 1; }

namespace {

RunResult runArgv(std::vector<std::string> argv, const std::vector<std::string>& args,
                  const RunOptions& options) {
  // The final order is prefix, argv, args, so a prefix such as setpriv starts the emulator or the
  // program as its own command.
  argv.insert(argv.begin(), options.prefix.begin(), options.prefix.end());
  argv.insert(argv.end(), args.begin(), args.end());

  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    // Splitting at the first '=' keeps later ones in the value: A=b=c gives A the value b=c.
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : options.env) {
    if (v) {
      env[k] = *v;
    } else {
      env.erase(k);
    }
  }
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);

  int outPipe[2], errPipe[2];
  if (options.terminalColumns) {
    // A raw pseudo-terminal: its master reads exactly the bytes written.
    termios raw{};
    cfmakeraw(&raw);
    winsize size{};
    size.ws_row = 24;
    size.ws_col = *options.terminalColumns;
    if (openpty(&outPipe[0], &outPipe[1], nullptr, &raw, &size) != 0) return {};
    // openpty takes no close-on-exec flag, so it is set here. The copies dup2 makes on 1 and 2 do
    // not carry it and stay open across the exec.
    fcntl(outPipe[0], F_SETFD, FD_CLOEXEC);
    fcntl(outPipe[1], F_SETFD, FD_CLOEXEC);
  } else if (pipe2(outPipe, O_CLOEXEC) != 0) {
    return {};
  }
  if (pipe2(errPipe, O_CLOEXEC) != 0) return {};
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& e : envStrings) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    // The program is looked up in this process's PATH; one set in options.env reaches the child
    // but does not steer the lookup.
    execvpe(cargv[0], cargv.data(), cenv.data());
    _exit(127);
  }
  // While the parent held these write ends, the reads below would never see the end of the output.
  close(outPipe[1]);
  close(errPipe[1]);

  RunResult result;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  auto deadline = start + options.timeout;
  bool killed = false;
  // Reading both streams in one loop keeps a child from blocking on one full pipe while the parent
  // waits on the other.
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 && !killed) {
      kill(pid, SIGKILL);
      killed = true;
    }
    // After the kill the time left is zero or negative, and a negative timeout would make poll
    // wait without limit, hence the fixed 1000 ms. Before it, 250 ms left waits 250 and 5000 left
    // waits 1000.
    int n = poll(fds, 2, killed ? 1000 : static_cast<int>(std::min<long>(left.count(), 1000)));
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
        char buf[65536];
        ssize_t got = read(fds[i].fd, buf, sizeof buf);
        if (got > 0) {
          sinks[i]->append(buf, static_cast<size_t>(got));
        } else {
          // End of file on a pipe and the read error of a pseudo-terminal whose other side has
          // closed both end here. poll skips an entry whose descriptor is negative.
          close(fds[i].fd);
          fds[i].fd = -1;
          --open;
        }
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  // A child killed at its timeout keeps exitCode -1 and has SIGKILL as its signal.
  if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

}  // namespace

RunResult run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options) {
  // The built binary itself, or started through another program (a shell).
  auto built = [](const std::string& path) {
    return path == ORVCTL_BIN || (!std::string_view(ORVD_SIM_BIN).empty() && path == ORVD_SIM_BIN);
  };
  if (built(program) || std::any_of(args.begin(), args.end(), built)) expectBinaryRunAllowed();
  return runArgv({program}, args, options);
}

RunResult runTarget(const std::string& binary, const std::vector<std::string>& args,
                    const RunOptions& options) {
  expectBinaryRunAllowed();
  return runArgv(targetCommand(binary), args, options);
}

RunResult orvctl(const std::vector<std::string>& args, const RunOptions& options) {
  RunOptions o = options;
  // An entry the caller made is kept, even a nullopt that removes the variable. Without one,
  // XDG_RUNTIME_DIR is removed so that this machine's value does not reach the tool.
  if (!o.env.count("PATH")) o.env["PATH"] = "/usr/bin:/bin";
  if (!o.env.count("XDG_RUNTIME_DIR")) o.env["XDG_RUNTIME_DIR"] = std::nullopt;
  return runTarget(ORVCTL_BIN, args, o);
}

RunResult orvctlInProcess(const std::vector<std::string>& args, bool pexa) {
  return orvctlInProcessWith(
      args, [](orvctl::Invocation&) {}, pexa);
}

RunResult orvctlInProcessWith(const std::vector<std::string>& args,
                              const std::function<void(orvctl::Invocation&)>& adjust, bool pexa) {
  auto start = std::chrono::steady_clock::now();
  std::ostringstream out, err;
  orvctl::Root root(orvctl::RootOptions{.pexa = pexa});
  // The output is a stream in memory, whatever the test's own standard
  // output is: no terminal.
  root.invocation().terminal = {};
  // Called after the terminal is reset, so a test can still put a terminal of its own in place.
  adjust(root.invocation());
  RunResult result;
  result.exitCode = root.execute(args, out, err);
  result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  result.out = out.str();
  result.err = err.str();
  return result;
}

}  // namespace testing_support
