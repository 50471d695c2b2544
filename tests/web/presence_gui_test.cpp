// The presence check end to end: the real application with its own presence
// path (the reason dialog, then pkcheck), a real polkitd on a system bus of
// the test's own and the polkit action installed as scripts/run installs it.
// A copy from quick access passes the dialog and polkit and lands on the X
// clipboard; with polkitd stopped the same copy is refused at once, saying
// how to get an authentication agent, with no dialog. Root, whom polkit
// authorises without asking, runs it; polkitd needs root to start and the
// action goes into the system's actions folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "gui_app.hpp"
#include "zelk/testing/desktop.hpp"
#include "zelk/testing/standin.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using zelk::testing::run_tool;
using zelk::testing::StandinDaemon;
using zelk::testing::gui::App;
using zelk::testing::gui::clipboard;
using zelk::testing::gui::text_has;
using zelk::testing::gui::wait_for;

constexpr const char* kXdotool = "/usr/bin/xdotool";
constexpr const char* kAction = "com.orvanta.ui.presence";

std::string js(const std::string& body) { return zelk::testing::gui::kPageHelpers + body; }

pid_t spawn_logged(const std::vector<std::string>& args, const fs::path& log, int stdout_pipe = -1) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (stdout_pipe >= 0) posix_spawn_file_actions_adddup2(&fa, stdout_pipe, 1);
  else posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

