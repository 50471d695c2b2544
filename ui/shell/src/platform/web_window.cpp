// The shell's web window: the toplevel and the view in it, the cover that
// stands over the view until the page has drawn, focus loss, dropped files,
// and the page's web process, ended on lock and brought back after a crash.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gdk/gdkx.h>

#include <fmt/format.h>

#include "platform/web_window.hpp"
#include "zelk/proto/json.hpp"

namespace orvanta::platform::gtk {

namespace json = zelk::proto::json;

namespace {

const char* const kPageBridge =
#include "platform/page_bridge.js.inc"
    ;

bool cover_limited = true;  // limit_cover_for_tests

}  // namespace

void limit_cover_for_tests(bool limited) { cover_limited = limited; }

Monitor to_monitor(GdkMonitor* m) {
  GdkRectangle g{};
  gdk_monitor_get_geometry(m, &g);
  const int s = std::max(1, gdk_monitor_get_scale_factor(m));
  return Monitor{PhysPos{g.x * s, g.y * s},
                 PhysSize{static_cast<std::uint32_t>(std::max(0, g.width * s)),
                          static_cast<std::uint32_t>(std::max(0, g.height * s))},
                 static_cast<double>(s)};
}

WebWindow::WebWindow(Shell& shell, const WindowSpec& spec, WebKitWebView* related) : shell_(shell), label_(spec.label) {
  watch_display_events();
  ucm_ = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(kPageBridge, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm_, script);
  webkit_user_script_unref(script);
  g_signal_connect(ucm_, "script-message-with-reply-received::invoke", G_CALLBACK(on_invoke), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm_, "invoke", nullptr);
  // Each page load agrees the key of its invocations here first.
  g_signal_connect(ucm_, "script-message-with-reply-received::channel", G_CALLBACK(on_channel), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm_, "channel", nullptr);
  // The page's acknowledgements of the input it was handed (see InputOrder).
  g_signal_connect(ucm_, "script-message-received::inputKey", G_CALLBACK(on_key_seen), this);
  webkit_user_content_manager_register_script_message_handler(ucm_, "inputKey");
  g_signal_connect(ucm_, "script-message-received::inputButton", G_CALLBACK(on_button_seen), this);
  webkit_user_content_manager_register_script_message_handler(ucm_, "inputButton");
  g_signal_connect(ucm_, "script-message-received::locking", G_CALLBACK(on_locking), this);
  webkit_user_content_manager_register_script_message_handler(ucm_, "locking");
  g_signal_connect(ucm_, "script-message-received::lockSettled", G_CALLBACK(on_lock_settled), this);
  webkit_user_content_manager_register_script_message_handler(ucm_, "lockSettled");

  // A view related to the main one runs in the main view's web process
  // instead of starting one of its own.
  shares_process_ = related != nullptr;
  if (related != nullptr) {
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                         ucm_, "settings", shell.settings(), nullptr));
  } else {
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.context(),
                                         "user-content-manager", ucm_, "settings", shell.settings(), nullptr));
  }
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(view_, "query-tooltip", G_CALLBACK(on_query_tooltip), nullptr);
  if (spec.file_drop) g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data), this);
  // Connected before the view's own handlers run, so that input which
  // would overtake earlier input is held back.
  for (const char* signal : {"key-press-event", "key-release-event", "button-press-event", "button-release-event",
                             "motion-notify-event", "scroll-event"}) {
    g_signal_connect(view_, signal, G_CALLBACK(on_input), this);
  }

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), spec.title ? spec.title->c_str() : "");
  gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<int>(spec.inner_size.width),
                              static_cast<int>(spec.inner_size.height));
  if (spec.min_inner_size) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(spec.min_inner_size->width);
    hints.min_height = static_cast<int>(spec.min_inner_size->height);
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(GTK_WINDOW(window_), spec.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window_), spec.decorated);
  gtk_window_set_keep_above(GTK_WINDOW(window_), spec.always_on_top);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), spec.skip_taskbar);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(window_), spec.skip_taskbar);
  if (!spec.decorated) gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_UTILITY);
  // Until the page has drawn, a cover drawn here stands over the view, so
  // that the window never shows an empty view.
  dark_ = system_prefers_dark();
  palette_ = cover_palette(dark_);
  webkit_web_view_set_background_color(view_, &palette_.background);
  unlock_cover_ = spec.label == "main";
  GtkWidget* overlay = gtk_overlay_new();
  overlay_ = overlay;
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view_));
  cover_ = gtk_drawing_area_new();
  g_signal_connect(cover_, "draw", G_CALLBACK(on_cover_draw), this);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), cover_);
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), cover_, TRUE);
  gtk_widget_show(cover_);
  gtk_widget_show(overlay);
  gtk_container_add(GTK_CONTAINER(window_), overlay);
  g_signal_connect(window_, "map", G_CALLBACK(on_map), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_gone), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);

  uri_ = fmt::format("{}index.html{}", kOrigin, spec.route);
  gtk_widget_show(GTK_WIDGET(view_));
  // With the vault known to be locked, the window shows its own unlock
  // form at once; starting the page's web process takes a while, and waits
  // until that form is on screen.
  const bool load_after_form = unlock_cover_ && spec.visible && shell.take_native_unlock() && offer_native_unlock();
  if (load_after_form) state_.load_after_form();
  // The window waits to show until the shell knows whether it starts with
  // its own form (and which controls that form offers), so that no key
  // typed into the first frame goes to a page that is not there yet.
  if (unlock_cover_ && shell.take_hold_main()) {
    state_.hold();
    hold_limit_ = g_timeout_add(kShowHoldLimitMs, on_show_hold_limit, this);
  }
  // A window that is not drawn (an unmapped screen) loads in any case.
  if (load_after_form) load_idle_ = g_timeout_add(kLoadWaitMs, on_load_due, this);
  else load();
  if (spec.visible) {
    // A held window shows, and takes the focus, once it is released.
    const bool show_now = state_.show_asked();
    const bool focus_now = state_.focus_asked();
    if (show_now && focus_now) {
      gtk_widget_show(window_);
      gtk_window_present(GTK_WINDOW(window_));
    }
  }
}

