#pragma once
// Keeps a web view's input in the order the person made it.
//
// The web view hands key events to its page one at a time (each waits until
// the page has handled the one before) and mouse buttons on a queue of their
// own, so while the page is slow a click can reach it before keys typed
// earlier, and the tail of a name lands in the next field. The shell offers
// every event here first: an event that would overtake keys or buttons the
// page has not seen yet is held, with everything after it, and handed on in
// order as the page acknowledges what it was given (a keydown for each key
// press, a mousedown or mouseup for each button press or release). When the
// page makes no progress for a while the shell calls `give_up`, which hands
// on everything held: an event is late then, but never lost or doubled.
//
// The events are opaque handles; `deliver` hands one to the page. Nothing
// here knows about the toolkit, so the order rules are tested on their own.
#include <cstddef>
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
    button_press,    // a single press of the primary, middle or secondary button: the page's mousedown
    button_release,  // its release: the page's mouseup
    other,           // pointer motion, scrolling, the toolkit's extra double-click events
  };
  enum class Ack { key, button };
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

  // The page has handled one event of `ack`'s kind.
  void acknowledged(Ack ack) {
    std::size_t& n = ack == Ack::key ? keys_ : buttons_;
    if (n > 0) --n;
    release();
  }

  // The page made no progress for too long: hand on what is held.
  void give_up() {
    do {
      keys_ = 0;
      buttons_ = 0;
      release();
    } while (!held_.empty() && !releasing_);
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
  // Keys wait for buttons the page has not seen, and buttons for keys.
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
  bool releasing_ = false;
};

}  // namespace orvanta::platform
