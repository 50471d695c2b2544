// Flows a person must be able to trust, in the real application against the
// stand-in daemon, with real X input where timing matters: the add sheet's
// layout, fast typing into it, onboarding's choices focus
// their field, a passphrase rotation ends on "/" unlocked, copies reach the X
// clipboard (and a generated passphrase leaves it again), and a backup's
// default destination is a folder that exists.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "gui_app.hpp"
#include "zelk/testing/standin.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using zelk::testing::StandinDaemon;
using zelk::testing::gui::App;
using zelk::testing::gui::clipboard;
using zelk::testing::gui::text_has;
using zelk::testing::gui::wait_for;

constexpr const char* kXdotool = "/usr/bin/xdotool";

// Beside the shared page helpers: `labelled` finds the control of a label by
// the start of its text; `centre` gives an element's middle in window
// coordinates as "x y"; `tab` selects a settings tab.
const char* const kHelpers = R"JS(
const labelled = (text, root = document) => { const l = [...root.querySelectorAll('label')].find((x) => x.innerText.trim().startsWith(text));
  return l ? (l.control ?? l.querySelector('input, select, textarea')) : null; };
const centre = (el) => { if (!el) return null; const r = el.getBoundingClientRect();
  return Math.round(r.x + r.width / 2) + ' ' + Math.round(r.y + r.height / 2); };
const tab = (label) => { const t = [...document.querySelectorAll('[role=tab]')].find((x) => x.innerText.trim() === label);
  if (!t) return false; t.click(); return true; };
)JS";

std::string js(const std::string& body) { return std::string(zelk::testing::gui::kPageHelpers) + kHelpers + body; }

// The main window's X id (no window manager runs, so it must be focused by hand).
std::string main_window() {
  const auto r = zelk::testing::run_tool({kXdotool, "search", "--onlyvisible", "--name", "^Orvanta$"});
  return r.status == 0 ? r.out.substr(0, r.out.find('\n')) : std::string();
}

// The middle of the element `expr` as xdotool arguments, or empty.
std::vector<std::string> at(App& app, const std::string& expr) {
  const auto r = app.eval("main", js("return centre(" + expr + ");"));
  if (!r || r->size() < 3 || r->front() != '"') return {};
  const std::string xy = r->substr(1, r->size() - 2);
  return {xy.substr(0, xy.find(' ')), xy.substr(xy.find(' ') + 1)};
}

// Runs one xdotool command line against the main window, after focusing it.
// xdotool reads every argument after `type` as text, so a typing step ends
// the line.
bool xdo(const std::string& window, const std::vector<std::vector<std::string>>& steps) {
  std::vector<std::string> argv{kXdotool, "windowfocus", "--sync", window};
  for (const auto& s : steps) argv.insert(argv.end(), s.begin(), s.end());
  return zelk::testing::run_tool(argv, false, 30s).status == 0;
}
std::vector<std::string> click(const std::vector<std::string>& xy, const std::string& window) {
  return {"mousemove", "--window", window, xy.at(0), xy.at(1), "click", "1"};
}
std::vector<std::string> type(const std::string& text, const char* delay_ms = "8") {
  return {"type", "--delay", delay_ms, text};
}

class TrustGui : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    if (::access(kXdotool, X_OK) != 0 || ::access("/usr/bin/xclip", X_OK) != 0) GTEST_SKIP() << "needs xdotool and xclip";
  }
};

// Opens the add sheet over the secrets workspace and picks `kind`.
void open_add_sheet(App& app, const std::string& kind) {
  ASSERT_TRUE(app.eval("main", "location.hash = '#/secrets'; return 1;"));
  ASSERT_TRUE(app.eval_until("main", "return document.querySelectorAll('.secret-item').length > 0;", "true"));
  ASSERT_TRUE(app.eval("main", "window.dispatchEvent(new KeyboardEvent('keydown', { key: 'n', ctrlKey: true, bubbles: true })); return 1;"));
  const std::string card = "[...document.querySelectorAll('dialog[open] button')].find((b) => b.querySelector('span span')?.innerText === '" +
                           kind + "')";
  ASSERT_TRUE(app.eval_until("main", "return !!" + card + ";", "true"));
  ASSERT_TRUE(app.eval("main", "(" + card + ").click(); return 1;"));
  ASSERT_TRUE(app.eval_until("main", js("return !!labelled('Purpose');"), "true"));
  std::this_thread::sleep_for(500ms);
}

