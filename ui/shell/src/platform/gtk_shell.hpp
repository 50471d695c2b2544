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
#include <string>

#include "assets.hpp"
#include "platform/native_unlock.hpp"
#include "platform/platform.hpp"

namespace orvanta::platform::gtk {

struct ShellConfig {
  std::string app_version;
  std::string content_security_policy;
  const assets::Bundle* bundle = nullptr;
  // The application's command handler; false when the name is unknown.
  std::function<bool(Invocation&, Window* caller)> handle_command;
};

class WebWindow;
class SniTray;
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
  GtkWindow* gtk_window(std::string_view label);
  // Shows the window's own unlock form over its page until the page has
  // drawn its form; false when the window has no such form or its page has
  // drawn already.
  bool offer_native_unlock(std::string_view label, UnlockRunner run);
  // The same, for the main window about to be created: it shows the form
  // from its first frame and starts its page once the form is on screen.
  void prepare_native_unlock(UnlockRunner run);
  std::optional<UnlockRunner> take_native_unlock();
  // That form's state as JSON, for the test harness.
  std::string native_unlock_state(std::string_view label);

  // Used by the windows and the transport.
  const ShellConfig& config() const { return config_; }
  WebKitWebContext* context() const { return context_; }
  WebKitSettings* settings() const { return settings_; }
  void dispatch(WebWindow& from, Invocation inv);
  void forget(WebWindow* w);

 private:
  void builtin(WebWindow& from, Invocation inv);

  GtkApplication* app_;
  ShellConfig config_;
  WebKitWebContext* context_ = nullptr;
  WebKitSettings* settings_ = nullptr;
  std::map<std::string, std::unique_ptr<WebWindow>, std::less<>> windows_;
  std::unique_ptr<SniTray> tray_;
  std::unique_ptr<Keybinder> keybinder_;
  std::optional<UnlockRunner> pending_unlock_;
  int exit_code_ = 0;
};

// Parses the shell's accelerator syntax ("CmdOrCtrl+Shift+Space") into GDK
// modifiers and a key value.
struct Accelerator {
  GdkModifierType modifiers = static_cast<GdkModifierType>(0);
  guint key = 0;
};
std::expected<Accelerator, std::string> parse_accelerator(std::string_view text);

}  // namespace orvanta::platform::gtk
