// Window placement and the window, tray and shortcut routines, driven through
// a scripted stand-in for the desktop shell.
#include <gtest/gtest.h>

#include "bridge/dispatch.hpp"
#include "diag.hpp"
#include "placement.hpp"
#include "setup.hpp"
#include "shortcut.hpp"
#include "support.hpp"
#include "tray.hpp"
#include "windows.hpp"

namespace orvanta {
namespace {

using platform::LogicalPos;
using platform::LogicalSize;
using platform::Monitor;
using platform::PhysPos;
using platform::PhysSize;
using platform::TrayRect;

// Checks the placement arithmetic with plain values, then drives the window, tray, shortcut and
// start-up routines against FakeApp, whose windows log the calls made on them and keep their last
// position. The tests play the desktop's part by calling the stored handlers for focus loss, tray,
// shortcut and close, then read that log, the recorded diagnostics or the exit code. The tray
// rectangle, the blur flag and the active chord are held outside FakeApp, so a fresh app alone
// does not reset them. kLeft and kRight share the edge x = 1920.
const Monitor kLeft{{0, 0}, {1920, 1080}, 1.0};
const Monitor kRight{{1920, 0}, {2560, 1440}, 1.0};
const Monitor kRetina{{0, 0}, {2880, 1800}, 2.0};

TrayRect phys(int x, int y, unsigned w, unsigned h) { return TrayRect{PhysPos{x, y}, PhysSize{w, h}}; }

// The icon at x 1000, 22 wide, has its centre at 1011; less half of 320 that gives 851, and the
// popover's top is the icon's bottom, 24. The result is then kept on the monitor: 1900 + 11 - 160
// = 1751 is cut to 1920 - 320 = 1600, and 1776 is raised to the second monitor's 1920.
TEST(Placement, AnchorsThePopoverUnderTheTrayIcon) {
  const std::vector<Monitor> two{kLeft, kRight};
  struct Case {
    const char* what;
    TrayRect tray;
    PhysSize popover;
    std::vector<Monitor> monitors;
    std::optional<PhysPos> expected;
  };
  // With the icon at y 900 its bottom is 924, and 924 + 420 passes 1080, so the popover opens at
  // 900 - 420 = 480; from y 300 that would be -120, held at 0. Logical values are scaled first:
  // 700 and 22 become 1400 and 44, the centre is 1422, and 1422 - 320 = 1102. A monitor's right
  // edge lies outside it: 1909 + 11 = 1920 finds nothing when only kLeft is given.
  const Case cases[] = {
      {"centred under the icon", phys(1000, 0, 22, 24), {320, 420}, two, PhysPos{851, 24}},
      {"right edge lines up with the screen's", phys(1900, 0, 22, 24), {320, 420}, two, PhysPos{1600, 24}},
      {"left edge of the second monitor", phys(1925, 0, 22, 24), {320, 420}, two, PhysPos{1920, 24}},
      {"too low: opens above the icon", phys(500, 900, 22, 24), {320, 420}, two, PhysPos{351, 480}},
      {"above, but never above the top edge", phys(500, 300, 22, 700), {320, 420}, two, PhysPos{351, 0}},
      {"bottom exactly on the edge still matches", phys(100, 1056, 22, 24), {320, 420}, two, PhysPos{0, 636}},
      {"logical rect is scaled by the monitor", TrayRect{LogicalPos{700, 0}, LogicalSize{22, 12}}, {640, 840},
       {kRetina}, PhysPos{1102, 24}},
      {"mixed physical position, logical size", TrayRect{PhysPos{1400, 0}, LogicalSize{22, 12}}, {640, 840},
       {kRetina}, PhysPos{1102, 24}},
      {"popover wider than the monitor: monitor's left", phys(100, 0, 10, 10), {4000, 100}, {kLeft}, PhysPos{0, 10}},
      {"centre on the right edge belongs to the next monitor", phys(1909, 0, 22, 24), {320, 420}, {kLeft},
       std::nullopt},
      {"outside every monitor", phys(-500, -500, 22, 24), {320, 420}, two, std::nullopt},
      {"no monitors", phys(10, 10, 22, 24), {320, 420}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(placement::anchor_under_tray(c.tray, c.popover, c.monitors), c.expected);
  }
}

TEST(Placement, FallbackAndCentring) {
  EXPECT_EQ(placement::top_right_fallback(kLeft, {320, 420}), (PhysPos{1588, 28}));
  // The insets grow with the scale: 12 and 28 at scale 1 are 24 and 56 here, so x is 2880 - 640 -
  // 24 = 2216.
  EXPECT_EQ(placement::top_right_fallback(kRetina, {640, 840}), (PhysPos{2216, 56}));
  // The monitor's origin counts too: 100 + 1000 - 321 - 18 = 761, and 50 + 42 = 92.
  EXPECT_EQ(placement::top_right_fallback(Monitor{{100, 50}, {1000, 800}, 1.5}, {321, 1}), (PhysPos{761, 92}));

  EXPECT_EQ(placement::centre_on(kLeft, {640, 420}), (PhysPos{640, 330}));
  // Halves are dropped: (2560 - 641) / 2 is 959.5 and becomes 959.
  EXPECT_EQ(placement::centre_on(kRight, {641, 421}), (PhysPos{1920 + 959, 509}));
  EXPECT_EQ(placement::centre_on(kLeft, {4000, 4000}), (PhysPos{0, 0}));  // larger than the display
  // The true centre, 2147483000 + 2000, is beyond a 32-bit int, so the result stops at the largest
  // value instead of wrapping.
  EXPECT_EQ(placement::centre_on(Monitor{{2147483000, 0}, {4000, 10}, 1}, {0, 0}), (PhysPos{2147483647, 5}));
}

// Gives each test two monitors and a main window that already exists, so app.created counts only
// windows made later. The blur flag and the chord are reset here; the tray rectangle is not, so a
// test that relies on it sets it first.
class WindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    windows::BLUR_HIDE_SUSPENDED = false;
    shortcut::reset_for_tests();
    // Records every level, so despite its name the list also holds info entries, and the expected
    // counts include them. The message is copied because a string_view does not own its text.
    diag::set_sink([this](diag::Level l, std::string_view m, const diag::Fields& f) {
      warnings.push_back({l, std::string(m), f});
    });
    app.monitor_list = {kLeft, kRight};
    app.primary = kLeft;
    app.windows["main"] = std::make_unique<testing::FakeWindow>(windows::main_spec());
  }
  // The chord is the process's: a later test in this program must not find it.
  void TearDown() override {
    // The sink captures this fixture, so it must be gone before the fixture is destroyed.
    diag::set_sink(nullptr);
    shortcut::reset_for_tests();
  }

