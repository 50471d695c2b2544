// The toolkit's side of a web view's input order (see InputOrder): which
// events the page acknowledges, which events came from the display, and
// which ones are the view handing back input it did not use.
#pragma once

#include <gdk/gdk.h>

#include <deque>
#include <optional>

#include "platform/input_order.hpp"

namespace orvanta::platform::gtk {

// What the page reports of an event once it has handled it.
InputOrder::Kind input_kind(const GdkEvent* e);

// Whether `event` is the one the toolkit is dispatching from the display;
// events seen while another one (or none) is dispatched come from elsewhere.
bool from_display(const GdkEvent* event);
// Starts following which event comes from the display (once per process).
void watch_display_events();

// A key press or scroll the page did not handle comes back from the view
// as a copy of the event it was given, so that the window's own bindings
// see it. It is no new input: it must pass at once, uncounted (held, it
// would leave the view's "pass the next one on" mark set for the next real
// key, which would then never reach the page). It is told by not coming
// from the display and matching an event handed on; input from the display
// is always new (a busy X server stamps several keys with one time).
class HandedOn {
 public:
  // An event handed to the view.
  void handed_on(const GdkEvent* e);
  // Whether `e` is a copy of an event handed on; each one matches once.
  bool handed_back(const GdkEvent* e);

 private:
  struct Sent {
    GdkEventType type;
    guint32 time;
    guint16 keycode;
    GdkScrollDirection direction;
    bool operator==(const Sent&) const = default;
  };
  static std::optional<Sent> returnable(const GdkEvent* e);
  std::deque<Sent> sent_;  // key presses and scrolls handed to the view, which it may hand back
};

}  // namespace orvanta::platform::gtk