WebWindow::~WebWindow() {
  if (focus_check_ != 0) g_source_remove(focus_check_);
  if (cover_limit_ != 0) g_source_remove(cover_limit_);
  if (native_limit_ != 0) g_source_remove(native_limit_);
  if (probe_idle_ != 0) g_source_remove(probe_idle_);
  if (hold_limit_ != 0) g_source_remove(hold_limit_);
  if (load_idle_ != 0) g_source_remove(load_idle_);
  if (restart_due_ != 0) g_source_remove(restart_due_);
  native_.reset();
  if (order_timer_ != 0) g_source_remove(order_timer_);
  g_cancellable_cancel(order_cancel_);
  g_object_unref(order_cancel_);
  for (void* e : order_.drain()) gdk_event_free(static_cast<GdkEvent*>(e));
  for (GdkEvent* e : lock_keys_) gdk_event_free(e);
  if (window_ != nullptr) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
  }
  if (ucm_ != nullptr) {
    g_signal_handlers_disconnect_by_data(ucm_, this);
    g_object_unref(ucm_);
  }
}

void WebWindow::show() {
  if (!window_) return;
  if (!state_.show_asked()) return;
  // A focus loss from before the window was shown again is stale.
  if (focus_check_ != 0) {
    g_source_remove(focus_check_);
    focus_check_ = 0;
  }
  gtk_widget_show(window_);
}

void WebWindow::hide() {
  state_.hidden();
  if (window_) gtk_widget_hide(window_);
}

void WebWindow::focus() {
  if (!window_) return;
  if (!state_.focus_asked()) return;
  gtk_window_present(GTK_WINDOW(window_));
  // While the window's own unlock form stands, keys belong to it: the page
  // behind has no form to take them yet.
  if (native_ != nullptr) native_->focus();
  else gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void WebWindow::unminimize() {
  if (window_) gtk_window_deiconify(GTK_WINDOW(window_));
}

void WebWindow::center() {
  if (window_) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
}

void WebWindow::set_position(PhysPos p) {
  if (!window_) return;
  const int s = std::max(1, gtk_widget_get_scale_factor(window_));
  gtk_window_move(GTK_WINDOW(window_), p.x / s, p.y / s);
}

std::optional<bool> WebWindow::is_visible() {
  if (!window_) return std::nullopt;
  return gtk_widget_get_visible(window_) != FALSE;
}

std::expected<PhysSize, std::string> WebWindow::outer_size() {
  if (!window_) return std::unexpected(std::string("window is gone"));
  const int s = std::max(1, gtk_widget_get_scale_factor(window_));
  GdkWindow* gw = gtk_widget_get_window(window_);
  int w = 0, h = 0;
  if (gw != nullptr && gtk_widget_get_mapped(window_)) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gw, &frame);
    w = frame.width;
    h = frame.height;
  } else {
    gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
  }
  if (w <= 0 || h <= 0) return std::unexpected(std::string("window has no size"));
  return PhysSize{static_cast<std::uint32_t>(w * s), static_cast<std::uint32_t>(h * s)};
}

std::optional<Monitor> WebWindow::current_monitor() {
  if (!window_) return std::nullopt;
  GdkWindow* gw = gtk_widget_get_window(window_);
  if (gw == nullptr) return std::nullopt;
  GdkMonitor* m = gdk_display_get_monitor_at_window(gtk_widget_get_display(window_), gw);
  if (m == nullptr) return std::nullopt;
  return to_monitor(m);
}

