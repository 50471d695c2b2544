// The shell's web window, shared by the files that make it up (not part of
// the shell's interface): web_window.cpp (the toplevel, its cover, focus
// loss and the page's web process), web_window_input.cpp (the input order),
// web_window_unlock.cpp (the hand-over between the window's own unlock form
// and its page), web_window_page.cpp (the page's invoke and channel
// messages), and, for every view, web_content.cpp (what the view may load
// and show). Its state between the page and the unlock form, and every move
// of it, is WebWindowState (web_window_state.hpp).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/gtk_shell.hpp"
#include "platform/input_order.hpp"
#include "platform/native_unlock.hpp"
#include "platform/page_channel.hpp"
#include "platform/platform.hpp"
#include "platform/restart_rule.hpp"
#include "platform/web_window_state.hpp"
#include "platform/window_cover.hpp"
#include "platform/window_input.hpp"
#include "zelk/presence/dialog.hpp"

namespace orvanta::platform::gtk {

inline constexpr std::string_view kOrigin = "orvanta://app/";

// How long the cover waits for the page's first frame before it gives way in
// any case (a page that failed to load shows what it has).
inline constexpr guint kCoverLimitMs = 4000;
// How long a page waits to start loading for its window's first frame.
inline constexpr guint kLoadWaitMs = 500;
// How long the main window waits to show for its first state at most (the
// vault's status, and what the unlock form offers).
inline constexpr guint kShowHoldLimitMs = 1500;

// The main thread, from anywhere.
inline void run_on_main(std::function<void()> fn) { zelk::presence::post_to_main(std::move(fn)); }

Monitor to_monitor(GdkMonitor* m);

// ---- what the view may load and show (web_content.cpp)

// The scheme: the embedded files of `user`, a Shell.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer user);
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer);
gboolean on_query_tooltip(GtkWidget* widget, gint, gint, gboolean, GtkTooltip*, gpointer);
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer);
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);

class WebWindow final : public Window {
 public:
  WebWindow(Shell& shell, const WindowSpec& spec, WebKitWebView* related);
  ~WebWindow() override;
  const std::string& label() const override { return label_; }
  void show() override;
  void hide() override;
  void focus() override;
  void unminimize() override;
  void center() override;
  void set_position(PhysPos p) override;
  std::optional<bool> is_visible() override;
  std::expected<PhysSize, std::string> outer_size() override;
  std::optional<Monitor> current_monitor() override;
  std::optional<Monitor> primary_monitor() override;
  std::expected<void, std::string> emit(std::string_view event, std::string_view payload_json) override;

  void on_focus_lost(std::function<void()> l) override { focus_lost_.push_back(std::move(l)); }
  void on_close_requested(std::function<bool()> l) override { close_requested_.push_back(std::move(l)); }

  WebKitWebView* view() const { return view_; }
  // The answer waiting under `name` for this window's present page load to
  // fetch (see page_entry.hpp), handed over once; none for any other name.
  std::optional<Answer> take_answer(std::string_view name);
  GtkWindow* gtk() const { return window_ ? GTK_WINDOW(window_) : nullptr; }
  // Whether the cover still stands over the page.
  bool covered() const { return cover_ != nullptr; }
  // The page has drawn its first frame: the cover gives way to it.
  void uncover();

  void load();

  // ---- the web process: ended on lock, brought back after a crash

  // Ends the page's web process, with everything the page held (what it
  // showed, what was typed into it, the script heap's freed cells); the page
  // then loads afresh in a new one behind the cover (web_process_gone). A
  // view that shares another's process is ended with that one, and loads
  // afresh the same way.
  void end_web_process();

  // ---- the native unlock form (web_window_unlock.cpp)

  // The main window's own unlock form, over its page, while the vault is
  // locked; false when this window has none. The passphrase is typed only
  // there: the page's lock screen takes none.
  bool offer_native_unlock();
  // The vault's state as an answer showed it: `seq` orders the answers by
  // when they were asked for, so that an answer overtaken by a later one
  // changes nothing.
  void vault_seen(std::uint64_t seq, VaultSeen seen);
  // The page has drawn; `unlocked` when what it shows is the unlocked frame.
  void page_painted(bool unlocked);
  void set_look(FormLook look);
  // Shows a window that waited for its first state.
  void release_show();
  // The form's state for the test harness, as JSON.
  std::string native_state() const;
  GtkWidget* native_widget() const { return native_ != nullptr ? native_->widget() : nullptr; }
  // Whether the daemon answers the status watch: the form says so meanwhile.
  void daemon_answering(bool answering);

