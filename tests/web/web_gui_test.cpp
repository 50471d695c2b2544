// The front end inside the real application: the GUI test harness build of
// orvanta-ui under a virtual X display and a private session bus, its socket
// pointed at the fake daemon (or at nothing). Each test checks what a person
// would see and saves a PNG snapshot of the window.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "gui_app.hpp"
#include "zelk/testing/fake_daemon.hpp"

namespace {

using namespace std::chrono_literals;
using zelk::testing::gui::App;
using zelk::testing::gui::text_has;

class WebGui : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
  }
};

// Whether the application serves the vault status command yet.
bool has_vault_status(App& app) {
  auto r = app.eval("main", "try { await window.__orvanta.invoke('vault_status', {}); return 'yes'; } "
                            "catch (e) { return typeof e === 'string' && e.includes('not found') ? 'no' : 'yes'; }");
  return r == "\"yes\"";
}

TEST_F(WebGui, StatusScreenWithTheDaemonUnreachable) {
  App app("/tmp/orvanta-web-e2e-no-daemon.sock");
  ASSERT_TRUE(app.connected());
  ASSERT_TRUE(app.ready());
  EXPECT_TRUE(app.eval_until("main", text_has("The Orvanta daemon isn't running"), "true"));
  EXPECT_TRUE(app.eval_until("main", "return !!document.querySelector('.lock-overlay pre') && "
                                     "document.querySelector('.lock-overlay pre').innerText.includes('zelk install');",
                             "true"));
  EXPECT_EQ(app.eval("main", "return document.title;"), "\"Orvanta\"");
  EXPECT_EQ(app.eval("main", "return location.hash === '' || location.hash === '#/';"), "true");
  EXPECT_EQ(app.eval("main", "return getComputedStyle(document.body).fontFamily.startsWith('Inter');"), "true");
  EXPECT_EQ(app.eval("main", "await document.fonts.ready; return [...document.fonts].some((f) => f.family.includes('Inter') "
                             "&& f.status === 'loaded');"),
            "true");
  std::this_thread::sleep_for(600ms);
  app.snapshot("main", "web-status-daemon-unreachable");
}

TEST_F(WebGui, LockScreenOverALockedVault) {
  zelk::testing::FakeDaemon daemon;
  daemon.set_fallback(zelk::testing::Reply::ok(
      R"({"kind":"status","protocol_version":13,"unlocked":false,"vault_path":"/home/me/.zelk/vault.zelk"})"));
  App app(daemon.socket_path().string());
  ASSERT_TRUE(app.connected());
  ASSERT_TRUE(app.ready());
  if (!has_vault_status(app)) GTEST_SKIP() << "the vault status command is not served yet";
  EXPECT_TRUE(app.eval_until("main", "return !!document.querySelector('input[type=password]');", "true"));
  EXPECT_EQ(app.eval("main", "return document.querySelector('[role=dialog]').getAttribute('aria-label');"), "\"Locked\"");
  std::this_thread::sleep_for(600ms);
  app.snapshot("main", "web-lock-screen");
}

TEST_F(WebGui, PopoverAndQuickAccessScreens) {
  App app("/tmp/orvanta-web-e2e-no-daemon.sock");
  ASSERT_TRUE(app.connected());
  ASSERT_TRUE(app.ready());
  // The main page opens the other two windows through the window commands.
  ASSERT_TRUE(app.eval("main", "await window.__orvanta.invoke('quick_access_toggle', {}); return 1;"));
  EXPECT_TRUE(app.eval_until("quick-access", "return location.hash;", "\"#/quick-access\""));
  EXPECT_TRUE(app.eval_until("quick-access", text_has("The Orvanta daemon isn't reachable."), "true"));
  EXPECT_TRUE(app.eval_until("quick-access", "return !!Array.from(document.querySelectorAll('button'))"
                                             ".find((b) => b.innerText === 'Open Orvanta');",
                             "true"));
  std::this_thread::sleep_for(600ms);
  app.snapshot("quick-access", "web-quick-access");

  ASSERT_TRUE(app.tray_activate(1200, 10));
  EXPECT_TRUE(app.eval_until("popover", "return location.hash;", "\"#/popover\""));
  // A daemon that does not answer: its start command, or (before the vault
  // status command is served) the failed status as a short error line.
  if (has_vault_status(app)) {
    EXPECT_TRUE(app.eval_until("popover", text_has("zelk daemon start"), "true"));
  } else {
    EXPECT_TRUE(app.eval_until("popover", text_has("! command vault_status not found"), "true"));
  }
  EXPECT_TRUE(app.eval_until("popover", text_has("Manage secrets"), "true"));
  std::this_thread::sleep_for(600ms);
  app.snapshot("popover", "web-popover");
}

}  // namespace
