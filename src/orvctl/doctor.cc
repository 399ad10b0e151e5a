// `orvctl doctor`: every check the tool can make of the daemon's socket, the
// daemon, the sign-in, the connection and the controller, in order, each
// under a short limit of its own; one line per check with what it found, and
// when it fails, the one thing to do next. Nothing is changed anywhere: the
// daemon is asked for its status, the controller only shakes hands.
#include <fmt/core.h>

#include <charconv>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/text.h"
#include "encode/json.h"
#include "orvctl/client.h"
#include "orvctl/commands.h"
#include "orvctl/limits.h"
#include "orvctl/login.h"
#include "rpc/daemon_socket.h"
#include "signin/http.h"
#include "status/view.h"
#include "term/output.h"

namespace orvctl {

namespace lite = orv::daemon::v1::lite;
namespace methods = orv::rpc::methods;

namespace {

// Skip is neither success nor failure: the exit status and the JSON "ok" value depend on Fail
// alone, so a run with skipped checks can still succeed.
enum class Outcome { Ok, Fail, Skip };

// One line of the report. Build it with ok, failed or skipped below: only failed takes a hint, and
// printText adds a hint line for any entry whose hint is not empty.
struct Check {
  std::string name;
  Outcome outcome = Outcome::Ok;
  std::string detail;  // cleaned: safe on a terminal
  std::string hint;    // what to do; for a failure only
};

Check ok(std::string name, std::string detail) {
  return {std::move(name), Outcome::Ok, std::move(detail), {}};
}
Check failed(std::string name, std::string detail, std::string hint) {
  return {std::move(name), Outcome::Fail, std::move(detail), std::move(hint)};
}
Check skipped(std::string name, std::string reason) {
  return {std::move(name), Outcome::Skip, std::move(reason), {}};
}

// Bound to the command's flags and read only once the command runs. An empty loginEndpoint stands
// for the default controller.
struct DoctorFlags {
  std::string format;
  std::string loginEndpoint;
};

// Which rule chose the socket path.
std::string socketRule(bool fromFlag, const std::string& path) {
  // The flag is tested first, so giving --socket with the default path still reports "--socket".
  // Otherwise the rule is inferred from the path itself: anything but the system default can only
  // have come from the per-user lookup.
  if (fromFlag) return "--socket";
  return path == kDefaultSocketPath ? "the system default" : "XDG_RUNTIME_DIR";
}

// Turns the probe's finding into a check. The path is shown cleaned but probed as given. An Ok
// result here is what lets runChecks go on to ask the daemon.
Check checkSocket(const std::string& path, bool fromFlag) {
  using Finding = orv::rpc::SocketProbe::Finding;
  const std::string rule = socketRule(fromFlag, path);
  const std::string shown = orv::cleanForTerminal(path);
  const auto probe = orv::rpc::probeDaemonSocket(path);
  const std::string where = fmt::format("{} (from {})", shown, rule);
  // resolveSocketPath prefers the per-user socket whenever it exists, so a stale one keeps the
  // tool from ever trying the system daemon. Only that rule gets the advice to remove it.
  const std::string startIt =
      rule == "XDG_RUNTIME_DIR"
          ? "orvd is not running: start it; a per-user socket left behind hides the system "
            "daemon, remove it or give --socket"
          : "orvd is not running: start it, or give the socket of a running daemon with --socket";
  // Serves both findings that come down to permissions, Unexaminable and NotPermitted. When the
  // probe names a group, the hint becomes "run with sudo, or as a member of the group" followed by
  // that name; without one it stays "run with sudo".
  std::string sudo = "run with sudo";
  if (!probe.group.empty()) {
    sudo += fmt::format(", or as a member of the group {}", orv::cleanForTerminal(probe.group));
  }
  switch (probe.finding) {
    case Finding::Accepting:
      return ok("socket", where + ": a socket that accepts this user");
    // Busy passes on purpose: the daemon exists, and the next check, which has a time limit, finds
    // out whether it answers. Failing here would skip that check and all those that need its
    // status.
    case Finding::Busy:
      return ok("socket", where + ": a socket whose daemon is not taking connections yet");
    case Finding::Missing:
      return failed("socket", where + ": not found", startIt);
    case Finding::Unexaminable:
      return failed("socket", fmt::format("{}: cannot be looked up: {}", where, probe.error), sudo);
    case Finding::NotSocket:
      return failed("socket",
                    fmt::format("{} is {}, not a socket (from {})", shown,
                                orv::rpc::nonSocketKindText(probe.kind), rule),
                    "give --socket the daemon's own socket");
    case Finding::Refused:
      return failed("socket", where + ": a socket that no daemon accepts on (connection refused)",
                    startIt);
    case Finding::NotPermitted:
      return failed("socket", where + ": this user may not connect to it", sudo);
    // Leaves the switch for the general message below, which carries the probe's own error text.
    case Finding::OtherError:
      break;
  }
  return failed("socket", fmt::format("{}: cannot connect: {}", where, probe.error),
                "give --socket the daemon's own socket");
}

// Asks for the daemon's status and stores it in *status only on success. runChecks takes an empty
// optional as "no daemon" and skips what depends on it, so each failure path must return before
// the assignment.
Check checkDaemon(const orv::Context& whole, const std::string& path,
                  std::optional<lite::GetStatusResponse>* status) {
  auto conn = dial(path);
  // dial examines the path again although checkSocket has just passed it. A failure here means
  // that the socket changed in between, hence the hint to run the command again.
  if (!conn) {
    return failed("daemon", orv::cleanForTerminal(conn.error().message()),
                  "the socket went away while it was checked: run `orvctl doctor` again");
  }
  // Derived from the whole run's context, so the call ends at its own five seconds or at the end
  // of the run's limit, whichever comes first.
  auto limited = whole.withTimeout(kDoctorDaemonLimit);
  lite::GetStatusResponse reply;
  auto st = orv::rpc::unaryCall(limited, *conn->client, methods::GetStatus,
                                lite::GetStatusRequest(), &reply);
  if (!st) {
    // The error as `status` shows it.
    std::string detail = orv::cleanForTerminal(st.error().message());
    // A timeout can show up as the error's kind or as the RPC status code; both lead to the same
    // hint. The seconds in that hint come from kDoctorDaemonLimit, so the text follows a change of
    // the limit.
    if (st.error().is(orv::ErrorKind::DeadlineExceeded) ||
        st.error().findRpcCode() == orv::rpc::kDeadlineExceeded) {
      return failed("daemon", detail,
                    fmt::format("orvd did not answer within {} seconds: it is busy or hung; "
                                "restart it",
                                std::chrono::seconds(kDoctorDaemonLimit).count()));
    }
    if (st.error().findRpcCode() == orv::rpc::kUnavailable) {
      return failed("daemon", detail, "orvd does not answer on its socket: restart it");
    }
    // What remains is neither a timeout nor an unavailable daemon, so restarting is not suggested.
    return failed("daemon", detail, "the daemon's own log says why");
  }
  *status = std::move(reply);
  return ok("daemon", "answered");
}

// The major and minor numbers at the start of a version text ("1.1.10",
// "v1.2.0-rc1"), when it has them.
std::optional<std::pair<int, int>> majorMinor(std::string_view v) {
  // One leading "v" is dropped, then two numbers with a dot between them are required.
  // "v1.2.0-rc1" gives {1, 2}, and "1.2" is enough; "1", "dev" and an empty text give nothing.
  if (v.starts_with('v')) v.remove_prefix(1);
  int major = 0;
  int minor = 0;
  auto [afterMajor, e1] = std::from_chars(v.data(), v.data() + v.size(), major);
  // The order of the tests matters: the end of the text is ruled out before the character there is
  // read. For "1" parsing stops at the end, and the second test returns without touching
  // *afterMajor.
  if (e1 != std::errc() || afterMajor == v.data() + v.size() || *afterMajor != '.') {
    return std::nullopt;
  }
  auto [afterMinor, e2] = std::from_chars(afterMajor + 1, v.data() + v.size(), minor);
  if (e2 != std::errc()) return std::nullopt;
  return std::pair{major, minor};
}

// Compares major and minor only: 1.1.10 and 1.1.3 pass, 1.1.10 and 1.2.0 fail.
Check checkVersion(const lite::GetStatusResponse& status) {
  const std::string daemon = orv::cleanForTerminal(status.version());
  const std::string both =
      fmt::format("orvd {}, orvctl {}", daemon.empty() ? "(none)" : daemon, kVersion);
  auto theirs = majorMinor(status.version());
  auto ours = majorMinor(kVersion);
  // A version that cannot be parsed on either side passes, since nothing can be said about a
  // mismatch; the detail still shows both texts.
  if (theirs && ours && *theirs != *ours) {
    return failed("version", both,
                  "the daemon and the tool differ in their major or minor version: commands may "
                  "not match; install the same version of both");
  }
  return ok("version", both);
}

// Maps the daemon's state word to a check. The display form comes first and the raw word follows
// in brackets, so even a state unknown to this tool can be read in the report.
Check checkSignIn(const lite::GetStatusResponse& status) {
  const std::string& word = status.state();
  const std::string shown =
      fmt::format("{} ({})", orv::cleanForTerminal(orv::status::displayState(word)),
                  orv::cleanForTerminal(word));
  // Starting counts as signed in; checkConnection then reports that the connection is not up yet.
  // Treating it as a failure here would skip that check and lose its more precise hint.
  if (word == "Running" || word == "Starting") return ok("sign-in", shown);
  if (word == "NeedsLogin") return failed("sign-in", shown, "sign in with `orvctl login`");
  if (word == "NeedsMachineAuth") {
    return failed("sign-in", shown,
                  "the controller's admin must approve this machine; then run `orvctl doctor` "
                  "again");
  }
  // Stopped fails at this step, so the connection check is skipped and the advice to run `orvctl
  // up` appears here, once.
  if (word == "Stopped") return failed("sign-in", shown, "connect with `orvctl up`");
  if (word == "NoBackend") {
    return failed("sign-in", shown,
                  "the daemon could not start its backend: its own log says why; restart orvd");
  }
  // Reached for any other word, an empty one included, so a state added to the daemon later fails
  // visibly instead of passing.
  return failed("sign-in", shown, "a state this orvctl does not know: see `orvctl status`");
}

// runChecks calls this only after checkSignIn passed, so the state is Running or Starting. Once
// Starting is handled, the texts below may say "connected"; calling this for another state would
// make them untrue.
Check checkConnection(const lite::GetStatusResponse& status) {
  if (status.state() == "Starting") {
    return failed("connection", "connecting, not connected yet",
                  "wait a moment and run `orvctl doctor` again; if it stays, the daemon's log "
                  "says why");
  }
  if (status.self_ip().empty()) {
    return failed("connection", "connected, but the daemon reports no address for this node",
                  "reconnect with `orvctl down` and `orvctl up`");
  }
  return ok("connection", "connected as " + orv::cleanForTerminal(status.self_ip()));
}

// Looks at the chosen exit node whatever the sign-in state is, because the preference is reported
// with the status. No choice is a pass, not a skip.
Check checkExitNode(const lite::GetStatusResponse& status) {
  const auto& prefs = status.prefs();
  if (prefs.exit_node_id().empty()) return ok("exit-node", "none in use");
  // The host name is preferred for display, with the id as the fallback. The search below compares
  // ids only, so a missing or shared host name does not affect the result.
  const std::string name = orv::cleanForTerminal(
      prefs.exit_node_host_name().empty() ? prefs.exit_node_id() : prefs.exit_node_host_name());
  constexpr std::string_view kPickAnother =
      "internet traffic will fail; pick another with `orvctl set --exit-node`";
  for (const auto& peer : status.peers()) {
    // This node's own entry is passed over even if its id matches, so a node that names itself
    // ends up at "not among the peers".
    if (peer.is_self() || peer.stable_id() != prefs.exit_node_id()) continue;
    if (peer.online()) return ok("exit-node", name + " (online)");
    return failed("exit-node", name + " is offline", std::string(kPickAnother));
  }
  return failed("exit-node", name + " is not among the peers", std::string(kPickAnother));
}

// Informational: it passes whatever the mode is, even when the daemon reports none.
Check checkDns(const lite::GetStatusResponse& status) {
  const std::string& mode = status.prefs().dns_mode();
  return ok("dns", mode.empty() ? "no mode reported" : "mode " + orv::cleanForTerminal(mode));
}

// Needs no daemon: it makes a handshake with the controller using the HTTP options of the
// invocation's sign-in settings, so a proxy or certificate problem shows here before a login is
// tried.
Check checkController(const Invocation& inv, const orv::Context& whole,
                      const std::string& endpoint) {
  using Outcome = orv::signin::TlsHandshake::Outcome;
  auto client = orv::signin::HttpClient::create(inv.signIn.http);
  if (!client) {
    return failed("controller", orv::cleanForTerminal(client.error().message()),
                  "install libcurl (libcurl4)");
  }
  auto limited = whole.withTimeout(kDoctorControllerLimit);
  auto tls = (*client)->handshake(limited, resolveLoginEndpoint(endpoint));
  // An error here means that there is no handshake outcome to report; failures of the network,
  // proxy or certificate arrive as outcomes in the switch below.
  if (!tls) {
    return failed("controller", orv::cleanForTerminal(tls.error().message()),
                  "check the controller's address");
  }
  // As typed, less its credentials: cleaned like any text from outside.
  const std::string url = orv::cleanForTerminal(tls->shownURL);
  // Empty for a direct connection. The Trusted line then says ", no proxy" instead, so a success
  // always tells which way it went.
  const std::string via = tls->proxy.empty() ? "" : " through proxy " + tls->proxy;
  switch (tls->outcome) {
    case Outcome::Trusted:
      return ok("controller", fmt::format("{}: certificate verified{}{}", url, via,
                                          tls->proxy.empty() ? ", no proxy" : ""));
    case Outcome::Unreachable:
      return failed("controller", fmt::format("{}: unreachable: {}", url, tls->detail),
                    "check the network and the name of the controller's host");
    case Outcome::ProxyUnreachable:
      return failed(
          "controller",
          fmt::format("{}: the proxy {} is unreachable: {}", url, tls->proxy, tls->detail),
          "check the proxy variables (https_proxy, all_proxy, no_proxy)");
    case Outcome::ProxyRefused:
      return failed("controller",
                    fmt::format("{}: the proxy {} refused the connection (status {})", url,
                                tls->proxy, tls->proxyStatus),
                    "the proxy must allow connections to the controller's host, or name the "
                    "host in no_proxy");
    case Outcome::Untrusted:
      return failed("controller",
                    fmt::format("{}{}: certificate not trusted: {}", url, via, tls->detail),
                    "set SSL_CERT_FILE or SSL_CERT_DIR to the CA certificates to trust");
    case Outcome::TimedOut:
      return failed("controller", fmt::format("{}{}: no answer in time: {}", url, via, tls->detail),
                    "check the network, the firewall and the proxy");
    // Leaves the switch for the general message after it, which relies on the handshake's own
    // detail.
    case Outcome::Failed:
      break;
  }
  return failed("controller", fmt::format("{}{}: {}", url, via, tls->detail),
                "check that the address is the controller's");
}

// Takes a null status when the daemon gave none. The integration is optional, so its absence is a
// skip unless the daemon says it is switched on.
Check checkPexa(const lite::GetStatusResponse* status) {
  const bool installed = pexaAvailable();
  if (status == nullptr) {
    return installed ? skipped("pexa", "needs the daemon")
                     : skipped("pexa", "orvpexa is not installed (it is optional)");
  }
  // A status without the pexa part counts as not enabled, which keeps the missing-program case
  // below a skip rather than a failure.
  const bool enabled = status->has_pexa() && status->pexa().enabled();
  if (!installed) {
    if (enabled) {
      return failed("pexa", "the integration is on, but orvpexa is not found on PATH",
                    "install orvpexa in a directory of PATH");
    }
    return skipped("pexa", "orvpexa is not installed (it is optional)");
  }
  // From here on orvpexa is installed. The tests run from the outermost condition inwards:
  // reported, enabled, reachable, ready. The first one not met decides the line, so the hint names
  // the earliest thing to put right.
  if (!status->has_pexa()) return ok("pexa", "orvpexa installed; the daemon does not report it");
  if (!enabled) return ok("pexa", "orvpexa installed; the integration is off");
  const auto& p = status->pexa();
  if (!p.pexa_reachable()) {
    std::string detail = "the daemon cannot reach orvpexa";
    if (!p.last_poll_error().empty()) detail += ": " + orv::cleanForTerminal(p.last_poll_error());
    return failed("pexa", detail,
                  "start orvpexa; `orvctl pexa enable --pexa-socket PATH` names its socket");
  }
  if (!p.pexa_ready()) {
    return failed("pexa", "orvpexa is reachable but not ready",
                  "wait until it has started; `orvctl pexa status` shows its state");
  }
  std::string detail = "reachable and ready";
  if (!p.mcp_endpoint().empty())
    detail += ", MCP endpoint " + orv::cleanForTerminal(p.mcp_endpoint());
  return ok("pexa", detail);
}

// Every check, in order; a check that needs an earlier one that failed is
// skipped with the reason.
std::vector<Check> runChecks(const Invocation& inv, const DoctorFlags& flags, bool socketFromFlag) {
  // Caps the waiting of the whole run at 20 seconds. The two steps that wait derive their limits
  // from it, 5 seconds for the daemon and 10 for the controller, so even both running out takes
  // 15. checkSocket gets no context, as it does not wait.
  auto whole = inv.context.withTimeout(kDoctorLimit);
  std::vector<Check> checks;
  checks.push_back(checkSocket(inv.socketPath, socketFromFlag));
  std::optional<lite::GetStatusResponse> status;
  if (checks.back().outcome == Outcome::Ok) {
    checks.push_back(checkDaemon(whole, inv.socketPath, &status));
  } else {
    checks.push_back(skipped("daemon", "needs the socket"));
  }
  // Depends on the stored reply rather than on the last outcome, so a failed and a skipped daemon
  // check both take the other branch.
  if (status) {
    checks.push_back(checkVersion(*status));
    checks.push_back(checkSignIn(*status));
    // The argument is evaluated before push_back adds anything, so checks.back() is still the
    // sign-in result. Pushing another check between these two statements would change what is
    // tested.
    checks.push_back(checks.back().outcome == Outcome::Ok
                         ? checkConnection(*status)
                         : skipped("connection", "needs the sign-in"));
    checks.push_back(checkExitNode(*status));
    checks.push_back(checkDns(*status));
  } else {
    // Same names in the same order as the branch above, so a report has nine entries however far
    // the run got. Add a check in both places.
    for (const char* name : {"version", "sign-in", "connection", "exit-node", "dns"}) {
      checks.push_back(skipped(name, "needs the daemon"));
    }
  }
  // Runs even when there is no daemon: a machine whose daemon is down still learns whether it
  // could reach the controller.
  checks.push_back(checkController(inv, whole, flags.loginEndpoint));
  checks.push_back(checkPexa(status ? &*status : nullptr));
  return checks;
}

// The words of the JSON output; printText has its own, padded to equal width.
std::string_view statusWord(Outcome o) {
  switch (o) {
    case Outcome::Ok:
      return "ok";
    case Outcome::Fail:
      return "fail";
    case Outcome::Skip:
      return "skip";
  }
  return "";
}

// Writes one object: the overall result under "ok", then the checks in the order in which they
// ran.
void printJson(std::ostream& out, const std::vector<Check>& checks, bool allOk) {
  std::string doc;
  orv::encode::JsonWriter w(doc);
  w.beginMap();
  w.key("ok");
  w.boolean(allOk);
  w.key("checks");
  w.beginList();
  for (const auto& c : checks) {
    w.beginMap();
    w.key("name");
    w.text(c.name);
    w.key("status");
    w.text(statusWord(c.outcome));
    w.key("detail");
    w.text(c.detail);
    // Written even when empty, so that every entry has the same four keys.
    w.key("hint");
    w.text(c.hint);
    w.end();
  }
  w.end();
  w.end();
  out << doc << "\n";
}

// One line per check, the hint under a failure's detail. On a terminal a
// coloured mark leads each line; elsewhere, and on a dumb terminal, a word.
void printText(std::ostream& out, const std::vector<Check>& checks,
               const orv::term::Terminal& terminal) {
  // Colour and marks need a character device that is not dumb; output sent to a file or a pipe
  // gets plain words without escape sequences.
  const bool marks = terminal.characterDevice && !terminal.dumb;
  // The longest names, "connection" and "controller", have 10 letters, which leaves two spaces
  // before the detail.
  constexpr size_t kNameWidth = 12;
  for (const auto& c : checks) {
    std::string_view lead;
    if (marks) {
      lead = c.outcome == Outcome::Ok     ? "\x1b[32m\u2713\x1b[0m "
             : c.outcome == Outcome::Fail ? "\x1b[31m\u2717\x1b[0m "
                                          : "\x1b[2m-\x1b[0m ";
    } else {
      lead = c.outcome == Outcome::Ok ? "ok   " : c.outcome == Outcome::Fail ? "FAIL " : "skip ";
    }
    out << lead << fmt::format("{:<{}}", c.name, kNameWidth) << c.detail << "\n";
    if (!c.hint.empty()) {
      // Puts the hint under the detail. A mark and its space take 2 columns, as the colour
      // sequences take none, and a padded word takes 5; with the 12 of the name, the text starts
      // after 14 or 17 columns.
      out << std::string(marks ? 2 : 5, ' ') << std::string(kNameWidth, ' ') << "hint: " << c.hint
          << "\n";
    }
  }
}

// Runs the checks, prints the report, then turns the failures into the returned status. With only
// the socket failing, the message is "1 check failed: socket", and the checks skipped because of
// it are not counted.
orv::Status runDoctor(const Invocation& inv, const DoctorFlags& flags, bool socketFromFlag) {
  const auto checks = runChecks(inv, flags, socketFromFlag);
  std::vector<std::string> failedNames;
  for (const auto& c : checks) {
    if (c.outcome == Outcome::Fail) failedNames.push_back(c.name);
  }
  if (flags.format == "json") {
    printJson(inv.output(), checks, failedNames.empty());
  } else {
    printText(inv.output(), checks, inv.terminal);
  }
  // The report is out before the error line, which the shell writes as soon
  // as this returns: on a terminal the line comes last, as it should.
  if (auto st = orv::term::flushOutput(inv.output()); !st) return st;
  if (failedNames.empty()) return {};
  std::string names;
  for (const auto& n : failedNames) names += (names.empty() ? "" : ", ") + n;
  return orv::failf("{} {} failed: {}", failedNames.size(),
                    failedNames.size() == 1 ? "check" : "checks", names);
}

}  // namespace

std::unique_ptr<orv::cli::Command> newDoctorCmd(Invocation& inv) {
  // Shared with the run function below, which keeps the flag variables alive after this function
  // returns; the command's flags point into them.
  auto flags = std::make_shared<DoctorFlags>();
  auto cmd = std::make_unique<orv::cli::Command>();
  cmd->use = "doctor";
  cmd->shortHelp = "Check the daemon, the sign-in, the connection and the controller";
  // One line per paragraph: help lays the words out to the terminal's width.
  cmd->longHelp =
      "Check, in this order, the daemon's socket, the daemon, its version, the sign-in, the "
      "connection, the exit node, the DNS mode, the controller and the orvpexa integration: "
      "one line per check with what it found and, when it fails, a hint of what to do. A "
      "check that needs an earlier one that failed is skipped.\n"
      "\n"
      "Nothing is changed: the daemon is asked for its status, and the controller is only "
      "connected to, its certificate verified. The exit status is 1 when a check failed.";
  cmd->args = orv::cli::ArgRule::none();
  cmd->stringFlag(&flags->loginEndpoint, "login-endpoint", 0, "", "").hidden = true;
  cmd->choiceFlag(&flags->format, "format", 'f', {"text", "json"}, "output format");
  // inv is held by reference and must outlive the command. Its socketPath no longer tells where it
  // came from, so whether --socket was given is asked of the command here and passed along for the
  // report.
  cmd->run = [flags, &inv](orv::cli::Command& self, const std::vector<std::string>&) {
    return runDoctor(inv, *flags, self.changed("socket"));
  };
  return cmd;
}

}  // namespace orvctl