TEST_F(TrustGui, AddSheetKeepsItsModeTitlesLevelAndEachRequiredMarkWithItsLabel) {
  StandinDaemon daemon;
  zelk::testing::load_sample_vault(daemon);
  App app(daemon.socket_path().string());
  ASSERT_TRUE(app.connected());
  ASSERT_TRUE(app.ready());
  open_add_sheet(app, "Credit card");
  ASSERT_TRUE(app.eval_until("main", text_has("Expiration (MM/YY)"), "true"));
  // Each template label sits on one line (its height is one line of text).
  EXPECT_EQ(app.eval("main", js("return [...document.querySelectorAll('[data-testid=field-row] span.min-w-0')]"
                                ".every((s) => s.getBoundingClientRect().height < 26);")),
            "true");
  // The two mode titles start at the same height.
  EXPECT_EQ(app.eval("main", js("const r = [...document.querySelectorAll('dialog[open] [role=radio] span')]"
                                ".filter((s) => s.classList.contains('font-medium')).map((s) => Math.round(s.getBoundingClientRect().top));"
                                "return r.length === 2 && r[0] === r[1];")),
            "true");
  std::this_thread::sleep_for(400ms);
  app.snapshot("main", "trust-add-form-card");
}

// The page is slow to draw under a virtual display (each key's frame takes a
// good part of a second on a loaded machine): the keys queue up in the web
// view while a click would go straight to the page, so without the shell
// keeping the order the click into Purpose overtakes the name's last keys.
TEST_F(TrustGui, FastTypingInTheAddFormLandsInTheFieldItWasTypedInto) {
  StandinDaemon daemon;
  zelk::testing::load_sample_vault(daemon);
  App app(daemon.socket_path().string());
  ASSERT_TRUE(app.connected());
  ASSERT_TRUE(app.ready());
  open_add_sheet(app, "Login");
  const std::string window = main_window();
  ASSERT_FALSE(window.empty());
  // Both fields in view first, so their places hold while the keys go in.
  ASSERT_TRUE(app.eval("main", js("labelled('Purpose').scrollIntoView({ block: 'center' }); return 1;")));
  std::this_thread::sleep_for(300ms);
  const auto name = at(app, "labelled('Name')");
  const auto purpose = at(app, "labelled('Purpose')");
  ASSERT_FALSE(name.empty());
  ASSERT_FALSE(purpose.empty());
  // 30 lower-case keys at a fast typist's pace, then straight into Purpose.
  const std::string typed = "demo_login_for_the_staging_api";
  ASSERT_EQ(typed.size(), 30u);
  ASSERT_TRUE(xdo(window, {click(name, window), type(typed)}));
  ASSERT_TRUE(xdo(window, {click(purpose, window), type("Purpose text")}));
  std::string upper = typed;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  EXPECT_TRUE(app.eval_until("main", js("return labelled('Name').value;"), "\"" + upper + "\"", 10s))
      << app.eval("main", js("return labelled('Name').value;")).value_or("?");
  EXPECT_TRUE(app.eval_until("main", js("return labelled('Purpose').value;"), "\"Purpose text\"", 10s))
      << app.eval("main", js("return labelled('Purpose').value;")).value_or("?");
  std::this_thread::sleep_for(300ms);
  app.snapshot("main", "trust-fast-typing");
}

