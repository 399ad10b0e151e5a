/*
 * Turns the command line into an Options value. addOptions ties each flag to a setter, which
 * checks its text and writes to Options only once the text has passed, so a refused flag leaves
 * the earlier value in place. Flags with a METHOD= part share one splitter and one list of method
 * names. checkOptions runs after parsing, for what no single flag can tell: stray words and a
 * missing socket.
 */
#include "options.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "core/quote.h"
#include "core/text.h"
#include "rpc/status_error.h"

namespace sim {

// Printed by main's run function before checkOptions is called, so --help works without --socket.
// The method list here is kept by hand and must follow methodNames().
const char* const kUsage =
    "orvd-sim: a simulator of the orvd daemon, speaking its control protocol on a Unix socket.\n"
    "\n"
    "Usage:\n"
    "  orvd-sim --socket PATH [options]\n"
    "\n"
    "Options:\n"
    "  --socket PATH              listen on this Unix socket (a stale socket there is replaced;\n"
    "                             any other kind of file is left alone and the start refused)\n"
    "  --peers FILE|N             peers from a JSON array of Peer objects (proto field names),\n"
    "                             or N synthetic peers; default: a small demo network\n"
    "  --state STATE              state at start (default NeedsLogin; e.g. Stopped, Running)\n"
    "  --no-pexa                  leave the pexa section out of GetStatus\n"
    "  --pexa-unimplemented       answer the Pexa* methods with Unimplemented\n"
    "  --fault METHOD=CODE[:MSG]  make METHOD fail with CODE (a number or a name such as\n"
    "                             Unavailable); repeatable\n"
    "  --delay METHOD=MS          wait MS milliseconds before answering METHOD; repeatable\n"
    "  --never-running            Up reports \"Starting\" and never reaches \"Running\"\n"
    "  --end-stream-after N       end each WatchEvents stream after N events\n"
    "  -h, --help                 show this help\n"
    "\n"
    "Methods: GetStatus Configure Up Down Login Logout WatchEvents SetPrefs PexaEnable\n"
    "PexaDisable PexaAddSource PexaReindex.\n"
    "\n"
    "Once it listens it prints \"orvd-sim listening on PATH\"; SIGINT or SIGTERM stops it and\n"
    "removes its socket.\n";

// The exact, case-sensitive spellings that --fault and --delay accept, and the keys they store
// under. A new method must also be added to kUsage and to the error text in methodOf, which repeat
// the list.
const std::vector<std::string>& methodNames() {
  static const std::vector<std::string> names = {
      "GetStatus",   "Configure", "Up",         "Down",        "Login",         "Logout",
      "WatchEvents", "SetPrefs",  "PexaEnable", "PexaDisable", "PexaAddSource", "PexaReindex"};
  return names;
}

namespace {

// Reads the whole text as a decimal number from 0 to max. "12x" fails because parsing stops before
// the end, and "-5" parses but is then refused as negative.
std::optional<long> parseCount(std::string_view text, long max) {
  // The length limit counts leading zeros too, so thirteen digits fail even when their value is
  // small.
  if (text.empty() || text.size() > 12) return std::nullopt;
  long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0 || value > max) {
    return std::nullopt;
  }
  return value;
}

// Empty text is ruled out explicitly, since all_of is true for an empty range.
bool allDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Lower case without underscores: "DEADLINE_EXCEEDED" and "DeadlineExceeded"
// both read "deadlineexceeded".
std::string folded(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '_') continue;
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF, which a plain char may hold.
    out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

// Splits at the first '=', so the value may contain more of them: "Up=5:a=b" gives "Up" and leaves
// "5:a=b" in rest. On failure rest may already be overwritten; use it only after success.
orv::Result<std::string> methodOf(std::string_view flag, std::string_view spec, std::string* rest) {
  auto eq = spec.find('=');
  if (eq == std::string_view::npos) {
    return orv::failf("{} {}: expected METHOD=VALUE", flag, orv::quote(spec));
  }
  std::string method(spec.substr(0, eq));
  *rest = std::string(spec.substr(eq + 1));
  const auto& names = methodNames();
  if (std::find(names.begin(), names.end(), method) == names.end()) {
    return orv::failf(
        "{}: unknown method {} (methods: GetStatus, Configure, Up, Down, Login, "
        "Logout, WatchEvents, SetPrefs, PexaEnable, PexaDisable, PexaAddSource, "
        "PexaReindex)",
        flag, orv::quote(method));
  }
  return method;
}

}  // namespace

// Takes a number from 0 to 16 or a code name in any case, with or without underscores. Zero is
// valid here; addFault is what refuses it.
std::optional<int> parseStatusCode(const std::string& text) {
  if (allDigits(text)) {
    auto n = parseCount(text, 16);
    if (!n) return std::nullopt;
    return static_cast<int>(*n);
  }
  std::string want = folded(text);
  // Accepts the double-l spelling whichever one codeName uses for code 1.
  if (want == "cancelled") return 1;
  for (int code = 0; code <= 16; ++code) {
    if (folded(orv::rpc::codeName(code)) == want) return code;
  }
  return std::nullopt;
}

