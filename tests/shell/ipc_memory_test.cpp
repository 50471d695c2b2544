// A long reply's memory goes back to the system once the program is idle:
// the reply is read on the daemon thread, which gives back what it took once
// it has served no call for a while. Asserted by the allocator's own count of
// committed memory; the builds without mimalloc (the sanitizers bring their
// own allocator) skip it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <thread>

#if __has_include(<mimalloc.h>)
#include <mimalloc.h>
#pragma weak mi_process_info
#endif

#include "ipc/ipc.hpp"
#include "zelk/testing/fake_daemon.hpp"
#include "zelk/testing/run.hpp"
#include "zelk/testing/scoped_env.hpp"

namespace orvanta::ipc {
namespace {

using namespace std::chrono_literals;

TEST(IpcMemory, ALongListsMemoryIsGivenBackOnceIdle) {
#if __has_include(<mimalloc.h>)
  if (mi_process_info == nullptr) GTEST_SKIP() << "not linked with mimalloc";
  auto committed = [] {
    std::size_t elapsed, user, system, rss, peak_rss, commit, peak_commit, faults;
    mi_process_info(&elapsed, &user, &system, &rss, &peak_rss, &commit, &peak_commit, &faults);
    return static_cast<double>(commit);
  };
  zelk::testing::FakeDaemonOptions options;
  options.keep_requests = false;
  zelk::testing::FakeDaemon d(options);
  d.set_fallback(zelk::testing::Reply::ok(zelk::testing::list_result(10'000)));
  zelk::testing::ScopedEnv socket{"ZELK_SOCKET", d.socket_path().c_str()};
  const double before = committed();
  for (int i = 0; i < 4; ++i) {
    zelk::proto::Method method = zelk::proto::method::List{};
    auto text = zelk::testing::run(list_text(std::move(method)));
    ASSERT_TRUE(text);
    ASSERT_GT(text->size(), 500'000u);
  }
  const double taken = committed() - before;
  ASSERT_GT(taken, 1 << 20);
  // The limit only decides how soon a failure gives up.
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  while (committed() - before > taken / 4 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(20ms);
  EXPECT_LE(committed() - before, taken / 4) << "taken by the calls: " << taken / (1 << 20) << " MiB";
#else
  GTEST_SKIP() << "no mimalloc";
#endif
}

}  // namespace
}  // namespace orvanta::ipc
