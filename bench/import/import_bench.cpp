// Parse speed of the import readers on generated 10,000-entry exports, next
// to a plain memchr pass over the same bytes in memory.
//
//   cmake --preset release && cmake --build --preset release --target import_bench
//   build/release/bench/import/import_bench
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "zelk/import/import.hpp"
#include "zip_writer.hpp"

namespace {

using zelk::import::Format;
constexpr int kItems = 10'000;

std::string bitwarden_json() {
  std::string s = R"({"encrypted":false,"folders":[{"id":"f1","name":"Work"}],"items":[)";
  for (int i = 0; i < kItems; ++i) {
    if (i) s += ',';
    const std::string n = std::to_string(i);
    s += R"({"id":"0f9d)" + n + R"(","organizationId":null,"folderId":"f1","type":1,"reprompt":0,"name":"Site )" + n +
         R"(","notes":"Account notes for site )" + n + R"(","favorite":false,"login":{"uris":[{"match":null,"uri":"https://login.site)" +
         n + R"(.example.com/signin"}],"username":"user)" + n + R"(@example.com","password":"Pa55-word-)" + n +
         R"(-xyzzy","totp":"JBSWY3DPEHPK3PXP"},"fields":[{"name":"PIN","value":")" + n +
         R"(","type":1,"linkedId":null}],"collectionIds":null,"revisionDate":"2024-03-01T10:00:00.000Z","creationDate":"2024-03-01T10:00:00.000Z","deletedDate":null})";
  }
  s += "]}";
  return s;
}

std::string browser_csv() {
  std::string s = "name,url,username,password,note\n";
  for (int i = 0; i < kItems; ++i) {
    const std::string n = std::to_string(i);
    s += "Site " + n + ",https://login.site" + n + ".example.com/signin,user" + n + "@example.com,\"Pa55,word\"\"" + n +
         "\",Account notes for site " + n + "\n";
  }
  return s;
}

std::string onepux_data() {
  std::string s = R"({"accounts":[{"attrs":{"accountName":"Me","name":"Me","email":"me@example.com"},"vaults":[{"attrs":{"uuid":"v1","name":"Personal","type":"P"},"items":[)";
  for (int i = 0; i < kItems; ++i) {
    if (i) s += ',';
    const std::string n = std::to_string(i);
    s += R"({"uuid":"u)" + n + R"(","favIndex":0,"createdAt":1700000000,"updatedAt":1700000000,"state":"active","categoryUuid":"001","details":{"loginFields":[{"value":"user)" +
         n + R"(@example.com","id":"","name":"username","fieldType":"T","designation":"username"},{"value":"Pa55-word-)" + n +
         R"(","id":"","name":"password","fieldType":"P","designation":"password"}],"notesPlain":"Account notes for site )" + n +
         R"(","sections":[{"title":"Extra","name":"extra","fields":[{"title":"PIN","id":"pin)" + n +
         R"(","value":{"concealed":"1234"}},{"title":"one-time password","id":"totp","value":{"totp":"JBSWY3DPEHPK3PXP"}}]}],"passwordHistory":[]},"overview":{"subtitle":"user)" +
         n + R"(@example.com","urls":[{"label":"","url":"https://login.site)" + n + R"(.example.com/signin"}],"title":"Site )" + n +
         R"(","url":"https://login.site)" + n + R"(.example.com/signin","ps":70,"pbe":80.0,"pgrng":true,"tags":["work"]}})";
  }
  s += "]}]}]}";
  return s;
}

std::span<const std::uint8_t> span_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

void run_parse(benchmark::State& state, const std::string& bytes, Format f) {
  std::size_t items = 0;
  for (auto _ : state) {
    auto batch = zelk::import::parse_bytes(span_of(bytes), f);
    if (!batch) {
      state.SkipWithError(batch.error().message().c_str());
      return;
    }
    items = batch->items.size();
    benchmark::DoNotOptimize(batch);
  }
  if (items != kItems) state.SkipWithError("wrong item count");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * items));
  state.counters["input_MB"] = static_cast<double>(bytes.size()) / 1e6;
}

void run_memchr(benchmark::State& state, const std::string& bytes) {
  for (auto _ : state) {
    std::size_t lines = 0;
    const char* p = bytes.data();
    const char* end = p + bytes.size();
    while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) != nullptr) {
      ++lines;
      ++p;
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

const std::string& json() {
  static const std::string s = bitwarden_json();
  return s;
}
const std::string& csv() {
  static const std::string s = browser_csv();
  return s;
}
const std::string& pux_doc() {
  static const std::string s = onepux_data();
  return s;
}
const std::string& pux() {
  static const std::string s = zelk::import::testing::make_zip({{"export.data", pux_doc(), 8}});
  return s;
}

void BM_BitwardenJson(benchmark::State& s) { run_parse(s, json(), Format::BitwardenJson); }
void BM_BitwardenJson_memchr(benchmark::State& s) { run_memchr(s, json()); }
void BM_BrowserCsv(benchmark::State& s) { run_parse(s, csv(), Format::BrowserCsv); }
void BM_BrowserCsv_memchr(benchmark::State& s) { run_memchr(s, csv()); }
void BM_OnePuxDeflated(benchmark::State& s) {
  run_parse(s, pux(), Format::OnePux);
  // Throughput over the inflated document as well as over the file.
  s.counters["export_data_MB"] = static_cast<double>(pux_doc().size()) / 1e6;
  s.counters["export_data_bytes_per_second"] = benchmark::Counter(
      static_cast<double>(s.iterations() * pux_doc().size()), benchmark::Counter::kIsRate);
}
void BM_OnePuxDeflated_memchr(benchmark::State& s) { run_memchr(s, pux()); }

BENCHMARK(BM_BitwardenJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BitwardenJson_memchr)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BrowserCsv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BrowserCsv_memchr)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OnePuxDeflated)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OnePuxDeflated_memchr)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
