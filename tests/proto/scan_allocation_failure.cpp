// The completeness scan when memory runs out part-way: every allocation it
// makes is made to fail in turn, and each scan either throws bad_alloc or
// gives the full result; none waits forever (its parts wait on one another)
// or crashes. A program of its own, since it replaces operator new.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "zelk/proto/completeness.hpp"

namespace {

// Allocations left before one fails; negative: none fails.
std::atomic<long> allocations_left{-1};

}  // namespace

void* operator new(std::size_t size) {
  if (allocations_left.load(std::memory_order_relaxed) >= 0 && allocations_left.fetch_sub(1) == 0)
    throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace zelk::proto {
namespace {

TEST(ScanAllocationFailure, EveryFailureThrowsOrLeavesTheResultWhole) {
  // Enough secrets to be scanned in pieces: split credentials, short names.
  std::vector<SecretMeta> vault;
  for (int i = 0; i < 600; ++i) {
    char stem[8];
    std::snprintf(stem, sizeof stem, "S%03d", i);
    for (const auto& [suffix, kind] : {std::pair{"_KEY", SecretKind::token}, std::pair{"_USER", SecretKind::generic}}) {
      SecretMeta s;
      s.name = std::string(stem) + suffix;
      s.kind = kind;
      vault.push_back(std::move(s));
    }
  }
  const auto whole = to_json(completeness::scan(vault));
  int failed = 0;
  for (long fail_at = 0;; ++fail_at) {
    allocations_left.store(fail_at);
    try {
      const auto found = completeness::scan(vault);
      allocations_left.store(-1);
      EXPECT_EQ(to_json(found), whole) << fail_at;
      break;  // no allocation was left to fail
    } catch (const std::bad_alloc&) {
      allocations_left.store(-1);
      ++failed;
    }
  }
  EXPECT_GT(failed, 10);
}

}  // namespace
}  // namespace zelk::proto