 private:
  // ---- the toplevel: focus loss, closing, dropped files, a new document
  static gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer self);
  bool has_focus() const;
  static gboolean check_focus_lost(gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_drag_data(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, GtkSelectionData* data, guint,
                           guint time, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);

  // ---- the cover
  static gboolean on_cover_draw(GtkWidget* widget, cairo_t* cr, gpointer self);
  static void on_map(GtkWidget*, gpointer self);
  static gboolean on_cover_limit(gpointer self);

  // ---- the web process
  // A page whose process ended, on purpose or not, loads afresh behind the
  // cover. A process that keeps dying (a page that crashes it, memory that
  // runs out) is started again a few times in a row at most, then the window
  // says so and waits for the person (see RestartRule).
  static constexpr guint kRestartDelayMs = 500;
  static void on_web_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  void web_process_gone(WebKitWebProcessTerminationReason reason);
  static gboolean on_restart_due(gpointer self);
  void restart_page();
  void recover();
  void show_stopped();

  // ---- the page's messages (web_window_page.cpp)
  static gboolean on_invoke(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                            gpointer self);
  static gboolean on_channel(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer self);

  // ---- input order (web_window_input.cpp)
  // How long held input waits for the page to report progress before the
  // page is asked whether it is stuck or merely slow (see InputOrder).
  static constexpr guint kHoldLimitMs = 1000;
  static gboolean on_input(GtkWidget*, GdkEvent* event, gpointer self);
  void replay(GdkEvent* event);
  void arm_hold_limit();
  void input_seen(InputOrder::Ack ack);
  void input_reset();
  static void on_key_seen(WebKitUserContentManager*, gpointer, gpointer self);
  static void on_button_seen(WebKitUserContentManager*, gpointer, gpointer self);
  static gboolean on_hold_limit(gpointer self);
  void ask_page_settled();
  static void on_page_settled(GObject* view, GAsyncResult* result, gpointer self);
  // A lock asked for from the page: from then until the window's unlock
  // form is up, keys are kept for the form, in order, rather than handed to
  // the page that the lock ends. A lock whose call has settled without
  // bringing the form (it failed, or the wizard comes first) hands them to
  // the page after all, and so does a new page.
  static void on_locking(WebKitUserContentManager*, gpointer, gpointer self);
  static void on_lock_settled(WebKitUserContentManager*, gpointer, gpointer self);
  bool keep_for_form(GdkEvent* event);
  void hand_lock_keys_to_form();
  void hand_lock_keys_to_page();

  // ---- the native unlock form's hand-over (web_window_unlock.cpp)
  void native_unlocked();
  void drop_native();
  static gboolean on_native_limit(gpointer self);
  static gboolean on_show_hold_limit(gpointer self);
  static gboolean on_probe_due(gpointer self);
  void presence_probed(PresenceOffer offer, const std::weak_ptr<bool>& alive);
  void take_presence_offer(const PresenceOffer& offer);
  static gboolean on_native_drawn(GtkWidget*, cairo_t*, gpointer self);
  static gboolean on_load_due(gpointer self);

  Shell& shell_;
  std::string label_;
  GtkWidget* overlay_ = nullptr;
  std::unique_ptr<NativeUnlock> native_;
  std::uint64_t vault_seq_ = 0;
  guint probe_idle_ = 0;
  guint hold_limit_ = 0;
  // Its show held, its page's load waiting for the form, the page gone, a
  // lock on its way: every move of it is in WebWindowState.
  WebWindowState state_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool dark_ = true;
  bool wizard_seen_ = false;     // the page has shown the first-run wizard
  bool not_answering_ = false;   // the status watch's reads go unanswered
  guint native_limit_ = 0;
  std::string uri_;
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
  HandedOn sent_;  // key presses and scrolls handed to the view, which it may hand back
  bool replaying_ = false;
  std::vector<GdkEvent*> lock_keys_;  // the keys typed since a lock was asked for, for the form
  bool shares_process_ = false;       // runs in the main view's web process
  guint restart_due_ = 0;             // the page's load in a new web process
  RestartRule restarts_;              // whether a process that ended unasked is started again
  GtkWidget* stopped_ = nullptr;      // the message past the restarts allowed
  std::string reload_uri_;            // where the next load opens, when not at the start
};

// A window whose page is on screen.
inline bool shows_page(WebWindow& w) { return w.view() != nullptr && w.is_visible().value_or(false); }

}  // namespace orvanta::platform::gtk
