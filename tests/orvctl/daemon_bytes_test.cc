// Texts from the daemon may hold any bytes: a command never fails on them,
// and what it shows is cleaned ("?" for each byte that is not UTF-8).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "support/fake_daemon.h"
#include "support/run.h"

namespace {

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

TEST(DaemonBytes, StatusShowsThemCleanedInBothForms) {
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
  // Neither 0xFF nor 0xFE occurs anywhere in valid UTF-8, so a hit can only be a byte passed
  // through raw.
  for (const auto& out : {yaml.out, json.out}) {
    EXPECT_EQ(out.find('\xFF'), std::string::npos);
    EXPECT_EQ(out.find('\xFE'), std::string::npos);
  }
}

TEST(DaemonBytes, SetReportsWhatTheDaemonAppliedAndSucceeds) {
  FakeDaemon daemon;
  fillWithBadBytes(daemon.status);
  // The reply differs from the request on purpose: "host" and "direct" go in, "host\xFF" and
  // "bad\xFF" come back. Seeing "host?" and "bad?" in the output therefore proves that the command
  // prints the reply, not its own arguments.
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

TEST(DaemonBytes, PexaStatusAndErrorDescriptions) {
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

}  // namespace
