// Typed text lands in the field it was typed into, in the real application
// against the stand-in daemon, with keys and clicks sent as X events (XTest,
// through xdotool): at 8, 40, 100 and 200 ms a key, moving on by a click and
// by Tab, through the add sheet (Name, Purpose, the value, Notes) and the
// field editor's add form (label, identifier, value). Every field must read
// exactly what was typed into it, whatever the page's frames cost.
//
// With ORVANTA_TYPING_LOAD set (CI runs the table a second time so), as many
// busy processes as there are cores run for the whole test.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "gui_app.hpp"
#include "sample_vault_gui.hpp"
#include "zelk/testing/desktop.hpp"

namespace {

using namespace std::chrono_literals;
using zelk::testing::gui::App;

constexpr const char* kXdotool = "/usr/bin/xdotool";

// Beside the shared page helpers: `centre` gives an element's middle in
// window coordinates as "x y", or null when it is not wholly in view;
// `tabs` counts the Tab presses from one control to another.
const char* const kHelpers = R"JS(
const centre = (el) => { if (!el) return null; const r = el.getBoundingClientRect();
  if (r.top < 0 || r.bottom > innerHeight || r.left < 0 || r.right > innerWidth) return null;
  return Math.round(r.x + r.width / 2) + ' ' + Math.round(r.y + Math.min(r.height / 2, 12)); };
const tabbable = (root) => [...root.querySelectorAll('a[href], button, input, select, textarea, summary, [tabindex]')]
  .filter((e) => !e.disabled && e.tabIndex >= 0 && e.getClientRects().length > 0);
const tabs = (from, to) => { const all = tabbable(from.closest('dialog, form') ?? document);
  return all.indexOf(to) - all.indexOf(from); };
)JS";

std::string js(const std::string& body) { return std::string(zelk::testing::gui::kPageHelpers) + kHelpers + body; }

// A field of a path: how the page finds it, and what is typed into it.
struct Field {
  std::string find;
  std::string text;
};

// Keeps every core busy while it lives.
class CpuLoad {
 public:
  CpuLoad() {
    const unsigned n = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        volatile unsigned long spin = 0;
        for (;;) spin = spin + 1;
      }
      if (pid > 0) busy_.push_back(pid);
    }
  }
  ~CpuLoad() {
    for (pid_t pid : busy_) ::kill(pid, SIGKILL);
    for (pid_t pid : busy_) ::waitpid(pid, nullptr, 0);
  }
  CpuLoad(const CpuLoad&) = delete;
  CpuLoad& operator=(const CpuLoad&) = delete;

 private:
  std::vector<pid_t> busy_;
};

class TypingGui : public zelk::testing::gui::SampleVaultGui<> {
 protected:
  static void SetUpTestSuite() {
    if (std::getenv("ORVANTA_TYPING_LOAD") != nullptr) load_ = new CpuLoad;
  }
  static void TearDownTestSuite() {
    delete load_;
    load_ = nullptr;
  }
  void SetUp() override {
    SampleVaultGui::SetUp();
    if (IsSkipped()) return;
    if (::access(kXdotool, X_OK) != 0) GTEST_SKIP() << "needs xdotool";
  }

  // The main window's X id (no window manager runs, so it is focused by hand).
  static std::string main_window() {
    const auto r = zelk::testing::run_tool({kXdotool, "search", "--onlyvisible", "--name", "^Orvanta$"});
    return r.status == 0 ? r.out.substr(0, r.out.find('\n')) : std::string();
  }
  // One xdotool command line against `window`, after focusing it. xdotool
  // reads every argument after `type` as text, so a typing step ends a line.
  static bool xdo(const std::string& window, std::vector<std::string> steps) {
    std::vector<std::string> argv{kXdotool, "windowfocus", "--sync", window};
    argv.insert(argv.end(), steps.begin(), steps.end());
    return zelk::testing::run_tool(argv, false, 120s).status == 0;
  }

