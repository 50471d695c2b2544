#pragma once
// Keeps a web view's input in the order the person made it.
//
// The web view hands key events to its page one at a time (each waits until
// the page has handled the one before) and mouse buttons on a queue of their
// own, so while the page is slow a click can reach it before keys typed
// earlier, and the tail of a name lands in the next field. The shell offers
// every event here first: an event that would overtake keys or buttons the
// page has not applied yet is held, with everything after it, and handed on
// in order as the page acknowledges what it was given (a keydown for each
// key press, a pointer event for each button press or release, which the
// page gets even where it gets no mouse event, each reported once the page
// has finished handling it).
//
// Nothing held is ever handed on out of order, however long the page takes:
// - A new page (a reload, a navigation) or the end of the page's process
//   means that nothing handed on will be acknowledged any more: `reset`
//   forgets what is in flight and hands on what is held, in order.
// - An event handed on that the page never reports (one the view dropped)
//   would hold everything after it for good. When the page makes no
//   progress for a while the owner asks the page, through its own task
//   queue, whether it is idle (`check`, then `settled` with the answer):
//   a page that answers twice in a row without having reported anything in
//   between has applied everything it will ever apply of what it was given,
//   and only then is what is in flight forgotten. A page that is merely slow
//   answers late, after the input it was given, so nothing is released early.
//
// The events are opaque handles; `deliver` hands one to the page. Nothing
// here knows about the toolkit, so the order rules are tested on their own.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

namespace orvanta::platform {

class InputOrder {
 public:
  enum class Kind {
    key_press,       // acknowledged by the page's keydown
    key_release,     // goes with the keys, acknowledged by nothing
    button_press,    // a single press of the primary, middle or secondary button: the page's
                     // pointerdown (a pointermove naming it while another button is held)
    button_release,  // its release: the page's pointerup (or such a pointermove)
    other,           // pointer motion, scrolling, the toolkit's extra double-click events
  };
  enum class Ack { key, button };
  // What the owner does after a check's answer: nothing more, or ask the page once again.
  enum class Check { over, again };
  using Deliver = std::function<void(void* event)>;

  explicit InputOrder(Deliver deliver) : deliver_(std::move(deliver)) {}
  InputOrder(const InputOrder&) = delete;
  InputOrder& operator=(const InputOrder&) = delete;

  // Whether an event of `kind` arriving now would go to the page at once.
  bool passes(Kind kind) const { return held_.empty() && !must_wait(kind); }

  // An event the person made. True when it may go to the page now (it is
  // then counted as handed on); false when it is held for later.
  bool arrive(Kind kind, void* event) {
    if (!held_.empty() || must_wait(kind)) {
      held_.emplace_back(kind, event);
      return false;
    }
    count(kind);
    return true;
  }

  // The page has applied one event of `ack`'s kind.
  void acknowledged(Ack ack) {
    std::size_t& n = ack == Ack::key ? keys_ : buttons_;
    if (n > 0) --n;
    ++progress_;
    release();
  }

  // The page was replaced or its process ended: nothing handed on will be
  // acknowledged; what is held goes on, in order, to the page that follows.
  void reset() {
    keys_ = 0;
    buttons_ = 0;
    ++progress_;
    release();
  }

  // The page made no progress for a while: the owner asks it to answer once
  // it has run every task queued so far, and passes the answer to `settled`
  // with the value returned here.
  std::uint64_t check() const { return progress_; }
  // The page answered the check that `check` returned `mark` for.
  Check settled(std::uint64_t mark) {
    if (mark != progress_) {
      // The page moved on since: it is slow, not stuck.
      quiet_ = false;
      return Check::over;
    }
    if (!quiet_) {
      // One quiet answer can still race an event the view was about to
      // hand over when the check was asked; a second one cannot.
      quiet_ = true;
      return Check::again;
    }
    quiet_ = false;
    keys_ = 0;
    buttons_ = 0;
    ++progress_;
    release();
    return Check::over;
  }

  bool holding() const { return !held_.empty(); }
  // Events handed on that the page has not acknowledged yet.
  std::size_t unacknowledged() const { return keys_ + buttons_; }

  // The events still held, in order, for the owner to free; nothing is delivered.
  std::vector<void*> drain() {
    std::vector<void*> out;
    for (auto& h : held_) out.push_back(h.second);
    held_.clear();
    return out;
  }

 private:
  static bool is_key(Kind k) { return k == Kind::key_press || k == Kind::key_release; }
  static bool is_button(Kind k) { return k == Kind::button_press || k == Kind::button_release; }
  // Keys wait for buttons the page has not applied, and buttons for keys.
  bool must_wait(Kind k) const { return (is_key(k) && buttons_ > 0) || (is_button(k) && keys_ > 0); }
  void count(Kind k) {
    if (k == Kind::key_press) ++keys_;
    if (is_button(k)) ++buttons_;
  }
  // Hands on held events from the front until one must wait. Delivering may
  // run the toolkit's handlers, which never call back into this object's
  // release; a nested call would only find the front already taken.
  void release() {
    if (releasing_) return;
    releasing_ = true;
    while (!held_.empty() && !must_wait(held_.front().first)) {
      auto [kind, event] = held_.front();
      held_.pop_front();
      count(kind);
      deliver_(event);
    }
    releasing_ = false;
  }

  Deliver deliver_;
  std::deque<std::pair<Kind, void*>> held_;
  std::size_t keys_ = 0;
  std::size_t buttons_ = 0;
  std::uint64_t progress_ = 0;  // acknowledgements and resets so far
  bool quiet_ = false;          // the last check's answer found no progress
  bool releasing_ = false;
};

}  // namespace orvanta::platform
