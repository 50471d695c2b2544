// GUI tests: the real application (with the harness's control interface)
// under a virtual X display and a private session bus. Each test starts its
// own instance with a fresh home folder and saves PNG snapshots of the
// windows it looks at.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support.hpp"
#include "zelk/testing/fake_daemon.hpp"

// After GoogleTest: Xlib defines None and the like as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

extern char** environ;

namespace orvanta {
namespace {

using namespace std::chrono_literals;

struct WindowInfo {
  bool present = false;
  bool visible = false;
  int x = 0, y = 0, width = 0, height = 0;
};

std::filesystem::path artifacts() {
  const char* dir = std::getenv("ZELK_TEST_ARTIFACTS");
  std::filesystem::path p = dir ? dir : std::filesystem::temp_directory_path() / "orvanta-gui-artifacts";
  std::filesystem::create_directories(p);
  return p;
}

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra_env) {
  // The given variables replace inherited ones of the same name.
  std::vector<std::string> env;
  auto name_of = [](const std::string& e) { return e.substr(0, e.find('=')); };
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const auto& x : extra_env) replaced = replaced || name_of(x) == name_of(entry);
    if (!replaced) env.push_back(entry);
  }
  for (const auto& e : extra_env) env.push_back(e);
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0].c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  return pid;
}

// The exit status, or none when the process did not end in time.
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

