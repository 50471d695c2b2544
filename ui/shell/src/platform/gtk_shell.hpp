// The desktop shell on GTK 3 + WebKitGTK 4.1: one shared web context, the
// `orvanta` scheme serving the embedded front end, the command transport
// (a script message handler with reply, wrapped by a document-start script as
// window.__orvanta), the shell's built-ins for the main window, windows,
// monitors, the tray item (StatusNotifierItem + dbusmenu) and keybinder.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "assets.hpp"
#include "platform/native_unlock.hpp"
#include "platform/platform.hpp"
#include "platform/requests_watch.hpp"

namespace orvanta::platform::gtk {

struct ShellConfig {
  std::string app_version;
  std::string content_security_policy;
  const assets::Bundle* bundle = nullptr;
  // The application's command handler; false when the name is unknown.
  std::function<bool(Invocation&, Window* caller)> handle_command;
  // Whether the first-run wizard is due: until the page has opened it, the
  // main window shows no unlock form of its own.
  std::function<bool()> onboarding_due;
  // Whether a passphrase is kept for the system-password unlock; blocking,
  // asked off the main thread. Unset: the presence check alone decides.
  std::function<bool()> passphrase_stored;
};

class WebWindow;
class SniTray;

// What an answer showed of the vault: locked with its daemon answering (the
// form stands), unlocked, or no daemon to unlock with (the page explains).
enum class VaultSeen { locked, unlocked, unreachable };
// From a `vault_status` answer; none when it is not one.
std::optional<VaultSeen> vault_seen_in_status(const Answer& answer);
class Keybinder;

class Shell final : public App {
 public:
  Shell(GtkApplication* app, ShellConfig config);
  ~Shell() override;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  Window* window(std::string_view label) override;
  std::expected<Window*, std::string> create_window(const WindowSpec& spec) override;
  std::expected<std::vector<Monitor>, std::string> monitors() override;
  std::optional<PhysPos> cursor_position() override;
  std::optional<Monitor> monitor_at(PhysPos point) override;
  std::expected<void, std::string> create_tray(TraySpec spec) override;
  std::expected<GlobalShortcuts*, std::string> global_shortcuts(
      std::function<void(std::string_view, ShortcutState)> handler) override;
  void exit(int code) override;
  void post(std::function<void()> fn) override;

  int exit_code() const { return exit_code_; }
  // The web view of a present window, for the test harness.
  WebKitWebView* web_view(std::string_view label);
  // The present window showing `view`, if any.
  WebWindow* window_of(WebKitWebView* view);
  GtkWindow* gtk_window(std::string_view label);
  // The main window about to be created starts with its own unlock form
  // (the vault is known to be locked) and starts its page once the form is
  // on screen.
  void prepare_native_unlock() { pending_unlock_ = true; }
  bool take_native_unlock() { return std::exchange(pending_unlock_, false); }
  // The main window about to be created waits to show until
  // `release_main_show` (or a moment at most): its first state is not known yet.
  void hold_main_show() { hold_main_ = true; }
  bool take_hold_main() { return std::exchange(hold_main_, false); }
  void release_main_show();
  // Shows the main window's own unlock form (the vault was found locked by
  // another way than its page); false when there is no main window.
  bool offer_native_unlock(std::string_view label);
  // That form's state as JSON, for the test harness.
  std::string native_unlock_state(std::string_view label);
  GtkWidget* native_unlock_widget(std::string_view label);

  // The person's language and theme as the page last reported them, and the
  // form's look for them.
  const Appearance& appearance() const { return appearance_; }
  FormLook form_look() const;
  std::optional<PresenceOffer> presence_offer() const { return presence_offer_; }
  void remember_presence_offer(PresenceOffer offer) { presence_offer_ = std::move(offer); }
  // Orders the vault states that answers show by when they were asked for.
  std::uint64_t next_vault_seq() { return ++vault_seq_; }

  // Used by the windows and the transport.
  const ShellConfig& config() const { return config_; }
  WebKitWebContext* context() const { return context_; }
  WebKitSettings* settings() const { return settings_; }
  // `observe` false: an unlock form's own attempt, which it follows itself.
  void dispatch(WebWindow& from, Invocation inv, bool observe = true);
  void forget(WebWindow* w);
  // The window's document went (a new one committed, or its web process
  // ended): what it listened to goes with it.
  void page_gone(WebWindow& w);

 private:
  void builtin(WebWindow& from, Invocation inv);

  GtkApplication* app_;
  ShellConfig config_;
  WebKitWebContext* context_ = nullptr;
  WebKitSettings* settings_ = nullptr;
  std::map<std::string, std::unique_ptr<WebWindow>, std::less<>> windows_;
  std::unique_ptr<SniTray> tray_;
  std::unique_ptr<Keybinder> keybinder_;
  void set_appearance(Appearance a);
  void vault_answer(std::uint64_t seq, VaultSeen seen);
  // The pages' web processes, ended on the first lock after an unlock.
  void follow_vault(std::uint64_t seq, VaultSeen seen);
  void renew_web_processes();
  std::uint64_t followed_seq_ = 0;
  bool pages_saw_unlocked_ = false;
  // The vault's status, read every two seconds while a window is shown; the
  // pages are told only when it changed.
  static gboolean on_status_tick(gpointer self);
  void watch_status();
  void status_read(std::uint64_t seq, Answer answer);
  void tell_pages(std::string_view payload);
  struct StatusWatch {
    guint timer = 0;
    bool pending = false;
    std::int64_t asked_us = 0;
    bool during_change = false;
    // What the pages were last told; empty before the first read.
    std::string told;
  } watch_;
  // What the pages show as it comes (the requests, the activity log), read
  // for the windows whose pages listen to it (by event, then label) while
  // one of those is shown.
  static gboolean on_requests_tick(gpointer self);
  void read_requests();
  void requests_read(std::size_t i, std::uint64_t round, Answer answer);
  void listen_requests(WebWindow& from, std::string_view event);
  // The window's page stopped listening to `event` (or to every event: its
  // document went).
  void unlisten_requests(std::string_view label, std::optional<std::string_view> event);
  RequestsWatch requests_;
  guint requests_timer_ = 0;
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> request_listeners_;
  // When the last unlock or lock was asked for: a status read asked for
  // before it may show the state before it.
  std::uint64_t vault_change_seq_ = 0;
  int changes_in_flight_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool pending_unlock_ = false;
  bool hold_main_ = false;
  Appearance appearance_;
  std::string appearance_path_;
  std::optional<PresenceOffer> presence_offer_;
  std::uint64_t vault_seq_ = 0;
  int exit_code_ = 0;
};

// Parses the shell's accelerator syntax ("CmdOrCtrl+Shift+Space") into GDK
// modifiers and a key value.
struct Accelerator {
  GdkModifierType modifiers = static_cast<GdkModifierType>(0);
  guint key = 0;
};
std::expected<Accelerator, std::string> parse_accelerator(std::string_view text);

// Lets the tests keep a window's cover until its page has drawn, however long
// that takes (false), or give it the usual limit (true, the default).
void limit_cover_for_tests(bool limited);

}  // namespace orvanta::platform::gtk