TEST_F(TrustGui, OnboardingChoicesFocusTheirFieldByMouseAndByKeyboard) {
  zelk::testing::StandinOptions fresh;
  fresh.fresh = true;
  fresh.locked = true;
  StandinDaemon daemon(fresh);
  App app(daemon.socket_path().string(), /*installed=*/false);
  ASSERT_TRUE(app.connected());
  ASSERT_TRUE(app.ready());
  ASSERT_TRUE(app.eval_until("main", "return location.hash;", "\"#/onboarding\""));
  ASSERT_TRUE(app.eval_until("main", text_has("Get started"), "true"));
  ASSERT_EQ(app.eval("main", js("return press('Get started');")), "true");
  ASSERT_TRUE(app.eval_until("main", text_has("Type my own"), "true"));
  std::this_thread::sleep_for(300ms);
  const std::string window = main_window();
  ASSERT_FALSE(window.empty());

  // By mouse: a click on "Type my own", then typing goes into Passphrase.
  const auto own = at(app, "[...document.querySelectorAll('label')].find((l) => l.innerText.includes('Type my own'))");
  ASSERT_EQ(app.eval("main", "return window.scrollY === 0 && document.querySelector('main').scrollTop === 0;"), "true");
  ASSERT_FALSE(own.empty());
  ASSERT_TRUE(xdo(window, {click(own, window), {"sleep", "0.4"}, type("tulip-orbit-kite-42")}));
  EXPECT_TRUE(app.eval_until("main", js("return labelled('Passphrase').value;"), "\"tulip-orbit-kite-42\"", 10s));
  ASSERT_TRUE(xdo(window, {{"key", "Tab"}, {"sleep", "0.2"}, type("tulip-orbit-kite-42")}));
  EXPECT_TRUE(app.eval_until("main", js("return labelled('Confirm').value;"), "\"tulip-orbit-kite-42\"", 10s));
  std::this_thread::sleep_for(300ms);
  app.snapshot("main", "trust-onboarding-1-typed");
  ASSERT_EQ(app.eval("main", js("return press('Continue');")), "true");
  ASSERT_TRUE(app.eval_until("main", text_has("How should we unlock it?"), "true"));
  ASSERT_EQ(app.eval("main", js("return press('Continue');")), "true");
  ASSERT_TRUE(app.eval_until("main", text_has("Add your first secret?"), "true"));

  // By keyboard: the arrow key moves from "I'll add later" to "Add one now",
  // and the Name field takes what is typed next.
  ASSERT_EQ(app.eval("main", js("const r = [...document.querySelectorAll('input[type=radio]')].find((x) => x.checked);"
                                "r.focus(); return document.activeElement === r;")),
            "true");
  ASSERT_TRUE(xdo(window, {{"key", "Down"}, {"sleep", "0.4"}, type("first_token")}));
  EXPECT_TRUE(app.eval_until("main", js("return labelled('Name')?.value ?? null;"), "\"first_token\"", 10s))
      << app.eval("main", js("return document.activeElement.outerHTML;")).value_or("?");
  std::this_thread::sleep_for(300ms);
  app.snapshot("main", "trust-onboarding-2-first-secret");
}

