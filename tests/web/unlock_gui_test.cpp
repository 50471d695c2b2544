// The main window's own unlock form, shown from the window's first frame
// while the vault is locked and the page is still starting: typing, unlocking
// through it, and the hand-over to the page's form.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "gui_app.hpp"
#include "zelk/testing/standin.hpp"

namespace {

using namespace std::chrono_literals;
using zelk::testing::StandinDaemon;
using zelk::testing::StandinOptions;
using zelk::testing::gui::App;
using zelk::testing::gui::wait_for;

constexpr const char* kPassphrase = "correct horse battery staple";

std::string b64(const std::string& text) {
  gchar* e = g_base64_encode(reinterpret_cast<const guchar*>(text.data()), text.size());
  std::string out = e;
  g_free(e);
  return out;
}

bool has(const std::string& state, const std::string& part) { return state.find(part) != std::string::npos; }

class NativeUnlockGui : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
  }
  // Waits until the harness answers, then for the form's first state.
  static std::string first_state(App& app) {
    std::string s;
    wait_for([&] { return !(s = app.native_form()).empty(); }, 90s);
    return s;
  }
  // Starts typing only while the page has not drawn yet; the tests that need
  // the shell's form cannot run when the page was first.
  static bool before_page(App& app) {
    const std::string s = first_state(app);
    return has(s, R"("present":true)") && has(s, R"("page_painted":false)");
  }
};

const std::string kPagePasswordField = "return !!document.querySelector('.lock-overlay input[type=password]');";

TEST_F(NativeUnlockGui, TypedTextStaysInTheShellsFormWhenThePageArrivesAndAnEmptyFormHandsOver) {
  StandinOptions o;
  o.locked = true;
  StandinDaemon daemon(o);
  App app(daemon.socket_path().string());
  ASSERT_TRUE(app.connected());
  const std::string first = first_state(app);
  ASSERT_TRUE(has(first, R"("present":true)")) << first;
  if (!has(first, R"("page_painted":false)")) GTEST_SKIP() << "the page drew before the test could type";
  // The window shown again meanwhile (the tray's "open" item, a second
  // launch) leaves the keyboard with the form, not with the page behind it.
  ASSERT_TRUE(app.show_main());
  ASSERT_TRUE(app.native_type(b64("abc")));
  EXPECT_TRUE(has(app.native_form(), R"("chars":3)")) << app.native_form();

  // The page draws its own form; the typed text is kept, in the shell's form.
  std::string s;
  ASSERT_TRUE(wait_for([&] { return has(s = app.native_form(), R"("page_painted":true)"); }, 90s)) << s;
  EXPECT_TRUE(has(s, R"("present":true)")) << s;
  EXPECT_TRUE(has(s, R"("chars":3)")) << s;

  // Emptied, it gives way to the page's form, which has the focus
  ASSERT_TRUE(app.native_type(b64("\b\b\b")));
  ASSERT_TRUE(wait_for([&] { return has(s = app.native_form(), R"("present":false)"); }, 20s)) << s;
  EXPECT_TRUE(app.eval_until("main", kPagePasswordField, "true"));
  // (its passphrase field, or its auto-unlock button where that is offered)
  EXPECT_EQ(app.eval("main", "return !!document.activeElement?.closest('.lock-overlay');"), "true");
  EXPECT_TRUE(daemon.locked());
}

TEST_F(NativeUnlockGui, AWrongPassphraseKeepsTheTextAndTheRightOneUnlocksWithoutThePagesForm) {
  StandinOptions o;
  o.locked = true;
  o.passphrase = kPassphrase;
  StandinDaemon daemon(o);
  App app(daemon.socket_path().string());
  ASSERT_TRUE(app.connected());
  if (!before_page(app)) GTEST_SKIP() << "the page drew before the test could type";

  ASSERT_TRUE(app.native_type(b64("not it\n")));
  std::string s;
  ASSERT_TRUE(wait_for([&] { return has(s = app.native_form(), R"("error":"Wrong passphrase. Try again.")"); }, 30s))
      << s;
  EXPECT_TRUE(has(s, R"("chars":6)")) << s;
  EXPECT_TRUE(has(s, R"("busy":false)")) << s;
  EXPECT_TRUE(daemon.locked());

  ASSERT_TRUE(app.native_type(b64(std::string(6, '\b') + kPassphrase + "\n")));
  ASSERT_TRUE(wait_for([&] { return !daemon.locked(); }, 30s));
  // The form stays, unlocked, until the page shows the unlocked frame: at no
  // moment after it went is the page's lock screen there.
  ASSERT_TRUE(wait_for([&] { return has(s = app.native_form(), R"("present":false)"); }, 30s)) << s;
  EXPECT_EQ(app.eval("main", "return !!document.querySelector('.lock-overlay');"), "false");
  EXPECT_TRUE(app.eval_until("main", "return document.body.innerText.includes('Unlocked');", "true"));
}

// Where the page's own screens come first, as before.
TEST_F(NativeUnlockGui, NoShellFormUnlessTheVaultIsLockedWithItsDaemonAnswering) {
  struct Case {
    const char* name;
    bool locked;
    bool daemon_up;
    bool installed;  // without an install record or a vault file the first-run wizard is due
  };
  for (const Case& c : {Case{"unlocked", false, true, true}, Case{"daemon down", true, false, true},
                        Case{"first run", true, true, false}}) {
    SCOPED_TRACE(c.name);
    StandinOptions o;
    o.locked = c.locked;
    StandinDaemon daemon(o);
    const std::string socket =
        c.daemon_up ? daemon.socket_path().string() : (daemon.socket_path().parent_path() / "nobody.sock").string();
    App app(socket, c.installed);
    ASSERT_TRUE(app.connected());
    ASSERT_TRUE(app.ready());
    EXPECT_TRUE(app.eval_until("main", "return performance.getEntriesByName('first-contentful-paint').length > 0;",
                               "true"));
    const std::string s = app.native_form();
    EXPECT_TRUE(has(s, R"("present":false,"shown_at_ms":0)")) << s;
  }
}

}  // namespace