// A session bus of the test's own, so that no other test that plays a part
// on the shared bus (the application's name among them) meets this one.
class PrivateBus {
 public:
  PrivateBus() {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    const char* argv[] = {"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr};
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') address_ += c;
    ::close(out[0]);
  }
  ~PrivateBus() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

class Ui {
 public:
  explicit Ui(const testing::TempHome& home, const PrivateBus& bus, std::vector<std::string> env = {},
              std::vector<std::string> args = {}) {
    bus_ = g_dbus_connection_new_for_address_sync(
        bus.address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    std::vector<std::string> argv{ORVANTA_UI_HARNESS};
    for (auto& a : args) argv.push_back(std::move(a));
    env_ = {"DBUS_SESSION_BUS_ADDRESS=" + bus.address(), "MESA_SHADER_CACHE_DISABLE=true",
            "HOME=" + home.path().string(), "XDG_DATA_HOME=" + (home.path() / "data").string(),
            "XDG_CACHE_HOME=" + (home.path() / "cache").string(),
            "XDG_CONFIG_HOME=" + (home.path() / "config").string(),
            std::string("LSAN_OPTIONS=suppressions=") + ORVANTA_LSAN_SUPP + ":print_suppressions=0"};
    for (auto& e : env) env_.push_back(std::move(e));
    for (const char* d : {"data", "cache", "config"}) std::filesystem::create_directories(home.path() / d);
    pid_ = spawn(argv, env_);
  }
  ~Ui() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (bus_) g_object_unref(bus_);
  }

  pid_t pid() const { return pid_; }
  const std::vector<std::string>& env() const { return env_; }
  // Why the last call to `eval` gave nothing.
  const std::string& last_error() const { return last_error_; }

  // Waits until the control interface answers and the main page has loaded.
  bool ready() {
    const auto end = std::chrono::steady_clock::now() + 90s;
    while (std::chrono::steady_clock::now() < end) {
      if (auto r = call("Window", g_variant_new("(s)", "main"), 2000)) {
        g_variant_unref(r);
        auto state = eval("main", "return document.readyState === 'complete' && !!window.__orvanta;");
        if (state && *state == "true") return true;
      }
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }

  GVariant* call(const char* method, GVariant* params, int timeout_ms = 30000, std::string* error = nullptr) {
    GError* err = nullptr;
    GVariant* r = g_dbus_connection_call_sync(bus_, "com.orvanta.ui", "/com/orvanta/ui/TestControl",
                                              "com.orvanta.ui.TestControl", method, params, nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, &err);
    if (err) {
      if (error) *error = err->message;
      g_error_free(err);
    }
    return r;
  }

  // Runs `body` as an async function in the window's page; its JSON result.
  std::optional<std::string> eval(const std::string& label, const std::string& body) {
    std::string error;
    GVariant* r = call("Eval", g_variant_new("(ss)", label.c_str(), body.c_str()), 30000, &error);
    if (!r) {
      last_error_ = error;
      return std::nullopt;
    }
    const gchar* s = nullptr;
    g_variant_get(r, "(&s)", &s);
    std::string out = s;
    g_variant_unref(r);
    return out;
  }

  // Polls the page until `body` gives `want`.
  bool eval_until(const std::string& label, const std::string& body, const std::string& want,
                  std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (eval(label, body) == want) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  WindowInfo window(const std::string& label) {
    WindowInfo w;
    if (GVariant* r = call("Window", g_variant_new("(s)", label.c_str()))) {
      gboolean present = FALSE, visible = FALSE;
      g_variant_get(r, "(bbiiii)", &present, &visible, &w.x, &w.y, &w.width, &w.height);
      w.present = present;
      w.visible = visible;
      g_variant_unref(r);
    }
    return w;
  }

  bool wait_visible(const std::string& label, bool visible, std::chrono::milliseconds limit = 15s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      auto w = window(label);
      if (w.present && w.visible == visible) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  void snapshot(const std::string& label, const std::string& name) {
    const auto path = artifacts() / (name + ".png");
    if (GVariant* r = call("Snapshot", g_variant_new("(ss)", label.c_str(), path.c_str()))) g_variant_unref(r);
  }

  void close(const std::string& label) {
    if (GVariant* r = call("Close", g_variant_new("(s)", label.c_str()))) g_variant_unref(r);
  }

  std::vector<std::string> diagnostics() {
    std::vector<std::string> out;
    if (GVariant* r = call("Diagnostics", nullptr)) {
      GVariantIter* it = nullptr;
      g_variant_get(r, "(as)", &it);
      const gchar* s = nullptr;
      while (g_variant_iter_next(it, "&s", &s)) out.emplace_back(s);
      g_variant_iter_free(it);
      g_variant_unref(r);
    }
    return out;
  }

  // The tray host's side: a left click on the item at (x, y).
  bool tray_call(const char* method, int x, int y) {
    const std::string name = "org.kde.StatusNotifierItem-" + std::to_string(pid_) + "-1";
    GError* err = nullptr;
    GVariant* r = g_dbus_connection_call_sync(bus_, name.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                              method, g_variant_new("(ii)", x, y), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                              10000, nullptr, &err);
    if (err) g_error_free(err);
    if (r) g_variant_unref(r);
    return r != nullptr;
  }

  // The tray host's side: a click on the menu entry with this label.
  bool menu_click(const std::string& label) {
    const std::string name = "org.kde.StatusNotifierItem-" + std::to_string(pid_) + "-1";
    GVariant* layout = g_dbus_connection_call_sync(
        bus_, name.c_str(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
        g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000,
        nullptr, nullptr);
    if (!layout) return false;
    guint rev = 0;
    GVariant* root = nullptr;
    g_variant_get(layout, "(u@(ia{sv}av))", &rev, &root);
    GVariant* children = g_variant_get_child_value(root, 2);
    int id = -1;
    for (gsize i = 0; i < g_variant_n_children(children) && id < 0; ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* item = g_variant_get_variant(boxed);
      gint32 item_id = 0;
      GVariant* props = nullptr;
      g_variant_get(item, "(i@a{sv}@av)", &item_id, &props, nullptr);
      const gchar* text = nullptr;
      if (g_variant_lookup(props, "label", "&s", &text) && label == text) id = item_id;
      g_variant_unref(props);
      g_variant_unref(item);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(layout);
    if (id < 0) return false;
    GVariant* r = g_dbus_connection_call_sync(bus_, name.c_str(), "/MenuBar", "com.canonical.dbusmenu", "Event",
                                              g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u),
                                              nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    if (r) g_variant_unref(r);
    return r != nullptr;
  }

  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    auto code = orvanta::wait_exit(pid_, limit);
    if (code) exited_ = true;
    return code;
  }

 private:
  GDBusConnection* bus_ = nullptr;
  std::vector<std::string> env_;
  pid_t pid_ = -1;
  bool exited_ = false;
  std::string last_error_;
};

class Gui : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    ASSERT_FALSE(bus.address().empty()) << "could not start a session bus";
  }
  testing::TempHome home;
  PrivateBus bus;
};

TEST_F(Gui, PageRendersAndCallsCommands) {
  Ui ui(home, bus);
  ASSERT_TRUE(ui.ready());
  // The front end renders into its mount element.
  EXPECT_TRUE(ui.eval_until("main", "return document.body.innerText.trim().length > 0;", "true"));
  EXPECT_EQ(ui.eval("main", "return document.title;"), R"("Orvanta")");
  // The style sheet and the fonts came from the embedded files.
  EXPECT_TRUE(ui.eval_until("main", "await document.fonts.ready; return document.styleSheets.length > 0 && "
                                    "[...document.fonts].some(f => f.status === 'loaded');",
                            "true"));
  std::this_thread::sleep_for(1s);  // let entry animations settle for the snapshot
  ui.snapshot("main", "main-window");

  EXPECT_EQ(ui.eval("main", "return JSON.stringify(await window.__orvanta.invoke('get_user_config', {}));"),
            R"("{\"screen_record_block\":false,\"idle_lock_secs\":900,\"otp_live_window_secs\":90,\"breach_check_enabled\":false}")");
  EXPECT_EQ(ui.eval("main", "await window.__orvanta.invoke('set_idle_lock_timeout', {seconds: 30}); "
                            "return (await window.__orvanta.invoke('get_user_config')).idle_lock_secs;"),
            "60");
  // Rejections: plain texts stay texts; error objects arrive as objects.
  EXPECT_EQ(ui.eval("main", "try { await window.__orvanta.invoke('no_such_command', {}); } catch (e) { return e; }"),
            R"("command no_such_command not found")");
  EXPECT_EQ(ui.eval("main", "try { await window.__orvanta.invoke('set_idle_lock_timeout', {seconds: -1}); } "
                            "catch (e) { return typeof e; }"),
            R"("string")");
  // The shell's built-ins answer the main window.
  EXPECT_EQ(ui.eval("main", "return await window.__orvanta.invoke('shell:app_version', {});"), R"("1.7.1")");
  EXPECT_EQ(ui.eval("main", "return await window.__orvanta.invoke('shell:path_join', {parts: ['/a', 'b/', 'c']});"),
            R"("/a/b/c")");
  // Navigation outside the application's scheme is refused.
  ui.eval("main", "window.location.href = 'https://example.invalid/'; return 1;");
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(ui.eval("main", "return window.location.protocol;"), R"("orvanta:")");
}

TEST_F(Gui, ADaemonThatAcceptsAndNeverAnswersIsShownAsNotAnswering) {
  testing::write_file(home.zelk() / "install.json", "{}");  // onboarding done
  zelk::testing::FakeDaemon daemon;
  daemon.answer_after(std::size_t{1} << 30);  // takes every request, answers none
  Ui ui(home, bus, {"ZELK_SOCKET=" + daemon.socket_path().string()});
  ASSERT_TRUE(ui.ready());
  // The shell's own status read says so once it has waited six seconds, well
  // before the page's next read of its own.
  EXPECT_TRUE(ui.eval_until("main", "return document.body.innerText.includes(\"The Orvanta daemon isn't answering\");",
                            "true", 20s));
  EXPECT_EQ(ui.eval("main", "return document.body.innerText.includes(\"isn't running\");"), "false");
  std::this_thread::sleep_for(500ms);  // the overlay's entry animation
  ui.snapshot("main", "daemon-not-answering");
}

TEST_F(Gui, TrayActivateOpensThePopoverAtTheClickAndDeniesItBuiltins) {
  Ui ui(home, bus);
  ASSERT_TRUE(ui.ready());
  ASSERT_TRUE(ui.tray_call("Activate", 700, 0));
  ASSERT_TRUE(ui.wait_visible("popover", true));
  auto pop = ui.window("popover");
  EXPECT_EQ(pop.width, 320);
  EXPECT_EQ(pop.height, 420);
  EXPECT_EQ(pop.x, 700 - 160);
  EXPECT_EQ(pop.y, 0);
  EXPECT_TRUE(ui.eval_until("popover", "return window.location.hash;", R"("#/popover")"));
  // The snapshot once the page shows something, not its first empty frame.
  EXPECT_TRUE(ui.eval_until("popover", "return document.body.innerText.trim().length > 0;", "true"));
  ui.snapshot("popover", "popover");
  // The popover may call the application's commands but no built-in.
  EXPECT_EQ(ui.eval("popover", "return await window.__orvanta.invoke('quick_access_shortcut_status', {});"),
            R"("CmdOrCtrl+Shift+Space")");
  EXPECT_EQ(ui.eval("popover", "try { await window.__orvanta.invoke('shell:app_version', {}); } catch (e) { return e; }"),
            R"("shell:app_version not allowed on window popover")");
  EXPECT_EQ(ui.eval("popover", "try { await window.__orvanta.listen('open-secret', () => {}); } catch (e) { return e; }"),
            R"("shell:listen not allowed on window popover")");

  // A click near the right edge keeps the popover on the screen; a second
  // click on the item closes it.
  ASSERT_TRUE(ui.tray_call("Activate", 700, 0));
  ASSERT_TRUE(ui.wait_visible("popover", false));
  ASSERT_TRUE(ui.tray_call("Activate", 1590, 0));
  ASSERT_TRUE(ui.wait_visible("popover", true));
  EXPECT_EQ(ui.window("popover").x, 1600 - 320);
  // A right click is the host's menu, not the popover.
  ASSERT_TRUE(ui.tray_call("ContextMenu", 10, 0));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(ui.window("popover").visible);
}

TEST_F(Gui, TrayMenuItemsAct) {
  Ui ui(home, bus);
  ASSERT_TRUE(ui.ready());
  // Closing the main window only hides it; "Open Orvanta…" brings it back
  // with its page state.
  ui.eval("main", "window.__marker = 42; return 1;");
  ui.close("main");
  ASSERT_TRUE(ui.wait_visible("main", false));
  ASSERT_TRUE(ui.menu_click("Open Orvanta\u2026"));
  ASSERT_TRUE(ui.wait_visible("main", true));
  EXPECT_EQ(ui.eval("main", "return window.__marker;"), "42");
  ui.close("main");
  ASSERT_TRUE(ui.wait_visible("main", false));
  ASSERT_TRUE(ui.menu_click("About Orvanta"));
  ASSERT_TRUE(ui.wait_visible("main", true));
  // "Lock now" without a daemon changes nothing visible and leaves a warning.
  ASSERT_TRUE(ui.menu_click("Lock now"));
  bool warned = false;
  for (int i = 0; i < 50 && !warned; ++i) {
    for (const auto& d : ui.diagnostics()) warned = warned || d.rfind("lock_now from tray failed", 0) == 0;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(warned);
  // Quit ends the process with status 0, also with the popover open.
  ASSERT_TRUE(ui.tray_call("Activate", 400, 0));
  ASSERT_TRUE(ui.wait_visible("popover", true));
  ASSERT_TRUE(ui.menu_click("Quit Orvanta"));
  EXPECT_EQ(ui.wait_exit(30s), 0);
}

// The colour of one pixel of the screen.
std::optional<unsigned long> screen_pixel(int x, int y) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return std::nullopt;
  std::optional<unsigned long> out;
  if (XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap)) {
    out = XGetPixel(img, 0, 0) & 0xffffff;
    XDestroyImage(img);
  }
  XCloseDisplay(d);
  return out;
}

TEST_F(Gui, TheWindowShowsItsCoverUntilThePageHasDrawn) {
  // The cover's time limit (for a page that never draws) is lifted: on a
  // loaded machine the first frame may come after it.
  Ui ui(home, bus, {"ORVANTA_HARNESS_UNLIMITED_COVER=1"});
  // From the moment the window is on screen, either the cover stands over the
  // view, drawn in the page's background, or the page has drawn a frame.
  const auto end = std::chrono::steady_clock::now() + 90s;
  int covered_samples = 0;
  bool uncovered = false;
  while (!uncovered && std::chrono::steady_clock::now() < end) {
    const WindowInfo w = ui.window("main");
    if (!w.present || !w.visible) {
      std::this_thread::sleep_for(10ms);
      continue;
    }
    GVariant* r = ui.call("Covered", g_variant_new("(s)", "main"), 2000);
    if (r == nullptr) continue;
    gboolean covered = FALSE;
    g_variant_get(r, "(b)", &covered);
    g_variant_unref(r);
    if (covered) {
      const auto pixel = screen_pixel(w.x + 5, w.y + 5);
      // Only a pixel read while the cover still stood says what the cover
      // draws: it may go between the two questions.
      gboolean still = FALSE;
      if (GVariant* again = ui.call("Covered", g_variant_new("(s)", "main"), 2000)) {
        g_variant_get(again, "(b)", &still);
        g_variant_unref(again);
      }
      // The style sheet's background of the light and of the dark palette.
      // Black: the X server has not had the window's first drawing yet.
      if (still && pixel && *pixel != 0) {
        EXPECT_TRUE(*pixel == 0xf3ecdd || *pixel == 0x15120d) << std::hex << *pixel;
      }
      ++covered_samples;
      continue;
    }
    uncovered = true;
    EXPECT_EQ(ui.eval("main", "return performance.getEntriesByName('first-contentful-paint').length > 0;"), "true")
        << "the cover went before the page had drawn";
  }
  EXPECT_TRUE(uncovered);
  EXPECT_GT(covered_samples, 0);
  ASSERT_TRUE(ui.ready());
  ui.snapshot("main", "main-window-after-cover");
}

TEST_F(Gui, SecondLaunchShowsTheMainWindow) {
  testing::write_file(home.zelk() / "install.json", "{}");
  // A background start with onboarding done: only the tray and the chord.
  Ui ui(home, bus, {"ORVANTA_BACKGROUND="});
  ASSERT_TRUE(ui.ready());
  EXPECT_FALSE(ui.window("main").visible);
  pid_t second = spawn({ORVANTA_UI_HARNESS, "--launch-onboarding"}, ui.env());
  ASSERT_GT(second, 0);
  EXPECT_EQ(wait_exit(second, 60s), 0);
  ASSERT_TRUE(ui.wait_visible("main", true));
  // The running instance did not see the second launch's arguments.
  EXPECT_EQ(ui.eval("main", "return await window.__orvanta.invoke('should_launch_onboarding', {});"), "false");
  ui.eval("main", "window.__orvanta.invoke('quit_app', {}); return 1;");
  EXPECT_EQ(ui.wait_exit(30s), 0);
}

TEST_F(Gui, ShortcutChordTogglesQuickAccess) {
  Ui ui(home, bus);
  ASSERT_TRUE(ui.ready());
  EXPECT_EQ(ui.eval("main", "return await window.__orvanta.invoke('quick_access_shortcut_status', {});"),
            R"("CmdOrCtrl+Shift+Space")");
  auto press = [] { return std::system("xdotool key ctrl+shift+space") == 0; };
  // Synthetic key events now and then do not arrive on a loaded virtual
  // display; until the first one has created the window, send it again.
  for (int attempt = 0; attempt < 3 && !ui.window("quick-access").present; ++attempt) {
    ASSERT_TRUE(press());
    ui.wait_visible("quick-access", true, 5s);
  }
  ASSERT_TRUE(ui.wait_visible("quick-access", true));
  auto qa = ui.window("quick-access");
  EXPECT_EQ(qa.width, 640);
  EXPECT_EQ(qa.height, 420);
  // Centred on the screen (1600 x 1000).
  EXPECT_EQ(qa.x, (1600 - 640) / 2);
  EXPECT_EQ(qa.y, (1000 - 420) / 2);
  EXPECT_TRUE(ui.eval_until("quick-access", "return window.location.hash;", R"("#/quick-access")"));
  // The snapshot once the page shows something, not its first empty frame.
  EXPECT_TRUE(ui.eval_until("quick-access", "return document.body.innerText.trim().length > 0;", "true"));
  ui.snapshot("quick-access", "quick-access");
  ASSERT_TRUE(press());
  ASSERT_TRUE(ui.wait_visible("quick-access", false));
  ASSERT_TRUE(press());
  ASSERT_TRUE(ui.wait_visible("quick-access", true));
  // The window commands reach it too.
  ui.eval("main", "await window.__orvanta.invoke('quick_access_hide', {}); return 1;");
  ASSERT_TRUE(ui.wait_visible("quick-access", false));
}

// Another X client holding chords, as another application would: each chord
// grabbed on the root window, with and without the lock modifiers.
class ChordHolder {
 public:
  explicit ChordHolder(const std::vector<std::pair<unsigned, KeySym>>& chords) {
    // A loaded virtual display now and then turns a connection away.
    for (int attempt = 0; attempt < 50 && display_ == nullptr; ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(100ms);
      display_ = XOpenDisplay(nullptr);
    }
    if (display_ == nullptr) return;
    const ::Window root = DefaultRootWindow(display_);
    for (const auto& [mods, sym] : chords) {
      const int code = XKeysymToKeycode(display_, sym);
      for (unsigned lock : {0u, unsigned{LockMask}, unsigned{Mod2Mask}, unsigned{LockMask | Mod2Mask}})
        XGrabKey(display_, code, mods | lock, root, True, GrabModeAsync, GrabModeAsync);
    }
    XSync(display_, False);
  }
  ~ChordHolder() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }

 private:
  Display* display_ = nullptr;
};

// Presses `keys` until the quick-access window reaches `visible` (synthetic
// key events now and then do not arrive on a loaded virtual display).
bool press_until(Ui& ui, const std::string& keys, bool visible) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (std::system(("xdotool key " + keys).c_str()) != 0) return false;
    if (ui.wait_visible("quick-access", visible, 5s)) return true;
  }
  return false;
}

TEST_F(Gui, EachChordTogglesQuickAccessWhenTheEarlierOnesAreTaken) {
  struct Case {
    std::vector<std::pair<unsigned, KeySym>> taken;
    const char* chord;
    const char* keys;
  };
  const Case cases[] = {
      {{{ControlMask | ShiftMask, XK_space}}, "CmdOrCtrl+Alt+Space", "ctrl+alt+space"},
      {{{ControlMask | ShiftMask, XK_space}, {ControlMask | Mod1Mask, XK_space}}, "CmdOrCtrl+Shift+K",
       "ctrl+shift+k"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chord);
    ChordHolder other_app(c.taken);
    ASSERT_TRUE(other_app.ok());
    testing::TempHome run_home;
    Ui ui(run_home, bus);
    ASSERT_TRUE(ui.ready());
    EXPECT_EQ(ui.eval("main", "return await window.__orvanta.invoke('quick_access_shortcut_status', {});"),
              std::string("\"") + c.chord + "\"")
        << ui.last_error();
    EXPECT_TRUE(press_until(ui, c.keys, true));
    EXPECT_TRUE(press_until(ui, c.keys, false));
    // Num Lock on does not change the chord.
    ASSERT_EQ(std::system("xdotool key Num_Lock"), 0);
    EXPECT_TRUE(press_until(ui, c.keys, true));
    ASSERT_EQ(std::system("xdotool key Num_Lock"), 0);
  }
}

}  // namespace
}  // namespace orvanta
