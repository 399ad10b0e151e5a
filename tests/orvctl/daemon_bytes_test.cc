// Texts from the daemon may hold any bytes: a command never fails on them,
// and what it shows is cleaned ("?" for each byte that is not UTF-8).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/unicode.h"
#include "support/fake_daemon.h"
#include "support/run.h"

namespace {

using namespace std::chrono_literals;
using testing_support::EventScript;
using testing_support::FakeDaemon;
using testing_support::orvctl;
using testing_support::RunOptions;
using testing_support::TempDir;
namespace pb = orv::daemon::v1;

// A network whose every text field carries a byte that is not UTF-8.
void fillWithBadBytes(pb::GetStatusResponse& s) {
  s.set_state("Running");
  s.set_version("1.2\xFF");
  s.set_self_ip("100.64.0.1");
  s.set_hostname("me\xFF");
  // The literal is split because a hex escape takes every hex digit that follows it: unsplit, the
  // "b" of "byte" would join \xFF and the value would no longer fit in a char.
  s.set_login_name(
      "bad\xFF"
      "byte");
  auto* self = s.add_peers();
  self->set_is_self(true);
  self->set_host_name("me\xFF");
  self->add_addrs("100.64.0.1");
  self->set_stable_id("self\xFF");
  auto* peer = s.add_peers();
  // 0xC0 looks like the lead byte of a two-byte sequence but is never valid in UTF-8, so this
  // covers more than the plainly impossible 0xFF.
  peer->set_host_name("gw\xC0");
  peer->set_dns_name("gw\xFE.example.net.");
  peer->set_os("li\xFFnux");
  peer->set_online(true);
  peer->add_addrs("100.64.0.2");
  // Holds a readable marker as well as the bad byte, so the status test can tell that the peer's
  // ID is left out altogether, not merely cleaned.
  peer->set_stable_id("never-shown\xFF");
  peer->set_user_login_name("u\xFF");
  peer->set_exit_node_option(true);
  s.mutable_prefs()->set_dns_mode("\xFF");
  s.mutable_pexa()->set_enabled(true);
  s.mutable_pexa()->set_pexa_reachable(true);
  // 0xE9 would open a three-byte sequence in UTF-8, but the text ends there. The cut sequence
  // counts as one bad byte: "caf?".
  s.mutable_pexa()->add_sources("/srv/caf\xE9");
}

TEST(DaemonBytesE2e, StatusShowsThemCleanedInBothForms) {
  FakeDaemon daemon;
  fillWithBadBytes(daemon.status);
  auto yaml = orvctl({"--socket", daemon.socketPath(), "status"});
  EXPECT_EQ(yaml.exitCode, 0) << yaml.err;
  EXPECT_EQ(yaml.err, "");
  EXPECT_NE(yaml.out.find("login: bad?byte\n"), std::string::npos) << yaml.out;
  EXPECT_NE(yaml.out.find("gw?"), std::string::npos) << yaml.out;
  EXPECT_EQ(yaml.out.find("never-shown"), std::string::npos);
  auto json = orvctl({"--socket", daemon.socketPath(), "status", "-f", "json"});
  EXPECT_EQ(json.exitCode, 0) << json.err;
  EXPECT_NE(json.out.find("\"login\": \"bad?byte\""), std::string::npos) << json.out;
  for (const auto& out : {yaml.out, json.out}) {
    EXPECT_EQ(out.find('\xFF'), std::string::npos);
    EXPECT_EQ(out.find('\xFE'), std::string::npos);
  }
}

TEST(DaemonBytesE2e, SetReportsWhatTheDaemonAppliedAndSucceeds) {
  FakeDaemon daemon;
  fillWithBadBytes(daemon.status);
  daemon.onSetPrefs = [](const pb::SetPrefsRequest& req, pb::SetPrefsResponse* resp) {
    resp->set_hostname("host\xFF");
    resp->set_exit_node_id(req.exit_node_id());
    resp->set_dns_mode("bad\xFF");
    return grpc::Status::OK;
  };
  auto r = orvctl(
      {"--socket", daemon.socketPath(), "set", "--hostname", "host", "--dns-mode", "direct"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("Hostname: host?\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("DNS mode: bad?\n"), std::string::npos) << r.out;
}

TEST(DaemonBytesE2e, PexaStatusAndErrorDescriptions) {
  FakeDaemon daemon;
  fillWithBadBytes(daemon.status);
  TempDir bin;
  std::ofstream(bin.file("orvpexa")) << "#!/bin/sh\nexit 0\n";
  ::chmod(bin.file("orvpexa").c_str(), 0755);
  RunOptions withPexa{.env = {{"PATH", bin.path() + ":/usr/bin:/bin"}}};
  auto r = orvctl({"--socket", daemon.socketPath(), "pexa", "status"}, withPexa);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("/srv/caf?"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\xE9'), std::string::npos);

  daemon.onDown = [] { return grpc::Status(grpc::StatusCode::INTERNAL, "broken \xFF\n state"); };
  auto down = orvctl({"--socket", daemon.socketPath(), "down"});
  EXPECT_EQ(down.exitCode, 1);
  EXPECT_EQ(down.err, "Error: rpc error: code = Internal desc = broken ?? state\n");
}

// The code points in `out` that a terminal obeys (C0 but the line feed, DEL,
// C1) or that make it show the text around them in another order (the
// bidirectional controls, when `bidi`).
std::vector<char32_t> terminalControls(std::string_view out, bool bidi) {
  std::vector<char32_t> found;
  for (size_t i = 0; i < out.size();) {
    auto d = orv::unicode::decodeUtf8(out, i);
    const char32_t cp = d.cp;
    const bool control = (cp < 0x20 && cp != '\n') || (cp >= 0x7F && cp <= 0x9F);
    const bool reorders = (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) ||
                          cp == 0x200E || cp == 0x200F || cp == 0x061C;
    if (control || (bidi && reorders)) found.push_back(cp);
    i += d.size;
  }
  return found;
}

// C1 controls (a CSI, an OSC string) and bidirectional controls from the
// daemon reach no output in a form a terminal acts on: the text forms show
// "?" for them, the JSON form escapes them and keeps their values.
TEST(DaemonBytesE2e, NoTerminalControlFromTheDaemonInAnyForm) {
  FakeDaemon daemon;
  auto& s = daemon.status;
  s.set_state(
      "Odd\xC2\x9B"
      "2J");
  s.set_version("1.0");
  s.set_self_ip("100.64.0.7\u202E");
  s.set_login_name(
      "me\xC2\x9D"
      "8;;https://evil.example\xC2\x9C\u2066x\u2069");
  s.mutable_prefs()->add_advertise_routes(
      "10.0.0.0/24\xC2\x9B"
      "0m\u202D");
  s.mutable_pexa()->set_pexa_reachable(true);
  s.mutable_pexa()->add_sources("/srv/\u202Efdp.exe");
  daemon.events = EventScript{{{"state", R"({"state":"Running"})"}}, EventScript::End::Hold};
  daemon.onSetPrefs = [](const pb::SetPrefsRequest&, pb::SetPrefsResponse* resp) {
    resp->set_dns_mode("auto\u202D");
    resp->set_hostname("h\u2066x\u2069");
    resp->add_advertise_routes("10.1.0.0/16\u200F");
    return grpc::Status::OK;
  };
  daemon.onDown = [] { return grpc::Status(grpc::StatusCode::INTERNAL, "refused \u202Eexe.txt"); };
  TempDir bin;
  std::ofstream(bin.file("orvpexa")) << "#!/bin/sh\nexit 0\n";
  ::chmod(bin.file("orvpexa").c_str(), 0755);
  const RunOptions withPexa{.env = {{"PATH", bin.path() + ":/usr/bin:/bin"}}};
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--socket", daemon.socketPath()});
    return orvctl(args, withPexa);
  };

  // The status document keeps its own rule (C0, C1, invalid UTF-8), in both
  // forms; both write the bidirectional controls it keeps as escapes, which
  // read back as the same text.
  auto yaml = run({"status"});
  EXPECT_EQ(yaml.exitCode, 0) << yaml.err;
  EXPECT_TRUE(terminalControls(yaml.out, true).empty()) << yaml.out;
  EXPECT_NE(yaml.out.find(R"("100.64.0.7\u202E")"), std::string::npos) << yaml.out;
  auto json = run({"status", "-f", "json"});
  EXPECT_EQ(json.exitCode, 0) << json.err;
  EXPECT_TRUE(terminalControls(json.out, true).empty()) << json.out;
  EXPECT_NE(json.out.find(R"("state": "Odd\u009b2J")"), std::string::npos) << json.out;
  auto doc = nlohmann::json::parse(json.out);
  EXPECT_EQ(doc["state"], s.state());
  EXPECT_EQ(doc["subnet_router"]["advertising"].begin().key(), s.prefs().advertise_routes(0));

  auto set = run(
      {"set", "--dns-mode", "auto", "--hostname", "h", "--advertise-subnet-router", "10.1.0.0/16"});
  EXPECT_EQ(set.exitCode, 0) << set.err;
  EXPECT_EQ(set.out,
            "Subnet router: advertising 10.1.0.0/16? (requires approval on the controller).\n"
            "DNS mode: auto?\n"
            "Hostname: h?x?\n");

  auto up = run({"up"});
  EXPECT_EQ(up.exitCode, 0) << up.err;
  EXPECT_EQ(up.out, "Connecting...\nConnected. IP: 100.64.0.7?\n");

  auto pexa = run({"pexa", "status"});
  EXPECT_EQ(pexa.exitCode, 0) << pexa.err;
  EXPECT_NE(pexa.out.find("  - /srv/?fdp.exe\n"), std::string::npos) << pexa.out;
  EXPECT_TRUE(terminalControls(pexa.out, true).empty()) << pexa.out;

  auto down = run({"down"});
  EXPECT_EQ(down.err, "Error: rpc error: code = Internal desc = refused ?exe.txt\n");
}

}  // namespace