namespace {

orv::Status setSocket(Options& o, const std::string& path) {
  if (path.empty()) return orv::failf("--socket needs a non-empty path");
  o.socket = path;
  return {};
}

// A number of synthetic peers or a file of peers; the last one given counts.
orv::Status setPeers(Options& o, const std::string& value) {
  // Digits alone always mean a count, so a file named "42" has to be given as "./42". A count of 0
  // is still a set value and does not fall back to the demo network.
  if (allDigits(value)) {
    auto n = parseCount(value, 1000000);
    if (!n) return orv::failf("--peers {}: at most 1000000 synthetic peers", value);
    o.syntheticPeers = *n;
    // Must be cleared: configFrom looks at peersFile first, and an earlier file would win over
    // this count.
    o.peersFile.clear();
    return {};
  }
  if (value.empty()) return orv::failf("--peers needs a file name or a number");
  o.peersFile = value;
  o.syntheticPeers.reset();
  return {};
}

// The name is not compared with a list of states; any non-empty text that sanitize leaves
// unchanged is accepted.
orv::Status setState(Options& o, const std::string& state) {
  if (state.empty() || orv::sanitize(state) != state) {
    return orv::failf(
        "--state {}: expected a state name such as NeedsLogin, Stopped or "
        "Running",
        orv::quote(state));
  }
  o.state = state;
  return {};
}

orv::Status setEndStreamAfter(Options& o, const std::string& value) {
  auto n = parseCount(value, 1000000000);
  if (!n)
    return orv::failf("--end-stream-after {}: expected a number of events", orv::quote(value));
  o.endStreamAfter = *n;
  return {};
}

// METHOD=CODE[:MSG]
orv::Status addFault(Options& o, const std::string& spec) {
  std::string rest;
  auto method = methodOf("--fault", spec, &rest);
  if (!method) return orv::fail(method.error());
  std::string codeText = rest;
  std::string message;
  // Only the first colon separates, so "Up=Unavailable:disk: full" yields the message "disk:
  // full".
  if (auto colon = rest.find(':'); colon != std::string::npos) {
    codeText = rest.substr(0, colon);
    message = rest.substr(colon + 1);
  }
  auto code = parseStatusCode(codeText);
  if (!code || *code == 0) {
    return orv::failf(
        "--fault {}: {} is not an error status code (a number from 1 to 16 or a "
        "name such as Unavailable)",
        *method, orv::quote(codeText));
  }
  if (orv::sanitize(message) != message) {
    return orv::failf("--fault {}: the message must be printable UTF-8", *method);
  }
  if (message.empty()) message = "simulated fault in " + *method;
  // A later --fault for the same method replaces the earlier one.
  o.faults[*method] = Fault{*code, message};
  return {};
}

// METHOD=MS
orv::Status addDelay(Options& o, const std::string& spec) {
  std::string rest;
  auto method = methodOf("--delay", spec, &rest);
  if (!method) return orv::fail(method.error());
  // "Up=250" passes, while "Up=250ms" and "Up=1.5" are refused.
  auto ms = parseCount(rest, 3600L * 1000);
  if (!ms) {
    return orv::failf("--delay {}: {} is not a number of milliseconds (at most one hour)", *method,
                      orv::quote(rest));
  }
  o.delays[*method] = std::chrono::milliseconds(*ms);
  return {};
}

}  // namespace

// The registered setters keep a reference to o, so it must outlive the command's execution.
void addOptions(orv::cli::Command& cmd, Options& o) {
  // The usage lines are kUsage's; the shell's own help is not shown.
  auto valued = [&](const char* name, orv::Status (*set)(Options&, const std::string&)) {
    // set is captured by value because it is a parameter of this lambda and is gone once the
    // lambda returns.
    cmd.funcFlag(name, 0, "", [&o, set](const std::string& value) { return set(o, value); });
  };
  valued("socket", setSocket);
  valued("peers", setPeers);
  valued("state", setState);
  valued("end-stream-after", setEndStreamAfter);
  valued("fault", addFault);
  valued("delay", addDelay);
  // Switches are given alone: "--no-pexa=false" is refused, not read.
  auto switched = [&](const char* name, char shorthand, bool* target) {
    cmd.boolFlag(target, name, shorthand, false, "").set =
        [name, target](const std::string& value) -> orv::Status {
      if (value != "true") return orv::failf("flag --{} takes no value", name);
      *target = true;
      return {};
    };
  };
  switched("no-pexa", 0, &o.noPexa);
  switched("pexa-unimplemented", 0, &o.pexaUnimplemented);
  switched("never-running", 0, &o.neverRunning);
  switched("help", 'h', &o.help);
}

orv::Status checkOptions(const Options& o, const std::vector<std::string>& words) {
  if (!words.empty()) {
    // Only "-" and the words after "--" come here looking like an option.
    const std::string& word = words.front();
    if (word.starts_with("-")) return orv::failf("unknown flag: {}", word);
    return orv::failf("unexpected argument {}", orv::quote(word));
  }
  // setSocket refuses an empty path, so an empty one here means the flag was not given.
  if (o.socket.empty()) return orv::failf("--socket PATH is required");
  return {};
}

}  // namespace sim
