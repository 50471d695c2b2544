// The runtime's blocking work: jobs that may wait for ever on threads of
// their own never hold the blocking pool, a time limit answers on time, and a
// job that throws becomes a failure rather than ending the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <future>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "own_thread.hpp"
#include "runtime.hpp"
#include "zelk/testing/run.hpp"

namespace orvanta::runtime {
namespace {

using namespace std::chrono_literals;

// A gate that jobs wait on until the test opens it.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  int waiting = 0;
  void wait() {
    std::unique_lock lock(m);
    ++waiting;
    cv.notify_all();
    cv.wait(lock, [this] { return open; });
  }
  void wait_for_waiters(int n) {
    std::unique_lock lock(m);
    cv.wait_for(lock, 30s, [&] { return waiting >= n; });
  }
  void release() {
    std::lock_guard lock(m);
    open = true;
    cv.notify_all();
  }
};

TEST(Runtime, JobsOnTheirOwnThreadsNeverHoldTheBlockingPool) {
  Gate gate;
  // More hung jobs than the blocking pool has threads.
  constexpr int kHung = 20;
  std::vector<std::thread> callers;
  for (int i = 0; i < kHung; ++i) {
    callers.emplace_back([&gate] {
      auto r = zelk::testing::run(run_on_own_thread([&gate] {
        gate.wait();
        return 1;
      }));
      EXPECT_EQ(r, 1);
    });
  }
  gate.wait_for_waiters(kHung);
  ASSERT_EQ(gate.waiting, kHung);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(zelk::testing::run(run_blocking([] { return 42; })), 42);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  gate.release();
  for (auto& t : callers) t.join();
}

TEST(Runtime, ATimeLimitAnswersWhileTheJobRunsOn) {
  Gate gate;
  auto late = zelk::testing::run(run_on_own_thread(
      [&gate] {
        gate.wait();
        return 1;
      },
      100ms));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "timed out");
  gate.release();
  // Within the limit the job's own result comes back.
  EXPECT_EQ(zelk::testing::run(run_on_own_thread([] { return 7; }, 10s)), 7);
}

TEST(Runtime, AJobThatThrowsIsAFailureText) {
  auto own = zelk::testing::run(run_on_own_thread([]() -> int { throw std::runtime_error("tool table damaged"); }));
  ASSERT_FALSE(own);
  EXPECT_EQ(own.error(), "tool table damaged");
  auto opaque = zelk::testing::run(run_on_own_thread([]() -> int { throw 5; }));
  ASSERT_FALSE(opaque);
  EXPECT_EQ(opaque.error(), "the job failed without a message");
  EXPECT_FALSE(zelk::testing::run(run_blocking([]() -> int { throw 5; })));
}

// A pool whose later threads cannot be started works with those that
// were; one whose first cannot is an error, never a caller left waiting.
TEST(Runtime, APoolStartsWhatThreadsItCanAndFailsWithoutAny) {
  for (const unsigned can_start : {0u, 1u, 3u}) {
    SCOPED_TRACE(can_start);
    std::vector<std::thread> threads;
    auto start = [&](std::function<void()> body) {
      if (threads.size() == can_start) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      threads.emplace_back(std::move(body));
    };
    if (can_start == 0) {
      EXPECT_THROW(detail::start_pool(4, start), std::bad_alloc);
      continue;
    }
    asio::thread_pool* pool = detail::start_pool(4, start);
    ASSERT_EQ(threads.size(), can_start);
    std::promise<int> ran;
    asio::post(*pool, [&ran] { ran.set_value(5); });
    auto answer = ran.get_future();
    ASSERT_EQ(answer.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(answer.get(), 5);
    pool->stop();
    for (auto& t : threads) t.join();
    delete pool;
  }
}

}  // namespace
}  // namespace orvanta::runtime