// The whole wizard by keyboard: each step starts with its first field
// focused, so Enter alone goes on; a step's error is gone when the person
// comes back to it.
TEST_F(TrustGui, OnboardingRunsOnEnterAloneAndLeavesNoErrorBehind) {
  zelk::testing::StandinOptions fresh;
  fresh.fresh = true;
  fresh.locked = true;
  StandinDaemon daemon(fresh);
  App app(daemon.socket_path().string(), /*installed=*/false);
  ASSERT_TRUE(app.connected());
  ASSERT_TRUE(app.ready());
  ASSERT_TRUE(app.eval_until("main", "return location.hash;", "\"#/onboarding\""));
  const std::string window = main_window();
  ASSERT_FALSE(window.empty());
  const std::string focused = "return document.activeElement?.closest('label')?.innerText.trim() ?? document.activeElement?.innerText.trim() ?? '';";
  const auto enter = [&] { return xdo(window, {{"key", "Return"}, {"sleep", "0.4"}}); };

  ASSERT_TRUE(app.eval_until("main", focused, "\"Get started\""));
  ASSERT_TRUE(enter());
  ASSERT_TRUE(app.eval_until("main", focused, "\"Generate a strong one for me (recommended)\""));
  // Enter without the box ticked: the step's error.
  ASSERT_TRUE(enter());
  ASSERT_TRUE(app.eval_until("main", text_has("Please confirm you've saved the passphrase."), "true"));
  app.snapshot("main", "trust-onboarding-keys-1-error");
  ASSERT_EQ(app.eval("main", js("return press('Back');")), "true");
  ASSERT_TRUE(app.eval_until("main", focused, "\"Get started\""));
  ASSERT_TRUE(enter());
  ASSERT_TRUE(app.eval_until("main", focused, "\"Generate a strong one for me (recommended)\""));
  EXPECT_EQ(app.eval("main", text_has("Please confirm you've saved the passphrase.")), "false");
  // Tick the box by keyboard, then Enter in it.
  ASSERT_TRUE(xdo(window, {{"key", "Tab"}, {"sleep", "0.2"}, {"key", "Tab"}, {"sleep", "0.2"}, {"key", "space"}, {"sleep", "0.4"}}));
  ASSERT_TRUE(app.eval_until("main", "return document.activeElement?.type === 'checkbox' && document.activeElement.checked;", "true"))
      << app.eval("main", "return document.activeElement.outerHTML;").value_or("?");
  ASSERT_TRUE(enter());
  ASSERT_TRUE(app.eval_until("main", text_has("How should we unlock it?"), "true"));
  ASSERT_TRUE(app.eval_until("main", "return document.activeElement?.type === 'radio' && document.activeElement.checked;", "true"));
  ASSERT_TRUE(enter());
  ASSERT_TRUE(app.eval_until("main", focused, "\"I'll add later\""));
  app.snapshot("main", "trust-onboarding-keys-2-first-secret");
  ASSERT_TRUE(enter());
  ASSERT_TRUE(app.eval_until("main", text_has("Open Orvanta"), "true"));
  std::this_thread::sleep_for(300ms);
  app.snapshot("main", "trust-onboarding-keys-3-done");
}

TEST_F(TrustGui, RotationEndsOnTheStatusScreenUnlockedWithTheNewPassphrase) {
  StandinDaemon daemon;
  zelk::testing::load_sample_vault(daemon);
  App app(daemon.socket_path().string());
  ASSERT_TRUE(app.connected());
  ASSERT_TRUE(app.ready());
  ASSERT_TRUE(app.eval("main", "location.hash = '#/settings#backup'; return 1;"));
  ASSERT_TRUE(app.eval_until("main", text_has("Rotate vault passphrase"), "true"));
  const std::string pass = "amber-cedar-dune-echo77!";
  ASSERT_EQ(app.eval("main", js("return setValue(labelled('New passphrase (min 8 chars)'), '" + pass + "');")), "true");
  ASSERT_EQ(app.eval("main", js("return setValue(labelled('Confirm new passphrase'), '" + pass + "');")), "true");
  ASSERT_TRUE(app.eval_until("main", js("return !!button('Rotate passphrase') && !button('Rotate passphrase').disabled;"), "true"));
  ASSERT_EQ(app.eval("main", js("return press('Rotate passphrase');")), "true");

  // The vault locks, so the page starts afresh in a new web process (none of
  // the typed passphrase's copies survive) on "/" behind the unlock form.
  EXPECT_TRUE(wait_for([&] { return daemon.locked(); }, 10s));
  EXPECT_TRUE(app.eval_until("main", "return !!document.querySelector('.lock-overlay') && (location.hash || '#/');",
                             "\"#/\""));
  std::this_thread::sleep_for(300ms);
  app.snapshot("main", "trust-rotation-1-locked");

  // Unlocking with the new passphrase ends on "/" unlocked, and the Backup
  // tab then shows its cards at once.
  // The passphrase goes into the shell's own form over the lock screen (Tab
  // from its focused system-password button).
  const std::string form = zelk::testing::gui::unlock_form_settled(app);
  ASSERT_NE(form.find(R"("presence":true,"focus":"presence")"), std::string::npos) << form;
  ASSERT_TRUE(app.native_type(zelk::testing::gui::base64_text("\t" + pass + "\n")));
  EXPECT_TRUE(app.eval_until("main", "return !document.querySelector('.lock-overlay');", "true"));
  EXPECT_FALSE(daemon.locked());
  EXPECT_EQ(app.eval("main", "return location.hash || '#/';"), "\"#/\"");
  std::this_thread::sleep_for(400ms);
  app.snapshot("main", "trust-rotation-2-unlocked");
  ASSERT_TRUE(app.eval("main", "location.hash = '#/settings#backup'; return 1;"));
  EXPECT_TRUE(app.eval_until("main", js("return !!button('Export backup');"), "true"));
}

