// `orvctl status` against the fake daemon: in process where the rendering
// is the behaviour, the built binary where exit status and error line are.
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/fake_daemon.h"
#include "support/run.h"
#include "support/worked_example.h"
#include "support/yaml_reader.h"

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using testing_support::addPeer;
using testing_support::FakeDaemon;
using testing_support::rfc3339;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::workedExample;
namespace pb = orv::daemon::v1;
using WallClock = std::chrono::system_clock;

// Checks the text that the status subcommand prints for a given daemon message, and how it fails.
// Most tests fill the fixture's fake daemon, run the command and compare whole outputs or parsed
// documents; the error tests start the built binary instead. This constant is the YAML of the
// worked example up to the peers key, and tests append the rows they expect. The last forward has
// no listening side, so its text starts with a space and has to be quoted.
const char* kWorkedYamlHead =
    "state: Connected\n"
    "ip: 100.64.0.1\n"
    "hostname: me.example.net\n"
    "login: me@example.com\n"
    "version: 1.1.10\n"
    "dns_mode: auto\n"
    "exit_node:\n"
    "  advertising: pending approval\n"
    "  using: exit-1\n"
    "  available:\n"
    "  - db\n"
    "  - nas\n"
    "subnet_router:\n"
    "  advertising:\n"
    "    10.0.0.0/24: approved\n"
    "    10.1.0.0/24: pending\n"
    "  accept_routes: true\n"
    "  available:\n"
    "  - 10.2.0.0/16 via nas\n"
    "  - 10.3.0.0/16 via nas\n"
    "port_forwards:\n"
    "- 0.0.0.0:8080 -> 100.64.0.7:80\n"
    "- ' -> 100.64.0.9:22'\n";