  // Types the path's texts at `delay_ms` a key, moving from field to field by
  // a click (`by_tab` false) or by Tab, and checks what each field reads.
  void type_path(App& app, const std::vector<Field>& path, int delay_ms, bool by_tab, const std::string& what) {
    SCOPED_TRACE(what);
    const std::string window = main_window();
    ASSERT_FALSE(window.empty());
    const std::string delay = std::to_string(delay_ms);
    // Where each field is now. A field below the fold is scrolled to once
    // the field before it shows its text: the page scrolls to the field
    // being typed into as each key lands, so a person scrolls on only then.
    auto where = [&](const Field& f, bool scroll) -> std::vector<std::string> {
      const auto r = app.eval("main", js(std::string(scroll ? f.find + ".scrollIntoView({ block: 'center' }); " : "") +
                                         "return centre(" + f.find + ");"));
      if (!r || r->size() < 3 || r->front() != '"') return {};
      const std::string xy = r->substr(1, r->size() - 2);
      return {xy.substr(0, xy.find(' ')), xy.substr(xy.find(' ') + 1)};
    };
    std::vector<std::vector<std::string>> at;
    for (const auto& f : path) {
      ASSERT_EQ(app.eval("main", js("return " + f.find + ".value;")), "\"\"") << f.find;
      at.push_back(where(f, false));
    }
    ASSERT_FALSE(at[0].empty());
    auto click = [&](std::size_t i) {
      if (at[i].empty() && i > 0) {
        app.eval_until("main", js("return " + path[i - 1].find + ".value;"), "\"" + path[i - 1].text + "\"", 60s);
        at[i] = where(path[i], true);
        std::this_thread::sleep_for(300ms);
        at[i] = where(path[i], false);
      }
      if (at[i].empty()) return std::vector<std::string>{};
      return std::vector<std::string>{"mousemove", "--window", window, at[i][0], at[i][1], "click", "1"};
    };
    if (by_tab) {
      std::string keys;
      for (std::size_t i = 0; i < path.size(); ++i) {
        if (i > 0) {
          const auto n = app.eval("main", js("return tabs(" + path[i - 1].find + ", " + path[i].find + ");"));
          ASSERT_TRUE(n && std::atoi(n->c_str()) > 0) << path[i].find;
          keys += std::string(std::atoi(n->c_str()), '\t');
        }
        keys += path[i].text;
      }
      auto steps = click(0);
      steps.insert(steps.end(), {"type", "--delay", delay, keys});
      ASSERT_TRUE(xdo(window, steps));
    } else {
      for (std::size_t i = 0; i < path.size(); ++i) {
        auto steps = click(i);
        ASSERT_FALSE(steps.empty()) << path[i].find << " is not in view";
        steps.insert(steps.end(), {"type", "--delay", delay, path[i].text});
        ASSERT_TRUE(xdo(window, steps));
      }
    }
    // The last field has everything once the page has caught up.
    const auto& last = path.back();
    app.eval_until("main", js("return " + last.find + ".value;"), "\"" + last.text + "\"", 60s);
    std::this_thread::sleep_for(300ms);
    for (const auto& f : path) {
      EXPECT_EQ(app.eval("main", js("return " + f.find + ".value;")), "\"" + f.text + "\"") << f.find;
    }
  }

  // The secrets screen of a running application.
  static void open_secrets(App& app) {
    ASSERT_TRUE(app.connected());
    ASSERT_TRUE(app.ready());
    ASSERT_TRUE(app.eval("main", "location.hash = '#/secrets'; return 1;"));
    ASSERT_TRUE(app.eval_until("main", "return document.querySelectorAll('.secret-item').length > 0;", "true"));
  }

  // The add sheet's card for an API key.
  static constexpr const char* kApiKeyCard =
      "[...document.querySelectorAll('dialog[open] button')].find((b) => b.querySelector('span span')?.innerText === "
      "'API key')";

