// `list_secrets` through the command bridge (arguments, task, daemon call,
// the page's JSON) next to the bare socket client reading the same reply from
// the same stand-in daemon, at 3,000 secrets (the application's largest
// vault) and at 10,000.
//
// The daemon runs in a child process, so that this process's CPU time is the
// client's and the bridge's own, as it is for the application. Each round
// times both sides, each after the same pause (a list is polled now and then,
// not in a tight loop) and in alternating order. A side's CPU time is that of
// the whole process, all threads, from its call until the next side starts:
// threads that go on spinning after a call are counted against it. Prints
// the medians over the rounds and the goals, and the process's anonymous
// memory after the last call and once it has been idle for two seconds:
//   bridge / client wall          <= 1.3
//   bridge's CPU / client wall    <= 1.5
//
//   build/release/bench/bridge/orvanta_bridge_bench [--rounds=N] [--pause-ms=N] [--page=1]
//
// --page=1 makes the bridge's call as the page makes it, with the list's
// digest.
//
// Then the page's JSON writer alone (Google Benchmark).

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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

constexpr int kSizes[] = {3'000, 10'000};

// ---------------------------------------------------------------- the daemon

// Starts the stand-in daemons (one per size) in a child process, before this
// process has threads; returns their socket paths. The child ends when this
// process does (its end of the pipe closes).
std::vector<std::string> start_daemons() {
  int paths[2];
  int alive[2];
  if (::pipe(paths) != 0 || ::pipe(alive) != 0) throw std::runtime_error("pipe");
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork");
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::close(paths[0]);
    ::close(alive[1]);
    std::vector<std::unique_ptr<zelk::testing::FakeDaemon>> daemons;
    std::string out;
    for (const int n : kSizes) {
      zelk::testing::FakeDaemonOptions options;
      options.keep_requests = false;
      auto& d = daemons.emplace_back(std::make_unique<zelk::testing::FakeDaemon>(options));
      d->set_fallback(zelk::testing::Reply::ok(zelk::testing::list_result(n)));
      out += d->socket_path().native();
      out += '\n';
    }
    if (::write(paths[1], out.data(), out.size()) != static_cast<ssize_t>(out.size())) ::_exit(1);
    ::close(paths[1]);
    char byte;
    while (::read(alive[0], &byte, 1) > 0) {
    }
    daemons.clear();
    ::_exit(0);
  }
  ::close(paths[1]);
  ::close(alive[0]);  // alive[1] stays open until this process ends
  std::string text;
  char buf[512];
  for (ssize_t r; (r = ::read(paths[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(r));
  ::close(paths[0]);
  std::vector<std::string> out;
  for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    out.push_back(text.substr(at, nl - at));
  if (out.size() != std::size(kSizes)) throw std::runtime_error("the daemons did not start");
  return out;
}

// ---------------------------------------------------------------- the two sides

// The client's round trip alone, on this thread.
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

// The arguments of the bridge's call: the list alone, or with its digest as
// the page asks for it (--page), the first time (no digest known yet).
const char* bridge_args = R"({"scope":null})";

void bridge_round_trip() {
  auto answer = orvanta::bridge::invoke_headless("list_secrets", bridge_args);
  if (answer.kind != orvanta::platform::AnswerKind::ok) throw std::runtime_error(answer.body);
  benchmark::DoNotOptimize(answer.body.data());
}

double process_cpu_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

long minor_faults() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

// The process's resident anonymous memory (RssAnon), in MiB.
double anonymous_mib() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  long kib = 0;
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::sscanf(line, "RssAnon: %ld kB", &kib) == 1) break;
  std::fclose(f);
  return static_cast<double>(kib) / 1024.0;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

struct Side {
  std::vector<double> wall_ms, cpu_ms, faults;
};

// How long the program is left idle after the rounds before its memory is read.
constexpr std::chrono::seconds idle_wait{2};

// Rounds of both sides at one size; the first few warm up and are dropped.
void paired(int secrets, const std::string& socket, int rounds, std::chrono::milliseconds pause) {
  ::setenv("ZELK_SOCKET", socket.c_str(), 1);
  asio::io_context io;
  using clock = std::chrono::steady_clock;
  constexpr int warm_up = 10;
  Side client, bridge;
  // The open measurement: its CPU time and faults are closed when the next
  // side starts, after the pause.
  Side* open = nullptr;
  double cpu0 = 0;
  long faults0 = 0;
  auto start = [&](Side* side) {
    std::this_thread::sleep_for(pause);
    const double cpu = process_cpu_ms();
    const long faults = minor_faults();
    if (open != nullptr) {
      open->cpu_ms.push_back(cpu - cpu0);
      open->faults.push_back(static_cast<double>(faults - faults0));
    }
    open = side;
    cpu0 = cpu;
    faults0 = faults;
  };
  for (int round = 0; round < warm_up + rounds; ++round) {
    const bool counted = round >= warm_up;
    auto run = [&](bool as_client) {
      Side& side = as_client ? client : bridge;
      start(counted ? &side : nullptr);
      const auto t0 = clock::now();
      if (as_client) client_round_trip(io, socket);
      else bridge_round_trip();
      const auto t1 = clock::now();
      if (counted) side.wall_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    };
    const bool client_first = round % 2 == 0;
    run(client_first);
    run(!client_first);
  }
  start(nullptr);
  // What the program holds once the calls have stopped (it gives back what a
  // long reply left within a second).
  const double held_after_call = anonymous_mib();
  std::this_thread::sleep_for(idle_wait);
  const double held_idle = anonymous_mib();

  const double client_ms = median(client.wall_ms);
  const double bridge_ms = median(bridge.wall_ms);
  const double bridge_cpu = median(bridge.cpu_ms);
  std::printf("list_secrets of %d secrets, medians of %d rounds (each side after a %lld ms pause, order alternating):\n"
              "  wall: bridge %.2f ms | client %.2f ms | bridge/client %.3f (goal <= 1.3)\n"
              "  CPU of the process, all threads: bridge %.2f ms | client %.2f ms | bridge CPU / client wall %.3f "
              "(goal <= 1.5)\n"
              "  minor faults per call: bridge %.0f | client %.0f\n"
              "  anonymous memory of the process: %.1f MiB after the last call, %.1f MiB %lld s later\n",
              secrets, rounds, static_cast<long long>(pause.count()), bridge_ms, client_ms, bridge_ms / client_ms,
              bridge_cpu, median(client.cpu_ms), bridge_cpu / client_ms, median(bridge.faults), median(client.faults),
              held_after_call, held_idle, static_cast<long long>(idle_wait.count()));
  std::fflush(stdout);
}

// ---------------------------------------------------------------- the writer alone

// The page's JSON alone: the record writer over 10,000 secrets, and over
// secrets that carry every kind of field (lists, nested records, texts that
// need escapes).
std::vector<zelk::proto::SecretMeta> secrets_for_writer(bool rich) {
  namespace proto = zelk::proto;
  constexpr int n = 10'000;
  std::vector<proto::SecretMeta> out(n);
  for (int i = 0; i < n; ++i) {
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

// Takes --name=value out of the arguments.
bool take_option(int& argc, char** argv, std::string_view name, int& value) {
  const std::string prefix = fmt::format("--{}=", name);
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) != 0) continue;
    value = std::atoi(argv[i] + prefix.size());
    std::copy(argv + i + 1, argv + argc, argv + i);
    --argc;
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 200;
  int pause_ms = 10;
  take_option(argc, argv, "rounds", rounds);
  take_option(argc, argv, "pause-ms", pause_ms);
  int page = 0;
  take_option(argc, argv, "page", page);
  if (page != 0) bridge_args = R"({"scope":null,"withDigest":true,"known":null})";
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const auto sockets = start_daemons();
  for (std::size_t i = 0; i < sockets.size(); ++i)
    paired(kSizes[i], sockets[i], rounds, std::chrono::milliseconds(pause_ms));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
