// Work in parts on the helper threads: every part runs once, parts may split
// again, helpers woken early still take work, an exception comes back to the
// caller after all have run, and threads that wait (for work, or for an
// earlier part's progress) sleep rather than spin.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "zelk/proto/parts.hpp"

namespace zelk::proto::detail {
namespace {

TEST(Parts, EveryPartRunsOnce) {
  for (const std::size_t count : {0u, 1u, 2u, 3u, 17u, 200u}) {
    SCOPED_TRACE(count);
    const auto runs = std::make_unique<std::atomic<int>[]>(count + 1);
    auto job = [&](std::size_t i) { runs[i].fetch_add(1); };
    run_parts(count, job);
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1) << "part " << i;
    EXPECT_EQ(runs[count].load(), 0);
  }
}

TEST(Parts, PartsMaySplitAgain) {
  std::vector<std::atomic<int>> runs(8 * 8);
  auto outer = [&](std::size_t i) {
    auto inner = [&](std::size_t j) { runs[i * 8 + j].fetch_add(1); };
    run_parts(8, inner);
  };
  for (int round = 0; round < 20; ++round) run_parts(8, outer);
  for (std::size_t k = 0; k < runs.size(); ++k) EXPECT_EQ(runs[k].load(), 20) << "part " << k;
}

TEST(Parts, HelpersWokenAheadOfWorkStillTakeIt) {
  for (int round = 0; round < 50; ++round) {
    wake_helpers();
    if (round % 2 == 0) wake_helpers();
    std::atomic<int> runs{0};
    auto job = [&](std::size_t) { runs.fetch_add(1); };
    run_parts(9, job);
    EXPECT_EQ(runs.load(), 9);
  }
}

TEST(Parts, AnExceptionComesBackOnceAllPartsHaveRun) {
  std::atomic<int> finished{0};
  auto job = [&](std::size_t i) {
    if (i == 3) throw std::runtime_error("part 3");
    finished.fetch_add(1);
  };
  EXPECT_THROW(run_parts(12, job), std::runtime_error);
  EXPECT_EQ(finished.load(), 11);
  EXPECT_GE(parallel_parts(), 1u);
}

// The scheduler's state of a thread of this process: 'R' running or
// runnable, 'S' asleep.
char thread_state(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

// Whether every thread of `tids` is seen asleep within a few seconds (a
// thread that spins is never seen so).
bool all_fall_asleep(const std::vector<pid_t>& tids) {
  for (int look = 0; look < 300; ++look) {
    bool asleep = true;
    for (const pid_t tid : tids) asleep = asleep && thread_state(tid) == 'S';
    if (asleep) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(Parts, IdleHelpersSleep) {
  std::atomic<int> runs{0};
  auto job = [&](std::size_t) { runs.fetch_add(1); };
  run_parts(16, job);
  wake_helpers();
  std::vector<pid_t> helpers;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == "zelk-parts") helpers.push_back(static_cast<pid_t>(std::stoi(entry.path().filename().string())));
  }
  EXPECT_EQ(helpers.size() + 1, parallel_parts());
  EXPECT_TRUE(all_fall_asleep(helpers));
  EXPECT_EQ(runs.load(), 16);
}

TEST(Parts, AWaitForProgressSleepsUntilItComes) {
  std::atomic<std::uint32_t> progress{0};
  std::atomic<pid_t> waiter{0};
  std::uint32_t seen = 0;
  std::thread t([&] {
    waiter = ::gettid();
    seen = await_progress(progress, 5);
  });
  while (waiter.load() == 0) std::this_thread::yield();
  progress.store(3);  // not yet far enough
  progress.notify_all();
  EXPECT_TRUE(all_fall_asleep({waiter.load()}));
  progress.store(7);
  progress.notify_all();
  t.join();
  EXPECT_EQ(seen, 7u);
}

}  // namespace
}  // namespace zelk::proto::detail
