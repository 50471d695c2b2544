// The completeness scan over a large vault: 5,000 secrets of every kind, a
// fifth of them identity halves with fields missing (the pairing step compares
// each with every secret half), a third with an address in the purpose.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "zelk/proto/completeness.hpp"

namespace {

using namespace zelk::proto;

std::vector<SecretMeta> vault(std::size_t n) {
  std::vector<SecretMeta> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    SecretMeta s;
    const std::string stem = "SERVICE_" + std::to_string(i / 5);
    switch (i % 5) {
      case 0: s.name = stem + "_CLIENT_ID"; break;
      case 1: s.name = stem + "_CLIENT_SECRET"; break;
      case 2: s.name = stem + "_API_KEY"; break;
      default: s.name = "service-" + std::to_string(i); break;
    }
    s.kind = static_cast<SecretKind>(i % 14);
    s.created_at = "2026-01-01T00:00:00Z";
    if (i % 3 == 0) s.purpose = "Login as ops" + std::to_string(i) + "@example.com, production";
    else s.purpose = "Deploy token for project " + std::to_string(i);
    if (i % 7 == 0) s.field_list.push_back({"username", FieldKind::text, std::nullopt, 0});
    if (i % 11 == 0) s.field_list.push_back({"access_key_id", FieldKind::text, std::nullopt, 1});
    out.push_back(std::move(s));
  }
  return out;
}

void BM_Scan(benchmark::State& state) {
  const auto secrets = vault(static_cast<std::size_t>(state.range(0)));
  std::size_t findings = 0;
  for (auto _ : state) {
    auto f = completeness::scan(secrets);
    findings = f.size();
    benchmark::DoNotOptimize(f);
  }
  state.counters["findings"] = static_cast<double>(findings);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Scan)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_ScanToJson(benchmark::State& state) {
  const auto secrets = vault(5000);
  for (auto _ : state) {
    HealthScan scan{secrets.size(), completeness::scan(secrets)};
    benchmark::DoNotOptimize(to_json(scan));
  }
}
BENCHMARK(BM_ScanToJson)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
