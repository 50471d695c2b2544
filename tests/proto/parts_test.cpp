// Work in parts on the helper threads: every part runs once, parts may split
// again, helpers woken early still take work, an exception comes back to the
// caller after all have run, and threads that wait (for work, or for an
// earlier part's progress) sleep rather than spin; a chore reaches each
// helper once.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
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

// Each helper runs a chore once, on its own thread; a chore asked for while
// the helpers work on parts waits for the batch and never takes its parts.
std::mutex chore_mutex;
std::vector<std::thread::id> chore_threads;

void record_chore() {
  std::lock_guard lock(chore_mutex);
  chore_threads.push_back(std::this_thread::get_id());
}

std::vector<std::thread::id> chores_seen(std::size_t wanted) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    {
      std::lock_guard lock(chore_mutex);
      if (chore_threads.size() >= wanted || std::chrono::steady_clock::now() > until) return chore_threads;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

TEST(Parts, EachHelperRunsAChoreOnceOnItsOwnThread) {
  std::atomic<int> runs{0};
  auto job = [&](std::size_t) { runs.fetch_add(1); };
  run_parts(16, job);  // the helpers are started
  const std::size_t helpers = parallel_parts() - 1;
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    {
      std::lock_guard lock(chore_mutex);
      chore_threads.clear();
    }
    std::atomic<bool> hold{true};
    std::atomic<int> held{0};
    auto busy = [&](std::size_t) {
      held.fetch_add(1);
      while (hold.load()) std::this_thread::yield();
    };
    // The second time the helpers are busy with parts when it is asked for.
    std::thread batch;
    if (round == 2) {
      batch = std::thread([&] { run_parts(helpers + 1, busy); });
      while (held.load() < static_cast<int>(helpers) + 1) std::this_thread::yield();
    }
    on_each_helper(&record_chore);
    if (round == 2) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      {
        std::lock_guard lock(chore_mutex);
        EXPECT_TRUE(chore_threads.empty());
      }
      hold = false;
      batch.join();
    }
    auto seen = chores_seen(helpers);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // none comes twice
    seen = chores_seen(helpers);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen.size(), helpers);
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
    EXPECT_EQ(std::count(seen.begin(), seen.end(), std::this_thread::get_id()), 0);
  }
  run_parts(16, job);  // and they still take parts
  EXPECT_EQ(runs.load(), 32);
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
