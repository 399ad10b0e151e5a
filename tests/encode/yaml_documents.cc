// Emits status documents for the YAML read-back check (yaml_readback.py).
// Each input line is a JSON object {"hosts": [...], "routes": [...]}: every
// host becomes a peer that offers itself as exit node (so its name stands
// alone in exit_node.available) and every route an advertised route (a key
// of subnet_router.advertising). Each output line is the JSON object
// {"yaml": ..., "json": ...} with the document in both forms, as the status
// command renders them.
#include <fmt/core.h>

#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "status/view.h"

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    auto request = nlohmann::json::parse(line);
    orv::daemon::v1::lite::GetStatusResponse response;
    response.set_state("Running");
    response.set_version("1.1.10");
    int n = 0;
    for (const auto& host : request["hosts"]) {
      auto* peer = response.add_peers();
      peer->set_host_name(host.get<std::string>());
      peer->set_stable_id(fmt::format("n{}", ++n));
      peer->set_exit_node_option(true);
    }
    auto* prefs = response.mutable_prefs();
    for (const auto& route : request["routes"])
      prefs->add_advertise_routes(route.get<std::string>());
    const std::string bytes = response.SerializeAsString();
    auto yaml = orv::status::renderStatus(bytes, /*showPeers=*/false, /*all=*/true, "yaml");
    auto json = orv::status::renderStatus(bytes, false, true, "json");
    if (!yaml || !json) {
      std::cerr << "render failed\n";
      return 1;
    }
    std::cout << nlohmann::json{{"yaml", *yaml}, {"json", *json}}.dump() << '\n';
  }
  return 0;
}