  struct Diag {
    diag::Level level;
    std::string message;
    diag::Fields fields;
  };
  testing::FakeApp app;
  std::vector<Diag> warnings;
};

TEST_F(WindowsTest, PopoverIsCreatedOnceThenToggled) {
  tray::set_tray_rect(phys(1000, 0, 22, 24));
  windows::toggle_popover(app);
  auto* pop = app.fake("popover");
  ASSERT_NE(pop, nullptr);
  EXPECT_EQ(pop->spec().route, "#/popover");
  // Created hidden and moved before it is shown, so it does not appear at another place first.
  EXPECT_FALSE(pop->spec().visible);
  EXPECT_TRUE(pop->spec().always_on_top);
  EXPECT_EQ(pop->log, (std::vector<std::string>{"move", "show", "focus"}));
  EXPECT_EQ(pop->position, (PhysPos{851, 24}));

  windows::toggle_popover(app);  // visible: hidden
  EXPECT_EQ(pop->log.back(), "hide");
  windows::toggle_popover(app);  // hidden: placed and shown again, same window
  EXPECT_EQ(app.created, 1);
  EXPECT_EQ(pop->log, (std::vector<std::string>{"move", "show", "focus", "hide", "move", "show", "focus"}));
}

TEST_F(WindowsTest, FocusLossHidesUnlessSuspended) {
  windows::toggle_quick_access(app);
  auto* qa = app.fake("quick-access");
  ASSERT_NE(qa, nullptr);
  ASSERT_TRUE(qa->focus_lost);
  windows::BLUR_HIDE_SUSPENDED = true;
  qa->focus_lost();
  EXPECT_EQ(qa->is_visible(), true);
  // Shown but unfocused still counts as visible: the next toggle hides it.
  windows::toggle_quick_access(app);
  EXPECT_EQ(qa->is_visible(), false);
  windows::toggle_quick_access(app);
  windows::BLUR_HIDE_SUSPENDED = false;
  qa->focus_lost();
  EXPECT_EQ(qa->is_visible(), false);
}

TEST_F(WindowsTest, QuickAccessCentresOnTheMonitorUnderTheCursor) {
  // x 3000 lies between 1920 and 4480, so kRight is chosen and the window lands at 1920 + 1120 =
  // 3040 and 510.
  app.cursor = PhysPos{3000, 700};
  windows::toggle_quick_access(app);
  auto* qa = app.fake("quick-access");
  EXPECT_EQ(qa->spec().title, "Orvanta Quick Access");
  EXPECT_EQ(qa->position, placement::centre_on(kRight, {320, 420}));

  // No cursor: the monitor the window is on; then the primary; then the shell.
  qa->hide();
  app.cursor.reset();
  qa->current = kLeft;
  windows::toggle_quick_access(app);
  EXPECT_EQ(qa->position, placement::centre_on(kLeft, {320, 420}));
  // Hidden first, since a toggle on a visible window would hide it instead of placing it.
  qa->hide();
  qa->current.reset();
  qa->primary.reset();
  windows::toggle_quick_access(app);
  EXPECT_EQ(qa->log.back(), "focus");
  // With no cursor and neither monitor known, the window's own centring is called, and it comes
  // before the closing focus.
  EXPECT_EQ(qa->log[qa->log.size() - 3], "center");
}

TEST_F(WindowsTest, PopoverFallsBackToTopRightAndWarns) {
  // No tray rectangle known yet: top-right of the primary monitor.
  tray::on_icon(app, platform::IconEvent{platform::IconEventKind::leave, {}, {}, phys(-9000, -9000, 1, 1)});
  windows::toggle_popover(app);
  auto* pop = app.fake("popover");
  EXPECT_EQ(pop->position, (PhysPos{1588, 28}));
  ASSERT_FALSE(warnings.empty());
  EXPECT_EQ(warnings.back().message, "tray rect matched no monitor; falling back to top-right");

  // A window without a size keeps its place.
  pop->hide();
  pop->size.reset();
  pop->position.reset();
  windows::toggle_popover(app);
  EXPECT_FALSE(pop->position.has_value());
  EXPECT_EQ(warnings.back().message, "popover has no size yet; skipping anchor");
  EXPECT_EQ(pop->is_visible(), true);

  // A failed creation is a warning, and the next toggle tries again.
  app.windows.erase("popover");
  // The erase has destroyed the old window, so pop dangles from here on and the popover must be
  // looked up again.
  app.fail_create = true;
  windows::toggle_popover(app);
  EXPECT_EQ(warnings.back().message, "could not create popover window");
  app.fail_create = false;
  windows::toggle_popover(app);
  EXPECT_NE(app.fake("popover"), nullptr);
}

TEST_F(WindowsTest, TrayMenuAndIconHandlers) {
  ASSERT_TRUE(tray::build_tray(app).has_value());
  ASSERT_TRUE(app.tray.has_value());
  const auto& spec = *app.tray;
  EXPECT_EQ(spec.id, "main");
  EXPECT_EQ(spec.title, "Orvanta");
  EXPECT_FALSE(spec.menu_on_left_click);
  ASSERT_EQ(spec.menu.size(), 6u);
  EXPECT_EQ(spec.menu[0].label, "Lock now");
  EXPECT_EQ(spec.menu[0].accelerator, "CmdOrCtrl+L");
  EXPECT_EQ(spec.menu[1].label, "Open Orvanta\u2026");
  EXPECT_TRUE(spec.menu[2].separator);
  EXPECT_EQ(spec.menu[5].id, "quit");
  EXPECT_EQ(spec.menu[5].accelerator, "CmdOrCtrl+Q");
  // These are the first four bytes of the PNG signature: the tray is given an encoded image, not
  // raw pixels.
  EXPECT_EQ(std::vector<unsigned char>(spec.png.begin(), spec.png.begin() + 4),
            (std::vector<unsigned char>{0x89, 'P', 'N', 'G'}));

  auto* main = app.fake("main");
  main->hide();
  spec.on_menu("about");
  EXPECT_EQ(main->is_visible(), true);
  main->hide();
  spec.on_menu("open_window");
  EXPECT_EQ(main->log, (std::vector<std::string>{"hide", "show", "focus", "unminimize", "hide", "show", "focus",
                                                 "unminimize"}));
  spec.on_menu("no-such-item");
  EXPECT_FALSE(app.exit_code.has_value());

  // Hovering fills the rectangle; only a released left click toggles.
  spec.on_icon({platform::IconEventKind::move, {}, {}, phys(1000, 0, 22, 24)});
  EXPECT_EQ(tray::tray_rect(), phys(1000, 0, 22, 24));
  spec.on_icon({platform::IconEventKind::click, platform::MouseButton::left, platform::ButtonState::down,
                phys(1000, 0, 22, 24)});
  spec.on_icon({platform::IconEventKind::click, platform::MouseButton::right, platform::ButtonState::up,
                phys(1000, 0, 22, 24)});
  spec.on_icon({platform::IconEventKind::double_click, platform::MouseButton::left, platform::ButtonState::up,
                phys(1000, 0, 22, 24)});
  // None of the three clicks so far was a single left release, so no popover has even been
  // created.
  EXPECT_EQ(app.fake("popover"), nullptr);
  spec.on_icon({platform::IconEventKind::click, platform::MouseButton::left, platform::ButtonState::up,
                phys(1000, 0, 22, 24)});
  ASSERT_NE(app.fake("popover"), nullptr);
  EXPECT_EQ(app.fake("popover")->is_visible(), true);

  spec.on_menu("quit");
  EXPECT_EQ(app.exit_code, 0);
}

TEST_F(WindowsTest, ShortcutTakesTheFirstFreeChord) {
  app.shortcuts.taken["CmdOrCtrl+Shift+Space"] = true;
  shortcut::register_quick_access_shortcut(app);
  EXPECT_EQ(shortcut::active_shortcut(), "CmdOrCtrl+Alt+Space");
  EXPECT_EQ(bridge::invoke_headless("quick_access_shortcut_status", "{}").body, R"("CmdOrCtrl+Alt+Space")");
  // One warning for the refused chord and one info entry after it.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].message, "Quick Access chord unavailable (taken by another app?), trying the next");
  EXPECT_EQ(warnings[0].fields[1], (std::pair<std::string, std::string>{"shortcut", "CmdOrCtrl+Shift+Space"}));
  EXPECT_EQ(warnings[1].level, diag::Level::info);

  // Presses toggle, releases do nothing.
  app.shortcut_handler("CmdOrCtrl+Alt+Space", platform::ShortcutState::pressed);
  EXPECT_EQ(app.fake("quick-access")->is_visible(), true);
  app.shortcut_handler("CmdOrCtrl+Alt+Space", platform::ShortcutState::released);
  EXPECT_EQ(app.fake("quick-access")->is_visible(), true);
  app.shortcut_handler("CmdOrCtrl+Alt+Space", platform::ShortcutState::pressed);
  EXPECT_EQ(app.fake("quick-access")->is_visible(), false);
}

TEST_F(WindowsTest, ShortcutWithEveryChordTakenOrNoFacility) {
  for (auto c : shortcut::kCandidates) app.shortcuts.taken[std::string(c)] = true;
  shortcut::register_quick_access_shortcut(app);
  EXPECT_EQ(shortcut::active_shortcut(), std::nullopt);
  EXPECT_EQ(bridge::invoke_headless("quick_access_shortcut_status", "{}").body, "null");
  ASSERT_EQ(warnings.size(), 4u);
  EXPECT_EQ(warnings[3].message, "no Quick Access chord could be registered; use the command palette instead");

  warnings.clear();
  testing::FakeApp bare;
  bare.shortcuts_available = false;
  shortcut::register_quick_access_shortcut(bare);
  // Without the facility there is a single warning, not one for each chord.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].message, "global shortcut plugin unavailable; Quick Access chord disabled");
}

TEST_F(WindowsTest, WindowCommandsThroughTheHandler) {
  // Sends one command through the bridge and returns its answer. The callback writes to a local by
  // reference, so a command that answered after handle returned would write to a dead variable;
  // the check on got holds commands to that rule. value_or avoids reading an empty optional when
  // no answer came.
  auto run = [&](std::string_view name, std::string_view args, platform::Window* from = nullptr) {
    std::optional<platform::Answer> got;
    bridge::Invocation inv{std::string(name), std::string(args), [&](platform::Answer a) { got = std::move(a); }};
    EXPECT_TRUE(bridge::handle(inv, &app, from));
    EXPECT_TRUE(got.has_value()) << "inline commands answer before the handler returns";
    return got.value_or(platform::Answer::text("none"));
  };
  // Hide commands do not create absent windows.
  EXPECT_EQ(run("popover_hide", "{}").body, "null");
  EXPECT_EQ(run("quick_access_hide", "{}").body, "null");
  EXPECT_EQ(app.created, 0);

  auto* main = app.fake("main");
  run("quick_access_toggle", "{}");
  auto* qa = app.fake("quick-access");
  ASSERT_NE(qa, nullptr);
  main->hide();
  EXPECT_EQ(run("open_secret_in_main", R"({"name":"  gh token "})").body, "null");
  EXPECT_EQ(qa->is_visible(), false);
  EXPECT_EQ(main->is_visible(), true);
  EXPECT_EQ(main->log.back(), "unminimize");
  ASSERT_EQ(main->events.size(), 1u);
  // The name travels as a JSON string with its spaces untouched, since trimming would turn it into
  // a different name.
  EXPECT_EQ(main->events[0], (std::pair<std::string, std::string>{"open-secret", R"("  gh token ")"}));

  // Suspending focus-loss hiding, then releasing it, gives the focus back to
  // a visible caller.
  qa->show();
  qa->log.clear();
  EXPECT_EQ(run("set_blur_hide_suspended", R"({"suspended":true})", qa).body, "null");
  EXPECT_TRUE(windows::BLUR_HIDE_SUSPENDED);
  EXPECT_EQ(run("set_blur_hide_suspended", R"({"suspended":false})", qa).body, "null");
  EXPECT_FALSE(windows::BLUR_HIDE_SUSPENDED);
  // One entry only: suspending adds no focus, and releasing adds one.
  EXPECT_EQ(qa->log, std::vector<std::string>{"focus"});
  EXPECT_EQ(run("set_blur_hide_suspended", R"({"suspended":"no"})", qa).kind, platform::AnswerKind::text);

  EXPECT_EQ(run("quit_app", "{}").body, "null");
  EXPECT_EQ(app.exit_code, 0);
}

// The start state depends on two inputs, the background variable and the install.json marker. The
// window stays hidden only in the row where both are present, so onboarding is not left waiting
// behind a hidden window.
TEST_F(WindowsTest, SetUpDecidesTheMainWindowAndKeepsItOnClose) {
  testing::TempHome home;
  struct Case {
    bool background;
    bool marker;
    bool shown;
  };
  const Case cases[] = {
      {false, true, true},   // a normal start shows the window
      {true, true, false},   // background start after onboarding: hidden
      {true, false, true},   // background start, onboarding due: shown
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "background=" << c.background << " marker=" << c.marker);
    // The marker and the environment variable outlast an iteration, so each pass puts both in
    // order before set_up runs.
    std::filesystem::remove_all(home.zelk());
    if (c.marker) testing::write_file(home.zelk() / "install.json", "{}");
    if (c.background) ::setenv("ORVANTA_BACKGROUND", "", 1);
    else ::unsetenv("ORVANTA_BACKGROUND");
    testing::FakeApp fresh;
    fresh.windows["main"] = std::make_unique<testing::FakeWindow>(windows::main_spec());
    ASSERT_TRUE(set_up(fresh).has_value());
    EXPECT_TRUE(fresh.tray.has_value());
    auto* main = fresh.fake("main");
    EXPECT_EQ(main->is_visible(), c.shown);
    // Closing only hides the window; the close is cancelled.
    ASSERT_TRUE(main->close_requested);
    // True is the answer that cancels the close, so the window object lives on and can be shown
    // again.
    EXPECT_TRUE(main->close_requested());
    EXPECT_EQ(main->is_visible(), false);
  }
  ::unsetenv("ORVANTA_BACKGROUND");
  // Without a main window the set-up step still builds the tray.
  testing::FakeApp bare;
  ASSERT_TRUE(set_up(bare).has_value());
  EXPECT_TRUE(bare.tray.has_value());
}

}  // namespace
}  // namespace orvanta
