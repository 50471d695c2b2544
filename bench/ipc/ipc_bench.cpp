// Round trips through the daemon client against a lean local server, next to
// (a) a bare socket exchange of the same bytes and (b) that bare exchange plus
// a separate decode of the same reply text. Prints the ratios at the end (of
// medians, with --benchmark_repetitions); the client's 1 MiB round trip should
// stay within 1.25x of (b) and within 5x of (a). The paired run times (a) and
// the client's round trip in one loop, each after the same pause and in
// alternating order, under the same conditions.
//
//   build/release/bench/ipc/zelk_ipc_bench

#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "zelk/ipc/client.hpp"
#include "zelk/ipc/connection.hpp"
#include "zelk/ipc/frame.hpp"
#include "zelk/proto/json.hpp"

namespace {

// ---------------------------------------------------------------- server

// Answers each connection with one prepared reply frame, the request's id
// copied into it in place; one connection at a time, blocking calls only, so
// that the server costs the same for every variant measured.
class LeanServer {
 public:
  explicit LeanServer(const std::string& result_json) {
    reply_ = R"({"id":")" + std::string(36, '0') + R"(","status":"ok","result":)" + result_json + "}";
    if (reply_.size() > zelk::ipc::MAX_REPLY_LEN) {
      throw std::runtime_error("reply over the reply limit");
    }
    std::string dir = (std::filesystem::temp_directory_path() / "zelk-bench-XXXXXX").native();
    if (::mkdtemp(dir.data()) == nullptr) throw std::runtime_error("mkdtemp");
    dir_ = dir;
    path_ = dir_ / "zelk.sock";
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path_.native().copy(addr.sun_path, path_.native().size());
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0) {
      throw std::runtime_error("bind/listen");
    }
    thread_ = std::thread([this] { loop(); });
  }

  ~LeanServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
    std::filesystem::remove_all(dir_);
  }

  const std::filesystem::path& path() const { return path_; }
  std::size_t reply_size() const { return reply_.size(); }

 private:
  static bool read_exact(int fd, char* p, std::size_t n) {
    while (n > 0) {
      const ssize_t r = ::read(fd, p, n);
      if (r <= 0) return false;
      p += r;
      n -= static_cast<std::size_t>(r);
    }
    return true;
  }

  void loop() {
    std::string body;
    while (!stop_) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::array<unsigned char, 4> head{};
      if (read_exact(c, reinterpret_cast<char*>(head.data()), 4)) {
        body.resize(zelk::ipc::decode_frame_length(head));
        if (read_exact(c, body.data(), body.size())) {
          constexpr std::string_view lead = R"({"id":")";
          if (body.size() >= lead.size() + 36 && body.starts_with(lead)) {
            body.copy(reply_.data() + lead.size(), 36, lead.size());
          }
          auto out_head = zelk::ipc::encode_frame_length(static_cast<std::uint32_t>(reply_.size()));
          iovec iov[2] = {{out_head.data(), 4}, {reply_.data(), reply_.size()}};
          std::size_t left = 4 + reply_.size();
          int first = 0;
          while (left > 0) {
            const ssize_t w = ::writev(c, iov + first, 2 - first);
            if (w <= 0) break;
            left -= static_cast<std::size_t>(w);
            auto done = static_cast<std::size_t>(w);
            while (first < 2 && done >= iov[first].iov_len) {
              done -= iov[first].iov_len;
              ++first;
            }
            if (first < 2) {
              iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + done;
              iov[first].iov_len -= done;
            }
          }
        }
      }
      ::close(c);
    }
  }

  std::filesystem::path dir_;
  std::filesystem::path path_;
  std::string reply_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// ---------------------------------------------------------------- replies

std::string status_result() {
  return R"({"kind":"status","protocol_version":13,"unlocked":true,"vault_path":"/home/ann/.zelk/vault.zelk"})";
}

