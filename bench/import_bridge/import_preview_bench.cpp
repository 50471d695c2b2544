// `import_preview` of a 100 MB Bitwarden JSON export through the command bridge
// (arguments, task, reading and parsing on the blocking pool, the two daemon
// calls, the preview's JSON) next to the import engine's parse of the same
// file alone. Prints MB/s of both and the ratio; the bridge should stay within
// 1.2x of the engine.
//
//   build/release/bench/import_bridge/import_preview_bench
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>

#include "bridge/dispatch.hpp"
#include "zelk/import/import.hpp"
#include "zelk/proto/json.hpp"
#include "zelk/testing/fake_daemon.hpp"

namespace {

namespace fs = std::filesystem;
constexpr std::size_t kTargetBytes = 100'000'000;

// A Bitwarden export of logins with notes, a one-time code and a hidden field,
// grown to at least 100 MB.
std::string bitwarden_json(std::size_t& items) {
  std::string s = R"({"encrypted":false,"folders":[{"id":"f1","name":"Work"}],"items":[)";
  s.reserve(kTargetBytes + 4096);
  items = 0;
  while (s.size() < kTargetBytes) {
    if (items) s += ',';
    const std::string n = std::to_string(items++);
    s += R"({"id":"0f9d)" + n + R"(","organizationId":null,"folderId":"f1","type":1,"reprompt":0,"name":"Site )" + n +
         R"(","notes":"Account notes for site )" + n +
         R"(","favorite":false,"login":{"uris":[{"match":null,"uri":"https://login.site)" + n +
         R"(.example.com/signin"}],"username":"user)" + n + R"(@example.com","password":"Pa55-word-)" + n +
         R"(-xyzzy","totp":"JBSWY3DPEHPK3PXP"},"fields":[{"name":"PIN","value":")" + n +
         R"(","type":1,"linkedId":null}],"collectionIds":null,"revisionDate":"2024-03-01T10:00:00.000Z","creationDate":"2024-03-01T10:00:00.000Z","deletedDate":null})";
  }
  s += "]}";
  return s;
}

struct Fixture {
  zelk::testing::FakeDaemon daemon;
  fs::path dir;
  fs::path file;
  std::size_t bytes = 0;
  std::size_t items = 0;
  std::string args;

  Fixture() {
    daemon.set_fallback(zelk::testing::Reply::ok(R"({"kind":"list","secrets":[]})"));
    ::setenv("ZELK_SOCKET", daemon.socket_path().c_str(), 1);
    char tmpl[] = "/tmp/orvanta-import-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    file = dir / "bitwarden_export.json";
    const std::string text = bitwarden_json(items);
    bytes = text.size();
    std::ofstream(file, std::ios::binary) << text;
    args = R"({"path":)";
    zelk::proto::json::write_string(args, file.string());
    args += R"(,"format":null})";
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void engine_parse(const Fixture& f) {
  auto batch = zelk::import::parse_path(f.file);
  if (!batch || batch->items.size() != f.items) throw std::runtime_error("engine parse failed");
  benchmark::DoNotOptimize(batch->items.data());
}

std::size_t answer_bytes = 0;

void bridge_preview(const Fixture& f) {
  auto answer = orvanta::bridge::invoke_headless("import_preview", f.args);
  if (answer.kind != orvanta::platform::AnswerKind::ok) throw std::runtime_error(answer.body);
  answer_bytes = answer.body.size();
  benchmark::DoNotOptimize(answer.body.data());
}

// Each iteration runs both, one after the other, so that they meet the same
// machine load and the same page cache.
void BM_ImportPreview(benchmark::State& state) {
  const Fixture& f = fixture();
  using clock = std::chrono::steady_clock;
  clock::duration engine{}, bridge{};
  for (auto _ : state) {
    const auto t0 = clock::now();
    engine_parse(f);
    const auto t1 = clock::now();
    bridge_preview(f);
    const auto t2 = clock::now();
    engine += t1 - t0;
    bridge += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations());
  const double engine_ms = std::chrono::duration<double, std::milli>(engine).count() / n;
  const double bridge_ms = std::chrono::duration<double, std::milli>(bridge).count() / n;
  const double mb = static_cast<double>(f.bytes) / 1e6;
  state.counters["engine_ms"] = engine_ms;
  state.counters["bridge_ms"] = bridge_ms;
  state.counters["bridge/engine"] = bridge_ms / engine_ms;
  std::printf("import_preview of %.1f MB (%zu items, preview %.1f MB): bridge %.1f ms (%.1f MB/s) | engine %.1f ms "
              "(%.1f MB/s) | bridge/engine %.3f\n",
              mb, f.items, static_cast<double>(answer_bytes) / 1e6, bridge_ms, mb / (bridge_ms / 1000.0), engine_ms,
              mb / (engine_ms / 1000.0), bridge_ms / engine_ms);
}

BENCHMARK(BM_ImportPreview)->Unit(benchmark::kMillisecond)->MinTime(5.0);

}  // namespace

BENCHMARK_MAIN();
