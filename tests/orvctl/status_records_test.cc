// `orvctl status --records`: the peers as records of named fields, in the
// table's selection and order, the rest of the document unchanged.
#include <gtest/gtest.h>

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
using testing_support::RunResult;
namespace pb = orv::daemon::v1;

// Runs the status subcommand in process against a fake daemon and compares the record form of the
// peers with hand-written documents. A test first fills daemon.status, then calls status() for raw
// output or statusJson() for a parsed document, so the message must be complete before the run.
// Google Test builds a new fixture for each test, so a message set in one does not reach the next.
// Since ordered_json keeps its keys in a sequence, comparing two of them checks key order as well
// as values.
class StatusRecords : public ::testing::Test {
 protected:
  RunResult status(std::vector<std::string> args) {
    args.insert(args.begin(), {"--socket", daemon.socketPath(), "status"});
    return testing_support::orvctlInProcess(args);
  }
  // The arguments are taken by value, so the appended format flag stays out of the caller's list.
  // The checks are EXPECT because ASSERT cannot be used in a function that returns a value; output
  // that is not JSON makes parse throw, which fails the test.
  ordered_json statusJson(std::vector<std::string> args) {
    args.push_back("-f");
    args.push_back("json");
    auto r = status(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return ordered_json::parse(r.out);
  }

  FakeDaemon daemon;
};

TEST_F(StatusRecords, WorkedExample) {
  // One instant serves both the message and the expected last_seen below, so the two texts can
  // match exactly.
  const auto now = std::chrono::system_clock::now();
  daemon.status = testing_support::workedExample(now);
  // Peer 0 in the message is workstation-2, yet it is expected last: records are ordered by
  // address, not by position in the message.
  daemon.status.mutable_peers(0)->set_stable_id("nWS2");
  daemon.status.mutable_peers(0)->set_exit_node(true);
  // A peer with no address has no addresses key at all, not an empty list, while false booleans
  // are still written.
  const ordered_json printer = {
      {"dns_name", "printer"}, {"host_name", "printer"},    {"os", "linux"},     {"user", "ops"},
      {"online", true},        {"exit_node_option", false}, {"exit_node", false}};
  const ordered_json db = {{"addresses", {"100.64.0.7"}},
                           {"dns_name", "db"},
                           {"host_name", "db"},
                           {"os", "linux"},
                           {"user", "ops"},
                           {"online", true},
                           {"exit_node_option", true},
                           {"exit_node", false}};
  // 181 minutes is 3 hours and 1 minute, cut down to "3h ago"; the run would have to take 59
  // minutes to change that.
  const ordered_json nas = {
      {"addresses", {"100.64.0.9"}},
      {"dns_name", "nas"},
      {"host_name", "nas"},
      {"os", "linux"},
      {"user", "ops"},
      {"online", false},
      {"last_seen", testing_support::rfc3339(now - std::chrono::minutes(181))},
      {"last_seen_ago", "3h ago"},
      {"exit_node_option", true},
      {"exit_node", false},
      {"primary_routes", {"10.2.0.0/16", "10.3.0.0/16"}}};
  // The addresses in the daemon's order, not sorted.
  const ordered_json workstation = {{"addresses", {"100.64.0.12", "fd7a:115c:a1e0::c"}},
                                    {"dns_name", "workstation-2"},
                                    {"host_name", "workstation-2"},
                                    {"os", "windows"},
                                    {"user", "dev"},
                                    {"display_name", "開発"},
                                    {"online", true},
                                    {"exit_node_option", false},
                                    {"exit_node", true},
                                    {"stable_id", "nWS2"}};
  EXPECT_EQ(statusJson({"--records"})["peers"], ordered_json::array({printer, db, workstation}));
  EXPECT_EQ(statusJson({"--records", "--all"})["peers"],
            ordered_json::array({printer, db, nas, workstation}));

  // The other keys, and their order, are the table's document's.
  for (auto flags : {std::vector<std::string>{}, std::vector<std::string>{"--all"}}) {
    auto table = statusJson(flags);
    flags.push_back("--records");
    auto records = statusJson(flags);
    // Without this check, erasing a missing key would pass silently and the comparison would prove
    // less.
    ASSERT_TRUE(table.contains("peers"));
    table.erase("peers");
    records.erase("peers");
    // Comparing the dumped text makes a change in key order fail too.
    EXPECT_EQ(records.dump(), table.dump());
  }
  // --no-peers wins over both other flags.
  EXPECT_EQ(status({"--records", "--no-peers", "--all"}).out, status({"--no-peers"}).out);
}

TEST_F(StatusRecords, NoPeerToListLeavesThePeersOut) {
  daemon.status = testing_support::workedExample();
  // Self stays online to show that it does not count as a peer to list; the other four come back
  // with --all.
  for (auto& peer : *daemon.status.mutable_peers()) peer.set_online(peer.is_self());
  EXPECT_FALSE(statusJson({"--records"}).contains("peers"));
  EXPECT_EQ(statusJson({"--records", "--all"})["peers"].size(), 4u);
  daemon.status.mutable_peers()->Clear();
  EXPECT_EQ(status({"--records", "--all"}).out, status({"--all"}).out);
}

// Daemon texts in every field: cleaned as the rest of the document (controls
// and invalid UTF-8 as "?", bidirectional controls kept), and the YAML form
// reads back as the JSON form's values.
TEST_F(StatusRecords, CleansTextsAndBothFormsAgree) {
  pb::GetStatusResponse r;
  r.set_state("Running");
  // 49 hours is 2 days and 1 hour, hence "2d ago" below.
  const auto seen =
      testing_support::rfc3339(std::chrono::system_clock::now() - std::chrono::hours(49));
  auto* p = addPeer(r, "two-dots..", {"100.64.0.3\n", "true"}, "Alice\x1b[2J Martin", "a\tb",
                    "null", true);
  p->set_host_name("x/\u202Emoc");
  p->set_last_seen("yesterday");  // kept as sent; no wording of its age
  p->add_primary_routes("10.0.0.0/8\x7f");
  p->set_stable_id("- item: &x");
  // U+0085 is two bytes in UTF-8 but one control character, so it becomes a single "?".
  addPeer(r, "12", {"100.64.0.2"}, "'single' \"double\"", "\u0085", "2024-01-02", false)
      ->set_last_seen(seen);
  daemon.status = r;
  // The first address of the first peer does not parse: it sorts first.
  auto js = statusJson({"--records", "--all"});
  // Texts that look like null, a boolean, a number or a date must stay strings, and of two
  // trailing dots just one is removed.
  const ordered_json want = {{{"addresses", {"100.64.0.3?", "true"}},
                              {"dns_name", "two-dots."},
                              {"host_name", "x/\u202Emoc"},
                              {"os", "null"},
                              {"user", "a?b"},
                              {"display_name", "Alice?[2J Martin"},
                              {"online", true},
                              {"last_seen", "yesterday"},
                              {"exit_node_option", false},
                              {"exit_node", false},
                              {"primary_routes", {"10.0.0.0/8?"}},
                              {"stable_id", "- item: &x"}},
                             {{"addresses", {"100.64.0.2"}},
                              {"dns_name", "12"},
                              {"host_name", "12"},
                              {"os", "2024-01-02"},
                              {"user", "?"},
                              {"display_name", "'single' \"double\""},
                              {"online", false},
                              {"last_seen", seen},
                              {"last_seen_ago", "2d ago"},
                              {"exit_node_option", false},
                              {"exit_node", false}}};
  EXPECT_EQ(js["peers"], want) << js.dump(2);

  // Placed after the JSON check, so that part has already run when the YAML reader is missing.
  ORV_SKIP_IF_MISSING(testing_support::pythonYamlMissing());
  auto yaml = status({"--records", "--all"});
  ASSERT_EQ(yaml.exitCode, 0) << yaml.err;
  std::string error;
  auto readBack = testing_support::yamlAsJson(yaml.out, &error);
  ASSERT_TRUE(readBack.has_value()) << error << yaml.out;
  // Converting to plain json drops the key order, so this compares values alone.
  EXPECT_EQ(json::parse(*readBack), json(js)) << yaml.out;
}

TEST_F(StatusRecords, HelpAndCompletionKnowTheFlag) {
  auto help = status({"--help"});
  EXPECT_NE(help.out.find("--records"), std::string::npos) << help.out;
  // The whole output is compared, so a second flag starting with "--r" would fail here.
  auto comp = testing_support::orvctlInProcess({"__complete", "status", "--r"});
  EXPECT_EQ(comp.out, "--records\tlist each peer as a record of named fields, for scripts\n:4\n");
}

}  // namespace