std::optional<Monitor> WebWindow::primary_monitor() {
  GdkDisplay* d = gdk_display_get_default();
  if (d == nullptr) return std::nullopt;
  GdkMonitor* m = gdk_display_get_primary_monitor(d);
  // X servers without a marked primary display: the first one.
  if (m == nullptr && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
  if (m == nullptr) return std::nullopt;
  return to_monitor(m);
}

std::expected<void, std::string> WebWindow::emit(std::string_view event, std::string_view payload_json) {
  if (!view_) return std::unexpected(std::string("window is gone"));
  std::string script = "window.__orvanta && window.__orvanta.__emit(";
  json::write_string(script, event);
  script += ',';
  script += payload_json;
  script += ");";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      "orvanta://app/__emit.js", nullptr, nullptr, nullptr);
  return {};
}

void WebWindow::uncover() {
  if (cover_limit_ != 0) {
    g_source_remove(cover_limit_);
    cover_limit_ = 0;
  }
  if (cover_ == nullptr) return;
  gtk_widget_destroy(cover_);
  cover_ = nullptr;
}

void WebWindow::load() {
  const std::string to = reload_uri_.empty() ? uri_ : std::exchange(reload_uri_, std::string());
  webkit_web_view_load_uri(view_, to.c_str());
}

void WebWindow::end_web_process() {
  if (view_ == nullptr) return;
  state_.end_asked();
  if (!shares_process_) webkit_web_view_terminate_web_process(view_);
}

// Keyboard grabs (a global chord being pressed) make the focus flicker
// away and back; the window counts as having lost the focus only when it
// is still without it a moment later.
gboolean WebWindow::on_focus_out(GtkWidget*, GdkEventFocus*, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  if (!gtk_widget_get_visible(w->window_)) return FALSE;
  if (w->focus_check_ == 0) w->focus_check_ = g_timeout_add(150, check_focus_lost, w);
  return FALSE;
}

// Whether the window holds the keyboard focus. On X11 the server is asked:
// GTK's own idea lags behind while a key grab is active.
bool WebWindow::has_focus() const {
  GdkWindow* gw = gtk_widget_get_window(window_);
  GdkDisplay* d = gtk_widget_get_display(window_);
  if (gw == nullptr || !GDK_IS_X11_DISPLAY(d)) return gtk_window_is_active(GTK_WINDOW(window_));
  Display* x = GDK_DISPLAY_XDISPLAY(d);
  const ::Window ours = GDK_WINDOW_XID(gw);
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(x, &focus, &revert);
  // GTK gives the focus to a child of the toplevel; walk up to it.
  for (int depth = 0; focus > PointerRoot && depth < 16; ++depth) {
    if (focus == ours) return true;
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(x, focus, &root, &parent, &children, &n)) break;
    if (children) XFree(children);
    if (parent == root) break;
    focus = parent;
  }
  return focus == ours;
}

gboolean WebWindow::check_focus_lost(gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  w->focus_check_ = 0;
  if (w->window_ == nullptr || !gtk_widget_get_visible(w->window_) || w->has_focus()) return G_SOURCE_REMOVE;
  auto listeners = w->focus_lost_;
  for (auto& l : listeners) l();
  return G_SOURCE_REMOVE;
}

gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  bool cancel = false;
  for (auto& l : w->close_requested_) cancel = l() || cancel;
  return cancel ? TRUE : FALSE;
}

void WebWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  w->window_ = nullptr;
  w->view_ = nullptr;
  w->shell_.forget(w);
}

// Files dropped on the window reach the page as the drag-drop event with
// their paths; they never become a navigation.
void WebWindow::on_drag_data(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, GtkSelectionData* data,
                             guint, guint time, gpointer self) {
  gchar** uris = gtk_selection_data_get_uris(data);
  if (uris == nullptr) return;
  std::vector<std::string> paths;
  for (gchar** u = uris; *u != nullptr; ++u) {
    if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  gtk_drag_finish(ctx, paths.empty() ? FALSE : TRUE, FALSE, time);
  if (paths.empty()) return;
  std::string payload = R"({"type":"drop","paths":[)";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i) payload += ',';
    json::write_string(payload, paths[i]);
  }
  payload += fmt::format(R"(],"position":{{"x":{},"y":{}}}}})", x, y);
  static_cast<WebWindow*>(self)->emit("drag-drop", payload);
}

// A new document in the view: its agreement starts afresh, and nothing
// handed on to the old one will be reported.
void WebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* w = static_cast<WebWindow*>(self);
  w->gate_.new_load();
  w->input_reset();
  w->shell_.page_gone(*w);
  w->state_.committed();
}