  static inline CpuLoad* load_ = nullptr;
};

const int kDelaysMs[] = {8, 40, 100, 200};

// Name, Purpose, the value and Notes of the add sheet, for an API key. The
// texts hold capitals and symbols (Shift) and spaces; the name is typed as
// the sheet shows it.
TEST_F(TypingGui, AddSheetFieldsReadWhatWasTypedIntoThem) {
  App app(daemon_.socket_path().string());
  open_secrets(app);
  if (HasFatalFailure()) return;
  const std::string dialog = "document.querySelector('dialog[open]')";
  const std::string card = kApiKeyCard;
  const std::vector<Field> path{
      {"$('dialog[open] input[placeholder=GITHUB_TOKEN]')", "DEPLOY_KEY7"},
      {"$('dialog[open] input[placeholder=\"Deploys to prod\"]')", "bills ci 42"},
      {"$('dialog[open] [data-masked]')", "Vx9-q2Lm7Rt"},
      {"[...document.querySelectorAll('dialog[open] textarea')].at(-1)", "rotate Q3 ok"},
  };
  for (const bool by_tab : {false, true}) {
    for (const int delay : kDelaysMs) {
      ASSERT_EQ(app.eval("main", js("return press('Add secret');")), "true");
      ASSERT_TRUE(app.eval_until("main", "return !!" + card + ";", "true"));
      ASSERT_TRUE(app.eval("main", "(" + card + ").click(); return 1;"));
      ASSERT_TRUE(app.eval_until("main", js("return !!" + path[0].find + ";"), "true"));
      std::this_thread::sleep_for(500ms);
      type_path(app, path, delay, by_tab, std::string(by_tab ? "Tab" : "click") + " at " + std::to_string(delay) + " ms");
      if (by_tab && delay == 8) app.snapshot("main", "typing-add-sheet");
      ASSERT_EQ(app.eval("main", js("return press('Cancel', " + dialog + ");")), "true");
      ASSERT_TRUE(app.eval_until("main", "return !" + dialog + ";", "true"));
    }
  }
}

// The field editor's add form on a secret of the sample vault: label,
// identifier, then the value (Tab passes the type's select on the way).
TEST_F(TypingGui, FieldEditorFieldsReadWhatWasTypedIntoThem) {
  App app(daemon_.socket_path().string());
  ASSERT_TRUE(app.connected());
  ASSERT_TRUE(app.ready());
  ASSERT_TRUE(app.eval("main", "location.hash = '#/secrets/acme-admin-login'; return 1;"));
  ASSERT_TRUE(app.eval_until("main", js("return !!button('Add field');"), "true"));
  const std::string form = "[...document.querySelectorAll('form')].find((f) => f.querySelector('input[maxlength=\"128\"]'))";
  const std::vector<Field> path{
      {"$('input[maxlength=\"128\"]', " + form + ")", "Door Code 2"},
      {"$('input[placeholder^=\"field name\"]', " + form + ")", "door_code_2"},
      {"[...(" + form + ").querySelectorAll('input')].at(-1)", "Kp7-xQ2m W9"},
  };
  for (const bool by_tab : {false, true}) {
    for (const int delay : kDelaysMs) {
      ASSERT_EQ(app.eval("main", js("return press('Add field');")), "true");
      ASSERT_TRUE(app.eval_until("main", "return !!" + form + ";", "true"));
      ASSERT_TRUE(app.eval("main", js(path[2].find + ".scrollIntoView({ block: 'center' }); return 1;")));
      std::this_thread::sleep_for(500ms);
      type_path(app, path, delay, by_tab, std::string(by_tab ? "Tab" : "click") + " at " + std::to_string(delay) + " ms");
      if (by_tab && delay == 8) app.snapshot("main", "typing-field-editor");
      ASSERT_EQ(app.eval("main", js("return press('Cancel', " + form + ");")), "true");
      ASSERT_TRUE(app.eval_until("main", "return !" + form + ";", "true"));
    }
  }
}

