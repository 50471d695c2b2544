#include "platform/gtk_shell.hpp"

#include <gdk/gdkx.h>
#include <keybinder.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app_paths.hpp"
#include "clipboard.hpp"
#include "diag.hpp"
#include "opener.hpp"
#include "platform/input_order.hpp"
#include "platform/native_unlock.hpp"
#include "platform/page_entry.hpp"
#include "platform/sni_tray.hpp"
#include "platform/web_settings.hpp"
#include "zelk/presence/dialog.hpp"
#include "zelk/proto/json.hpp"

namespace orvanta::platform::gtk {

namespace json = zelk::proto::json;

namespace {

constexpr std::string_view kOrigin = "orvanta://app/";

// The vault's status is read this often while a window is shown, and a read
// unanswered for this long is a daemon that is not answering.
constexpr guint kStatusSeconds = 2;
constexpr std::int64_t kNotAnsweringAfterUs = 6'000'000;
constexpr std::string_view kNotAnswering = R"({"answering":false})";

const char* const kPageBridge =
#include "platform/page_bridge.js.inc"
    ;

std::string data_folder(const char* base) { return (std::filesystem::path(base) / "orvanta" / "webview").string(); }

Monitor to_monitor(GdkMonitor* m) {
  GdkRectangle g{};
  gdk_monitor_get_geometry(m, &g);
  const int s = std::max(1, gdk_monitor_get_scale_factor(m));
  return Monitor{PhysPos{g.x * s, g.y * s},
                 PhysSize{static_cast<std::uint32_t>(std::max(0, g.width * s)),
                          static_cast<std::uint32_t>(std::max(0, g.height * s))},
                 static_cast<double>(s)};
}

// The main thread, from anywhere.
void run_on_main(std::function<void()> fn) { zelk::presence::post_to_main(std::move(fn)); }

// The scheme: the embedded files with their content types and the content
// security policy; everything else is "not found".
void on_scheme_request(WebKitURISchemeRequest* request, gpointer user) {
  auto* shell = static_cast<Shell*>(user);
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const assets::File* file = nullptr;
  if (uri.rfind(kOrigin, 0) == 0 && shell->config().bundle != nullptr) {
    std::string path = fmt::format("/{}", uri.substr(kOrigin.size()));
    path = path.substr(0, path.find_first_of("?#"));
    file = shell->config().bundle->find(path);
  }
  if (file == nullptr) {
    GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri.c_str());
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  // The bundle outlives every request: serve its bytes without a copy.
  GInputStream* stream = g_memory_input_stream_new_from_data(file->body.data(),
                                                             static_cast<gssize>(file->body.size()), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(file->body.size()));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Setting the headers replaces them all, the content type included.
  soup_message_headers_append(headers, "Content-Security-Policy", shell->config().content_security_policy.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_set_content_type(headers, file->content_type.c_str(), nullptr);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// The page stays on the application's own scheme. A web link the person
// follows (a click or a key, never a script on its own) opens in their
// browser through the desktop's opener; every other address goes nowhere.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(req);
  const bool ours = uri != nullptr && std::string_view(uri).rfind("orvanta:", 0) == 0;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !ours) {
    if (uri != nullptr && webkit_navigation_action_is_user_gesture(action) && opener::is_web_url(uri)) {
      if (auto opened = opener::open_web_url(uri); !opened) {
        diag::warn("could not open a link", {{"error", opened.error()}});
      }
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// The page draws its own tooltips, inside the window and gone on a click: the
// engine's (the title of the element under the pointer) never show.
gboolean on_query_tooltip(GtkWidget* widget, gint, gint, gboolean, GtkTooltip*, gpointer) {
  g_signal_stop_emission_by_name(widget, "query-tooltip");
  return FALSE;
}

// The engine's own menu offers page navigation (back, forward, stop, reload)
// that would leave or restart the front end: only the editing entries stay,
// so that text fields keep cut, copy and paste; no menu shows without them.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  std::vector<WebKitContextMenuItem*> drop;
  bool kept_last = false;  // whether the last item kept is an entry (not a separator)
  for (GList* l = webkit_context_menu_get_items(menu); l != nullptr; l = l->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(l->data);
    switch (webkit_context_menu_item_get_stock_action(item)) {
      case WEBKIT_CONTEXT_MENU_ACTION_CUT:
      case WEBKIT_CONTEXT_MENU_ACTION_COPY:
      case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
      case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
      case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
      case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
        kept_last = true;
        break;
      case WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION:
        // A separator stays only between entries that stay.
        if (webkit_context_menu_item_is_separator(item) && kept_last) {
          kept_last = false;
          break;
        }
        drop.push_back(item);
        break;
      default:
        drop.push_back(item);
        break;
    }
  }
  for (WebKitContextMenuItem* item : drop) webkit_context_menu_remove(menu, item);
  // A separator left at the end.
  if (GList* items = webkit_context_menu_get_items(menu); items != nullptr) {
    auto* last = static_cast<WebKitContextMenuItem*>(g_list_last(items)->data);
    if (webkit_context_menu_item_is_separator(last)) webkit_context_menu_remove(menu, last);
  }
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The page's palette, as far as the shell can tell before the page has run:
// the page follows the system's light or dark preference unless the person
// chose one, and WebKit reads that preference from GTK's settings.
bool system_prefers_dark() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return true;
  gboolean prefer_dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
  const std::string_view name = theme != nullptr ? theme : "";
  const bool dark = prefer_dark || name.ends_with("-dark") || name.ends_with(":dark");
  g_free(theme);
  return dark;
}

struct CoverPalette {
  GdkRGBA background;  // the page's background
  GdkRGBA field;       // an input's fill
  GdkRGBA edge;        // an input's border and the mark's ring
  GdkRGBA button;      // the primary button
};

GdkRGBA rgb(unsigned hex) {
  return GdkRGBA{((hex >> 16) & 0xff) / 255.0, ((hex >> 8) & 0xff) / 255.0, (hex & 0xff) / 255.0, 1.0};
}

CoverPalette cover_palette(bool dark) {
  // The style sheet's ink-950, ink-900, ink-600 and accent of each palette.
  if (dark) return {rgb(0x15120d), rgb(0x1a160e), rgb(0x3e3520), rgb(0xd9b873)};
  return {rgb(0xf3ecdd), rgb(0xede5d3), rgb(0xcfc2a6), rgb(0x846121)};
}

void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -G_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, G_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, G_PI / 2, G_PI);
  cairo_arc(cr, x + r, y + r, r, G_PI, 3 * G_PI / 2);
  cairo_close_path(cr);
}

// Draws what the window shows until its page has drawn its first frame: the
// page's background and, in the main window, the outline of the unlock form
// where the page puts it (an 84 px mark, 32 px below it a field, 12 px below
// that the button; at most 384 px wide, centred).
void paint_cover(cairo_t* cr, int width, int height, const CoverPalette& p, bool unlock_form) {
  gdk_cairo_set_source_rgba(cr, &p.background);
  cairo_paint(cr);
  if (!unlock_form) return;
  const double form_w = std::min(384.0, width - 48.0);
  if (form_w < 120 || height < 260) return;
  constexpr double kMark = 84, kGap = 32, kField = 38, kSpacing = 12, kButton = 42;
  const double top = std::floor((height - (kMark + kGap + kField + kSpacing + kButton)) / 2);
  const double left = std::floor((width - form_w) / 2);
  cairo_set_line_width(cr, 6);
  gdk_cairo_set_source_rgba(cr, &p.edge);
  cairo_arc(cr, width / 2.0, top + kMark / 2, kMark / 2 - 10, 0, 2 * G_PI);
  cairo_stroke(cr);
  const double field_y = top + kMark + kGap;
  rounded_rect(cr, left + 0.5, field_y + 0.5, form_w - 1, kField - 1, 8);
  gdk_cairo_set_source_rgba(cr, &p.field);
  cairo_fill_preserve(cr);
  cairo_set_line_width(cr, 1);
  gdk_cairo_set_source_rgba(cr, &p.edge);
  cairo_stroke(cr);
  rounded_rect(cr, left, field_y + kField + kSpacing, form_w, kButton, 8);
  GdkRGBA button = p.button;
  button.alpha = 0.35;  // the button stays disabled until a passphrase is typed
  gdk_cairo_set_source_rgba(cr, &button);
  cairo_fill(cr);
}

// How long the cover waits for the page's first frame before it gives way in
// any case (a page that failed to load shows what it has).
constexpr guint kCoverLimitMs = 4000;
bool cover_limited = true;  // limit_cover_for_tests
// How long a page waits to start loading for its window's first frame.
constexpr guint kLoadWaitMs = 500;
// How long the main window waits to show for its first state at most (the
// vault's status, and what the unlock form offers).
constexpr guint kShowHoldLimitMs = 1500;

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
void watch_display_events() {
  static bool watching = false;
  if (watching) return;
  watching = true;
  gdk_event_handler_set(dispatch_from_display, nullptr, nullptr);
}

}  // namespace

// ---------------------------------------------------------------------------- windows

class WebWindow final : public Window {
 public:
  WebWindow(Shell& shell, const WindowSpec& spec, WebKitWebView* related) : shell_(shell), label_(spec.label) {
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
    load_pending_ = unlock_cover_ && spec.visible && shell.take_native_unlock() && offer_native_unlock();
    // The window waits to show until the shell knows whether it starts with
    // its own form (and which controls that form offers), so that no key
    // typed into the first frame goes to a page that is not there yet.
    hold_show_ = unlock_cover_ && shell.take_hold_main();
    if (hold_show_) hold_limit_ = g_timeout_add(kShowHoldLimitMs, on_show_hold_limit, this);
    // A window that is not drawn (an unmapped screen) loads in any case.
    if (load_pending_) load_idle_ = g_timeout_add(kLoadWaitMs, on_load_due, this);
    else load();
    if (spec.visible) {
      if (hold_show_) {
        show_wanted_ = focus_wanted_ = true;
      } else {
        gtk_widget_show(window_);
        gtk_window_present(GTK_WINDOW(window_));
      }
    }
  }