// A `list` body with as many secrets as fit a reply of just under 1 MiB
// (some 1,400 secrets; the figures stay comparable with earlier runs).
std::string list_result() {
  namespace json = zelk::proto::json;
  const std::size_t budget = (std::size_t{1} << 20) - 200;
  std::string out = R"({"kind":"list","secrets":[)";
  for (int i = 0;; ++i) {
    std::string s;
    s += i == 0 ? "" : ",";
    s += fmt::format(R"({{"name":"svc-{0}-api-key","kind":"api_key","scope":"github:project-{1}",)"
                     R"("created_at":"2026-03-{2:02}T10:15:30Z","last_used_at":"2026-12-01T08:00:00Z",)"
                     R"("purpose":"Deploy token for service {0}, used by the release pipeline",)"
                     R"("tags":["deploy","team-{1}","ci"],"notes":"Rotated by the platform team; ask in #ops",)"
                     R"("env":"prod","tier":"paid","rotation":null,"deleted_at":null,"purge_after":null,)"
                     R"("never_reveal":false,"approval":"ask","allowed_paths":["/home/ann/src/project-{1}"],)"
                     R"("fields":[{{"name":"token","kind":"password","order":0}},)"
                     R"({{"name":"account","kind":"email","label":"Account","order":1}}]}})",
                     i, i % 17, 1 + i % 28);
    if (out.size() + s.size() + 2 > budget) break;
    out += s;
  }
  out += "]}";
  return out;
}

// ---------------------------------------------------------------- variants

template <class F>
void run_on(asio::io_context& io, F make_task) {
  asio::co_spawn(io, make_task(), asio::detached);
  io.run();
  io.restart();
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

// A bare exchange: connect, write the frame, read the reply frame, close.
asio::awaitable<std::string> bare_exchange(const std::filesystem::path& path, const std::string& request) {
  zelk::ipc::Socket socket(co_await asio::this_coro::executor);
  co_await socket.async_connect(asio::local::stream_protocol::endpoint(path.native()), asio::use_awaitable);
  const auto prefix = zelk::ipc::encode_frame_length(static_cast<std::uint32_t>(request.size()));
  const std::array<asio::const_buffer, 2> out{asio::buffer(prefix), asio::buffer(request)};
  co_await asio::async_write(socket, out, asio::use_awaitable);
  std::array<unsigned char, 4> head{};
  co_await asio::async_read(socket, asio::buffer(head), asio::use_awaitable);
  std::string body(zelk::ipc::decode_frame_length(head), '\0');
  co_await asio::async_read(socket, asio::buffer(body), asio::use_awaitable);
  co_return body;
}

struct Fixture {
  LeanServer server;
  zelk::proto::Method (*make_method)();
  std::string request;  // the client's request text for the method, fixed id
};

zelk::proto::Method status_method() { return zelk::proto::Method{zelk::proto::method::Status{}}; }

zelk::proto::Method list_method() {
  return zelk::proto::Method{zelk::proto::method::List{}};
}

constexpr std::string_view kFixedId = "00000000-0000-4000-8000-000000000000";

Fixture& fixture(bool big) {
  static Fixture status{LeanServer(status_result()), &status_method,
                        zelk::proto::request_text(kFixedId, status_method(), zelk::proto::ClientRole::ui)};
  static Fixture list{LeanServer(list_result()), &list_method,
                      zelk::proto::request_text(kFixedId, list_method(), zelk::proto::ClientRole::ui)};
  return big ? list : status;
}

void BM_Bare(benchmark::State& state) {
  Fixture& f = fixture(state.range(0) != 0);
  asio::io_context io;
  for (auto _ : state) {
    run_on(io, [&]() -> asio::awaitable<void> {
      std::string reply = co_await bare_exchange(f.server.path(), f.request);
      benchmark::DoNotOptimize(reply.data());
    });
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.server.reply_size()));
}

void BM_BareDecode(benchmark::State& state) {
  Fixture& f = fixture(state.range(0) != 0);
  asio::io_context io;
  for (auto _ : state) {
    run_on(io, [&]() -> asio::awaitable<void> {
      std::string reply = co_await bare_exchange(f.server.path(), f.request);
      auto response = zelk::proto::read_response(reply);
      if (!response) throw std::runtime_error(response.error().to_string());
      benchmark::DoNotOptimize(&*response);
    });
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.server.reply_size()));
}

// The decode alone, on the reply text in memory: what the client adds to a
// bare exchange, without the socket's noise.
void BM_Decode(benchmark::State& state) {
  Fixture& f = fixture(state.range(0) != 0);
  asio::io_context io;
  std::string reply;
  run_on(io, [&]() -> asio::awaitable<void> { reply = co_await bare_exchange(f.server.path(), f.request); });
  for (auto _ : state) {
    auto response = zelk::proto::read_response(reply);
    if (!response) throw std::runtime_error(response.error().to_string());
    benchmark::DoNotOptimize(&*response);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply.size()));
}

