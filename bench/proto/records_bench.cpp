// Reading a list-sized reply (a 1 MiB JSON array of secret metadata) into
// records, and writing the records back, next to nlohmann::json::parse of
// the same text into its own tree. Prints the ratio of our read to that
// parse at the end (the goal is a ratio of at most 0.25).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "zelk/proto/records/records.hpp"

namespace {

using namespace zelk::proto;

// A varied secret: some carry rotation, inventory and fields, as a vault of
// a few thousand secrets does.
SecretMeta sample(std::size_t i) {
  SecretMeta m;
  m.name = "service-" + std::to_string(i) + "/API_TOKEN";
  m.kind = static_cast<SecretKind>(i % 14);
  if (i % 2) m.scope = "vercel:project-" + std::to_string(i % 37);
  m.created_at = "2026-03-14T09:26:53.589793Z";
  if (i % 3) m.last_used_at = "2026-12-01T12:00:00Z";
  m.purpose = "Deploy token used by the CI pipeline for project " + std::to_string(i);
  m.tags = {"ci", "deploy", i % 2 ? "prod" : "dev"};
  if (i % 5 == 0) m.notes = "Rotated by hand; ask \"ops\" before changing.\nSecond line.";
  m.env = static_cast<SecretEnv>(i % 3);
  if (i % 4 == 0) m.tier = SecretTier::paid;
  if (i % 6 == 0) m.rotation = RotationSchedule{90, "2026-10-01T00:00:00Z", "2026-12-30T00:00:00Z", 16};
  m.approval = static_cast<ApprovalMode>(i % 3);
  if (i % 7 == 0) m.allowed_paths = {"/home/dev/src/project", "/srv/builds"};
  if (i % 3 == 0) {
    m.inventory.provider = "stripe";
    m.inventory.owner = "platform team";
    m.inventory.usages = {UsageRef{.platform = "vercel", .project_name = "shop", .url = "https://shop.example"}};
    m.inventory.party_links = {SecretPartyLink{"party-42", SecretPartyRole::billing, true, "2026-01-01T00:00:00Z"}};
  }
  if (i % 4 == 1)
    m.field_list = {{"username", FieldKind::email, "Login", 0}, {"password", FieldKind::password, std::nullopt, 1}};
  m.pinned = i % 11 == 0;
  return m;
}

const std::string& list_text() {
  static const std::string text = [] {
    std::string out = "[";
    for (std::size_t i = 0; out.size() < (1u << 20); ++i) {
      if (i) out += ',';
      write_json(out, sample(i));
    }
    out += ']';
    return out;
  }();
  return text;
}

// Parses the list text with `parse` in every round.
template <class Parse>
void parse_list(benchmark::State& state, Parse parse) {
  const auto& text = list_text();
  for (auto _ : state) {
    auto result = parse(text);
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_NlohmannParse(benchmark::State& state) {
  parse_list(state, [](const std::string& t) { return nlohmann::json::parse(t); });
}

void BM_ParseReplyValue(benchmark::State& state) {
  parse_list(state, [](const std::string& t) { return json::parse_reply(t); });
}

// The exact tokenizer alone, as for a text the fast pass leaves to it; its
// cost must grow with the text, not with the text times its strings.
void BM_ExactParseReplyValue(benchmark::State& state) {
  parse_list(state, [](const std::string& t) { return json::exact::parse_reply(t); });
}

// The compact tree that imports read export files into.
void BM_CompactTree(benchmark::State& state) {
  parse_list(state, [](const std::string& t) { return json::CompactDocument::parse(t); });
}

void BM_ReadRecords(benchmark::State& state) {
  const auto& text = list_text();
  std::size_t count = 0;
  for (auto _ : state) {
    auto list = from_reply_text<std::vector<SecretMeta>>(text);
    if (!list) state.SkipWithError(list.error().message.c_str());
    else count = list->size();
    benchmark::DoNotOptimize(list);
  }
  state.counters["records"] = static_cast<double>(count);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_WriteRecords(benchmark::State& state) {
  const auto& text = list_text();
  const auto list = *from_reply_text<std::vector<SecretMeta>>(text);
  for (auto _ : state) {
    std::string out;
    write_json(out, list);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The same into a buffer kept from the previous round: the writer's own cost,
// without growing a fresh 1 MiB buffer page by page.
void BM_WriteRecordsReusedBuffer(benchmark::State& state) {
  const auto& text = list_text();
  const auto list = *from_reply_text<std::vector<SecretMeta>>(text);
  std::string out;
  for (auto _ : state) {
    out.clear();
    write_json(out, list);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseReplyValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExactParseReplyValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompactTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteRecordsReusedBuffer)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's time per iteration for the closing ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (r.run_type == Run::RT_Iteration && !r.error_occurred) times[r.run_name.function_name] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::printf("list text: %zu bytes\n", list_text().size());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const auto& t = reporter.times;
  if (t.contains("BM_NlohmannParse") && t.contains("BM_ReadRecords")) {
    std::printf("read into records / nlohmann parse = %.3f (goal <= 0.25)\n",
                t.at("BM_ReadRecords") / t.at("BM_NlohmannParse"));
    if (t.contains("BM_WriteRecords"))
      std::printf("write records / nlohmann parse = %.3f\n", t.at("BM_WriteRecords") / t.at("BM_NlohmannParse"));
  }
  return 0;
}