// Clicks whose mouse events the page never gets hold no later key: a press
// on a disabled button and a drag of the sidebar's resizer (which cancels
// pointerdown) fire no mousedown, and a button pressed while another is held
// fires none either. Once the page has handled its input, the window's input
// order has nothing held and nothing unacknowledged, and the keys typed next
// land in the field at once.
TEST_F(TypingGui, ClicksWithoutMouseEventsHoldNoKeys) {
  App app(daemon_.socket_path().string());
  open_secrets(app);
  if (HasFatalFailure()) return;
  std::this_thread::sleep_for(500ms);
  const std::string window = main_window();
  ASSERT_FALSE(window.empty());
  auto at = [&](const std::string& find) -> std::vector<std::string> {
    const auto r = app.eval("main", js("return centre(" + find + ");"));
    if (!r || r->size() < 3 || r->front() != '"') return {};
    const std::string xy = r->substr(1, r->size() - 2);
    return {xy.substr(0, xy.find(' ')), xy.substr(xy.find(' ') + 1)};
  };
  // Once the page has run every task its input queued, the order is empty.
  auto order_is_empty = [&](const std::string& what) {
    SCOPED_TRACE(what);
    ASSERT_TRUE(app.eval("main", "await window.__orvanta.__settled(); return 1;"));
    std::string s;
    EXPECT_TRUE(zelk::testing::gui::wait_for(
        [&] {
          s = app.native_form();
          return s.find(R"("input_held":false,"input_unacknowledged":0)") != std::string::npos;
        },
        10s))
        << s;
  };

  const auto resizer = at("$('.resizer')");
  ASSERT_FALSE(resizer.empty());
  const std::string further = std::to_string(std::atoi(resizer[0].c_str()) + 40);
  ASSERT_TRUE(xdo(window, {"mousemove", "--window", window, resizer[0], resizer[1], "mousedown", "1", "mousemove",
                           "--window", window, further, resizer[1], "mouseup", "1"}));
  order_is_empty("a resizer drag");

  const auto heading = at("$('h1, h2')");
  ASSERT_FALSE(heading.empty());
  ASSERT_TRUE(xdo(window, {"mousemove", "--window", window, heading[0], heading[1], "mousedown", "1", "mousedown", "2",
                           "mouseup", "2", "mouseup", "1"}));
  order_is_empty("a second button pressed while one is held");

  ASSERT_EQ(app.eval("main", js("return press('Add secret');")), "true");
  const std::string card = kApiKeyCard;
  ASSERT_TRUE(app.eval_until("main", "return !!" + card + ";", "true"));
  ASSERT_TRUE(app.eval("main", "(" + card + ").click(); return 1;"));
  const std::string name = "$('dialog[open] input[placeholder=GITHUB_TOKEN]')";
  ASSERT_TRUE(app.eval_until("main", js("return !!" + name + ";"), "true"));
  std::this_thread::sleep_for(500ms);
  const auto disabled = at("[...document.querySelectorAll('dialog[open] button')].find((b) => b.disabled)");
  ASSERT_FALSE(disabled.empty()) << "no disabled button in view";
  ASSERT_TRUE(xdo(window, {"mousemove", "--window", window, disabled[0], disabled[1], "click", "1"}));
  order_is_empty("a click on a disabled button");

  // The keys typed next land in the field.
  const auto field = at(name);
  ASSERT_FALSE(field.empty());
  ASSERT_TRUE(xdo(window, {"mousemove", "--window", window, field[0], field[1], "click", "1", "type", "--delay", "40",
                           "KEYS_9"}));
  EXPECT_TRUE(app.eval_until("main", js("return " + name + ".value;"), R"("KEYS_9")", 20s));
  order_is_empty("typing");
}

}  // namespace