// One call through the daemon client, its reply decoded and dropped.
asio::awaitable<void> client_call(Fixture& f) {
  std::filesystem::path path = f.server.path();
  zelk::proto::Method method = f.make_method();
  auto body = co_await zelk::ipc::call(std::move(path), std::move(method), zelk::proto::ClientRole::ui);
  if (!body) throw std::runtime_error(body.error().display());
  benchmark::DoNotOptimize(&*body);
}

void BM_Client(benchmark::State& state) {
  Fixture& f = fixture(state.range(0) != 0);
  asio::io_context io;
  for (auto _ : state) {
    run_on(io, [&] { return client_call(f); });
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.server.reply_size()));
}

// The bare exchange and the client's round trip in each iteration, each
// timed on its own: the two are measured under the same conditions, which
// drift on a shared machine (the bare exchange alone moves between runs by
// half its time). Each side starts after the same pause (the client's helper
// threads are asleep again by then, as they are between a person's calls),
// and the two take turns going first. Reports the medians of both and the
// ratio of the medians; the loop's own time includes the pauses.
void BM_Paired(benchmark::State& state) {
  Fixture& f = fixture(state.range(0) != 0);
  asio::io_context io;
  std::vector<double> bare;
  std::vector<double> client;
  using Clock = std::chrono::steady_clock;
  constexpr auto pause = std::chrono::milliseconds(1);
  auto timed = [&](bool as_client) {
    std::this_thread::sleep_for(pause);
    const auto t0 = Clock::now();
    if (as_client) {
      run_on(io, [&] { return client_call(f); });
    } else {
      run_on(io, [&]() -> asio::awaitable<void> {
        std::string reply = co_await bare_exchange(f.server.path(), f.request);
        benchmark::DoNotOptimize(reply.data());
      });
    }
    const auto t1 = Clock::now();
    (as_client ? client : bare).push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  };
  bool client_first = false;
  for (auto _ : state) {
    timed(client_first);
    timed(!client_first);
    client_first = !client_first;
  }
  const double bare_us = median(bare);
  const double client_us = median(client);
  state.counters["bare_us"] = bare_us;
  state.counters["client_us"] = client_us;
  state.counters["client/bare"] = bare_us > 0 ? client_us / bare_us : 0;
}

BENCHMARK(BM_Bare)->ArgName("list_1MiB")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareDecode)->ArgName("list_1MiB")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Decode)->ArgName("list_1MiB")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Client)->ArgName("list_1MiB")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Paired)->ArgName("list_1MiB")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Keeps each run's time per iteration so that main can print the ratios:
// with --benchmark_repetitions, the median of the repetitions.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && run.error_occurred == false) {
        samples[run.benchmark_name()].push_back(run.GetAdjustedRealTime());
        if (const auto ratio = run.counters.find("client/bare"); ratio != run.counters.end()) {
          paired[run.benchmark_name()].push_back(ratio->second.value);
        }
      }
    }
  }
  std::map<std::string, std::vector<double>> samples;
  std::map<std::string, std::vector<double>> paired;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  auto time_of = [&](const std::string& name) -> std::optional<double> {
    const auto found = reporter.samples.find(name);
    if (found == reporter.samples.end()) return std::nullopt;
    return median(found->second);
  };
  for (const auto& [label, arg] : {std::pair{"status", "0"}, std::pair{"list 1 MiB", "1"}}) {
    const std::string suffix = std::string("/list_1MiB:") + arg;
    const auto bare = time_of("BM_Bare" + suffix);
    const auto decode = time_of("BM_BareDecode" + suffix);
    const auto client = time_of("BM_Client" + suffix);
    if (bare && decode && client) {
      std::printf("%-11s client %.1f us | bare %.1f us | bare+decode %.1f us | client/bare %.3f | "
                  "client/(bare+decode) %.3f\n",
                  label, *client, *bare, *decode, *client / *bare, *client / *decode);
    }
    if (const auto paired = reporter.paired.find("BM_Paired" + suffix); paired != reporter.paired.end()) {
      std::printf("%-11s paired client/bare %.3f (each iteration times both; median over %zu run%s)\n", label,
                  median(paired->second), paired->second.size(), paired->second.size() == 1 ? "" : "s");
    }
  }
  return 0;
}
