// Rendering cost of the status report for large networks: the road the
// command runs from the reply's bytes to the document, and its steps
// (reading the reply, building the view with its peer rows, writing it).
#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <random>
#include <string>

#include "rpc/status_reply.h"
#include "status/view.h"

namespace {

namespace lite = orv::daemon::v1::lite;

// A network of n peers in a shuffled daemon order: mostly IPv4 with some
// IPv6 and address-less peers, a quarter offline, a few exit nodes and
// subnet routers, some wide display names.
std::string network(int n) {
  // The fixed seed makes every benchmark of a given size work on the same peers. All draws below
  // come from this one sequence, so adding, removing or reordering a draw changes the peers that
  // follow.
  std::mt19937 rng(42);
  lite::GetStatusResponse r;
  r.set_version("1.1.10");
  r.set_state("Running");
  r.set_self_ip("100.64.0.1");
  r.set_login_name("me@example.com");
  const char* oses[] = {"linux", "windows", "macOS", "iOS", "android", "freebsd"};
  // Half of the six entries are empty, so about half the peers have no display name.
  const char* owners[] = {"", "", "", "開発チーム", "Zoë Ops", "ops"};
  for (int i = 0; i < n; ++i) {
    auto* p = r.add_peers();
    p->set_host_name(fmt::format("host-{}", i));
    p->set_dns_name(fmt::format("host-{}.corp.example.net.", i));
    // Of 20 equally likely draws, one gives no address, two give IPv6 alone, and the other 17 give
    // IPv4 first and then IPv6.
    switch (rng() % 20) {
      case 0:
        break;  // no address
      case 1:
      case 2:
        p->add_addrs(fmt::format("fd7a:115c:a1e0::{:x}", i + 2));
        break;
      default:
        p->add_addrs(fmt::format("100.{}.{}.{}", 64 + (i >> 16), (i >> 8) & 0xFF, i & 0xFF));
        p->add_addrs(fmt::format("fd7a:115c:a1e0::{:x}", i + 2));
    }
    p->set_display_name(owners[rng() % std::size(owners)]);
    p->set_user_login_name(fmt::format("user{}@example.com", rng() % 500));
    p->set_os(oses[rng() % std::size(oses)]);
    p->set_online(rng() % 4 != 0);
    // Days stop at 28 and the other fields wrap at their own limits, so each text is a real time
    // in March 2024.
    p->set_last_seen(fmt::format("2024-03-{:02}T{:02}:{:02}:{:02}Z", 1 + rng() % 28, rng() % 24,
                                 rng() % 60, rng() % 60));
    p->set_exit_node_option(rng() % 50 == 0);
    // The draw is made for every peer, but about one in 100 gets a route. The modulo keeps the
    // octet within 255, so peer 256 would reuse the network of peer 0.
    if (rng() % 100 == 0) p->add_primary_routes(fmt::format("10.{}.0.0/16", i % 256));
  }
  auto* self = r.add_peers();
  self->set_is_self(true);
  self->set_dns_name("me.corp.example.net.");
  self->add_addrs("100.64.0.1");
  // A Fisher-Yates shuffle from the last element down, each swapped with one at or below it. It
  // runs after self is added, so that entry can land anywhere instead of always coming last.
  for (int i = r.peers_size() - 1; i > 0; --i)
    r.mutable_peers()->SwapElements(i, static_cast<int>(rng() % (i + 1)));
  auto* prefs = r.mutable_prefs();
  prefs->set_dns_mode("auto");
  prefs->add_advertise_routes("192.168.1.0/24");
  prefs->set_accept_routes(true);
  return r.SerializeAsString();
}

// The bytes are made before the loop, so the time covers decoding and not the making of the
// network.
void BM_ReadReply(benchmark::State& state) {
  const auto bytes = network(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto reply = orv::rpc::decodeStatus(bytes);
    if (!reply) state.SkipWithError("unreadable reply");
    benchmark::DoNotOptimize(reply);
  }
  // Counts n peers per pass, which gives a peers-per-second rate comparable between sizes. The
  // self entry, one more in the reply, is not counted.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_BuildStatusView(benchmark::State& state) {
  auto reply = orv::rpc::decodeStatus(network(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    auto view = orv::status::buildStatusView(*reply, true, true);
    benchmark::DoNotOptimize(view);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The writers alone, over a view built once.
void BM_WriteStatus(benchmark::State& state, std::string_view format) {
  auto reply = orv::rpc::decodeStatus(network(static_cast<int>(state.range(0))));
  const auto view = orv::status::buildStatusView(*reply, true, true);
  for (auto _ : state) {
    auto out = orv::status::writeStatus(view, format);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// What `status --all` does between the reply's bytes and the write.
void BM_RenderStatus(benchmark::State& state, std::string_view format) {
  const auto bytes = network(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // The two flags are showPeers and all, so no peer row is left out by choice. Decoding is part
    // of each pass here.
    auto out = orv::status::renderStatus(bytes, true, true, format);
    if (!out) state.SkipWithError(out.error().message().c_str());
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The same with the peers as records (--records).
void BM_RenderRecords(benchmark::State& state, std::string_view format) {
  const auto bytes = network(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // The time is passed explicitly because the peer form comes after it in the parameter list.
    auto out = orv::status::renderStatus(bytes, true, true, format, orv::status::WallClock::now(),
                                         orv::status::PeerForm::Records);
    if (!out) state.SkipWithError(out.error().message().c_str());
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_ReadReply)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildStatusView)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
// The second argument becomes part of the benchmark's name, as in BM_WriteStatus/yaml/1000, and
// the third is passed as format.
BENCHMARK_CAPTURE(BM_WriteStatus, yaml, orv::status::kYaml)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WriteStatus, json, orv::status::kJson)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RenderStatus, yaml, orv::status::kYaml)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RenderStatus, json, orv::status::kJson)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RenderRecords, yaml, orv::status::kYaml)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RenderRecords, json, orv::status::kJson)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
