// The shell's reads of the requests the pages show: told only when changed,
// never while locked, and held for a page that starts listening.
#include <gtest/gtest.h>
#include <malloc.h>
#include <string.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/requests_watch.hpp"

// Every block freed while `g_watched` is set is searched for it first.
const char* g_watched = nullptr;
int g_freed_holding = 0;

void* operator new(std::size_t n) {
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
namespace {
void release(void* p) noexcept {
  if (p != nullptr && g_watched != nullptr &&
      memmem(p, malloc_usable_size(p), g_watched, std::strlen(g_watched)) != nullptr)
    ++g_freed_holding;
  std::free(p);
}
}  // namespace
void operator delete(void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }

namespace {

using orvanta::platform::RequestsWatch;

constexpr std::size_t kApprovals = 0, kReveals = 1, kActivity = 2, kHealth = 3, kCounts = 5, kSync = 6;

// One read of `i`, started and answered with `list` (nothing: a failed read).
std::optional<std::string> round_trip(RequestsWatch& w, std::size_t i, std::optional<std::string_view> list) {
  const auto round = w.start(i, true);
  if (!round) return std::string("not started");
  return w.answered(i, *round, list);
}

TEST(RequestsWatch, TellsOnlyAChangedListAndHoldsItForANewListener) {
  RequestsWatch w;
  EXPECT_TRUE(w.vault(true));
  EXPECT_FALSE(w.vault(true)) << "the same state again is no unlock";
  EXPECT_EQ(round_trip(w, kApprovals, "[]"), R"({"approvals":[]})");
  EXPECT_EQ(round_trip(w, kApprovals, "[]"), std::nullopt) << "a second identical read tells nothing";
  EXPECT_EQ(round_trip(w, kReveals, "[]"), R"({"reveals":[]})");
  const std::string one = R"([{"id":"a1","name":"GITHUB_TOKEN","session_id":"s","requested_at":"t"}])";
  EXPECT_EQ(round_trip(w, kApprovals, one), std::string(R"({"approvals":)") + one + "}");
  EXPECT_EQ(round_trip(w, kApprovals, one), std::nullopt);
  // A failed read tells nothing and keeps what was told: the same list after
  // it is no change.
  EXPECT_EQ(round_trip(w, kApprovals, std::nullopt), std::nullopt);
  EXPECT_EQ(round_trip(w, kApprovals, one), std::nullopt);
  const auto held = w.held(RequestsWatch::kEvent);
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(held[0], std::string(R"({"approvals":)") + one + "}");
  EXPECT_EQ(held[1], R"({"reveals":[]})");
}

TEST(RequestsWatch, ReadsNothingLockedOrUnheardAndForgetsWithALock) {
  RequestsWatch w;
  EXPECT_EQ(w.start(kApprovals, true), std::nullopt) << "locked";
  EXPECT_TRUE(w.vault(true));
  EXPECT_EQ(w.start(kApprovals, false), std::nullopt) << "no page listens";

  // A read on its way is not asked again, and one asked before a lock is
  // dropped when it answers after it.
  const auto before_lock = w.start(kApprovals, true);
  ASSERT_TRUE(before_lock);
  EXPECT_EQ(w.start(kApprovals, true), std::nullopt) << "the last read has not answered";
  EXPECT_FALSE(w.vault(false));
  EXPECT_EQ(w.answered(kApprovals, *before_lock, "[]"), std::nullopt);
  EXPECT_EQ(w.start(kApprovals, true), std::nullopt) << "locked";
  EXPECT_TRUE(w.held(RequestsWatch::kEvent).empty());

  // The first answer after the next unlock is told whatever it says, even
  // the list told before the lock.
  EXPECT_EQ(round_trip(w, kApprovals, "[]"), "not started");
  EXPECT_TRUE(w.vault(true));
  EXPECT_EQ(round_trip(w, kApprovals, "[]"), R"({"approvals":[]})");
  EXPECT_FALSE(w.vault(false));
  EXPECT_TRUE(w.vault(true));
  EXPECT_EQ(round_trip(w, kApprovals, "[]"), R"({"approvals":[]})");
}

// The activity log is told on an event of its own, read only while a page
// listens to it; once none does, what was told is forgotten, so that the next
// listener is not told an old page as the current one.
TEST(RequestsWatch, TheActivityLogIsHeldUnderItsOwnEventAndForgottenUnheard) {
  RequestsWatch w;
  ASSERT_EQ(RequestsWatch::kReads[kActivity].event, RequestsWatch::kActivityEvent);
  EXPECT_TRUE(w.vault(true));
  const std::string page = R"([{"id":1,"ts":"2026-12-18T00:00:00Z","tool":"list"}])";
  EXPECT_EQ(round_trip(w, kActivity, page), std::string(R"({"activity":)") + page + "}");
  EXPECT_EQ(round_trip(w, kApprovals, "[]"), R"({"approvals":[]})");
  EXPECT_EQ(w.held(RequestsWatch::kActivityEvent), std::vector<std::string>{std::string(R"({"activity":)") + page + "}"});
  EXPECT_EQ(w.held(RequestsWatch::kEvent), std::vector<std::string>{R"({"approvals":[]})"});

  w.unheard(RequestsWatch::kActivityEvent);
  EXPECT_TRUE(w.held(RequestsWatch::kActivityEvent).empty());
  EXPECT_EQ(w.held(RequestsWatch::kEvent).size(), 1u) << "the requests are still listened to";
  EXPECT_EQ(round_trip(w, kActivity, page), std::string(R"({"activity":)") + page + "}")
      << "the first answer after is told even when it is the same";
}

// The health badge's reads run with the unlock's and then every sixth
// round; the others every round.
TEST(RequestsWatch, SlowReadsRunAtTheUnlockAndEverySixthRound) {
  RequestsWatch w;
  ASSERT_EQ(RequestsWatch::kReads[kHealth].rounds, 6u);
  EXPECT_TRUE(w.vault(true));
  EXPECT_EQ(round_trip(w, kHealth, R"({"checked":0,"findings":[]})"), R"({"health":{"checked":0,"findings":[]}})");
  for (int round = 1; round < 6; ++round) {
    w.next_round();
    EXPECT_EQ(w.start(kHealth, true), std::nullopt) << "round " << round;
    EXPECT_NE(round_trip(w, kApprovals, "[]"), "not started") << "round " << round;
  }
  w.next_round();
  EXPECT_EQ(round_trip(w, kHealth, R"({"checked":0,"findings":[]})"), std::nullopt) << "due, read, and the same";
  // A lock and an unlock start the count again.
  w.next_round();
  EXPECT_FALSE(w.vault(false));
  EXPECT_TRUE(w.vault(true));
  EXPECT_NE(round_trip(w, kHealth, "{}"), "not started");
}

// The unlock's first reads wait for the window's unlocked frame: released,
// every read is due; not released, the next round is still the first; a
// lock drops what was held.
TEST(RequestsWatch, TheUnlocksFirstReadsWaitForTheirRelease) {
  for (const bool released : {true, false}) {
    SCOPED_TRACE(released ? "released" : "at the next round");
    RequestsWatch w;
    ASSERT_TRUE(w.vault(true));
    w.hold_first();
    if (released) ASSERT_TRUE(w.release_first());
    else w.next_round();
    EXPECT_FALSE(w.release_first()) << "released once";
    EXPECT_NE(round_trip(w, kHealth, "{}"), "not started");
    EXPECT_NE(round_trip(w, kApprovals, "[]"), "not started");
    // The count of rounds goes on from there.
    for (int round = 1; round < 6; ++round) {
      w.next_round();
      EXPECT_EQ(w.start(kHealth, true), std::nullopt) << "round " << round;
    }
    w.next_round();
    EXPECT_NE(w.start(kHealth, true), std::nullopt);
  }
  RequestsWatch w;
  ASSERT_TRUE(w.vault(true));
  w.hold_first();
  EXPECT_FALSE(w.vault(false));
  EXPECT_FALSE(w.release_first()) << "the lock dropped it";
  w.hold_first();
  EXPECT_FALSE(w.release_first()) << "nothing is held while locked";
}

// The Status screen's counts come from a list read with the digest of the
// list counted last: an unchanged vault tells nothing and costs no count,
// and a digest goes back to the daemon read only while it is the one counted.
TEST(RequestsWatch, TheCountsAreReadWithTheDigestOfTheListCountedLast) {
  RequestsWatch w;
  ASSERT_EQ(RequestsWatch::kReads[kCounts].told, RequestsWatch::Told::counts);
  ASSERT_EQ(RequestsWatch::kReads[kCounts].event, RequestsWatch::kSummaryEvent);
  const auto counted = [&](std::string_view digest, std::optional<std::string_view> counts) {
    const auto round = w.start(kCounts, true);
    if (!round) return std::optional<std::string>("not started");
    return w.answered_counts(kCounts, *round, digest, counts);
  };
  const std::string unknown = R"({"scope":null,"withDigest":true,"known":null})";
  EXPECT_TRUE(w.vault(true));
  EXPECT_EQ(w.args(kCounts), unknown);
  EXPECT_EQ(counted("0a1b", R"({"count":3,"protected":1})"), R"({"secrets":{"count":3,"protected":1}})");
  EXPECT_EQ(w.args(kCounts), R"({"scope":null,"withDigest":true,"known":"0a1b"})");
  EXPECT_EQ(counted("0a1b", std::nullopt), std::nullopt) << "unchanged";
  EXPECT_EQ(w.args(kCounts), R"({"scope":null,"withDigest":true,"known":"0a1b"})");
  EXPECT_EQ(counted("2c3d", R"({"count":4,"protected":1})"), R"({"secrets":{"count":4,"protected":1}})");
  EXPECT_EQ(counted("2c3d", R"({"count":4,"protected":1})"), std::nullopt) << "counted again, the same";
  // "Unchanged" from a list not counted here, and a digest not of our
  // making: neither goes into the next read.
  EXPECT_EQ(counted("ffff", std::nullopt), std::nullopt);
  EXPECT_EQ(w.args(kCounts), unknown);
  EXPECT_EQ(counted(R"(","scope":"x)", R"({"count":4,"protected":1})"), std::nullopt);
  EXPECT_EQ(w.args(kCounts), unknown);
  // Gone with the listener and with a lock.
  EXPECT_EQ(counted("2c3d", R"({"count":4,"protected":1})"), std::nullopt);
  w.unheard(RequestsWatch::kSummaryEvent);
  EXPECT_EQ(w.args(kCounts), unknown);
  EXPECT_EQ(counted("2c3d", R"({"count":4,"protected":1})"), R"({"secrets":{"count":4,"protected":1}})");
  EXPECT_FALSE(w.vault(false));
  EXPECT_EQ(w.args(kCounts), unknown);
}

// The sync state is told as a failure too: the screen shows that it is
// unavailable rather than the last state read.
TEST(RequestsWatch, AFailedSyncReadIsToldOnceAsNull) {
  RequestsWatch w;
  ASSERT_EQ(RequestsWatch::kReads[kSync].event, RequestsWatch::kSummaryEvent);
  EXPECT_TRUE(w.vault(true));
  EXPECT_EQ(round_trip(w, kSync, R"({"paired":false})"), R"({"sync":{"paired":false}})");
  EXPECT_EQ(round_trip(w, kSync, std::nullopt), R"({"sync":null})");
  EXPECT_EQ(round_trip(w, kSync, std::nullopt), std::nullopt);
  EXPECT_EQ(round_trip(w, kSync, R"({"paired":false})"), R"({"sync":{"paired":false}})");
  EXPECT_EQ(round_trip(w, kApprovals, std::nullopt), std::nullopt) << "the requests keep what they showed";
}

// The health scan names every secret with a finding: what the watch held of
// it goes back to the allocator wiped, on lock, when no page listens any more
// and when a newer scan replaces it.
TEST(RequestsWatch, WhatWasToldOfTheHealthScanIsFreedWiped) {
  const std::string name = "ZQ_SECRET_WITH_A_FINDING_7f3a";
  const std::string scan = R"({"checked":2,"findings":[{"name":")" + name + R"(","kind":"weak"}]})";
  const std::string other = R"({"checked":2,"findings":[{"name":")" + name + R"(","kind":"reused"}]})";
  const auto told = [&](RequestsWatch& w, const std::string& answer) {
    std::optional<std::string> payload = round_trip(w, kHealth, answer);
    ASSERT_TRUE(payload);
    // The test's own copy of what was told.
    explicit_bzero(payload->data(), payload->capacity());
  };
  RequestsWatch w;
  g_watched = name.c_str();
  g_freed_holding = 0;
  ASSERT_TRUE(w.vault(true));
  ASSERT_NO_FATAL_FAILURE(told(w, scan));
  // The same scan again tells nothing, and drops its copy.
  for (int round = 0; round < 6; ++round) w.next_round();
  EXPECT_EQ(round_trip(w, kHealth, scan), std::nullopt);
  for (int round = 0; round < 6; ++round) w.next_round();
  ASSERT_NO_FATAL_FAILURE(told(w, other));
  w.unheard(RequestsWatch::kEvent);
  for (int round = 0; round < 6; ++round) w.next_round();
  ASSERT_NO_FATAL_FAILURE(told(w, scan));
  EXPECT_FALSE(w.vault(false));
  g_watched = nullptr;
  EXPECT_EQ(g_freed_holding, 0);
}

}  // namespace