void end_process(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

// A system bus of the test's own (anyone may own any name on it) with polkitd
// serving it. The bus address goes into this process's environment, so that
// pkcheck and the application started after it use this bus.
class PrivatePolkit {
 public:
  PrivatePolkit() {
    char tmpl[] = "/tmp/orvanta-polkit-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return;
    dir_ = tmpl;
    // polkitd drops to its own user, which must reach the socket.
    ::chmod(dir_.c_str(), 0755);
    std::ofstream(dir_ / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n  <type>system</type>\n  <listen>unix:path="
        << (dir_ / "system_bus_socket").string()
        << "</listen>\n  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n    <allow user=\"*\"/>\n    <allow own=\"*\"/>\n"
           "    <allow send_type=\"method_call\"/>\n    <allow send_type=\"signal\"/>\n"
           "    <allow send_type=\"method_return\"/>\n    <allow send_type=\"error\"/>\n"
           "    <allow receive_type=\"method_call\"/>\n    <allow receive_type=\"signal\"/>\n"
           "    <allow receive_type=\"method_return\"/>\n    <allow receive_type=\"error\"/>\n"
           "  </policy>\n</busconfig>\n";
    int out[2];
    if (::pipe(out) != 0) return;
    bus_pid_ = spawn_logged({"/usr/bin/dbus-daemon", "--config-file=" + (dir_ / "bus.conf").string(), "--nofork",
                             "--print-address=1"},
                            dir_ / "bus.log", out[1]);
    ::close(out[1]);
    std::string address;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') address += c;
    ::close(out[0]);
    if (address.empty()) return;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    bus_ok_ = true;
  }
  ~PrivatePolkit() {
    stop();
    end_process(bus_pid_);
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  bool bus_ok() const { return bus_ok_; }

  // Starts polkitd and waits until it answers for the action.
  bool start() {
    polkitd_pid_ = spawn_logged({ZELK_POLKITD, "--no-debug"}, dir_ / "polkitd.log");
    if (polkitd_pid_ <= 0) return false;
    return wait_for([] { return check() == 0; }, 20s);
  }

  void stop() { end_process(polkitd_pid_); }

  // pkcheck's exit status for this process and the action, without user
  // interaction.
  static int check() {
    return run_tool({"/usr/bin/pkcheck", "--action-id", kAction, "--process", std::to_string(::getpid())}, false)
        .status;
  }

  std::string log() const {
    std::ifstream f(dir_ / "polkitd.log");
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

 private:
  fs::path dir_;
  pid_t bus_pid_ = -1;
  pid_t polkitd_pid_ = -1;
  bool bus_ok_ = false;
};

// The visible top-level windows titled "Orvanta": the main window and the
// reason dialog share the title.
bool orvanta_window_visible() {
  return run_tool({kXdotool, "search", "--onlyvisible", "--name", "^Orvanta$"}).status == 0;
}

std::size_t reveals(const StandinDaemon& daemon) {
  std::size_t n = 0;
  for (const auto& r : daemon.requests()) n += r.method == "reveal";
  return n;
}

// Quick access over other work: the main window hidden, so that the only
// window titled "Orvanta" on the screen is the reason dialog; "github" typed
// into its search (in any language), and a click on the one row it leaves.
// The first row is there before the filter applies: the click waits for the
// filtered list, so that it cannot land on the unfiltered list's first row.
void copy_from_quick_access(App& app) {
  app.close("main");
  ASSERT_TRUE(wait_for([] { return !orvanta_window_visible(); }, 10s));
  ASSERT_TRUE(app.eval("main", "await window.__orvanta.invoke('quick_access_toggle', {}); return 1;"));
  const std::string search = "input[type=search], input";
  ASSERT_TRUE(app.eval_until("quick-access", js("return !!$('" + search + "');"), "true"));
  ASSERT_EQ(app.eval("quick-access", js("return setValue($('" + search + "'), 'github');")), "true");
  ASSERT_TRUE(app.eval_until("quick-access",
                             "return [...document.querySelectorAll('[id^=quick-access-row-]')].map((r) => "
                             "r.querySelector('.truncate span').innerText).join(',');",
                             "\"github-token\""));
  ASSERT_TRUE(app.eval("quick-access", "document.querySelector('#quick-access-row-0').click(); return 1;"));
}

class PresenceGui : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    if (::access("/usr/bin/xclip", X_OK) != 0 || ::access(kXdotool, X_OK) != 0) GTEST_SKIP() << "needs xclip and xdotool";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: it starts polkitd and installs the polkit action";
    zelk::testing::load_sample_vault(daemon_);
  }
  StandinDaemon daemon_;
};

TEST_F(PresenceGui, CopyPassesTheRealPolkitAndIsRefusedAtOnceWithoutIt) {
  // The action as scripts/run installs it, then polkitd (it reads the
  // actions at its start).
  const auto installed = run_tool({"/bin/bash", ZELK_SOURCE_DIR "/scripts/install-polkit-action"});
  ASSERT_EQ(installed.status, 0) << installed.out;
  ASSERT_TRUE(fs::exists(std::string(ZELK_POLKIT_ACTIONS_DIR) + "/" + kAction + ".policy"));
  PrivatePolkit polkit;
  ASSERT_TRUE(polkit.bus_ok());
  ASSERT_TRUE(polkit.start()) << "pkcheck status " << PrivatePolkit::check() << "\n" << polkit.log();

  ::setenv("ORVANTA_HARNESS_SYSTEM_PRESENCE", "1", 1);
  App app(daemon_.socket_path().string());
  ::unsetenv("ORVANTA_HARNESS_SYSTEM_PRESENCE");
  ASSERT_TRUE(app.connected());
  ASSERT_TRUE(app.ready());
  EXPECT_EQ(app.eval("main", "return JSON.stringify(await window.__orvanta.invoke('biometrics_capability', {}));"),
            R"("{\"available\":true,\"kind\":\"passcode\",\"reason\":null}")");

  // The copy asks for presence: the reason dialog comes up, Continue (Enter)
  // hands over to polkit, which lets root through, and the value is copied.
  ASSERT_NO_FATAL_FAILURE(copy_from_quick_access(app));
  const auto focused = run_tool(
      {kXdotool, "search", "--sync", "--onlyvisible", "--name", "^Orvanta$", "windowfocus", "--sync", "%1"}, true, 20s);
  ASSERT_EQ(focused.status, 0) << "no reason dialog";
  EXPECT_EQ(reveals(daemon_), 0u);  // nothing reaches the daemon while the person is asked
  ASSERT_EQ(run_tool({kXdotool, "key", "Return"}).status, 0);
  EXPECT_TRUE(wait_for([] { return clipboard() == "ghp_R4nD0mL00k1ngT0k3nF0rTh3D3m0Onlyx1"; }, 20s))
      << clipboard().value_or("(nothing)");
  EXPECT_EQ(reveals(daemon_), 1u);
  EXPECT_FALSE(orvanta_window_visible());  // the dialog is gone
  app.snapshot("quick-access", "presence-polkit-copied");

  // polkitd gone: the probe says why, and the same copy fails at once with
  // that reason, with no dialog and nothing sent to the daemon.
  polkit.stop();
  EXPECT_TRUE(app.eval_until("main",
                             "const c = await window.__orvanta.invoke('biometrics_capability', {});"
                             "return c.available === false && c.kind === 'none' && "
                             "c.reason.startsWith('local authentication not available: polkit is not running');",
                             "true", 10s));
  // Quick access again, after it has hidden itself once the copy was done.
  const std::string visible = "return document.visibilityState === 'visible';";
  if (app.eval("quick-access", visible) != "true") {
    ASSERT_TRUE(app.eval("main", "await window.__orvanta.invoke('quick_access_toggle', {}); return 1;"));
  }
  ASSERT_TRUE(app.eval_until("quick-access", visible, "true"));
  ASSERT_TRUE(app.eval_until("quick-access", "return !!document.querySelector('#quick-access-row-0');", "true"));
  ASSERT_TRUE(app.eval("quick-access", "document.querySelector('#quick-access-row-0').click(); return 1;"));
  // The person reads how to get an agent that can ask, in their language.
  EXPECT_TRUE(app.eval_until("quick-access", text_has("needs polkit and an authentication agent"), "true", 10s))
      << app.eval("quick-access", "return document.body.innerText;").value_or("?");
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(orvanta_window_visible()) << "a reason dialog came up";
  app.snapshot("quick-access", "presence-polkit-unavailable");
  // The error the front end met: the gate's code and kind, the probe's reason.
  EXPECT_EQ(app.eval("main",
                     "try { await window.__orvanta.invoke('reveal_secret', {name: 'github-token', reason: 'Copy "
                     "github-token', copyToClipboard: true}); return 'copied'; } catch (e) { return e.code + ' ' + "
                     "e.kind + ' ' + e.message.startsWith('local authentication not available: polkit is not running'); }"),
            "\"biometrics_failed daemon true\"");
  EXPECT_FALSE(orvanta_window_visible()) << "a reason dialog came up";
  EXPECT_EQ(reveals(daemon_), 1u);
}

// The reason dialog speaks the interface's language and takes its theme: in
// Spanish and dark, a copy from quick access asks in Spanish, over dark
// colours, and Cancel (Escape) ends it with nothing sent to the daemon.
TEST_F(PresenceGui, TheReasonDialogSpeaksTheInterfacesLanguageInItsTheme) {
  const auto installed = run_tool({"/bin/bash", ZELK_SOURCE_DIR "/scripts/install-polkit-action"});
  ASSERT_EQ(installed.status, 0) << installed.out;
  PrivatePolkit polkit;
  ASSERT_TRUE(polkit.bus_ok());
  ASSERT_TRUE(polkit.start()) << "pkcheck status " << PrivatePolkit::check() << "\n" << polkit.log();

  ::setenv("ORVANTA_HARNESS_SYSTEM_PRESENCE", "1", 1);
  App app(daemon_.socket_path().string());
  ::unsetenv("ORVANTA_HARNESS_SYSTEM_PRESENCE");
  ASSERT_TRUE(app.connected());
  ASSERT_TRUE(app.ready());
  // Spanish and dark, chosen as the appearance tab chooses them.
  ASSERT_TRUE(app.eval("main",
                       "localStorage.setItem('orvanta.language', 'es'); localStorage.setItem('orvanta.theme', 'dark');"
                       "await window.__orvanta.invoke('shell:appearance', {language: 'es', theme: 'dark'}); return 1;"));
  ASSERT_NO_FATAL_FAILURE(copy_from_quick_access(app));
  const auto shown = run_tool({kXdotool, "search", "--sync", "--onlyvisible", "--name", "^Orvanta$"}, true, 20s);
  ASSERT_EQ(shown.status, 0) << "no reason dialog";
  std::vector<std::string> texts;
  ASSERT_TRUE(wait_for([&] { return !(texts = app.dialog_snapshot("presence-dialog-es-dark")).empty(); }, 10s));
  EXPECT_EQ(texts, (std::vector<std::string>{"Confirma que eres tú", "Copiar github-token al portapapeles", "_Cancelar",
                                              "C_ontinuar"}));
  const auto focused = run_tool({kXdotool, "search", "--onlyvisible", "--name", "^Orvanta$", "windowfocus", "--sync", "%1"},
                                true, 10s);
  ASSERT_EQ(focused.status, 0);
  ASSERT_EQ(run_tool({kXdotool, "key", "Escape"}).status, 0);
  EXPECT_TRUE(wait_for([] { return !orvanta_window_visible(); }, 10s)) << "the dialog stayed";
  EXPECT_EQ(reveals(daemon_), 0u);
}

}  // namespace