  ~WebWindow() override {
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
    if (window_ != nullptr) {
      g_signal_handlers_disconnect_by_data(window_, this);
      gtk_widget_destroy(window_);
    }
    if (ucm_ != nullptr) {
      g_signal_handlers_disconnect_by_data(ucm_, this);
      g_object_unref(ucm_);
    }
  }

  const std::string& label() const override { return label_; }
  void show() override {
    if (!window_) return;
    if (hold_show_) {
      show_wanted_ = true;
      return;
    }
    // A focus loss from before the window was shown again is stale.
    if (focus_check_ != 0) {
      g_source_remove(focus_check_);
      focus_check_ = 0;
    }
    gtk_widget_show(window_);
  }
  void hide() override {
    show_wanted_ = focus_wanted_ = false;
    if (window_) gtk_widget_hide(window_);
  }
  void focus() override {
    if (!window_) return;
    if (hold_show_) {
      focus_wanted_ = true;
      return;
    }
    gtk_window_present(GTK_WINDOW(window_));
    // While the window's own unlock form stands, keys belong to it: the page
    // behind has no form to take them yet.
    if (native_ != nullptr) native_->focus();
    else gtk_widget_grab_focus(GTK_WIDGET(view_));
  }
  void unminimize() override {
    if (window_) gtk_window_deiconify(GTK_WINDOW(window_));
  }
  void center() override {
    if (window_) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  }
  void set_position(PhysPos p) override {
    if (!window_) return;
    const int s = std::max(1, gtk_widget_get_scale_factor(window_));
    gtk_window_move(GTK_WINDOW(window_), p.x / s, p.y / s);
  }
  std::optional<bool> is_visible() override {
    if (!window_) return std::nullopt;
    return gtk_widget_get_visible(window_) != FALSE;
  }
  std::expected<PhysSize, std::string> outer_size() override {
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
  std::optional<Monitor> current_monitor() override {
    if (!window_) return std::nullopt;
    GdkWindow* gw = gtk_widget_get_window(window_);
    if (gw == nullptr) return std::nullopt;
    GdkMonitor* m = gdk_display_get_monitor_at_window(gtk_widget_get_display(window_), gw);
    if (m == nullptr) return std::nullopt;
    return to_monitor(m);
  }
  std::optional<Monitor> primary_monitor() override {
    GdkDisplay* d = gdk_display_get_default();
    if (d == nullptr) return std::nullopt;
    GdkMonitor* m = gdk_display_get_primary_monitor(d);
    // X servers without a marked primary display: the first one.
    if (m == nullptr && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
    if (m == nullptr) return std::nullopt;
    return to_monitor(m);
  }
  std::expected<void, std::string> emit(std::string_view event, std::string_view payload_json) override {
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
  void on_focus_lost(std::function<void()> l) override { focus_lost_.push_back(std::move(l)); }
  void on_close_requested(std::function<bool()> l) override { close_requested_.push_back(std::move(l)); }

  WebKitWebView* view() const { return view_; }
  GtkWindow* gtk() const { return window_ ? GTK_WINDOW(window_) : nullptr; }
  // Whether the cover still stands over the page.
  bool covered() const { return cover_ != nullptr; }

  // The page has drawn its first frame: the cover gives way to it.
  void uncover() {
    if (cover_limit_ != 0) {
      g_source_remove(cover_limit_);
      cover_limit_ = 0;
    }
    if (cover_ == nullptr) return;
    gtk_widget_destroy(cover_);
    cover_ = nullptr;
  }

  void load() {
    const std::string to = reload_uri_.empty() ? uri_ : std::exchange(reload_uri_, std::string());
    webkit_web_view_load_uri(view_, to.c_str());
  }

  // ---- the web process: ended on lock, brought back after a crash

  // Ends the page's web process, with everything the page held (what it
  // showed, what was typed into it, the script heap's freed cells); the page
  // then loads afresh in a new one behind the cover (web_process_gone). A
  // view that shares another's process is ended with that one, and loads
  // afresh the same way.
  void end_web_process() {
    if (view_ == nullptr) return;
    ending_ = true;
    if (!shares_process_) webkit_web_view_terminate_web_process(view_);
  }

  // ---- the native unlock form

  // The main window's own unlock form, over its page, while the vault is
  // locked; false when this window has none. The passphrase is typed only
  // there: the page's lock screen takes none.
  bool offer_native_unlock() {
    if (!unlock_cover_ || window_ == nullptr) return false;
    if (native_ != nullptr) return true;
    native_ = std::make_unique<NativeUnlock>(
        shell_.form_look(), shell_.presence_offer(),
        [this](std::string command, std::string args, Responder done) {
          // The form follows its own attempts itself.
          shell_.dispatch(*this, Invocation{std::move(command), std::move(args), std::move(done)}, false);
        },
        NativeUnlock::Events{nullptr, [this] { native_unlocked(); }});
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), native_->widget());
    if (not_answering_) native_->set_not_answering(true);
    native_->focus();
    g_signal_connect_after(native_->widget(), "draw", G_CALLBACK(on_native_drawn), this);
    // What the presence check offers is asked anew for every form, once the
    // start-up's own work has run; the held window shows once it is known.
    if (probe_idle_ == 0) probe_idle_ = g_idle_add(on_probe_due, this);
    return true;
  }
  // The vault's state as an answer showed it: `seq` orders the answers by
  // when they were asked for, so that an answer overtaken by a later one
  // changes nothing.
  void vault_seen(std::uint64_t seq, VaultSeen seen) {
    if (seq <= vault_seq_) return;
    vault_seq_ = seq;
    // The first-run wizard makes or opens the vault itself.
    const char* uri = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
    const bool wizard = uri != nullptr && std::string_view(uri).find("#/onboarding") != std::string_view::npos;
    wizard_seen_ = wizard_seen_ || wizard;
    if (seen == VaultSeen::locked) {
      if (wizard) return;
      // A locked vault always gets the form, but while the first-run check
      // says the wizard is due and the page has not opened it yet, the page
      // is about to: the wizard comes first. Once it has run, the vault it
      // made gets the form whatever that check says.
      if (!wizard_seen_ && shell_.config().onboarding_due && shell_.config().onboarding_due()) return;
      if (native_ == nullptr) offer_native_unlock();
    } else {
      // Unlocked (through this form, another window or elsewhere), or the
      // daemon gone: the page shows what it has, even while an attempt runs.
      drop_native();
    }
  }
  // The page has drawn; `unlocked` when what it shows is the unlocked frame.
  void page_painted(bool unlocked) {
    page_painted_ = true;
    if (unlocked) drop_native();
  }
  void set_look(FormLook look) {
    if (native_ != nullptr) native_->set_look(look);
  }
  // Shows a window that waited for its first state.
  void release_show() {
    if (hold_limit_ != 0) {
      g_source_remove(hold_limit_);
      hold_limit_ = 0;
    }
    if (!hold_show_) return;
    hold_show_ = false;
    if (show_wanted_) show();
    if (focus_wanted_) focus();
  }
  // The form's state for the test harness, as JSON.
  std::string native_state() const {
    std::string out = fmt::format(R"({{"present":{},"shown_at_ms":{},)", native_ != nullptr, native_shown_us_ / 1000);
    if (native_ != nullptr) {
      out += fmt::format(R"("chars":{},"busy":{},"unlocked":{},"presence":{},"focus":"{}","language":"{}","dark":{},)",
                         native_->typed_chars(), native_->busy(), native_->unlocked(), native_->offers_presence(),
                         native_->focused(), native_->look().language == FormLanguage::es ? "es" : "en",
                         native_->look().dark);
      out += R"("face":)";
      json::write_string(out, native_->face());
      out += fmt::format(R"(,"hint":{},"error":)", native_->error_is_hint());
      json::write_string(out, native_->error());
      out += fmt::format(R"(,"held_keys":{},)", native_->held_keys());
    }
    out += fmt::format(R"("input_held":{},"input_unacknowledged":{},"unlocked_at_ms":{},"dropped_at_ms":{},)"
                       R"("page_painted":{},"stopped":{}}})",
                       order_.holding(), order_.unacknowledged(), native_unlocked_us_ / 1000,
                       native_dropped_us_ / 1000, page_painted_, stopped_ != nullptr);
    return out;
  }
  GtkWidget* native_widget() const { return native_ != nullptr ? native_->widget() : nullptr; }
  // Whether the daemon answers the status watch: the form says so meanwhile.
  void daemon_answering(bool answering) {
    not_answering_ = !answering;
    if (native_ != nullptr) native_->set_not_answering(not_answering_);
  }

 private:
  // Keyboard grabs (a global chord being pressed) make the focus flicker
  // away and back; the window counts as having lost the focus only when it
  // is still without it a moment later.
  static gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer self) {
    auto* w = static_cast<WebWindow*>(self);
    if (!gtk_widget_get_visible(w->window_)) return FALSE;
    if (w->focus_check_ == 0) w->focus_check_ = g_timeout_add(150, check_focus_lost, w);
    return FALSE;
  }
  // Whether the window holds the keyboard focus. On X11 the server is asked:
  // GTK's own idea lags behind while a key grab is active.
  bool has_focus() const {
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
  static gboolean check_focus_lost(gpointer self) {
    auto* w = static_cast<WebWindow*>(self);
    w->focus_check_ = 0;
    if (w->window_ == nullptr || !gtk_widget_get_visible(w->window_) || w->has_focus()) return G_SOURCE_REMOVE;
    auto listeners = w->focus_lost_;
    for (auto& l : listeners) l();
    return G_SOURCE_REMOVE;
  }
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<WebWindow*>(self);
    bool cancel = false;
    for (auto& l : w->close_requested_) cancel = l() || cancel;
    return cancel ? TRUE : FALSE;
  }
  static void on_destroy(GtkWidget*, gpointer self) {
    auto* w = static_cast<WebWindow*>(self);
    w->window_ = nullptr;
    w->view_ = nullptr;
    w->shell_.forget(w);
  }

