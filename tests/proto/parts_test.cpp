// Work in parts on the helper threads: every part runs once, parts may split
// again, helpers woken early still take work, and an exception comes back to
// the caller after all have run.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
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

}  // namespace
}  // namespace zelk::proto::detail
