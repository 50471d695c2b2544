// `list_secrets` of 10,000 secrets through the command bridge (arguments,
// task, daemon call, the page's JSON) next to the bare socket client reading
// the same reply from the same stand-in daemon. Prints the ratio; the bridge
// should stay within 1.3x of the client.
//
//   build/release/bench/bridge/orvanta_bridge_bench

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "bridge/dispatch.hpp"
#include "zelk/ipc/client.hpp"
#include "zelk/proto/records/secret.hpp"
#include "zelk/testing/fake_daemon.hpp"

namespace {

constexpr int kSecrets = 10'000;

std::string list_body() {
  std::string out = R"({"kind":"list","secrets":[)";
  for (int i = 0; i < kSecrets; ++i) {
    if (i != 0) out += ',';
    out += fmt::format(R"({{"name":"s-{:05}","kind":"api_key","created_at":"2026-01-01T00:00:00Z","purpose":"ci"}})",
                       i);
  }
  out += "]}";
  return out;
}

struct Fixture {
  zelk::testing::FakeDaemon daemon;
  Fixture() {
    daemon.set_fallback(zelk::testing::Reply::ok(list_body()));
    ::setenv("ZELK_SOCKET", daemon.socket_path().c_str(), 1);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// The client's round trip alone.
void client_round_trip(asio::io_context& io, const std::filesystem::path& socket) {
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        std::filesystem::path path = socket;
        zelk::proto::Method method = zelk::proto::method::List{};
        auto body = co_await zelk::ipc::call(std::move(path), std::move(method), zelk::proto::ClientRole::ui);
        if (!body) throw std::runtime_error(body.error().display());
        benchmark::DoNotOptimize(&*body);
      },
      asio::detached);
  io.run();
  io.restart();
}

void bridge_round_trip() {
  auto answer = orvanta::bridge::invoke_headless("list_secrets", R"({"scope":null})");
  if (answer.kind != orvanta::platform::AnswerKind::ok) throw std::runtime_error(answer.body);
  benchmark::DoNotOptimize(answer.body.data());
}

// Each iteration runs both, one after the other, so that they meet the same
// machine load; the counters give each one's mean and the ratio.
void BM_ListSecrets(benchmark::State& state) {
  Fixture& f = fixture();
  asio::io_context io;
  using clock = std::chrono::steady_clock;
  clock::duration client{}, bridge{};
  for (auto _ : state) {
    const auto t0 = clock::now();
    client_round_trip(io, f.daemon.socket_path());
    const auto t1 = clock::now();
    bridge_round_trip();
    const auto t2 = clock::now();
    client += t1 - t0;
    bridge += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations());
  const double client_ms = std::chrono::duration<double, std::milli>(client).count() / n;
  const double bridge_ms = std::chrono::duration<double, std::milli>(bridge).count() / n;
  state.counters["client_ms"] = client_ms;
  state.counters["bridge_ms"] = bridge_ms;
  state.counters["bridge/client"] = bridge_ms / client_ms;
  std::printf("list_secrets of %d secrets: bridge %.2f ms | client %.2f ms | bridge/client %.3f\n", kSecrets,
              bridge_ms, client_ms, bridge_ms / client_ms);
}

BENCHMARK(BM_ListSecrets)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The page's JSON alone: the record writer over the same 10,000 secrets, and
// over secrets that carry every kind of field (lists, nested records, texts
// that need escapes).
std::vector<zelk::proto::SecretMeta> secrets_for_writer(bool rich) {
  namespace proto = zelk::proto;
  std::vector<proto::SecretMeta> out(kSecrets);
  for (int i = 0; i < kSecrets; ++i) {
    auto& s = out[static_cast<std::size_t>(i)];
    s.name = fmt::format("s-{:05}", i);
    s.kind = proto::SecretKind::api_key;
    s.created_at = "2026-01-01T00:00:00Z";
    s.purpose = "ci";
    if (!rich) continue;
    s.scope = "project/orvanta";
    s.last_used_at = "2026-02-03T04:05:06.789Z";
    s.tags = {"prod", "billing", "team-\u00e9quipe"};
    s.notes = "Rotate via the \"billing\" console.\nOwner: ops\tteam \xE2\x80\xA8 caf\xC3\xA9";
    s.env = proto::SecretEnv::prod;
    s.allowed_paths = {"/srv/app", "/home/ci/work"};
    s.inventory.provider = "stripe";
    s.inventory.dashboard_url = "https://dashboard.example.com/acct_123/keys?mode=live";
    s.field_list = {proto::SecretFieldMeta{"username", proto::FieldKind::text, "User", 0},
                    proto::SecretFieldMeta{"password", proto::FieldKind::password, std::nullopt, 1}};
    s.expires_at = "2027-01-01T00:00:00Z";
    s.pinned = (i % 7) == 0;
  }
  return out;
}

void BM_WriteSecrets(benchmark::State& state) {
  const auto secrets = secrets_for_writer(state.range(0) != 0);
  std::size_t bytes = 0;
  std::string out;  // kept, so that only the writing is timed
  for (auto _ : state) {
    out.clear();
    zelk::proto::write_json(out, secrets);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  state.counters["bytes"] = static_cast<double>(bytes);
}

BENCHMARK(BM_WriteSecrets)->Arg(0)->Arg(1)->ArgNames({"rich"})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
