// The web window's input order (see InputOrder): events held back and
// replayed in order, the page's acknowledgements, the hold's time limit and
// the check whether a stalled page is idle, and the keys typed between a lock
// and the window's own unlock form.
#include <utility>

#include "platform/web_window.hpp"
#include "platform/window_input.hpp"

namespace orvanta::platform::gtk {

gboolean WebWindow::on_input(GtkWidget*, GdkEvent* event, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  if (w->replaying_ || (!from_display(event) && w->sent_.handed_back(event))) return FALSE;
  const auto kind = input_kind(event);
  if (w->order_.passes(kind)) {
    if (w->keep_for_form(event)) return TRUE;
    w->order_.arrive(kind, event);
    w->sent_.handed_on(event);
    return FALSE;
  }
  w->order_.arrive(kind, gdk_event_copy(event));
  w->arm_hold_limit();
  return TRUE;
}

// A held event, handed to the view's own handlers.
void WebWindow::replay(GdkEvent* event) {
  // Counted as handed on; the form takes it instead, and the page will
  // never report it.
  if (keep_for_form(event)) {
    if (event->type == GDK_KEY_PRESS) order_.acknowledged(InputOrder::Ack::key);
    gdk_event_free(event);
    return;
  }
  if (view_ != nullptr) {
    sent_.handed_on(event);
    replaying_ = true;
    gtk_widget_event(GTK_WIDGET(view_), event);
    replaying_ = false;
  }
  gdk_event_free(event);
}

void WebWindow::arm_hold_limit() {
  if (order_timer_ == 0 && !order_checking_ && order_.holding())
    order_timer_ = g_timeout_add(kHoldLimitMs, on_hold_limit, this);
}

void WebWindow::input_seen(InputOrder::Ack ack) {
  order_.acknowledged(ack);
  // The page made progress: held input gets a fresh wait.
  if (order_timer_ != 0) {
    g_source_remove(order_timer_);
    order_timer_ = 0;
  }
  arm_hold_limit();
}

// A new page, or none: nothing handed on to the old one will be reported,
// and a lock the old one asked for will not tell that it settled.
void WebWindow::input_reset() {
  hand_lock_keys_to_page();
  order_.reset();
  if (order_timer_ != 0) {
    g_source_remove(order_timer_);
    order_timer_ = 0;
  }
  arm_hold_limit();
}

void WebWindow::on_key_seen(WebKitUserContentManager*, gpointer, gpointer self) {
  static_cast<WebWindow*>(self)->input_seen(InputOrder::Ack::key);
}

void WebWindow::on_button_seen(WebKitUserContentManager*, gpointer, gpointer self) {
  static_cast<WebWindow*>(self)->input_seen(InputOrder::Ack::button);
}

gboolean WebWindow::on_hold_limit(gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  w->order_timer_ = 0;
  w->ask_page_settled();
  return G_SOURCE_REMOVE;
}

// Asks the page to answer once it has run every task queued so far (the
// input it was given, and the reports of it).
void WebWindow::ask_page_settled() {
  if (view_ == nullptr) return;
  order_checking_ = true;
  order_mark_ = order_.check();
  static constexpr char kSettled[] =
      "return window.__orvanta && window.__orvanta.__settled ? await window.__orvanta.__settled() : true;";
  webkit_web_view_call_async_javascript_function(view_, kSettled, -1, nullptr, nullptr, nullptr, order_cancel_,
                                                 on_page_settled, this);
}

void WebWindow::on_page_settled(GObject* view, GAsyncResult* result, gpointer self) {
  GError* err = nullptr;
  JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &err);
  if (v != nullptr) g_object_unref(v);
  const bool cancelled = err != nullptr && g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (err != nullptr) g_error_free(err);
  // The window is gone.
  if (cancelled) return;
  // Any other answer, a failure included (no page, a page without the
  // bridge, a process that ended), comes after what the page was given.
  auto* w = static_cast<WebWindow*>(self);
  w->order_checking_ = false;
  if (w->order_.settled(w->order_mark_) == InputOrder::Check::again) w->ask_page_settled();
  else w->arm_hold_limit();
}

// ---- keys typed between a lock and the unlock form

// The page told of a lock while the click (or key) that asked for it was
// still being handled: everything typed after that is for the form.
void WebWindow::on_locking(WebKitUserContentManager*, gpointer, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  if (w->unlock_cover_ && w->native_ == nullptr) w->state_.lock_asked();
}

// The page's lock call has its answer, whichever it was. A lock that
// succeeded has brought the form by now (the shell follows its answer
// before the page hears it), unless the form does not come for it.
void WebWindow::on_lock_settled(WebKitUserContentManager*, gpointer, gpointer self) {
  static_cast<WebWindow*>(self)->hand_lock_keys_to_page();
}

// Keeps a key (a copy of it) for the form while a lock is on its way; the
// form's hand-over replays them in order.
bool WebWindow::keep_for_form(GdkEvent* event) {
  if (!state_.keeps_lock_keys() || (event->type != GDK_KEY_PRESS && event->type != GDK_KEY_RELEASE)) return false;
  lock_keys_.push_back(gdk_event_copy(event));
  return true;
}

// The form is up and has the keyboard: the keys kept go to it, in order.
void WebWindow::hand_lock_keys_to_form() {
  if (native_ == nullptr || !state_.lock_keys_handed()) return;
  // Keys still held behind input the old page never reported come after
  // the ones kept; the rest of what is held (a pointer's motion, a click)
  // was meant for that page, which the lock ends.
  for (void* held : order_.drain()) {
    auto* e = static_cast<GdkEvent*>(held);
    if (e->type == GDK_KEY_PRESS || e->type == GDK_KEY_RELEASE) lock_keys_.push_back(e);
    else gdk_event_free(e);
  }
  for (GdkEvent* e : std::exchange(lock_keys_, {})) {
    gtk_main_do_event(e);
    gdk_event_free(e);
  }
}

// The lock brought no form: the page gets the keys, before whatever is
// still held for it.
void WebWindow::hand_lock_keys_to_page() {
  if (!state_.lock_keys_handed()) return;
  for (GdkEvent* e : std::exchange(lock_keys_, {})) replay(e);
}

}  // namespace orvanta::platform::gtk
