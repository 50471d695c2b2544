// The page's web process: ended on every lock, so that nothing the page held
// outlives it, and started again when it dies on its own. The window's own
// unlock form stands meanwhile, and the page answers again in a new process.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <thread>

#include "gui_app.hpp"
#include "sample_vault_gui.hpp"
#include "zelk/testing/standin.hpp"

namespace {

using namespace std::chrono_literals;
namespace gui = zelk::testing::gui;
using gui::App;
using gui::wait_for;

std::string js(const std::string& body) { return gui::kPageHelpers + body; }
bool has(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// The application's web processes (not its network process).
std::set<pid_t> web_processes(pid_t app) {
  std::set<pid_t> out;
  for (const auto& [name, pid] : gui::webkit_children(app))
    if (name.rfind("WebKitWebProces", 0) == 0) out.insert(pid);
  return out;
}

// A page that answers: it has loaded, and the shell's bridge is there.
constexpr const char* kLive = "document.readyState === 'complete' && !!window.__orvanta";

class WebProcessGui : public gui::SampleVaultGui<> {
 protected:
  // Types the passphrase into the window's own form, from whichever of its
  // controls has the focus.
  void unlock_with_form(App& app) {
    // Once the form is settled: Tab from its system-password button reaches
    // the field.
    const std::string s = gui::unlock_form_settled(app);
    ASSERT_TRUE(has(s, R"("presence":true,"focus":"presence")")) << s;
    const std::string keys = "\t" + zelk::testing::StandinOptions{}.passphrase + "\n";
    ASSERT_TRUE(app.native_type(gui::base64_text(keys)));
    ASSERT_TRUE(wait_for([&] { return !daemon_.locked(); }, 30s)) << app.native_form();
  }
};

// A lock ends the web process the page ran in: the page that comes back is a
// new one in a new process, behind the window's own unlock form, and after
// the next unlock the workspace and a secret's page work as before.
TEST_F(WebProcessGui, ALockEndsThePagesProcessAndTheNextUnlockWorks) {
  App app(daemon_.socket_path().string());
  ASSERT_TRUE(app.connected());
  ASSERT_TRUE(app.ready());
  ASSERT_TRUE(app.eval_until("main", js("return !!button('Lock');"), "true"));
  const std::set<pid_t> before = web_processes(app.pid());
  ASSERT_FALSE(before.empty());
  ASSERT_EQ(app.eval("main", "window.__before_lock = 1; return 1;"), "1");

  const auto asked = std::chrono::system_clock::now();
  ASSERT_EQ(app.eval("main", js("return press('Lock');")), "true");
  ASSERT_TRUE(wait_for([&] { return daemon_.locked(); }, 10s));
  std::string s;
  ASSERT_TRUE(wait_for([&] { return has(s = app.native_form(), R"("present":true,)") && !has(s, R"("shown_at_ms":0,)"); },
                       30s))
      << s;
  // Lock to a usable form, for the record (the form's first frame).
  const auto shown_ms = std::stoll(s.substr(s.find(R"("shown_at_ms":)") + 14));
  std::printf("lock to form: %lld ms\n",
              static_cast<long long>(shown_ms - std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    asked.time_since_epoch()).count()));

  // The old process is gone, a new page answers from a new one.
  EXPECT_TRUE(wait_for([&] {
    const auto now = web_processes(app.pid());
    return !now.empty() && std::ranges::none_of(now, [&](pid_t p) { return before.contains(p); });
  }, 30s));
  ASSERT_TRUE(app.eval_until("main", "return window.__orvanta ? typeof window.__before_lock : 'none';", "\"undefined\""));
  EXPECT_TRUE(app.eval_until("main", "return !!document.querySelector('.lock-overlay');", "true"));
  EXPECT_TRUE(has(app.native_form(), R"("present":true,)"));

  ASSERT_NO_FATAL_FAILURE(unlock_with_form(app));
  EXPECT_TRUE(wait_for([&] { return has(s = app.native_form(), R"("present":false)"); }, 30s)) << s;
  // The workspace lists the vault, and a secret's page opens and reveals.
  ASSERT_TRUE(app.eval("main", "location.hash = '#/secrets'; return 1;"));
  EXPECT_TRUE(app.eval_until("main", gui::text_has("acme-admin-login"), "true"));
  ASSERT_TRUE(app.eval("main", "location.hash = '#/secrets/acme-admin-login'; return 1;"));
  EXPECT_FALSE(gui::reveal_first_value(app).empty());
  app.snapshot("main", "web_process_after_lock_and_unlock");
}

// A web process killed from outside (a crash, the kernel's out-of-memory
// killer) is started again and the page answers; at the fourth death in a
// row the window says so and starts none. The deaths are counted however
// long each round takes: the rounds have no time to fit in.
TEST_F(WebProcessGui, AKilledWebProcessComesBackThreeTimesInARow) {
  App app(daemon_.socket_path().string());
  ASSERT_TRUE(app.connected());
  ASSERT_TRUE(app.ready());
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("death " + std::to_string(round));
    const std::set<pid_t> before = web_processes(app.pid());
    ASSERT_FALSE(before.empty());
    ASSERT_EQ(app.eval("main", "window.__before_kill = 1; return 1;"), "1");
    const auto killed = std::chrono::steady_clock::now();
    for (pid_t p : before) ::kill(p, SIGKILL);
    ASSERT_TRUE(app.eval_until("main", std::string("return ") + kLive + " && typeof window.__before_kill;",
                               "\"undefined\"", 90s));
    std::printf("killed to answering: %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - killed).count()));
    // The new page works: it lists the vault.
    ASSERT_TRUE(app.eval("main", "location.hash = '#/secrets'; return 1;"));
    EXPECT_TRUE(app.eval_until("main", gui::text_has("acme-admin-login"), "true"));
    EXPECT_TRUE(has(app.native_form(), R"("stopped":false)"));
  }
  // A fourth death in a row: the message, and no new process.
  for (pid_t p : web_processes(app.pid())) ::kill(p, SIGKILL);
  std::string s;
  EXPECT_TRUE(wait_for([&] { return has(s = app.native_form(), R"("stopped":true)"); }, 30s)) << s;
  std::this_thread::sleep_for(2s);
  EXPECT_TRUE(web_processes(app.pid()).empty());
}

}  // namespace