TEST_F(TrustGui, CopiesReachTheXClipboardAndAGeneratedPassphraseLeavesIt) {
  StandinDaemon daemon;
  zelk::testing::load_sample_vault(daemon);
  App app(daemon.socket_path().string());
  ASSERT_TRUE(app.connected());
  ASSERT_TRUE(app.ready());

  // Diagnostic JSON, copied after the command's answer came back.
  ASSERT_TRUE(app.eval("main", "location.hash = '#/settings#about'; return 1;"));
  ASSERT_TRUE(app.eval_until("main", js("return !!button('Copy diagnostic JSON');"), "true"));
  ASSERT_EQ(app.eval("main", js("return press('Copy diagnostic JSON');")), "true");
  EXPECT_TRUE(wait_for([] { return clipboard().value_or("").find("\"schema_version\": 1") != std::string::npos; }, 10s))
      << clipboard().value_or("(nothing)");
  EXPECT_TRUE(app.eval_until("main", text_has("Diagnostic JSON copied"), "true"));
  EXPECT_EQ(app.eval("main", text_has("NotAllowedError")), "false");

  // The Backup tab's default destination: no download folder is set up in
  // this home, so the home folder itself.
  ASSERT_TRUE(app.eval("main", "location.hash = '#/settings#backup'; return 1;"));
  const std::string dest = "$('input[aria-label=Destination]')?.value ?? ''";
  ASSERT_TRUE(app.eval_until("main", js("return (" + dest + ").endsWith('.zelkbackup');"), "true"));
  const auto path = app.eval("main", js("return " + dest + ";"));
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(fs::path(path->substr(1, path->size() - 2)).parent_path(), app.home());

  // A generated backup passphrase: copied with the password-manager hint,
  // then cleared again.
  ASSERT_EQ(app.eval("main", js("return press('Generate strong passphrase');")), "true");
  const std::string line = "$('[data-testid=generated-passphrase]')";
  ASSERT_TRUE(app.eval_until("main", js("return !!" + line + ";"), "true"));
  const auto generated = app.eval("main", js("return labelled('Backup passphrase (min 8 chars)').value;"));
  ASSERT_TRUE(generated.has_value());
  const std::string value = generated->substr(1, generated->size() - 2);
  ASSERT_EQ(app.eval("main", js("return press('Copy', " + line + ");")), "true");
  EXPECT_TRUE(wait_for([&] { return clipboard() == value; }, 10s)) << clipboard().value_or("(nothing)");
  EXPECT_EQ(clipboard("x-kde-passwordManagerHint"), "secret");
  std::this_thread::sleep_for(300ms);
  app.snapshot("main", "trust-backup-generated-copied");
  EXPECT_TRUE(wait_for([] { return !clipboard().has_value() || clipboard()->empty(); }, 40s))
      << "still on the clipboard: " << clipboard().value_or("");
}

}  // namespace