gboolean WebWindow::on_cover_draw(GtkWidget* widget, cairo_t* cr, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  paint_cover(cr, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget), w->palette_,
              w->unlock_cover_);
  return TRUE;
}

// A hidden page does not draw: the wait for its first frame starts when
// its window is first shown.
void WebWindow::on_map(GtkWidget*, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  if (w->cover_ != nullptr && w->cover_limit_ == 0 && cover_limited)
    w->cover_limit_ = g_timeout_add(kCoverLimitMs, on_cover_limit, w);
}

gboolean WebWindow::on_cover_limit(gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  if (w->state_.keeps_cover()) return G_SOURCE_CONTINUE;
  w->cover_limit_ = 0;
  w->uncover();
  return G_SOURCE_REMOVE;
}

void WebWindow::on_web_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
  static_cast<WebWindow*>(self)->web_process_gone(reason);
}

void WebWindow::web_process_gone(WebKitWebProcessTerminationReason reason) {
  // The dead page's channel goes with it, with any answer it had yet to fetch.
  gate_.new_load();
  input_reset();
  shell_.page_gone(*this);
  // The view may still show the old page's last frame until the new page
  // commits: the cover stays until then at least.
  const bool asked = state_.process_gone(reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API);
  // After a lock the page starts afresh where the window starts; after a
  // crash it opens again where it was, as a reload does.
  if (const char* at = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
      !asked && at != nullptr && std::string_view(at).starts_with(kOrigin))
    reload_uri_ = at;
  recover();
  if (restart_due_ != 0 || state_.load_waits()) return;  // already on its way
  if (!restarts_.process_ended(asked, g_get_monotonic_time())) {
    show_stopped();
    return;
  }
  if (asked && native_ != nullptr) {
    // On a lock, as at start: once the window's unlock form is on screen,
    // for starting a web process takes the processor for a while.
    state_.load_after_form();
    load_idle_ = g_timeout_add(kLoadWaitMs, on_load_due, this);
    return;
  }
  restart_due_ = g_timeout_add(asked ? 0 : kRestartDelayMs, on_restart_due, this);
}

gboolean WebWindow::on_restart_due(gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  w->restart_due_ = 0;
  w->restart_page();
  return G_SOURCE_REMOVE;
}

void WebWindow::restart_page() {
  if (view_ == nullptr) return;
  if (stopped_ != nullptr) {
    gtk_widget_destroy(stopped_);
    stopped_ = nullptr;
  }
  load();
  // Loading hands the keyboard focus to the view: it stays in the form.
  if (native_ != nullptr) native_->focus();
}

// The cover again, beneath the window's own unlock form, until the new
// page has drawn (or the cover's time limit, counted while it is shown).
void WebWindow::recover() {
  if (cover_ == nullptr) {
    cover_ = gtk_drawing_area_new();
    g_signal_connect(cover_, "draw", G_CALLBACK(on_cover_draw), this);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), cover_);
    gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay_), cover_, TRUE);
    gtk_overlay_reorder_overlay(GTK_OVERLAY(overlay_), cover_, 0);
    gtk_widget_show(cover_);
  }
  if (cover_limit_ != 0) g_source_remove(cover_limit_);
  cover_limit_ = window_ != nullptr && gtk_widget_get_mapped(window_) ? g_timeout_add(kCoverLimitMs, on_cover_limit, this)
                                                                        : 0;
}

// Past the restarts a minute allows: a plain message on the cover, and a
// button that loads the page again.
void WebWindow::show_stopped() {
  if (stopped_ != nullptr || overlay_ == nullptr) return;
  if (cover_limit_ != 0) {
    g_source_remove(cover_limit_);
    cover_limit_ = 0;
  }
  const bool es = shell_.form_look().language == FormLanguage::es;
  stopped_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_halign(stopped_, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(stopped_, GTK_ALIGN_CENTER);
  GtkWidget* text = gtk_label_new(es ? "Esta ventana dejó de funcionar varias veces seguidas."
                                     : "This window stopped working several times in a row.");
  gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
  gtk_label_set_justify(GTK_LABEL(text), GTK_JUSTIFY_CENTER);
  GtkWidget* again = gtk_button_new_with_label(es ? "Volver a cargar" : "Load again");
  gtk_widget_set_halign(again, GTK_ALIGN_CENTER);
  g_signal_connect_swapped(again, "clicked", G_CALLBACK(+[](gpointer self) {
                             auto* w = static_cast<WebWindow*>(self);
                             w->restarts_.start_again();
                             w->restart_page();
                           }),
                           this);
  gtk_container_add(GTK_CONTAINER(stopped_), text);
  gtk_container_add(GTK_CONTAINER(stopped_), again);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), stopped_);
  gtk_widget_show_all(stopped_);
}
}  // namespace orvanta::platform::gtk