// Holds the fake daemon and the ways to run the command against it. The helpers put the socket
// flag and the subcommand in front of the caller's arguments, so a test passes just what follows
// "status".
class StatusCommand : public ::testing::Test {
 protected:
  // In process: the rendering is the behaviour here.
  RunResult status(std::vector<std::string> args) {
    args.insert(args.begin(), {"--socket", daemon.socketPath(), "status"});
    return testing_support::orvctlInProcess(args);
  }
  // The built binary: its exit status and error line.
  RunResult statusBinary(std::vector<std::string> args) {
    args.insert(args.begin(), {"--socket", daemon.socketPath(), "status"});
    return testing_support::orvctl(args);
  }
  // Runs with -f json and parses the output, keeping key order.
  ordered_json statusJson(std::vector<std::string> args = {}) {
    // Parsing with exceptions off turns malformed output into a discarded value, so the caller's
    // comparison fails instead of the parse throwing.
    args.push_back("--format=json");
    auto r = status(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return ordered_json::parse(r.out, nullptr, false);
  }

  FakeDaemon daemon;
};

// Adds no code: Google Test names a suite after its fixture class, so this gives the tests of the
// built binary a suite name to filter on while they share the helpers.
class StatusCommandErrorsE2e : public StatusCommand {};

TEST_F(StatusCommand, WorkedExampleYaml) {
  daemon.status = workedExample();
  auto r = status({});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  // The owner column shows the display name, or the user name when there is none. Widths are
  // counted in terminal cells: 開発 fills four, so "ops" gets one space of padding before the two
  // that separate columns. The first row has no address and starts with spaces, which forces
  // quotes on every row.
  EXPECT_EQ(r.out, std::string(kWorkedYamlHead) +
                       "peers:\n"
                       "- '             printer        ops   linux    online'\n"
                       "- '100.64.0.7   db             ops   linux    online'\n"
                       "- '100.64.0.12  workstation-2  開発  windows  online'\n");

  auto all = status({"--all"});
  EXPECT_EQ(all.exitCode, 0);
  // --all adds the offline peer and splits the owner into two columns, display name and user. A
  // peer without a display name therefore shows "ops" twice.
  EXPECT_EQ(all.out,
            std::string(kWorkedYamlHead) +
                "peers:\n"
                "- '             printer        ops   ops  linux    online'\n"
                "- '100.64.0.7   db             ops   ops  linux    online'\n"
                "- '100.64.0.9   nas            ops   ops  linux    offline (last seen 3h ago)'\n"
                "- '100.64.0.12  workstation-2  開発  dev  windows  online'\n");

  // An empty format is the default.
  EXPECT_EQ(status({"-f", ""}).out, r.out);
  // --no-peers wins over --all. The head still names nas, which is offline, because the exit node
  // and route lists do not depend on which peers are shown.
  EXPECT_EQ(status({"--no-peers", "--all"}).out, kWorkedYamlHead);
}

TEST_F(StatusCommand, WorkedExampleJson) {
  daemon.status = workedExample();
  auto r = status({"-f", "json", "--all"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "{\n"
            "  \"state\": \"Connected\",\n"
            "  \"ip\": \"100.64.0.1\",\n"
            "  \"hostname\": \"me.example.net\",\n"
            "  \"login\": \"me@example.com\",\n"
            "  \"version\": \"1.1.10\",\n"
            "  \"dns_mode\": \"auto\",\n"
            "  \"exit_node\": {\n"
            "    \"advertising\": \"pending approval\",\n"
            "    \"using\": \"exit-1\",\n"
            "    \"available\": [\n"
            "      \"db\",\n"
            "      \"nas\"\n"
            "    ]\n"
            "  },\n"
            "  \"subnet_router\": {\n"
            "    \"advertising\": {\n"
            "      \"10.0.0.0/24\": \"approved\",\n"
            "      \"10.1.0.0/24\": \"pending\"\n"
            "    },\n"
            "    \"accept_routes\": true,\n"
            "    \"available\": [\n"
            "      \"10.2.0.0/16 via nas\",\n"
            "      \"10.3.0.0/16 via nas\"\n"
            "    ]\n"
            "  },\n"
            "  \"port_forwards\": [\n"
            "    \"0.0.0.0:8080 -\\u003e 100.64.0.7:80\",\n"
            "    \" -\\u003e 100.64.0.9:22\"\n"
            "  ],\n"
            "  \"peers\": [\n"
            "    \"             printer        ops   ops  linux    online\",\n"
            "    \"100.64.0.7   db             ops   ops  linux    online\",\n"
            "    \"100.64.0.9   nas            ops   ops  linux    offline (last seen 3h ago)\",\n"
            "    \"100.64.0.12  workstation-2  開発  dev  windows  online\"\n"
            "  ]\n"
            "}\n");
}

TEST_F(StatusCommand, YamlReadsBackAsTheJsonValues) {
  ORV_SKIP_IF_MISSING(testing_support::pythonYamlMissing());
  // Texts that a careless writer would let turn into other types.
  auto r = workedExample();
  // Unquoted, these three would read back as a boolean, an integer and null. The state can carry
  // such a text because a state the command does not know is printed as it came.
  r.set_login_name("true");
  r.set_version("12");
  r.set_state("null");
  r.mutable_prefs()->set_dns_mode("off");
  // Unquoted, the leading "- " would be taken for a list item.
  r.mutable_prefs()->set_exit_node_host_name("- dash");
  r.mutable_peers(0)->set_os("yes");
  r.mutable_peers(2)->set_host_name("1e3");
  // Inside a row, ": " could start a mapping and " #" a comment, so this one value makes the row
  // need quotes.
  r.mutable_peers(3)->set_display_name("a: b #c");
  // A host name can stand alone as an item under available, where a date-like text without quotes
  // would turn into a date.
  r.mutable_peers(4)->set_host_name("2024-01-02");
  daemon.status = r;
  for (auto flags : {std::vector<std::string>{}, std::vector<std::string>{"--all"}}) {
    auto yaml = status(flags);
    ASSERT_EQ(yaml.exitCode, 0) << yaml.err;
    std::string error;
    auto readBack = testing_support::yamlAsJson(yaml.out, &error);
    ASSERT_TRUE(readBack.has_value()) << error << yaml.out;
    flags.push_back("-f");
    flags.push_back("json");
    auto js = status(flags);
    ASSERT_EQ(js.exitCode, 0) << js.err;
    // Both sides are plain json, so the key order plays no part and a changed type is enough to
    // fail.
    EXPECT_EQ(json::parse(*readBack), json::parse(js.out)) << yaml.out;
    // The two forms could agree on a wrong type; this pins the login as a string.
    EXPECT_EQ(json::parse(js.out)["login"], "true");
  }
}

// The peer rows as the YAML form writes them, each without its "- ".
std::vector<std::string> yamlPeerItems(const std::string& yaml) {
  std::vector<std::string> items;
  auto at = yaml.find("\npeers:\n");
  if (at == std::string::npos) return items;
  // The searched text is 8 characters long, so adding 8 lands on the first item. The loop ends at
  // the first line that is not an item, or at the end of the text, where compare finds nothing to
  // match.
  for (at += 8; yaml.compare(at, 2, "- ") == 0;) {
    auto end = yaml.find('\n', at);
    // The 2 skips the "- ": for "- 'x'" at offset 0 the newline is at 5, and the item is the three
    // characters from offset 2.
    items.push_back(yaml.substr(at + 2, end - at - 2));
    at = end + 1;
  }
  return items;
}

TEST_F(StatusCommand, PeerRowsLineUpInYaml) {
  // One row that must be quoted quotes them all, in the quotes the most
  // demanding row needs, so that the columns stay in line; rows that need
  // none stay plain. They read back as the JSON form's texts.
  struct Case {
    const char* name;
    std::function<void(pb::GetStatusResponse&)> change;
    char first;  // the first character of every row: its quote, or a digit
  };
  // Peer 3 is the printer, the one peer without an address; giving it one lets the rows start with
  // a digit and stay plain. A ": " needs single quotes, and a bidirectional control has to be
  // escaped, which only double quotes allow.
  const Case cases[] = {
      {"every peer with an address", [](auto& r) { r.mutable_peers(3)->add_addrs("100.64.0.3"); },
       '1'},
      {"a peer without an address", [](auto&) {}, '\''},
      {"a name with \": \"", [](auto& r) { r.mutable_peers(2)->set_os("os: 2"); }, '\''},
      {"a bidirectional control", [](auto& r) { r.mutable_peers(2)->set_os("os\xE2\x80\xAE"); },
       '"'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case changes the message, so it starts again from the example.
    daemon.status = workedExample();
    c.change(daemon.status);
    for (auto flags : {std::vector<std::string>{}, std::vector<std::string>{"--all"}}) {
      auto yaml = status(flags);
      ASSERT_EQ(yaml.exitCode, 0) << yaml.err;
      auto items = yamlPeerItems(yaml.out);
      ASSERT_GE(items.size(), 3u) << yaml.out;
      // The addresses are ASCII: the name column starts at one byte in all.
      const size_t nameColumn = items.back().find("workstation-2");
      for (const auto& item : items) {
        EXPECT_EQ(item[0], c.first) << yaml.out;
        // Skipping quotes, spaces, digits and dots leads to the first letter of the name, because
        // these names all start with a letter.
        EXPECT_EQ(item.find_first_not_of(" .0123456789'\"", 0), nameColumn) << yaml.out;
      }
      // Moves on instead of skipping the test, so the layout checks still run for the remaining
      // cases.
      if (testing_support::pythonYamlMissing()) continue;
      std::string error;
      auto readBack = testing_support::yamlAsJson(yaml.out, &error);
      ASSERT_TRUE(readBack.has_value()) << error << yaml.out;
      flags.push_back("--format=json");
      EXPECT_EQ(json::parse(*readBack), json::parse(status(flags).out)) << yaml.out;
    }
  }
}

TEST_F(StatusCommand, DisplayStates) {
  struct Case {
    const char* daemonState;
    const char* yamlLine;
  };
  // The match is exact: "running" in lower case is not known and is printed as it came. The login
  // hint is quoted because it contains ": ", and the tab and escape characters need double quotes.
  const Case cases[] = {
      {"Running", "state: Connected\n"},
      {"Stopped", "state: Stopped\n"},
      {"Starting", "state: Connecting...\n"},
      {"NoBackend", "state: Backend initialization failed\n"},
      {"NeedsLogin", "state: 'Not logged in (run: orvctl login)'\n"},
      {"NeedsMachineAuth", "state: Waiting for admin approval\n"},
      {"running", "state: running\n"},
      {"", "state: ''\n"},
      {"Odd\tstate\x1B", "state: \"Odd\\tstate\\e\"\n"},  // not cleaned
  };
  for (const auto& c : cases) {
    daemon.status.set_state(c.daemonState);
    auto r = status({});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, std::string(c.yamlLine) + "version: ''\n") << c.daemonState;
  }
}

TEST_F(StatusCommand, OmitsEmptyKeys) {
  // Nothing set: only state and version remain.
  daemon.status.set_hostname("ignored");
  // This peer is offline, so without --all it leaves no peers key behind.
  addPeer(daemon.status, "other.", {"100.64.0.2"}, "", "u", "linux", false);
  EXPECT_EQ(status({}).out, "state: ''\nversion: ''\n");
  EXPECT_EQ(status({"-f", "json"}).out, "{\n  \"state\": \"\",\n  \"version\": \"\"\n}\n");

  // A self peer gives the host name, one trailing dot removed.
  auto* self = addPeer(daemon.status, "me..", {}, "", "", "", true);
  self->set_is_self(true);
  EXPECT_EQ(statusJson()["hostname"], "me.");

  // Present but empty settings add nothing.
  daemon.status.mutable_prefs();
  EXPECT_EQ(statusJson(),
            ordered_json::parse(R"({"state": "", "hostname": "me.", "version": ""})"));
}

TEST_F(StatusCommand, Sections) {
  struct Case {
    const char* name;
    std::function<void(pb::GetStatusResponse&)> setup;
    const char* exitNode;      // JSON of the section, "" when absent
    const char* subnetRouter;  // JSON of the section, "" when absent
  };
  // Creates the settings on first use. The cases that call it and ignore the result do so because
  // exit nodes and routes are reported only when settings are present.
  auto prefs = [](pb::GetStatusResponse& r) { return r.mutable_prefs(); };
  const Case cases[] = {
      {"advertising approved",
       [&](auto& r) {
         // Both flags are needed for this wording: advertised without approval reads "pending
         // approval", as in the worked example.
         prefs(r)->set_advertise_exit_node(true);
         prefs(r)->set_exit_node_approved(true);
       },
       R"({"advertising": "approved"})", ""},
      {"using falls back to the id", [&](auto& r) { prefs(r)->set_exit_node_id("nid\t7"); },
       R"({"using": "nid?7"})", ""},
      {"a host name without an id is not used",
       [&](auto& r) { prefs(r)->set_exit_node_host_name("exit"); }, "", ""},
      {"available exit nodes: offline ones too, never self, never nameless",
       [&](auto& r) {
         addPeer(r, "a.", {}, "", "", "", false)->set_exit_node_option(true);
         auto* self = addPeer(r, "me.", {}, "", "", "", true);
         self->set_is_self(true);
         self->set_exit_node_option(true);
         auto* nameless = addPeer(r, "x.", {}, "", "", "", true);
         nameless->set_exit_node_option(true);
         // The list uses host names, so a peer with an empty one is left out even though it has a
         // DNS name.
         nameless->set_host_name("");
         addPeer(r, "b\x7F.", {}, "", "", "", true)->set_exit_node_option(true);
         prefs(r);
       },
       R"({"available": ["a", "b?"]})", ""},
      {"accept routes alone", [&](auto& r) { prefs(r)->set_accept_routes(true); }, "",
       R"({"accept_routes": true})"},
      {"one advertised route, pending, written twice",
       [&](auto& r) {
         prefs(r)->add_advertise_routes("10.0.0.0/24");
         prefs(r)->add_advertise_routes("10.0.0.0/24");
         prefs(r)->add_primary_routes("10.9.0.0/24");
       },
       "", R"({"advertising": {"10.0.0.0/24": "pending"}, "accept_routes": false})"},
      {"routes of other peers, self left out",
       [&](auto& r) {
         // The gateway is offline, and its routes are listed all the same.
         auto* gw = addPeer(r, "gw.", {}, "", "", "", false);
         gw->add_primary_routes("10.2.0.0/16");
         gw->add_primary_routes("10.3.0.0/16");
         auto* self = addPeer(r, "me.", {}, "", "", "", true);
         self->set_is_self(true);
         self->add_primary_routes("10.4.0.0/16");
         prefs(r);
       },
       "",
       R"({"accept_routes": false, "available": ["10.2.0.0/16 via gw", "10.3.0.0/16 via gw"]})"},
      {"routes without settings are not reported",
       [&](auto& r) { addPeer(r, "gw.", {}, "", "", "", true)->add_primary_routes("10.2.0.0/16"); },
       "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from an empty message, so that no settings or peers remain from the case before.
    daemon.status = pb::GetStatusResponse();
    c.setup(daemon.status);
    auto doc = statusJson({"--no-peers"});
    // An empty expectation means the key must be absent, which is stricter than an empty section.
    if (*c.exitNode == '\0') {
      EXPECT_FALSE(doc.contains("exit_node")) << doc.dump();
    } else {
      // If the key is missing, the subscript yields null and the comparison fails.
      EXPECT_EQ(doc["exit_node"], ordered_json::parse(c.exitNode));
    }
    if (*c.subnetRouter == '\0') {
      EXPECT_FALSE(doc.contains("subnet_router")) << doc.dump();
    } else {
      EXPECT_EQ(doc["subnet_router"], ordered_json::parse(c.subnetRouter));
    }
  }
}

TEST_F(StatusCommand, CleansDaemonTextsAndEscapes) {
  auto& r = daemon.status;
  r.set_login_name("tab\there\nnext");
  r.set_self_ip("100.64.0.1\x1B[2J");
  // The literal is split because a hex escape takes every hex digit that follows: "\x9B1" would be
  // read as one escape.
  r.set_version(
      "v\xC2\x9B"
      "1");  // C1 control
  // With no listening address the text starts with " -> ", so this line has to be quoted in YAML.
  auto* fwd = r.mutable_prefs()->add_port_forwards();
  fwd->set_target_addr("t\r");
  addPeer(r, "r&d.", {"100.64.0.2"}, "<Ann> \xE2\x80\xA8", "ann", "linüx", true);

  auto yaml = status({});
  EXPECT_EQ(yaml.out,
            "state: ''\n"
            "ip: 100.64.0.1?[2J\n"
            "login: tab?here?next\n"
            "version: v?1\n"
            "port_forwards:\n"
            "- ' -> t?'\n"
            "peers:\n"
            "- \"100.64.0.2  r&d  <Ann> \\L  linüx  online\"\n");
  auto js = status({"-f", "json"});
  EXPECT_EQ(js.out,
            "{\n"
            "  \"state\": \"\",\n"
            "  \"ip\": \"100.64.0.1?[2J\",\n"
            "  \"login\": \"tab?here?next\",\n"
            "  \"version\": \"v?1\",\n"
            "  \"port_forwards\": [\n"
            "    \" -\\u003e t?\"\n"
            "  ],\n"
            "  \"peers\": [\n"
            "    \"100.64.0.2  r\\u0026d  \\u003cAnn\\u003e \\u2028  linüx  online\"\n"
            "  ]\n"
            "}\n");
}

TEST_F(StatusCommand, OrdersPeersByFirstAddress) {
  auto& r = daemon.status;
  struct P {
    const char* name;
    std::vector<std::string> addrs;
  };
  // The first address alone decides the place. "bogus" therefore counts as unusable despite a
  // valid second address, and a prefix length or a leading zero makes an address unusable too.
  const P peers[] = {
      {"v6-fd7a", {"fd7a:115c:a1e0::2"}}, {"v4-10", {"100.64.0.10"}},
      {"zone", {"fe80::1%eth0"}},         {"bogus-first", {"bogus", "100.64.0.1"}},
      {"v4-9", {"100.64.0.9"}},           {"mapped", {"::ffff:100.64.0.1"}},
      {"prefix", {"100.64.0.3/32"}},      {"nozone", {"fe80::1"}},
      {"leading-zero", {"100.64.0.01"}},
  };
  for (const auto& p : peers) addPeer(r, std::string(p.name) + ".", p.addrs, "", "u", "os", true);
  auto doc = statusJson();
  std::vector<std::string> names;
  for (const auto& line : doc["peers"]) {
    std::string text = line.get<std::string>();
    for (const auto& p : peers) {
      // The spaces on both sides tie the match to a whole cell; without the leading ones, "zone"
      // would also be found in the row of "nozone".
      if (text.find(std::string("  ") + p.name + "  ") != std::string::npos)
        names.push_back(p.name);
    }
  }
  // Must hold before the list is split at 3 below.
  ASSERT_EQ(names.size(), std::size(peers)) << doc.dump(2);
  // The three without a usable first address come first, in any order.
  std::vector<std::string> unparsable(names.begin(), names.begin() + 3);
  std::sort(unparsable.begin(), unparsable.end());
  EXPECT_EQ(unparsable, (std::vector<std::string>{"bogus-first", "leading-zero", "prefix"}));
  // Addresses compare as numbers, so .9 comes before .10, which text order would reverse. IPv4
  // precedes IPv6, the mapped address counts as a low IPv6 one, and an address without a zone
  // precedes the same one with a zone.
  EXPECT_EQ(std::vector<std::string>(names.begin() + 3, names.end()),
            (std::vector<std::string>{"v4-9", "v4-10", "mapped", "v6-fd7a", "nozone", "zone"}));
  // Their first cell is the daemon's text, not the second address.
  EXPECT_EQ(doc["peers"][0].get<std::string>().substr(0, 1) == " " ||
                doc["peers"][0].get<std::string>().starts_with("bogus") ||
                doc["peers"][0].get<std::string>().starts_with("100.64.0."),
            true);
}

TEST_F(StatusCommand, LastSeenRelativeToNow) {
  // Times just below a boundary keep a 30-second margin for the run itself;
  // exact boundaries are safe because the run only adds time.
  using std::chrono::hours;
  using std::chrono::minutes;
  using std::chrono::seconds;
  struct Case {
    const char* name;
    WallClock::duration ago;
    const char* cell;
  };
  // Ages are cut down to whole units and the smallest shown is 1m: 30 seconds and a time in the
  // future both give 1m. 47h59m is still 1d because 47 / 24 is 1, and 48 hours is the first to
  // give 2d.
  const Case cases[] = {
      {"p-30s", seconds(30), "offline (last seen 1m ago)"},
      {"p-future", -hours(2), "offline (last seen 1m ago)"},
      {"p-59m30s", minutes(59) + seconds(30), "offline (last seen 59m ago)"},
      {"p-1h", hours(1), "offline (last seen 1h ago)"},
      {"p-23h59m", hours(23) + minutes(59), "offline (last seen 23h ago)"},
      {"p-24h", hours(24), "offline (last seen 1d ago)"},
      {"p-47h59m", hours(47) + minutes(59), "offline (last seen 1d ago)"},
      {"p-48h", hours(48), "offline (last seen 2d ago)"},
  };
  auto now = WallClock::now();
  int i = 0;
  for (const auto& c : cases) {
    // Rising addresses keep the rows in table order, so row k can be checked against case k below.
    auto* p = addPeer(daemon.status, std::string(c.name) + ".", {fmt::format("100.64.1.{}", ++i)},
                      "", "u", "os", false);
    p->set_last_seen(rfc3339(now - c.ago));
  }
  // The two 100.64.2.x peers sort after the cases. One has no time and the other has a space where
  // RFC 3339 output has a "T", and both get the bare word "offline".
  addPeer(daemon.status, "p-empty.", {"100.64.2.1"}, "", "u", "os", false);
  addPeer(daemon.status, "p-garbage.", {"100.64.2.2"}, "", "u", "os", false)
      ->set_last_seen("2024-01-01 10:00:00");
  auto doc = statusJson({"--all"});
  ASSERT_EQ(doc["peers"].size(), std::size(cases) + 2);
  for (size_t k = 0; k < std::size(cases); ++k) {
    std::string line = doc["peers"][k];
    EXPECT_NE(line.find(cases[k].name), std::string::npos) << line;
    // The two leading spaces make sure that the expected text is the whole last cell and not the
    // tail of a longer one.
    EXPECT_TRUE(line.ends_with(std::string("  ") + cases[k].cell)) << line;
  }
  EXPECT_TRUE(doc["peers"][std::size(cases)].get<std::string>().ends_with("  offline"));
  EXPECT_TRUE(doc["peers"][std::size(cases) + 1].get<std::string>().ends_with("  offline"));
  // Offline peers are left out without --all.
  EXPECT_FALSE(statusJson().contains("peers"));
}

TEST_F(StatusCommand, SendsAFiveSecondDeadline) {
  auto r = status({});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto calls = daemon.calls();
  // A single call also shows that a run neither retries nor sends another request first.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "GetStatus");
  testing_support::expectLimit(calls[0], std::chrono::milliseconds(5000));
}

TEST_F(StatusCommandErrorsE2e, DaemonErrorIsPassedOnUnchanged) {
  // The hook answers in place of the stored status, so the command sees a failed call.
  daemon.onGetStatus = [](const pb::GetStatusRequest&, pb::GetStatusResponse*) {
    return grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "access denied");
  };
  auto r = statusBinary({});
  EXPECT_EQ(r.exitCode, 1);
  // Nothing may reach standard output on failure, since scripts read the document from there.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: rpc error: code = PermissionDenied desc = access denied\n");

  // The daemon's description reaches the terminal cleaned, on one line.
  daemon.onGetStatus = [](const pb::GetStatusRequest&, pb::GetStatusResponse*) {
    // The escape character, the newline and the invalid byte each become one "?", so the
    // description cannot break the error over two lines.
    return grpc::Status(grpc::StatusCode::INTERNAL, "bad\x1b[2J\nnews \xff");
  };
  r = statusBinary({});
  EXPECT_EQ(r.err, "Error: rpc error: code = Internal desc = bad?[2J?news ?\n");
}

TEST_F(StatusCommandErrorsE2e, RejectsAWrongFormatBeforeTheSocket) {
  // The value must match exactly: other case, a short form and a trailing space are all refused.
  for (const char* format : {"JSON", "yml", "text", "json "}) {
    auto r = statusBinary({"-f", format});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              fmt::format("Error: invalid --format \"{}\": must be one of yaml, json\n", format));
  }
  auto quoted = statusBinary({"--format", "a\"b\n"});
  // The rejected value is printed with its quote and newline escaped, which keeps the message on
  // one line.
  EXPECT_EQ(quoted.err, "Error: invalid --format \"a\\\"b\\n\": must be one of yaml, json\n");
  EXPECT_TRUE(daemon.calls().empty());

  TempDir dir;
  // No socket exists at this path, yet the error is about the format, so the flag is checked
  // before the socket is looked for.
  auto missing = testing_support::orvctl({"--socket", dir.file("none.sock"), "status", "-f", "x"});
  EXPECT_EQ(missing.err, "Error: invalid --format \"x\": must be one of yaml, json\n");

  // A stray argument is also refused before any call; just the exit status is fixed here, not the
  // wording.
  auto extra = statusBinary({"extra"});
  EXPECT_EQ(extra.exitCode, 1);
  EXPECT_TRUE(daemon.calls().empty());
}

TEST(StatusErrorsE2e, MissingSocketAndRegularFile) {
  TempDir dir;
  std::string path = dir.file("orvd.sock");
  auto missing = testing_support::orvctl({"--socket", path, "status"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "Error: daemon socket " + path + " not found \u2014 is orvd running?\n");

  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the next run.
  std::ofstream(path) << "not a socket";
  auto regular = testing_support::orvctl({"--socket", path, "status", "-f", "json"});
  EXPECT_EQ(regular.exitCode, 1);
  EXPECT_EQ(regular.out, "");
  // The path exists now, so the "not found" message no longer applies and the connection itself
  // fails. Only the start of the text is fixed; the rest is left open.
  EXPECT_TRUE(regular.err.starts_with("Error: rpc error: code = Unavailable desc = "))
      << regular.err;
  // One newline in total, together with the check that the text ends in one, means exactly one
  // line.
  EXPECT_EQ(std::count(regular.err.begin(), regular.err.end(), '\n'), 1) << regular.err;
  EXPECT_TRUE(regular.err.ends_with("\n"));
}

TEST(StatusErrorsE2e, SocketFromTheRuntimeDirectory) {
  TempDir dir;
  // The file name matters: with no --socket flag, the command has to find orvd.sock in the runtime
  // directory by itself.
  FakeDaemon daemon(dir.file("orvd.sock"));
  daemon.status.set_state("Stopped");
  testing_support::RunOptions options;
  options.env["XDG_RUNTIME_DIR"] = dir.path();
  auto r = testing_support::orvctl({"status", "--no-peers"}, options);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "state: Stopped\nversion: ''\n");
}

TEST(StatusCompletionE2e, FormatValues) {
  // The empty last argument is the word being completed, so both values are offered. No daemon is
  // started for this test.
  auto r = testing_support::orvctl({"__complete", "status", "--format", ""});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "yaml\njson\n:4\n");
}

}  // namespace