  // Files dropped on the window reach the page as the drag-drop event with
  // their paths; they never become a navigation.
  static void on_drag_data(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, GtkSelectionData* data, guint,
                           guint time, gpointer self) {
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

  static gboolean on_invoke(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                            gpointer self) {
    auto* w = static_cast<WebWindow*>(self);
    webkit_script_message_reply_ref(reply);
    JSCContext* context = jsc_value_get_context(message);
    g_object_ref(context);
    page_invoke(
        w->gate_.channel(), message,
        // The answer (on the main thread) is the reply's value, a string.
        [reply, context](const char* answer) {
          JSCValue* value = jsc_value_new_string(context, answer);
          webkit_script_message_reply_return_value(reply, value);
          g_object_unref(value);
          g_object_unref(context);
          webkit_script_message_reply_unref(reply);
        },
        [w](Invocation inv) { w->shell_.dispatch(*w, std::move(inv)); });
    return TRUE;
  }

  // The page's bridge claims its load's agreement, {claim}, then agrees the
  // channel, {claim, key} with its public key in Base64; the shell answers the
  // agreement with a key made for it, and the load's invocations open on
  // that channel alone. A claim or agreement the gate refuses (from another
  // frame, a later script, a second agreement) is answered with the reason
  // and changes nothing. See PageChannelGate.
  static gboolean on_channel(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer self) {
    auto* w = static_cast<WebWindow*>(self);
    const auto member = [&](const char* name) {
      std::string out;
      if (!jsc_value_is_object(message)) return out;
      JSCValue* v = jsc_value_object_get_property(message, name);
      if (jsc_value_is_string(v)) {
        char* s = jsc_value_to_string(v);
        if (s != nullptr) out = s;
        g_free(s);
      }
      g_object_unref(v);
      return out;
    };
    const std::string claim = member("claim");
    const std::string key = member("key");
    if (key.empty()) {
      auto taken = w->gate_.claim(claim);
      if (!taken) {
        webkit_script_message_reply_return_error_message(reply, taken.error().c_str());
        return TRUE;
      }
      JSCValue* answer = jsc_value_new_null(jsc_value_get_context(message));
      webkit_script_message_reply_return_value(reply, answer);
      g_object_unref(answer);
      return TRUE;
    }
    auto agreed = w->gate_.agree(claim, key);
    if (!agreed) {
      webkit_script_message_reply_return_error_message(reply, agreed.error().c_str());
      return TRUE;
    }
    JSCValue* answer = jsc_value_new_string(jsc_value_get_context(message), agreed->c_str());
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
  }

  // A new document in the view: its agreement starts afresh, and nothing
  // handed on to the old one will be reported.
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* w = static_cast<WebWindow*>(self);
    w->gate_.new_load();
    w->input_reset();
    w->fresh_load_pending_ = false;
  }

