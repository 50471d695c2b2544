// Throughput of the browser host: "hello" messages (each one status request
// to the daemon) through the real program started by a stand-in browser, and
// in the same run the fake daemon's own status round trip without the host.
// Run as root (the stand-in browser installs itself in a private mount
// namespace).
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "host_process.hpp"
#include "zelk/browser_host/daemon.hpp"
#include "zelk/browser_host/trust.hpp"
#include "zelk/testing/fake_daemon.hpp"

using namespace zelk::browser_host;
using zelk::testing::FakeDaemon;
using zelk::testing::Reply;

namespace {

const std::string kStatus = R"({"kind":"status","protocol_version":13,"unlocked":true,"vault_path":"/v"})";

// One daemon for the whole run, answering every status request.
FakeDaemon& daemon() {
  static const std::unique_ptr<FakeDaemon> d = [] {
    auto p = std::make_unique<FakeDaemon>();
    p->set_fallback(Reply::ok(kStatus));
    return p;
  }();
  return *d;
}

void BM_HostHelloThroughProgram(benchmark::State& state) {
  const auto home = std::filesystem::temp_directory_path() / ("zelk-bench-host-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);  // no .zelk inside: the host logs nothing
  test::HostProcess host({ZELK_FAKE_BROWSER, ZELK_HOST_PROGRAM, std::string(trust::allowed_origin())},
                         {{"HOME", home.string()}, {"ZELK_SOCKET", daemon().socket_path().string()}});
  const std::string hello = R"({"id":"b","type":"hello"})";
  // One warm-up message also tells whether the stand-in browser could start.
  if (!host.send(hello) || !host.receive()) {
    state.SkipWithError("the stand-in browser could not start the host (needs root and mount namespaces)");
    return;
  }
  for (auto _ : state) {
    host.send(hello);
    auto reply = host.receive();
    benchmark::DoNotOptimize(reply);
  }
  state.SetItemsProcessed(state.iterations());
  host.wait();
  std::filesystem::remove_all(home);
}
BENCHMARK(BM_HostHelloThroughProgram)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_FakeDaemonStatusRoundTrip(benchmark::State& state) {
  auto client = IpcDaemon::at(daemon().socket_path());
  if (!client) {
    state.SkipWithError("no runtime");
    return;
  }
  for (auto _ : state) {
    auto reply = (*client)->call(zelk::proto::method::Status{});
    benchmark::DoNotOptimize(reply);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FakeDaemonStatusRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
