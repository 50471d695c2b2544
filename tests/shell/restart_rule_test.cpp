// When a web process that ended on its own is started again: ends are counted
// in a row, whatever their pace, and only a page that answered and then kept
// working for a while starts the count again.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/restart_rule.hpp"

namespace {

using orvanta::platform::RestartRule;

constexpr std::int64_t kSecond = 1000 * 1000;
constexpr std::int64_t kMinute = 60 * kSecond;

// One step of a page's life: it answers after `answer_after` (none when
// negative), and its process ends `end_after` after it started, asked or not.
struct Life {
  std::int64_t answer_after;
  std::int64_t end_after;
  bool asked = false;
};

// Whether each end was met with a restart.
std::vector<bool> run(const std::vector<Life>& lives) {
  RestartRule rule;
  std::int64_t now = 5 * kSecond;
  std::vector<bool> out;
  for (const auto& l : lives) {
    if (l.answer_after >= 0) rule.page_answered(now + l.answer_after);
    now += l.end_after;
    out.push_back(rule.process_ended(l.asked, now));
  }
  return out;
}

TEST(RestartRule, StopsAfterTheSameNumberOfEndsInARowWhateverTheirPace) {
  struct Case {
    const char* name;
    Life life;
  };
  for (const auto& c : {
           Case{"dies while loading, at once", {-1, 10}},
           Case{"dies while loading, slowly", {-1, 4 * kMinute}},
           Case{"answers, dies a moment later", {kSecond, 2 * kSecond}},
           Case{"answers, dies every half minute", {2 * kSecond, 30 * kSecond}},
           Case{"answers late, dies just short of staying up", {3 * kMinute, 3 * kMinute + RestartRule::kStayedUpUs - 1}},
           Case{"never answers for an hour", {-1, 60 * kMinute}},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(std::vector<Life>(RestartRule::kRestarts + 2, c.life)),
              (std::vector<bool>{true, true, true, false, false}));
  }
}

TEST(RestartRule, APageThatStayedUpStartsTheCountAgain) {
  const Life quick{kSecond, 2 * kSecond};
  const Life stayed{kSecond, kSecond + RestartRule::kStayedUpUs};
  const Life lock{kSecond, 2 * kSecond, /*asked=*/true};
  const Life stayed_then_locked{kSecond, kSecond + RestartRule::kStayedUpUs, /*asked=*/true};

  // Two quick ends, a page that stayed up and then died: three more allowed.
  EXPECT_EQ(run({quick, quick, stayed, quick, quick, quick}),
            (std::vector<bool>{true, true, true, true, true, false}));
  // Ends the shell asked for (a lock) count none, and start nothing again
  // unless that page stayed up.
  EXPECT_EQ(run({quick, lock, quick, lock, quick, quick}), (std::vector<bool>{true, true, true, true, true, false}));
  EXPECT_EQ(run({quick, quick, quick, stayed_then_locked, quick, quick, quick, quick}),
            (std::vector<bool>{true, true, true, true, true, true, true, false}));
}

TEST(RestartRule, OnlyThePagesFirstAnswerCountsAndThePersonStartsAgain) {
  RestartRule rule;
  // A page that answers again and again never looks settled any sooner.
  for (int i = 0; i < RestartRule::kRestarts; ++i) {
    rule.page_answered(i * 10 * kMinute);
    rule.page_answered(i * 10 * kMinute + RestartRule::kStayedUpUs);
    EXPECT_TRUE(rule.process_ended(false, i * 10 * kMinute + RestartRule::kStayedUpUs - 1));
  }
  EXPECT_FALSE(rule.process_ended(false, 40 * kMinute));
  // "Load again": the count starts afresh.
  rule.start_again();
  EXPECT_EQ(rule.ends_in_a_row(), 0);
  for (int i = 0; i < RestartRule::kRestarts; ++i) EXPECT_TRUE(rule.process_ended(false, 41 * kMinute + i));
  EXPECT_FALSE(rule.process_ended(false, 42 * kMinute));
}

}  // namespace