  static gboolean on_cover_draw(GtkWidget* widget, cairo_t* cr, gpointer self) {
    auto* w = static_cast<WebWindow*>(self);
    paint_cover(cr, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget), w->palette_,
                w->unlock_cover_);
    return TRUE;
  }
  // A hidden page does not draw: the wait for its first frame starts when
  // its window is first shown.
  static void on_map(GtkWidget*, gpointer self) {
    auto* w = static_cast<WebWindow*>(self);
    if (w->cover_ != nullptr && w->cover_limit_ == 0 && cover_limited)
      w->cover_limit_ = g_timeout_add(kCoverLimitMs, on_cover_limit, w);
  }
  static gboolean on_cover_limit(gpointer self) {
    auto* w = static_cast<WebWindow*>(self);
    if (w->fresh_load_pending_) return G_SOURCE_CONTINUE;
    w->cover_limit_ = 0;
    w->uncover();
    return G_SOURCE_REMOVE;
  }
  static void on_web_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
    static_cast<WebWindow*>(self)->web_process_gone(reason);
  }

  // A page whose process ended, on purpose or not, loads afresh behind the
  // cover. A process that keeps dying (a page that crashes it, memory that
  // runs out) is started again a few times a minute at most, then the window
  // says so and waits for the person.
  static constexpr int kRestartsPerMinute = 3;
  static constexpr guint kRestartDelayMs = 500;

  void web_process_gone(WebKitWebProcessTerminationReason reason) {
    input_reset();
    const bool asked = std::exchange(ending_, false) || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API;
    // After a lock the page starts afresh where the window starts; after a
    // crash it opens again where it was, as a reload does.
    if (const char* at = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
        !asked && at != nullptr && std::string_view(at).starts_with(kOrigin))
      reload_uri_ = at;
    page_painted_ = false;
    // The view may still show the old page's last frame until the new page
    // commits: the cover stays until then at least.
    fresh_load_pending_ = true;
    recover();
    if (restart_due_ != 0 || load_pending_) return;  // already on its way
    if (!asked) {
      const gint64 now = g_get_monotonic_time();
      std::erase_if(crashes_us_, [now](gint64 t) { return now - t >= G_USEC_PER_SEC * 60; });
      crashes_us_.push_back(now);
      if (static_cast<int>(crashes_us_.size()) > kRestartsPerMinute) {
        show_stopped();
        return;
      }
    }
    if (asked && native_ != nullptr) {
      // On a lock, as at start: once the window's unlock form is on screen,
      // for starting a web process takes the processor for a while.
      load_pending_ = true;
      load_soon_ = false;
      load_idle_ = g_timeout_add(kLoadWaitMs, on_load_due, this);
      return;
    }
    restart_due_ = g_timeout_add(asked ? 0 : kRestartDelayMs, on_restart_due, this);
  }
  static gboolean on_restart_due(gpointer self) {
    auto* w = static_cast<WebWindow*>(self);
    w->restart_due_ = 0;
    w->restart_page();
    return G_SOURCE_REMOVE;
  }
  void restart_page() {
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
  void recover() {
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
  void show_stopped() {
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
                               w->crashes_us_.clear();
                               w->restart_page();
                             }),
                             this);
    gtk_container_add(GTK_CONTAINER(stopped_), text);
    gtk_container_add(GTK_CONTAINER(stopped_), again);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), stopped_);
    gtk_widget_show_all(stopped_);
  }

  // ---- input order

  // How long held input waits for the page to report progress before the
  // page is asked whether it is stuck or merely slow (see InputOrder).
  static constexpr guint kHoldLimitMs = 1000;

  static InputOrder::Kind input_kind(const GdkEvent* e) {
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
  // A key press or scroll the page did not handle comes back from the view
  // as a copy of the event it was given, so that the window's own bindings
  // see it. It is no new input: it must pass at once, uncounted (held, it
  // would leave the view's "pass the next one on" mark set for the next real
  // key, which would then never reach the page). It is told by not coming
  // from the display and matching an event handed on; input from the display
  // is always new (a busy X server stamps several keys with one time).
  struct Sent {
    GdkEventType type;
    guint32 time;
    guint16 keycode;
    GdkScrollDirection direction;
    bool operator==(const Sent&) const = default;
  };
  static std::optional<Sent> returnable(const GdkEvent* e) {
    if (e->type == GDK_KEY_PRESS) return Sent{e->type, e->key.time, e->key.hardware_keycode, GDK_SCROLL_UP};
    if (e->type == GDK_SCROLL) return Sent{e->type, e->scroll.time, 0, e->scroll.direction};
    return std::nullopt;
  }
  void handed_on(const GdkEvent* e) {
    const auto s = returnable(e);
    if (!s) return;
    sent_.push_back(*s);
    // The view hands back at most the few events it is working on.
    if (sent_.size() > 64) sent_.pop_front();
  }
  bool handed_back(const GdkEvent* e) {
    const auto s = returnable(e);
    if (!s) return false;
    const auto it = std::find(sent_.begin(), sent_.end(), *s);
    if (it == sent_.end()) return false;
    sent_.erase(it);
    return true;
  }
  static gboolean on_input(GtkWidget*, GdkEvent* event, gpointer self) {
    auto* w = static_cast<WebWindow*>(self);
    if (w->replaying_ || (event != g_from_display && w->handed_back(event))) return FALSE;
    const auto kind = input_kind(event);
    if (w->order_.passes(kind)) {
      w->order_.arrive(kind, event);
      w->handed_on(event);
      return FALSE;
    }
    w->order_.arrive(kind, gdk_event_copy(event));
    w->arm_hold_limit();
    return TRUE;
  }
  // A held event, handed to the view's own handlers.
  void replay(GdkEvent* event) {
    if (view_ != nullptr) {
      handed_on(event);
      replaying_ = true;
      gtk_widget_event(GTK_WIDGET(view_), event);
      replaying_ = false;
    }
    gdk_event_free(event);
  }
  void arm_hold_limit() {
    if (order_timer_ == 0 && !order_checking_ && order_.holding())
      order_timer_ = g_timeout_add(kHoldLimitMs, on_hold_limit, this);
  }
  void input_seen(InputOrder::Ack ack) {
    order_.acknowledged(ack);
    // The page made progress: held input gets a fresh wait.
    if (order_timer_ != 0) {
      g_source_remove(order_timer_);
      order_timer_ = 0;
    }
    arm_hold_limit();
  }
  // A new page, or none: nothing handed on to the old one will be reported.
  void input_reset() {
    order_.reset();
    if (order_timer_ != 0) {
      g_source_remove(order_timer_);
      order_timer_ = 0;
    }
    arm_hold_limit();
  }
  static void on_key_seen(WebKitUserContentManager*, gpointer, gpointer self) {
    static_cast<WebWindow*>(self)->input_seen(InputOrder::Ack::key);
  }
  static void on_button_seen(WebKitUserContentManager*, gpointer, gpointer self) {
    static_cast<WebWindow*>(self)->input_seen(InputOrder::Ack::button);
  }
  static gboolean on_hold_limit(gpointer self) {
    auto* w = static_cast<WebWindow*>(self);
    w->order_timer_ = 0;
    w->ask_page_settled();
    return G_SOURCE_REMOVE;
  }
  // Asks the page to answer once it has run every task queued so far (the
  // input it was given, and the reports of it).
  void ask_page_settled() {
    if (view_ == nullptr) return;
    order_checking_ = true;
    order_mark_ = order_.check();
    static constexpr char kSettled[] =
        "return window.__orvanta && window.__orvanta.__settled ? await window.__orvanta.__settled() : true;";
    webkit_web_view_call_async_javascript_function(view_, kSettled, -1, nullptr, nullptr, nullptr, order_cancel_,
                                                   on_page_settled, this);
  }
  static void on_page_settled(GObject* view, GAsyncResult* result, gpointer self) {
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

  void native_unlocked() {
    // Answers asked for before this unlock are older than it. The page reads
    // the new state at once (the unlock's answer told it), and the form
    // leaves when it sees that state; a page that never answers gets the
    // form gone in any case. The page is told the unlock was this window's
    // own, so that its screens read the vault beside the status rather than
    // after its answer.
    vault_seq_ = shell_.next_vault_seq();
    native_unlocked_us_ = g_get_real_time();
    (void)emit("vault-changed", R"({"unlockedHere":true})");
    if (native_limit_ == 0) native_limit_ = g_timeout_add(kCoverLimitMs, on_native_limit, this);
  }
  void drop_native() {
    if (native_limit_ != 0) {
      g_source_remove(native_limit_);
      native_limit_ = 0;
    }
    if (native_ == nullptr) return;
    native_dropped_us_ = g_get_real_time();
    std::vector<GdkEvent*> keys = native_->take_held_keys();
    gtk_container_remove(GTK_CONTAINER(overlay_), native_->widget());
    native_.reset();
    // The page's form has the focus within the page, and the keys typed
    // while the unlock ran, in order.
    if (view_ != nullptr) gtk_widget_grab_focus(GTK_WIDGET(view_));
    for (GdkEvent* e : keys) {
      if (view_ != nullptr) gtk_main_do_event(e);
      gdk_event_free(e);
    }
  }
  static gboolean on_native_limit(gpointer self) {
    auto* w = static_cast<WebWindow*>(self);
    w->native_limit_ = 0;
    w->drop_native();
    return G_SOURCE_REMOVE;
  }
  static gboolean on_show_hold_limit(gpointer self) {
    auto* w = static_cast<WebWindow*>(self);
    w->hold_limit_ = 0;
    w->release_show();
    return G_SOURCE_REMOVE;
  }
  static gboolean on_probe_due(gpointer self) {
    auto* w = static_cast<WebWindow*>(self);
    w->probe_idle_ = 0;
    std::weak_ptr<bool> alive = w->alive_;
    w->shell_.dispatch(*w, Invocation{"biometrics_capability", "{}", [w, alive](Answer a) {
                                        run_on_main([w, alive, a = std::move(a)] {
                                          if (!alive.expired()) w->presence_probed(parse_presence_offer(a), alive);
                                        });
                                      }});
    return G_SOURCE_REMOVE;
  }
  // The system password unlocks only with a passphrase kept for it: the
  // button is offered only then. The keyring is asked off the main thread.
  void presence_probed(PresenceOffer offer, const std::weak_ptr<bool>& alive) {
    const auto& stored = shell_.config().passphrase_stored;
    if (offer.available && stored) {
      try {
        std::thread([this, alive, offer, stored]() mutable {
          offer.available = stored();
          run_on_main([this, alive, offer] {
            if (!alive.expired()) take_presence_offer(offer);
          });
        }).detach();
        return;
      } catch (const std::system_error&) {
        offer.available = false;
      }
    }
    take_presence_offer(offer);
  }
  void take_presence_offer(const PresenceOffer& offer) {
    shell_.remember_presence_offer(offer);
    if (native_ != nullptr) native_->set_offer(offer);
    release_show();
  }
  static gboolean on_native_drawn(GtkWidget*, cairo_t*, gpointer self) {
    auto* w = static_cast<WebWindow*>(self);
    if (w->native_shown_us_ == 0) w->native_shown_us_ = g_get_real_time();
    // The form is drawn: once this frame is out, the page starts loading.
    if (w->load_pending_ && !w->load_soon_) {
      g_source_remove(w->load_idle_);
      w->load_soon_ = true;
      w->load_idle_ = g_idle_add_full(G_PRIORITY_DEFAULT, on_load_due, w, nullptr);
    }
    return FALSE;
  }
  static gboolean on_load_due(gpointer self) {
    auto* w = static_cast<WebWindow*>(self);
    w->load_idle_ = 0;
    w->load_pending_ = false;
    if (w->view_ != nullptr) w->load();
    // Loading hands the keyboard focus to the view: it stays in the form.
    if (w->native_ != nullptr) w->native_->focus();
    return G_SOURCE_REMOVE;
  }

  Shell& shell_;
  std::string label_;
  GtkWidget* overlay_ = nullptr;
  std::unique_ptr<NativeUnlock> native_;
  std::uint64_t vault_seq_ = 0;
  guint probe_idle_ = 0;
  guint hold_limit_ = 0;
  bool hold_show_ = false;
  bool show_wanted_ = false;
  bool focus_wanted_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool dark_ = true;
  bool page_painted_ = false;
  bool wizard_seen_ = false;     // the page has shown the first-run wizard
  bool not_answering_ = false;   // the status watch's reads go unanswered
  guint native_limit_ = 0;
  std::string uri_;
  bool load_pending_ = false;
  bool load_soon_ = false;
  guint load_idle_ = 0;
  gint64 native_shown_us_ = 0;
  // When the form last saw its unlock succeed, and when it last left.
  gint64 native_unlocked_us_ = 0;
  gint64 native_dropped_us_ = 0;
  GtkWidget* cover_ = nullptr;
  CoverPalette palette_{};
  bool unlock_cover_ = false;
  guint cover_limit_ = 0;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* ucm_ = nullptr;
  PageChannelGate gate_;  // the current page load's channel
  std::vector<std::function<void()>> focus_lost_;
  std::vector<std::function<bool()>> close_requested_;
  guint focus_check_ = 0;
  InputOrder order_{[this](void* e) { replay(static_cast<GdkEvent*>(e)); }};
  guint order_timer_ = 0;
  bool order_checking_ = false;
  std::uint64_t order_mark_ = 0;
  GCancellable* order_cancel_ = g_cancellable_new();
  std::deque<Sent> sent_;  // key presses and scrolls handed to the view, which it may hand back
  bool replaying_ = false;
  bool shares_process_ = false;       // runs in the main view's web process
  bool ending_ = false;               // the coming end of the web process was asked for
  bool fresh_load_pending_ = false;   // the process ended, and no new page has committed yet
  guint restart_due_ = 0;             // the page's load in a new web process
  std::vector<gint64> crashes_us_;    // when the web process last ended unasked
  GtkWidget* stopped_ = nullptr;      // the message past the restarts allowed
  std::string reload_uri_;            // where the next load opens, when not at the start
};

// ---------------------------------------------------------------------------- shortcuts

class Keybinder final : public GlobalShortcuts {
 public:
  explicit Keybinder(std::function<void(std::string_view, ShortcutState)> handler) : handler_(std::move(handler)) {
    keybinder_init();
    // Match the key itself and the chord's modifiers. The default "cooked"
    // matching compares the symbol the modifiers produce and drops the
    // modifiers that produced it, so Ctrl+Shift+K arrives as Ctrl+"K" and
    // never matches the binding of Ctrl+Shift+"k". Lock keys (Num Lock, Caps
    // Lock) are ignored either way.
    keybinder_set_use_cooked_accelerators(FALSE);
  }
  std::expected<void, std::string> register_chord(std::string_view chord) override {
    auto acc = parse_accelerator(chord);
    if (!acc) return std::unexpected(acc.error());
    gchar* keystring = gtk_accelerator_name(acc->key, acc->modifiers);
    auto* entry = new Entry{this, std::string(chord), keystring};
    g_free(keystring);
    if (!keybinder_bind(entry->keystring.c_str(), on_key, entry)) {
      std::string err = fmt::format("the system refused {}", entry->keystring);
      delete entry;
      return std::unexpected(err);
    }
    entries_.emplace_back(entry);
    return {};
  }
  ~Keybinder() override {
    for (auto& e : entries_) keybinder_unbind(e->keystring.c_str(), on_key);
  }

 private:
  struct Entry {
    Keybinder* self;
    std::string chord;
    std::string keystring;
  };
  // keybinder reports key presses only.
  static void on_key(const char*, void* data) {
    auto* e = static_cast<Entry*>(data);
    e->self->handler_(e->chord, ShortcutState::pressed);
  }
  std::function<void(std::string_view, ShortcutState)> handler_;
  std::vector<std::unique_ptr<Entry>> entries_;
};

void limit_cover_for_tests(bool limited) { cover_limited = limited; }

std::expected<Accelerator, std::string> parse_accelerator(std::string_view text) {
  Accelerator acc;
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t plus = text.find('+', start);
    parts.emplace_back(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (parts.empty() || parts.back().empty()) return std::unexpected(fmt::format("invalid accelerator {}", text));
  int mods = 0;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string m = parts[i];
    std::transform(m.begin(), m.end(), m.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (m == "cmdorctrl" || m == "commandorcontrol" || m == "ctrl" || m == "control") mods |= GDK_CONTROL_MASK;
    else if (m == "shift") mods |= GDK_SHIFT_MASK;
    else if (m == "alt" || m == "option") mods |= GDK_MOD1_MASK;
    else if (m == "super" || m == "cmd" || m == "command" || m == "meta") mods |= GDK_SUPER_MASK;
    else return std::unexpected(fmt::format("invalid accelerator {}: unknown modifier {}", text, parts[i]));
  }
  std::string key = parts.back();
  guint keyval = 0;
  if (key.size() == 1) {
    keyval = gdk_unicode_to_keyval(static_cast<guint32>(std::tolower(static_cast<unsigned char>(key[0]))));
  } else {
    std::string lower = key;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    keyval = gdk_keyval_from_name(lower == "space" ? "space" : key.c_str());
  }
  if (keyval == 0 || keyval == GDK_KEY_VoidSymbol) {
    return std::unexpected(fmt::format("invalid accelerator {}: unknown key {}", text, key));
  }
  acc.modifiers = static_cast<GdkModifierType>(mods);
  acc.key = keyval;
  return acc;
}

// ---------------------------------------------------------------------------- the shell

Shell::Shell(GtkApplication* app, ShellConfig config) : app_(app), config_(std::move(config)) {
  const std::string data = data_folder(g_get_user_data_dir());
  const std::string cache = data_folder(g_get_user_cache_dir());
  appearance_path_ = (std::filesystem::path(g_get_user_data_dir()) / "orvanta" / "appearance.json").string();
  gchar* stored = nullptr;
  gsize stored_size = 0;
  if (g_file_get_contents(appearance_path_.c_str(), &stored, &stored_size, nullptr)) {
    appearance_ = parse_appearance(std::string_view(stored, stored_size));
    g_free(stored);
  }
  WebKitWebsiteDataManager* dm = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                 "base-cache-directory", cache.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(dm);
  g_object_unref(dm);
  lean_web_context(context_);
  settings_ = lean_web_settings();
  webkit_web_context_register_uri_scheme(context_, "orvanta", on_scheme_request, this, nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(sm, "orvanta");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, "orvanta");
  watch_.timer = g_timeout_add_seconds(kStatusSeconds, on_status_tick, this);
}

Shell::~Shell() {
  if (watch_.timer != 0) g_source_remove(watch_.timer);
  keybinder_.reset();
  tray_.reset();
  // Secondary windows first: they share the main view's web process.
  for (auto it = windows_.begin(); it != windows_.end();) {
    if (it->first != "main") it = windows_.erase(it);
    else ++it;
  }
  windows_.clear();
  if (context_ != nullptr) g_object_unref(context_);
  if (settings_ != nullptr) g_object_unref(settings_);
}

Window* Shell::window(std::string_view label) {
  auto it = windows_.find(label);
  if (it == windows_.end() || it->second->view() == nullptr) return nullptr;
  return it->second.get();
}

WebKitWebView* Shell::web_view(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second->view();
}

GtkWindow* Shell::gtk_window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second->gtk();
}

bool Shell::offer_native_unlock(std::string_view label) {
  auto it = windows_.find(label);
  return it != windows_.end() && it->second->offer_native_unlock();
}

void Shell::release_main_show() {
  hold_main_ = false;
  auto it = windows_.find("main");
  if (it != windows_.end()) it->second->release_show();
}

GtkWidget* Shell::native_unlock_widget(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second->native_widget();
}

FormLook Shell::form_look() const { return resolve_look(appearance_, form_language(), system_prefers_dark()); }

void Shell::set_appearance(Appearance a) {
  if (a == appearance_) return;
  appearance_ = std::move(a);
  // Kept for the next start, whose form shows before any page has run.
  if (!appearance_path_.empty()) {
    const std::string text = appearance_json(appearance_);
    g_mkdir_with_parents(std::filesystem::path(appearance_path_).parent_path().c_str(), 0700);
    (void)g_file_set_contents(appearance_path_.c_str(), text.c_str(), static_cast<gssize>(text.size()), nullptr);
  }
  const FormLook look = form_look();
  for (auto& [label, w] : windows_) w->set_look(look);
}

std::optional<VaultSeen> vault_seen_in_status(const Answer& answer) {
  if (answer.kind != AnswerKind::ok) return std::nullopt;
  auto parsed = json::parse_argument(answer.body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto flag = [&](std::string_view key) {
    const json::Value* v = parsed->find(key);
    return v != nullptr && v->is_bool() ? std::optional<bool>(v->as_bool()) : std::nullopt;
  };
  const auto unlocked = flag("unlocked"), reachable = flag("daemon_reachable"), outdated = flag("outdated_daemon");
  if (!unlocked || !reachable) return std::nullopt;
  if (*unlocked) return VaultSeen::unlocked;
  return *reachable && outdated != true ? VaultSeen::locked : VaultSeen::unreachable;
}

void Shell::vault_answer(std::uint64_t seq, VaultSeen seen) {
  auto it = windows_.find("main");
  if (it != windows_.end()) it->second->vault_seen(seq, seen);
  follow_vault(seq, seen);
}

// Once the pages have run with the vault unlocked, they may hold what they
// showed and what was typed into them: the lock that follows, from wherever
// it came, ends their web processes and loads them afresh.
void Shell::follow_vault(std::uint64_t seq, VaultSeen seen) {
  if (seq <= followed_seq_) return;
  followed_seq_ = seq;
  if (seen == VaultSeen::unlocked) pages_saw_unlocked_ = true;
  else if (seen == VaultSeen::locked && std::exchange(pages_saw_unlocked_, false)) renew_web_processes();
}

void Shell::renew_web_processes() {
  // Ending one view's process ends the views that share it; each of them
  // then loads afresh without counting it as a crash.
  for (auto& [label, w] : windows_) w->end_web_process();
}

gboolean Shell::on_status_tick(gpointer self) {
  static_cast<Shell*>(self)->watch_status();
  return G_SOURCE_CONTINUE;
}

// One read of the vault's status for all windows, in place of each page
// asking every two seconds: the pages then do nothing while nothing changes.
// Nothing is read while every window is hidden; a page reads the status
// itself when its window shows again.
void Shell::watch_status() {
  const bool shown = std::ranges::any_of(windows_, [](const auto& w) {
    return w.second->view() != nullptr && w.second->is_visible().value_or(false);
  });
  // Hidden pages that ran unlocked are followed too, so that a lock from the
  // tray, a time-out or another client ends what they hold.
  if (!shown && !pages_saw_unlocked_) return;
  if (watch_.pending) {
    // A daemon that takes the call and does not answer: the pages say so,
    // once, and hear again when it answers.
    if (watch_.told != kNotAnswering && g_get_monotonic_time() - watch_.asked_us >= kNotAnsweringAfterUs) {
      watch_.told = kNotAnswering;
      tell_pages(kNotAnswering);
      if (auto it = windows_.find("main"); it != windows_.end()) it->second->daemon_answering(false);
    }
    return;
  }
  watch_.pending = true;
  watch_.asked_us = g_get_monotonic_time();
  watch_.during_change = changes_in_flight_ > 0;
  const std::uint64_t seq = next_vault_seq();
  Invocation inv{"vault_status", "{}", [this, seq, alive = std::weak_ptr<bool>(alive_)](Answer a) {
                   run_on_main([this, seq, alive, a = std::move(a)]() mutable {
                     if (!alive.expired()) status_read(seq, std::move(a));
                   });
                 }};
  if (!config_.handle_command || !config_.handle_command(inv, nullptr)) watch_.pending = false;
}

void Shell::status_read(std::uint64_t seq, Answer answer) {
  watch_.pending = false;
  if (auto it = windows_.find("main"); it != windows_.end()) it->second->daemon_answering(true);
  // Asked for before an unlock or a lock that has been asked for since, or
  // while one was on its way: it may show the state before it, and the next
  // read shows the state after.
  if (seq < vault_change_seq_ || watch_.during_change) return;
  const std::optional<VaultSeen> seen = vault_seen_in_status(answer);
  if (seen) vault_answer(seq, *seen);
  // Only a status the page can read is told as one; anything else is told
  // as a failed read.
  std::string payload = R"({"status":)";
  payload += seen ? answer.body : "null";
  payload += '}';
  if (payload == watch_.told) return;
  watch_.told = std::move(payload);
  tell_pages(watch_.told);
}

void Shell::tell_pages(std::string_view payload) {
  for (auto& [label, w] : windows_) {
    if (w->view() != nullptr) (void)w->emit("vault-changed", payload);
  }
}

std::string Shell::native_unlock_state(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? std::string("null") : it->second->native_state();
}

std::expected<Window*, std::string> Shell::create_window(const WindowSpec& spec) {
  if (window(spec.label) != nullptr) return std::unexpected(fmt::format("a window labelled {} exists", spec.label));
  windows_.erase(spec.label);
  WebKitWebView* related = nullptr;
  if (spec.label != "main") related = web_view("main");
  auto w = std::make_unique<WebWindow>(*this, spec, related);
  gtk_application_add_window(app_, w->gtk());
  Window* raw = w.get();
  windows_[spec.label] = std::move(w);
  return raw;
}

void Shell::forget(WebWindow* w) {
  // Called from the window's destroy signal; the object goes once the signal
  // has returned.
  for (auto it = windows_.begin(); it != windows_.end(); ++it) {
    if (it->second.get() == w) {
      auto* owned = it->second.release();
      windows_.erase(it);
      g_idle_add(
          [](gpointer p) -> gboolean {
            delete static_cast<WebWindow*>(p);
            return G_SOURCE_REMOVE;
          },
          owned);
      return;
    }
  }
}

std::expected<std::vector<Monitor>, std::string> Shell::monitors() {
  GdkDisplay* d = gdk_display_get_default();
  if (d == nullptr) return std::unexpected(std::string("no display"));
  std::vector<Monitor> out;
  for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) out.push_back(to_monitor(gdk_display_get_monitor(d, i)));
  return out;
}

std::optional<PhysPos> Shell::cursor_position() {
  GdkDisplay* d = gdk_display_get_default();
  if (d == nullptr) return std::nullopt;
  GdkSeat* seat = gdk_display_get_default_seat(d);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return std::nullopt;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  GdkMonitor* m = gdk_display_get_monitor_at_point(d, x, y);
  const int s = m ? std::max(1, gdk_monitor_get_scale_factor(m)) : 1;
  return PhysPos{x * s, y * s};
}

std::optional<Monitor> Shell::monitor_at(PhysPos p) {
  auto all = monitors();
  if (!all) return std::nullopt;
  for (const auto& m : *all) {
    if (p.x >= m.position.x && p.y >= m.position.y && p.x < m.position.x + static_cast<std::int64_t>(m.size.width) &&
        p.y < m.position.y + static_cast<std::int64_t>(m.size.height))
      return m;
  }
  return std::nullopt;
}

std::expected<void, std::string> Shell::create_tray(TraySpec spec) {
  auto tray = SniTray::create(std::move(spec));
  if (!tray) return std::unexpected(tray.error());
  tray_ = std::move(*tray);
  return {};
}

std::expected<GlobalShortcuts*, std::string> Shell::global_shortcuts(
    std::function<void(std::string_view, ShortcutState)> handler) {
  GdkDisplay* d = gdk_display_get_default();
  if (d == nullptr || !GDK_IS_X11_DISPLAY(d)) {
    return std::unexpected(std::string("global shortcuts need an X11 display"));
  }
  keybinder_ = std::make_unique<Keybinder>(std::move(handler));
  return keybinder_.get();
}

void Shell::exit(int code) {
  exit_code_ = code;
  g_application_quit(G_APPLICATION(app_));
}

void Shell::post(std::function<void()> fn) { run_on_main(std::move(fn)); }

// ---------------------------------------------------------------------------- the page's invoke entry

namespace {

// The code point of the UTF-8 sequence at `p` (U+FFFD for a malformed one),
// and how many bytes it takes.
std::pair<char32_t, std::size_t> decode_utf8(std::string_view s, std::size_t p) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = at(p);
  const std::size_t n = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
  if (n == 1 || c >= 0xf8 || p + n > s.size()) return {U'\uFFFD', 1};
  char32_t cp = c & (0x7f >> n);
  for (std::size_t i = 1; i < n; ++i) {
    if ((at(p + i) & 0xc0) != 0x80) return {U'\uFFFD', 1};
    cp = (cp << 6) | (at(p + i) & 0x3f);
  }
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kLeast[n] || cp > 0x10ffff || (cp >= 0xd800 && cp < 0xe000)) return {U'\uFFFD', 1};
  return {cp, n};
}

