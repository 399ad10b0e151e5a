// The status report rendered from reply bytes, without a daemon.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "status/view.h"
#include "support/prerequisites.h"
#include "support/yaml_reader.h"

namespace orv::status {
namespace {

namespace lite = orv::daemon::v1::lite;

// Texts a daemon cannot send through the RPC layer (it refuses invalid
// UTF-8) still reach the report through other builds of the daemon; the
// report must stay valid whatever they hold.
TEST(RenderStatus, InvalidUtf8StaysValid) {
  lite::GetStatusResponse r;
  r.set_login_name(
      "bad\xFF"
      "byte");
  r.set_version("\xC0\xAF");
  auto* prefs = r.mutable_prefs();
  prefs->add_advertise_routes("10.0.0.0/24\xFF");
  prefs->add_advertise_routes("10.0.0.0/24\xFE");
  prefs->add_advertise_routes("10.1.0.0/24");
  prefs->add_primary_routes("10.1.0.0/24");
  // Two routes that read the same once valid: the one whose bytes sort
  // later gives the state, wherever it stands in the list.
  prefs->add_advertise_routes("10.2.0.0/24\xFF");
  prefs->add_advertise_routes("10.2.0.0/24\xFE");
  prefs->add_primary_routes("10.2.0.0/24\xFE");
  auto yaml = renderStatus(r.SerializeAsString(), true, false, "yaml");
  ASSERT_TRUE(yaml.has_value()) << yaml.error().message();
  EXPECT_EQ(*yaml,
            "state: ''\n"
            "login: bad?byte\n"
            "version: ??\n"
            "subnet_router:\n"
            "  advertising:\n"
            "    10.0.0.0/24\xEF\xBF\xBD: pending\n"
            "    10.1.0.0/24: approved\n"
            "    10.2.0.0/24\xEF\xBF\xBD: pending\n"
            "  accept_routes: false\n");
  auto js = renderStatus(r.SerializeAsString(), true, false, "json");
  ASSERT_TRUE(js.has_value());
  EXPECT_TRUE(js->ends_with("}\n"));
  ORV_SKIP_IF_MISSING(testing_support::pythonYamlMissing());
  auto readBack = testing_support::yamlAsJson(*yaml);
  ASSERT_TRUE(readBack.has_value());
  EXPECT_EQ(nlohmann::json::parse(*readBack), nlohmann::json::parse(*js));
}

}  // namespace
}  // namespace orv::status
