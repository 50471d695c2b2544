#pragma once
// Whether a web process that ended on its own (a crash, the out-of-memory
// killer) is started again, or the window says it stopped working.
//
// The ends are counted in a row: the count starts again only after a page
// that stayed up, one that loaded and answered the shell and then kept
// working for kStayedUpUs. Past kRestarts ends in a row the window stops,
// however quickly or slowly they came: a page that dies while it loads, or
// soon after, is told after the same number of ends on a fast machine and
// on a loaded one, and a page that dies every half minute is told too. The
// time a page stayed up is counted only from its answer, so that a slow
// load never makes a page look settled.
#include <cstdint>

namespace orvanta::platform {

class RestartRule {
 public:
  static constexpr int kRestarts = 3;
  static constexpr std::int64_t kStayedUpUs = std::int64_t{10} * 60 * 1000 * 1000;

  // The page of the present load answered the shell, at `now_us` (a
  // monotonic clock). Only its first answer counts.
  void page_answered(std::int64_t now_us) {
    if (answered_at_us_ < 0) answered_at_us_ = now_us;
  }

  // The web process ended at `now_us`; `asked` when the shell ended it (a
  // lock), which counts no end. True when the page is to load again in a new
  // process, false when the window is to stop and say so.
  bool process_ended(bool asked, std::int64_t now_us) {
    const bool stayed_up = answered_at_us_ >= 0 && now_us - answered_at_us_ >= kStayedUpUs;
    answered_at_us_ = -1;
    if (stayed_up) ends_ = 0;
    if (asked) return true;
    ++ends_;
    return ends_ <= kRestarts;
  }

  // The person asked for the page again after the window stopped.
  void start_again() {
    ends_ = 0;
    answered_at_us_ = -1;
  }

  int ends_in_a_row() const { return ends_; }

 private:
  int ends_ = 0;
  std::int64_t answered_at_us_ = -1;
};

}  // namespace orvanta::platform