// JSON text with every character outside ASCII written as a \u escape (a
// pair of them beyond U+FFFF). Outside ASCII can only be inside strings, so
// the text means the same. WebKit keeps an ASCII text in one block as it
// stands, where it would convert any other through a buffer it frees unwiped.
// Written once at its final size.
std::string ascii_json(std::string_view text) {
  std::size_t size = 0;
  for (std::size_t p = 0; p < text.size();) {
    if (static_cast<unsigned char>(text[p]) < 0x80) {
      ++size;
      ++p;
      continue;
    }
    const auto [cp, n] = decode_utf8(text, p);
    size += cp > 0xffff ? 12 : 6;
    p += n;
  }
  std::string out;
  out.reserve(size);
  const auto escape = [&](unsigned unit) {
    static constexpr char kHex[] = "0123456789abcdef";
    const char esc[] = {'\\', 'u', kHex[(unit >> 12) & 15], kHex[(unit >> 8) & 15], kHex[(unit >> 4) & 15], kHex[unit & 15]};
    out.append(esc, sizeof esc);
  };
  for (std::size_t p = 0; p < text.size();) {
    if (static_cast<unsigned char>(text[p]) < 0x80) {
      out.push_back(text[p++]);
      continue;
    }
    const auto [cp, n] = decode_utf8(text, p);
    if (cp > 0xffff) {
      escape(0xd800 + ((cp - 0x10000) >> 10));
      escape(0xdc00 + ((cp - 0x10000) & 0x3ff));
    } else {
      escape(cp);
    }
    p += n;
  }
  return out;
}

}  // namespace

