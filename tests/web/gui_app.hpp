// The driver of the GUI tests: the GUI test harness build of orvanta-ui under a
// virtual X display and a private session bus, its socket pointed at a daemon
// of the test's choosing, controlled through the harness's D-Bus interface.
#pragma once

#include <dirent.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "zelk/testing/desktop.hpp"

extern char** environ;

namespace zelk::testing::gui {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

inline fs::path artifacts() {
  const char* dir = std::getenv("ZELK_TEST_ARTIFACTS");
  fs::path p = dir ? dir : fs::temp_directory_path() / "orvanta-gui-artifacts";
  fs::create_directories(p);
  return p;
}

// One running application with a fresh home folder and a session bus of its
// own (so that no other test's instance of the application meets it), driven
// through the harness's control interface.
class App {
 public:
  // `installed` false leaves the account fresh (no install marker), so that
  // the application opens onboarding; `extra_env` adds variables ("NAME=value").
  explicit App(const std::string& socket, bool installed = true, const std::vector<std::string>& extra_env = {}) {
    start_bus();
    char tmpl[] = "/tmp/orvanta-web-e2e-XXXXXX";
    home_ = ::mkdtemp(tmpl);
    fs::create_directories(home_ / ".zelk");
    // The install marker keeps the application out of onboarding.
    if (installed) std::ofstream(home_ / ".zelk" / "install.json") << "{}";
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string s = *e;
      if (s.rfind("HOME=", 0) != 0 && s.rfind("ZELK_", 0) != 0 && s.rfind("XDG_", 0) != 0 &&
          s.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0) {
        env.push_back(s);
      }
    }
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_address_);
    env.push_back("MESA_SHADER_CACHE_DISABLE=true");
    env.push_back("HOME=" + home_.string());
    env.push_back("ZELK_SOCKET=" + socket);
    for (const auto& [var, dir] : {std::pair{"XDG_DATA_HOME", "data"}, {"XDG_CACHE_HOME", "cache"},
                                   {"XDG_CONFIG_HOME", "config"}}) {
      fs::create_directories(home_ / dir);
      env.push_back(std::string(var) + "=" + (home_ / dir).string());
    }
    env.push_back(std::string("LSAN_OPTIONS=suppressions=") + ORVANTA_LSAN_SUPP + ":print_suppressions=0");
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> argv{const_cast<char*>(ORVANTA_UI_HARNESS), nullptr};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    env_ = std::move(env);
    if (posix_spawn(&pid_, ORVANTA_UI_HARNESS, nullptr, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    bus_ = g_dbus_connection_new_for_address_sync(
        bus_address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }
  ~App() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (bus_) g_object_unref(bus_);
    if (bus_pid_ > 0) {
      ::kill(bus_pid_, SIGTERM);
      ::waitpid(bus_pid_, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  bool connected() const { return bus_ != nullptr && pid_ > 0; }

  // The application's process.
  pid_t pid() const { return pid_; }

  // The application's home folder.
  const fs::path& home() const { return home_; }

  // The address of the application's session bus.
  const std::string& bus_address() const { return bus_address_; }

  // The JSON result of `body` run as an async function in the window's page.
  std::optional<std::string> eval(const std::string& label, const std::string& body) {
    GError* err = nullptr;
    GVariant* r = g_dbus_connection_call_sync(bus_, "com.orvanta.ui", "/com/orvanta/ui/TestControl",
                                              "com.orvanta.ui.TestControl", "Eval",
                                              g_variant_new("(ss)", label.c_str(), body.c_str()), nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &err);
    if (err) g_error_free(err);
    if (!r) return std::nullopt;
    const gchar* s = nullptr;
    g_variant_get(r, "(&s)", &s);
    std::string out = s;
    g_variant_unref(r);
    return out;
  }

  bool eval_until(const std::string& label, const std::string& body, const std::string& want,
                  std::chrono::milliseconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (eval(label, body) == want) return true;
      std::this_thread::sleep_for(150ms);
    }
    return false;
  }

  bool ready() {
    return eval_until("main", "return document.readyState === 'complete' && !!window.__orvanta;", "true", 90s);
  }

  // The tray host's side: a left click on the tray item at (x, y).
  bool tray_activate(int x, int y) {
    const std::string name = "org.kde.StatusNotifierItem-" + std::to_string(pid_) + "-1";
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
      GVariant* r = g_dbus_connection_call_sync(bus_, name.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                                "Activate", g_variant_new("(ii)", x, y), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
      if (r) {
        g_variant_unref(r);
        return true;
      }
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }

  // The answer of the harness's next presence prompt: "verify", "cancel" or
  // "fail" (every prompt is verified when nothing is queued).
  void presence_next(const std::string& outcome) {
    GVariant* r = g_dbus_connection_call_sync(bus_, "com.orvanta.ui", "/com/orvanta/ui/TestControl",
                                              "com.orvanta.ui.TestControl", "PresenceNext",
                                              g_variant_new("(s)", outcome.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                              10000, nullptr, nullptr);
    if (r) g_variant_unref(r);
  }

  // The reasons of every presence prompt so far.
  std::vector<std::string> presence_reasons() { return strings_call("PresenceReasons"); }

  // The entries of every pop-up menu on screen ("-" for a separator); the
  // harness closes them.
  std::vector<std::string> menus() { return strings_call("Menus"); }

  // Asks the window to close, as its close button does.
  void close(const std::string& label) {
    GVariant* r = g_dbus_connection_call_sync(bus_, "com.orvanta.ui", "/com/orvanta/ui/TestControl",
                                              "com.orvanta.ui.TestControl", "Close", g_variant_new("(s)", label.c_str()),
                                              nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    if (r) g_variant_unref(r);
  }

  // The state of the main window's own unlock form, as the harness gives it
  // ({"present", "shown_at_ms", "chars", "busy", "unlocked", "error",
  // "held_keys", "selected", "waiting", ...}), the keys kept for it since a
  // lock ("lock_keys") and the window's input order ("input_held",
  // "input_unacknowledged"), with "page_painted"; empty when the harness did
  // not answer.
  std::string native_form(const std::string& label = "main") {
    return text_call("NativeForm", g_variant_new("(s)", label.c_str()), 10000);
  }

  // Whether the shell's cover still stands over the window's page (what the
  // page draws is not on screen yet); none when the harness did not answer.
  std::optional<bool> covered(const std::string& label = "main") {
    GVariant* r = g_dbus_connection_call_sync(bus_, "com.orvanta.ui", "/com/orvanta/ui/TestControl",
                                              "com.orvanta.ui.TestControl", "Covered", g_variant_new("(s)", label.c_str()),
                                              G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    if (r == nullptr) return std::nullopt;
    gboolean covered = FALSE;
    g_variant_get(r, "(b)", &covered);
    g_variant_unref(r);
    return covered != FALSE;
  }

  // Shows and focuses the main window as the tray's "open" item and a second
  // launch do.
  bool show_main() {
    GVariant* r = g_dbus_connection_call_sync(bus_, "com.orvanta.ui", "/com/orvanta/ui/TestControl",
                                              "com.orvanta.ui.TestControl", "ShowMain", nullptr, nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    if (r) g_variant_unref(r);
    return r != nullptr;
  }

  // Types the text given in base64 into the window as key presses (a line
  // end is Enter, a backspace character BackSpace).
  bool native_type(const std::string& base64_text, const std::string& label = "main") {
    GVariant* r = g_dbus_connection_call_sync(bus_, "com.orvanta.ui", "/com/orvanta/ui/TestControl",
                                              "com.orvanta.ui.TestControl", "NativeType",
                                              g_variant_new("(ss)", label.c_str(), base64_text.c_str()), nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    if (r) g_variant_unref(r);
    return r != nullptr;
  }

  // A PNG of the window's own unlock form as it draws (artifacts/<name>.png).
  bool form_snapshot(const std::string& name, const std::string& label = "main") {
    const auto path = artifacts() / (name + ".png");
    GVariant* r = g_dbus_connection_call_sync(bus_, "com.orvanta.ui", "/com/orvanta/ui/TestControl",
                                              "com.orvanta.ui.TestControl", "FormSnapshot",
                                              g_variant_new("(ss)", label.c_str(), path.c_str()), nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    if (r) g_variant_unref(r);
    return r != nullptr;
  }

  // A PNG of the reason dialog on screen (artifacts/<name>.png) and its texts:
  // heading, reason, the Cancel and Continue buttons; empty when there is none.
  std::vector<std::string> dialog_snapshot(const std::string& name) {
    const auto path = artifacts() / (name + ".png");
    return strings_call("DialogSnapshot", g_variant_new("(s)", path.c_str()));
  }

  // Where the window's own unlock form's passphrase field starts, in px
  // from the form's top; none when the form or its field is not there.
  std::optional<int> form_field_top(const std::string& label = "main") {
    GVariant* r = g_dbus_connection_call_sync(bus_, "com.orvanta.ui", "/com/orvanta/ui/TestControl",
                                              "com.orvanta.ui.TestControl", "FormFieldTop",
                                              g_variant_new("(s)", label.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                              10000, nullptr, nullptr);
    if (r == nullptr) return std::nullopt;
    gint32 y = 0;
    g_variant_get(r, "(i)", &y);
    g_variant_unref(r);
    return y;
  }

  // AddressSanitizer's description of the heap block holding `address` in
  // the harness (its threads by name, its stacks); "" when it has none.
  std::string allocation_record(std::uintptr_t address) { return address_text("AllocationRecord", address, 30000); }

  // The library or program that took the heap block holding `address`, as
  // the harness's AddressSanitizer recorded it; "" when it has no record.
  std::string allocated_by(std::uintptr_t address) { return address_text("AllocatedBy", address, 10000); }

  void snapshot(const std::string& label, const std::string& name) {
    const auto path = artifacts() / (name + ".png");
    GVariant* r = g_dbus_connection_call_sync(bus_, "com.orvanta.ui", "/com/orvanta/ui/TestControl",
                                              "com.orvanta.ui.TestControl", "Snapshot",
                                              g_variant_new("(ss)", label.c_str(), path.c_str()), nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, nullptr);
    if (r) g_variant_unref(r);
  }

 private:
  // A TestControl method that takes an address and answers a text; "" when
  // the call fails.
  std::string address_text(const char* method, std::uintptr_t address, int timeout_ms) {
    return text_call(method, g_variant_new("(t)", static_cast<guint64>(address)), timeout_ms);
  }

  // A TestControl method that takes `args` (none by default) and answers a
  // list of texts; empty when the call fails.
  std::vector<std::string> strings_call(const char* method, GVariant* args = nullptr) {
    std::vector<std::string> out;
    GVariant* r = g_dbus_connection_call_sync(bus_, "com.orvanta.ui", "/com/orvanta/ui/TestControl",
                                              "com.orvanta.ui.TestControl", method, args,
                                              G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    if (!r) return out;
    GVariantIter* it = nullptr;
    g_variant_get(r, "(as)", &it);
    const gchar* item = nullptr;
    while (g_variant_iter_next(it, "&s", &item)) out.emplace_back(item);
    g_variant_iter_free(it);
    g_variant_unref(r);
    return out;
  }


  // A TestControl method that answers a text; "" when the call fails.
  std::string text_call(const char* method, GVariant* params, int timeout_ms) {
    GVariant* r = g_dbus_connection_call_sync(bus_, "com.orvanta.ui", "/com/orvanta/ui/TestControl",
                                              "com.orvanta.ui.TestControl", method, params, G_VARIANT_TYPE("(s)"),
                                              G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, nullptr);
    if (!r) return {};
    const gchar* s = nullptr;
    g_variant_get(r, "(&s)", &s);
    std::string out = s;
    g_variant_unref(r);
    return out;
  }

  void start_bus() {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    const char* argv[] = {"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr};
    if (posix_spawn(&bus_pid_, argv[0], &fa, nullptr, const_cast<char**>(argv), environ) != 0) bus_pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') bus_address_ += c;
    ::close(out[0]);
  }

  fs::path home_;
  pid_t bus_pid_ = -1;
  std::string bus_address_;
  std::vector<std::string> env_;
  pid_t pid_ = -1;
  GDBusConnection* bus_ = nullptr;
};

// Page helpers for `eval` bodies: `$` finds one element; `setValue` types into
// an input, text area or select the way a person would (React sees the input
// and change events); `button` finds a button by its visible text or
// accessible label; `press` clicks it when it is enabled.
inline constexpr const char* kPageHelpers = R"JS(
const $ = (s, root = document) => root.querySelector(s);
const setValue = (el, v) => {
  if (!el) return false;
  const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype
    : el instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, v);
  el.dispatchEvent(new Event('input', { bubbles: true }));
  el.dispatchEvent(new Event('change', { bubbles: true }));
  return true;
};
const button = (text, root = document) => [...root.querySelectorAll('button')].find((b) =>
  b.innerText.trim() === text || b.getAttribute('aria-label') === text || b.title === text);
const press = (text, root = document) => { const b = button(text, root); if (!b || b.disabled) return false; b.click(); return true; };
)JS";

// On a secret's page: its first value revealed on screen through "More
// actions" › "Reveal on screen". The JS expression of that value's row, or
// "" when it could not be revealed.
inline std::string reveal_first_value(App& app) {
  const std::string row = "[...document.querySelectorAll('main li')].find((li) => !!button('Copy', li))";
  const std::string helpers = kPageHelpers;
  if (!app.eval_until("main", helpers + "return !!" + row + ";", "true") ||
      app.eval("main", helpers + "return press('More actions', " + row + ");") != "true" ||
      app.eval("main", helpers + "return press('Reveal on screen');") != "true" ||
      !app.eval_until("main", helpers + "return !!$('[data-testid=revealed-value]', " + row + ")?.innerText;", "true"))
    return "";
  return row;
}

// Whether the page's text holds `needle`.
inline std::string text_has(const std::string& needle) {
  return "return document.body.innerText.includes(" + std::string("\"") + needle + "\");";
}

// The clipboard as another X client reads it (as `target` when given); none
// when nobody offers it.
inline std::optional<std::string> clipboard(const char* target = nullptr) {
  std::vector<std::string> argv{"/usr/bin/xclip", "-selection", "clipboard", "-o"};
  if (target != nullptr) argv.insert(argv.end(), {"-t", target});
  auto r = run_tool(argv);
  if (r.status != 0) return std::nullopt;
  return r.out;
}

// `text` in base64, as the harness's NativeType takes it.
inline std::string base64_text(const std::string& text) {
  gchar* e = g_base64_encode(reinterpret_cast<const guchar*>(text.data()), text.size());
  std::string out = e;
  g_free(e);
  return out;
}

// Polls `done` until it holds or `limit` has passed; its last answer.
inline bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(200ms);
  }
  return done();
}
// Waits until the main window's own unlock form is on screen and knows
// what it offers: the harness's presence check, whose button comes first and
// takes the keyboard when it comes. Keys typed before that may land in the
// field and then be taken away from it by the button. Answers the form's
// state, or the last one seen when it never got there.
inline std::string unlock_form_settled(App& app, std::chrono::milliseconds limit = std::chrono::seconds(90)) {
  std::string s;
  wait_for([&] {
    s = app.native_form();
    return s.find(R"("present":true,)") != std::string::npos && s.find(R"("shown_at_ms":0,)") == std::string::npos &&
           s.find(R"("presence":true,"focus":"presence")") != std::string::npos;
  }, limit);
  return s;
}


// The processes WebKit started for the application: its direct children
// named as WebKit names them ("WebKitWebProces", "WebKitNetworkP" as the
// kernel cuts them), by the start of that name. A process that ended and is
// not yet reaped is none of them.
inline std::vector<std::pair<std::string, pid_t>> webkit_children(pid_t parent) {
  std::vector<std::pair<std::string, pid_t>> out;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return out;
  while (const dirent* e = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > line.size()) continue;
    const std::string comm = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && state != 'Z' && comm.rfind("WebKit", 0) == 0) out.emplace_back(comm, pid);
  }
  ::closedir(proc);
  return out;
}

}  // namespace zelk::testing::gui
