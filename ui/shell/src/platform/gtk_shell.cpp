// The shell: its web context and settings, its windows, the route of every
// page call (dispatch), monitors, the tray and global shortcuts. The shell's
// other jobs are in shell_builtins.cpp (the `shell:…` built-ins),
// status_watch.cpp (the vault's status, followed for all windows) and
// shell_requests.cpp (the lists the pages show as they come).
#include "platform/gtk_shell.hpp"

#include <gdk/gdkx.h>
#include <keybinder.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/sni_tray.hpp"
#include "platform/web_settings.hpp"
#include "platform/web_window.hpp"

namespace orvanta::platform::gtk {

namespace {

// The vault's status is read this often while a window is shown (see
// status_watch.cpp).
constexpr guint kStatusSeconds = 2;

std::string data_folder(const char* base) { return (std::filesystem::path(base) / "orvanta" / "webview").string(); }

}  // namespace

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
  context_ = lean_web_context_new(dm);
  g_object_unref(dm);
  settings_ = lean_web_settings();
  webkit_web_context_register_uri_scheme(context_, "orvanta", on_scheme_request, this, nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(sm, "orvanta");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, "orvanta");
  watch_.timer = g_timeout_add_seconds(kStatusSeconds, on_status_tick, this);
  requests_timer_ = g_timeout_add_seconds(RequestsWatch::kEverySeconds, on_requests_tick, this);
}

Shell::~Shell() {
  if (watch_.timer != 0) g_source_remove(watch_.timer);
  if (requests_timer_ != 0) g_source_remove(requests_timer_);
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

WebWindow* Shell::window_of(WebKitWebView* view) {
  if (view == nullptr) return nullptr;
  for (auto& [label, w] : windows_) {
    if (w->view() == view) return w.get();
  }
  return nullptr;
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
      unlisten_requests(it->first, std::nullopt);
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

// Every call of a page (and of the main window's own unlock form) comes here:
// the shell's built-ins, or the application's command handler.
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
    inv.respond = [this, seq, status, lock = name == "vault_lock", alive = std::weak_ptr<bool>(alive_),
                   respond = std::move(inv.respond)](Answer a) {
      std::optional<VaultSeen> seen;
      if (status) seen = vault_seen_in_status(a);
      else if (a.kind == AnswerKind::ok) seen = lock ? VaultSeen::locked : VaultSeen::unlocked;
      if (seen) {
        // Answered on a command thread: the shell may be gone by the time
        // the main loop runs this.
        run_on_main([this, seq, seen = *seen, status, alive] {
          if (alive.expired()) return;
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

}  // namespace orvanta::platform::gtk