void wipe(std::string& s) noexcept { ::explicit_bzero(s.data(), s.capacity()); }

std::string page_answer_json(const Answer& a) {
  static constexpr std::string_view kOpen[] = {"{\"ok\":", "{\"err\":", "{\"text\":"};
  const std::string_view open = kOpen[static_cast<int>(a.kind)];
  // Written once at its final size: a buffer that grew would leave its old
  // block behind unwiped. A text's escapes take at most six bytes a byte.
  std::string wrapped;
  wrapped.reserve(open.size() + (a.kind == AnswerKind::text ? 6 * a.body.size() + 2 : a.body.size()) + 1);
  wrapped.append(open);
  if (a.kind == AnswerKind::text) json::write_string(wrapped, a.body);
  else wrapped.append(a.body);
  wrapped.push_back('}');
  return wrapped;
}

std::string page_answer_text(const Answer& a) {
  std::string wrapped = page_answer_json(a);
  if (std::ranges::all_of(wrapped, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return wrapped;
  std::string ascii = ascii_json(wrapped);
  wipe(wrapped);
  return ascii;
}

void page_invoke(const std::shared_ptr<PageChannel>& channel, JSCValue* message,
                 std::function<void(const char* answer)> reply, const std::function<void(Invocation)>& dispatch) {
  Invocation inv;
  std::uint64_t n = 0;
  std::string sealed;  // ciphertext: nothing to wipe
  if (jsc_value_is_object(message)) {
    JSCValue* cmd = jsc_value_object_get_property(message, "cmd");
    if (jsc_value_is_string(cmd)) {
      char* s = jsc_value_to_string(cmd);
      inv.command = s;
      g_free(s);
    }
    g_object_unref(cmd);
    JSCValue* counter = jsc_value_object_get_property(message, "n");
    if (jsc_value_is_number(counter)) {
      const double d = jsc_value_to_double(counter);
      if (d >= 1 && d <= static_cast<double>(kPageChannelMaxCounter) && d == std::floor(d)) {
        n = static_cast<std::uint64_t>(d);
      }
    }
    g_object_unref(counter);
    JSCValue* args = jsc_value_object_get_property(message, "args");
    if (jsc_value_is_string(args)) {
      char* text = jsc_value_to_string(args);
      if (text != nullptr) sealed.assign(text);
      g_free(text);
    }
    g_object_unref(args);
  }
  std::string refusal;
  if (channel == nullptr) {
    refusal = "malformed invocation: the page has agreed no channel";
  } else if (inv.command.empty() || n == 0 || sealed.empty()) {
    refusal = "malformed invocation: expected a command name, a counter and a sealed argument text";
  } else if (auto text = channel->open(inv.command, n, sealed); !text) {
    refusal = "malformed invocation: " + text.error();
  } else {
    inv.args_json = std::move(*text);  // wiped by the dispatch once read
  }
  auto answered = std::make_shared<std::atomic<bool>>(false);
  if (!refusal.empty()) {
    // Nothing was authenticated, so nothing is sealed under the counter the
    // message claims (it may be one already used): the refusal goes in clear.
    run_on_main([reply = std::move(reply), text = page_answer_text(Answer::text(std::move(refusal)))] {
      reply(text.c_str());
    });
    return;
  }
  inv.respond = [reply = std::move(reply), answered, channel, command = inv.command, n](Answer a) {
    if (answered->exchange(true)) return;
    run_on_main([reply, channel, command, n, a = std::move(a)]() mutable {
      // An answer that may hold a secret goes sealed. The others go in clear:
      // the page's decryption costs more than the rest of a large answer's
      // way (a list of thousands of secrets), and they hold nothing secret.
      if (!a.secret) {
        std::string text = page_answer_text(a);
        wipe(a.body);
        reply(text.c_str());
        wipe(text);
        return;
      }
      std::string text = page_answer_json(a);
      wipe(a.body);
      const auto sealed_answer = channel->seal(command, n, text);
      wipe(text);
      if (!sealed_answer) {
        // Never the answer in clear: the page gets the failure instead.
        const std::string refusal =
            page_answer_text(Answer::text("the answer could not be sealed: " + sealed_answer.error()));
        reply(refusal.c_str());
        return;
      }
      reply(sealed_answer->c_str());
    });
  };
  dispatch(std::move(inv));
}

void Shell::dispatch(WebWindow& from, Invocation inv, bool observe) {
  if (inv.command.rfind("shell:", 0) == 0) {
    builtin(from, std::move(inv));
    return;
  }
  const std::string name = inv.command;
  // The main window's form follows the vault as the shell's own status reads
  // and the pages' calls show it: the main page's status reads, and an unlock
  // or a lock from any window.
  const bool status = name == "vault_status" && from.label() == "main";
  const bool change = name == "vault_unlock" || name == "vault_lock";
  if (change) {
    // The shell's own status reads asked for until this is answered may show
    // the state before it. The pages learn the new state from the change
    // itself, so the next read is told whatever it says: a change back made
    // elsewhere before it would otherwise look like no change at all.
    vault_change_seq_ = next_vault_seq();
    watch_.told.clear();
    ++changes_in_flight_;
    inv.respond = [this, alive = std::weak_ptr<bool>(alive_), respond = std::move(inv.respond)](Answer a) {
      run_on_main([this, alive] {
        if (!alive.expired()) --changes_in_flight_;
      });
      respond(std::move(a));
    };
  }
  if (observe && (status || change)) {
    const std::uint64_t seq = status ? next_vault_seq() : vault_change_seq_;
    inv.respond = [this, seq, status, lock = name == "vault_lock", respond = std::move(inv.respond)](Answer a) {
      std::optional<VaultSeen> seen;
      if (status) seen = vault_seen_in_status(a);
      else if (a.kind == AnswerKind::ok) seen = lock ? VaultSeen::locked : VaultSeen::unlocked;
      if (seen) {
        run_on_main([this, seq, seen = *seen, status] {
          vault_answer(seq, seen);
          // The main page reads the new state now rather than at its next poll.
          if (Window* main = window("main"); !status && main != nullptr) (void)main->emit("vault-changed", "null");
        });
      }
      respond(std::move(a));
    };
  }
  if (!config_.handle_command || !config_.handle_command(inv, &from)) {
    inv.respond(Answer::text(fmt::format("command {} not found", name)));
  }
}

// ---------------------------------------------------------------------------- built-ins

namespace {

std::optional<std::string> text_member(const json::Value& v, std::string_view key) {
  if (!v.is_object()) return std::nullopt;
  const json::Value* m = v.find(key);
  if (m == nullptr || !m->is_string()) return std::nullopt;
  return m->as_string();
}

std::string json_text(std::string_view s) {
  std::string out;
  json::write_string(out, s);
  return out;
}

void add_filters(GtkFileChooser* chooser, const json::Value& args) {
  const json::Value* filters = args.is_object() ? args.find("filters") : nullptr;
  if (filters == nullptr || !filters->is_array()) return;
  for (const auto& f : filters->as_array()) {
    auto name = text_member(f, "name");
    const json::Value* exts = f.is_object() ? f.find("extensions") : nullptr;
    if (!name || exts == nullptr || !exts->is_array()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, name->c_str());
    for (const auto& e : exts->as_array()) {
      if (!e.is_string()) continue;
      const std::string pattern = fmt::format("*.{}", e.as_string());
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

struct DialogRun {
  GtkFileChooserNative* dialog;
  Responder respond;
  bool multiple;
};

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* run = static_cast<DialogRun*>(data);
  std::string result;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    if (run->multiple) {
      result.push_back('[');
      bool first = true;
      for (GSList* f = files; f != nullptr; f = f->next) {
        if (!first) result += ',';
        first = false;
        json::write_string(result, static_cast<const char*>(f->data));
      }
      result += ']';
    } else if (files != nullptr) {
      result = json_text(static_cast<const char*>(files->data));
    }
    g_slist_free_full(files, g_free);
  }
  if (result.empty()) result.append("null");
  run->respond(Answer::ok(result));
  g_object_unref(run->dialog);
  delete run;
}

// Overwrites every string of a parsed argument value with zeros.
void wipe_strings(json::Value& v) noexcept {
  if (v.is_string()) {
    wipe(v.as_string());
  } else if (v.is_array()) {
    for (auto& e : v.as_array()) wipe_strings(e);
  } else if (v.is_object()) {
    for (auto& [k, e] : v.as_object()) wipe_strings(e);
  }
}

}  // namespace

// `shell:clipboard_write` {text, conceal}: puts the text on the clipboard and
// answers the change count. A concealed text carries the password-manager hint
// and is cleared again after the auto-clear delay if it is still ours; the
// page may clear it sooner with `clear_clipboard_if_ours` and the count.
// The text is a secret (a generated passphrase): the argument text and the
// parsed value are wiped before they go, and no other copy is made.
void builtin_clipboard_write(Invocation inv) {
  auto parsed = json::parse_argument(inv.args_json);
  wipe(inv.args_json);
  json::Value* args = parsed ? &*parsed : nullptr;
  const json::Value* text = args != nullptr && args->is_object() ? args->find("text") : nullptr;
  if (text == nullptr || !text->is_string()) {
    if (args != nullptr) wipe_strings(*args);
    inv.respond(Answer::text("shell:clipboard_write needs `text`, a text"));
    return;
  }
  const json::Value* conceal = args->find("conceal");
  const bool secret = conceal != nullptr && conceal->is_bool() && conceal->as_bool();
  auto written = secret ? clipboard::write_secret(text->as_string()) : clipboard::write_text(text->as_string());
  wipe_strings(*args);
  if (!written) {
    inv.respond(Answer::text(written.error()));
    return;
  }
  if (secret) {
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(clipboard::kAutoClearDelay.count()),
        [](gpointer count) -> gboolean {
          (void)clipboard::clear_if_matches(*static_cast<std::int64_t*>(count));
          return G_SOURCE_REMOVE;
        },
        new std::int64_t(*written), [](gpointer count) { delete static_cast<std::int64_t*>(count); });
  }
  inv.respond(Answer::ok(std::to_string(*written)));
}

void Shell::builtin(WebWindow& from, Invocation inv) {
  // Every window may copy (each has its error screen); the shell's other
  // facilities are granted to the main window alone.
  if (inv.command == "shell:clipboard_write") {
    builtin_clipboard_write(std::move(inv));
    return;
  }
  // Each window's page says once that it has drawn its first frame.
  if (inv.command == "shell:painted") {
    from.uncover();
    auto parsed = json::parse_argument(inv.args_json);
    const json::Value* unlocked = parsed && parsed->is_object() ? parsed->find("unlocked") : nullptr;
    from.page_painted(unlocked != nullptr && unlocked->is_bool() && unlocked->as_bool());
    inv.respond(Answer::ok("null"));
    return;
  }
  // The person's language and theme, as the page keeps them: the main
  // window's own unlock form follows them.
  if (inv.command == "shell:appearance") {
    set_appearance(parse_appearance(inv.args_json));
    inv.respond(Answer::ok("null"));
    return;
  }
  if (from.label() != "main") {
    inv.respond(Answer::text(fmt::format("{} not allowed on window {}", inv.command, from.label())));
    return;
  }
  auto parsed = json::parse_argument(inv.args_json);
  json::Value args = parsed ? std::move(*parsed) : json::Value(json::Object{});
  const std::string& cmd = inv.command;
  if (cmd == "shell:app_version") {
    inv.respond(Answer::ok(json_text(config_.app_version)));
  } else if (cmd == "shell:downloads_dir") {
    const auto path = app_paths::default_save_folder(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD), g_get_home_dir());
    inv.respond(Answer::ok(json_text(path.string())));
  } else if (cmd == "shell:path_join") {
    const json::Value* parts = args.is_object() ? args.find("parts") : nullptr;
    if (parts == nullptr || !parts->is_array()) {
      inv.respond(Answer::text("shell:path_join needs `parts`, a list of texts"));
      return;
    }
    std::vector<const char*> elems;
    for (const auto& p : parts->as_array()) {
      if (!p.is_string()) {
        inv.respond(Answer::text("shell:path_join needs `parts`, a list of texts"));
        return;
      }
      elems.push_back(p.as_string().c_str());
    }
    elems.push_back(nullptr);
    gchar* joined = g_build_filenamev(const_cast<gchar**>(elems.data()));
    inv.respond(Answer::ok(json_text(joined)));
    g_free(joined);
  } else if (cmd == "shell:listen") {
    inv.respond(Answer::ok("null"));
  } else if (cmd == "shell:dialog_open" || cmd == "shell:dialog_save") {
    const bool save = cmd == "shell:dialog_save";
    const auto title = text_member(args, "title").value_or(save ? "Save" : "Open");
    const json::Value* multiple = args.is_object() ? args.find("multiple") : nullptr;
    const bool many = !save && multiple != nullptr && multiple->is_bool() && multiple->as_bool();
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), from.gtk(), save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
        nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, many);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (auto def = text_member(args, "defaultPath")) {
      const std::filesystem::path p(*def);
      if (save) {
        if (p.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
        gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
      } else if (std::filesystem::is_directory(p)) {
        gtk_file_chooser_set_current_folder(chooser, p.c_str());
      }
    }
    add_filters(chooser, args);
    auto* run = new DialogRun{dialog, std::move(inv.respond), many};
    g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), run);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  } else {
    inv.respond(Answer::text(fmt::format("command {} not found", cmd)));
  }
}

}  // namespace orvanta::platform::gtk
