// The toolkit's side of a web view's input order: which events came from the
// display, what the page reports of each, and the events the view hands back.
// The web window's own part is in web_window_input.cpp.
#include <gtk/gtk.h>

#include <algorithm>

#include "platform/window_input.hpp"

namespace orvanta::platform::gtk {

namespace {

// The event the toolkit is dispatching from the display, while it does: a
// web view hands events it did not use back to the toolkit directly, never
// through the display, so input seen while another event (or none) is being
// dispatched is one of those.
const GdkEvent* g_from_display = nullptr;
void dispatch_from_display(GdkEvent* event, gpointer) {
  const GdkEvent* outer = g_from_display;
  g_from_display = event;
  gtk_main_do_event(event);
  g_from_display = outer;
}

}  // namespace

bool from_display(const GdkEvent* event) { return event == g_from_display; }

void watch_display_events() {
  static bool watching = false;
  if (watching) return;
  watching = true;
  gdk_event_handler_set(dispatch_from_display, nullptr, nullptr);
}

InputOrder::Kind input_kind(const GdkEvent* e) {
  switch (e->type) {
    case GDK_KEY_PRESS:
      return InputOrder::Kind::key_press;
    case GDK_KEY_RELEASE:
      return InputOrder::Kind::key_release;
    // The page sees the primary, middle and secondary buttons; the
    // toolkit's extra double- and triple-click events reach it as nothing.
    case GDK_BUTTON_PRESS:
      return e->button.button >= 1 && e->button.button <= 3 ? InputOrder::Kind::button_press : InputOrder::Kind::other;
    case GDK_BUTTON_RELEASE:
      return e->button.button >= 1 && e->button.button <= 3 ? InputOrder::Kind::button_release
                                                             : InputOrder::Kind::other;
    default:
      return InputOrder::Kind::other;
  }
}

std::optional<HandedOn::Sent> HandedOn::returnable(const GdkEvent* e) {
  if (e->type == GDK_KEY_PRESS) return Sent{e->type, e->key.time, e->key.hardware_keycode, GDK_SCROLL_UP};
  if (e->type == GDK_SCROLL) return Sent{e->type, e->scroll.time, 0, e->scroll.direction};
  return std::nullopt;
}

void HandedOn::handed_on(const GdkEvent* e) {
  const auto s = returnable(e);
  if (!s) return;
  sent_.push_back(*s);
  // The view hands back at most the few events it is working on.
  if (sent_.size() > 64) sent_.pop_front();
}

bool HandedOn::handed_back(const GdkEvent* e) {
  const auto s = returnable(e);
  if (!s) return false;
  const auto it = std::find(sent_.begin(), sent_.end(), *s);
  if (it == sent_.end()) return false;
  sent_.erase(it);
  return true;
}

}  // namespace orvanta::platform::gtk
