// The secret page inside the real application against the stand-in daemon and
// its sample vault: what it shows, and edits that must reach the daemon.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "gui_app.hpp"
#include "sample_vault_gui.hpp"
#include "zelk/testing/standin.hpp"

namespace {

using namespace std::chrono_literals;
using zelk::testing::StandinDaemon;
using zelk::testing::gui::App;
using zelk::testing::gui::wait_for;
namespace fs = std::filesystem;

// Whether the page's text holds `needle`, whatever case the styles show it in.
std::string text_has(const std::string& needle) {
  return "return document.body.textContent.includes(\"" + needle + "\");";
}

// Clicks the first button whose visible text (or accessible label) is `text`.
std::string click(const std::string& text, const std::string& scope = "document") {
  return "const b = [..." + scope + ".querySelectorAll('button')].find((x) => x.innerText.trim() === '" + text +
         "' || x.getAttribute('aria-label') === '" + text + "' || x.title === '" + text +
         "'); if (!b) return false; b.click(); return true;";
}

// Types `value` into the input that `selector` finds, the way a person would.
std::string type_into(const std::string& selector, const std::string& value) {
  return "const el = document.querySelector(\"" + selector + "\"); if (!el) return false;"
         "const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;"
         "Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, '" + value + "');"
         "el.dispatchEvent(new Event('input', { bubbles: true })); return true;";
}

class SecretPageGui : public zelk::testing::gui::SampleVaultGui<> {};

TEST_F(SecretPageGui, ShowsAndEditsALogin) {
  App app(daemon_.socket_path().string());
  ASSERT_TRUE(app.connected());
  ASSERT_TRUE(app.ready());
  ASSERT_TRUE(app.eval("main", "location.hash = '#/secrets/acme-admin-login'; return 1;"));
  ASSERT_TRUE(app.eval_until("main", text_has("Website URL"), "true"));
  EXPECT_TRUE(app.eval_until("main", text_has("Previous values"), "true"));
  EXPECT_TRUE(app.eval_until("main", text_has("Agent approval"), "true"));
  std::this_thread::sleep_for(600ms);
  app.snapshot("main", "web-secret-page");

  // Relabel a field in the field editor; the daemon must hold the new label.
  ASSERT_EQ(app.eval("main", click("Edit fields")), "true");
  ASSERT_TRUE(app.eval_until("main", text_has("Resolves as"), "true"));
  ASSERT_EQ(app.eval("main", type_into("[data-testid=draft-url] input[aria-label=Label]", "Admin site")), "true");
  std::this_thread::sleep_for(300ms);
  app.snapshot("main", "web-secret-fields-editing");
  ASSERT_EQ(app.eval("main", click("Save")), "true");
  EXPECT_TRUE(app.eval_until("main", text_has("Admin site"), "true"));
  const auto after = daemon_.secret("acme-admin-login");
  ASSERT_TRUE(after.has_value());
  bool relabelled = false;
  for (const auto& f : after->fields) relabelled = relabelled || (f.name == "url" && f.label == "Admin site");
  EXPECT_TRUE(relabelled);

  // Edit mode: the metadata editor saves the purpose when it is left.
  ASSERT_EQ(app.eval("main", click("Edit")), "true");
  ASSERT_TRUE(app.eval_until("main", text_has("Rotation schedule"), "true"));
  const std::string purpose = "textarea[placeholder^='What this secret']";
  ASSERT_EQ(app.eval("main", "document.querySelector(\"" + purpose + "\").focus(); return true;"), "true");
  ASSERT_EQ(app.eval("main", type_into(purpose, "Acme admin console, owned by ops")), "true");
  EXPECT_TRUE(app.eval_until("main", text_has("unsaved — click outside to save"), "true"));
  ASSERT_EQ(app.eval("main", "document.querySelector(\"" + purpose + "\").blur(); return true;"), "true");
  EXPECT_TRUE(app.eval_until("main", text_has("Acme admin console, owned by ops"), "true"));
  EXPECT_TRUE(app.eval_until("main", "return !document.body.textContent.includes('unsaved — click outside to save');", "true"));
  const auto described = daemon_.secret("acme-admin-login");
  ASSERT_TRUE(described.has_value());
  EXPECT_EQ(described->meta.purpose, std::optional<std::string>("Acme admin console, owned by ops"));
  ASSERT_EQ(app.eval("main", "document.querySelector(\"" + purpose + "\").scrollIntoView({ block: 'center' }); return true;"), "true");
  std::this_thread::sleep_for(600ms);
  app.snapshot("main", "web-secret-page-edit");

  // The inventory sheet opens over the page and closes again on cancel.
  ASSERT_EQ(app.eval("main", click("Edit inventory")), "true");
  ASSERT_TRUE(app.eval_until("main", "return !!document.querySelector('dialog[open]');", "true"));
  ASSERT_EQ(app.eval("main", type_into("dialog[open] input[aria-label=Owner]", "payments-team")), "true");
  std::this_thread::sleep_for(600ms);
  app.snapshot("main", "web-secret-inventory-editor");
  ASSERT_EQ(app.eval("main", click("Cancel", "document.querySelector('dialog[open]')")), "true");
  EXPECT_TRUE(app.eval_until("main", "return !document.querySelector('dialog[open]');", "true"));
}

TEST_F(SecretPageGui, ViewProtectedSecretAndMissingSecret) {
  App app(daemon_.socket_path().string());
  ASSERT_TRUE(app.connected());
  ASSERT_TRUE(app.ready());
  ASSERT_TRUE(app.eval("main", "location.hash = '#/secrets/orders-db'; return 1;"));
  ASSERT_TRUE(app.eval_until("main", text_has("Allow viewing…"), "true"));
  EXPECT_TRUE(app.eval_until("main", text_has("/home/dev/src/orders"), "true"));
  std::this_thread::sleep_for(600ms);
  app.snapshot("main", "web-secret-page-protected");

  ASSERT_TRUE(app.eval("main", "location.hash = '#/secrets/no-such-secret'; return 1;"));
  EXPECT_TRUE(app.eval_until("main", text_has("no-such-secret"), "true"));
  EXPECT_TRUE(app.eval_until("main", "return !!document.querySelector('[role=alert]');", "true"));
  EXPECT_EQ(app.eval("main", text_has("Fields")), "false");
}

// The main window's X id (no window manager runs, so input goes to it by id).
std::string main_window() {
  const auto r = zelk::testing::run_tool({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^Orvanta$"});
  return r.status == 0 ? r.out.substr(0, r.out.find('\n')) : std::string();
}

// A right click on the element `selector` of the main window, as X input.
bool right_click(App& app, const std::string& window, const std::string& selector) {
  const auto xy = app.eval("main", "const r = document.querySelector(\"" + selector +
                                       "\").getBoundingClientRect(); return Math.round(r.x + 8) + ' ' + Math.round(r.y + r.height / 2);");
  if (!xy || xy->size() < 3) return false;
  const std::string at = xy->substr(1, xy->size() - 2);
  return zelk::testing::run_tool({"/usr/bin/xdotool", "mousemove", "--window", window, at.substr(0, at.find(' ')),
                                  at.substr(at.find(' ') + 1), "click", "3"})
             .status == 0;
}

std::string without_mnemonics(std::string s) {
  std::erase(s, '_');
  return s;
}

// Web links leave for the person's browser through the desktop's opener (a
// stand-in here that notes what it was given); other addresses and links a
// script follows on its own go nowhere. The engine's own menu offers no page
// navigation: a text field keeps its editing entries, the page shows none.
TEST_F(SecretPageGui, WebLinksGoToTheOpenerAndTheEngineMenuKeepsOnlyEditing) {
  if (::access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "needs xdotool";
  char tmpl[] = "/tmp/orvanta-opener-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  const fs::path log = dir / "opened";
  const fs::path opener = dir / "xdg-open";
  std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << log.string() << "'\n";
  fs::permissions(opener, fs::perms::owner_all);
  ::setenv("ORVANTA_HARNESS_OPENER", opener.c_str(), 1);
  App app(daemon_.socket_path().string());
  ::unsetenv("ORVANTA_HARNESS_OPENER");
  ASSERT_TRUE(app.connected());
  ASSERT_TRUE(app.ready());
  const auto opened = [&] {
    std::ifstream in(log);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  };

  ASSERT_TRUE(app.eval("main", "location.hash = '#/secrets/openai-api-key'; return 1;"));
  const std::string link = "a[href='https://platform.openai.com/api-keys']";
  ASSERT_TRUE(app.eval_until("main", "return !!document.querySelector(\"" + link + "\");", "true"));
  // A script's own attempts first, from a timer late enough that nothing the
  // test's own call counts as the person's gesture any more.
  ASSERT_TRUE(app.eval("main", "setTimeout(() => { window.open('https://example.com/by-script'); document.querySelector(\"" +
                                   link + "\").click(); window.__tried = true; }, 1500); return 1;"));
  ASSERT_TRUE(app.eval_until("main", "return window.__tried === true;", "true"));
  // Then the person: Enter on the focused link, and on a link to a file.
  ASSERT_TRUE(app.eval("main", "const a = document.createElement('a'); a.id = 'file-link'; a.href = 'file:///etc/hostname';"
                               "a.target = '_blank'; a.textContent = 'file'; document.body.append(a); return 1;"));
  for (const std::string target : {"#file-link", link.c_str()}) {
    ASSERT_TRUE(app.eval("main", "document.querySelector(\"" + target + "\").focus(); return 1;"));
    ASSERT_TRUE(app.native_type("Cg=="));  // Enter
  }
  EXPECT_TRUE(wait_for([&] { return !opened().empty(); }, 15s));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(opened(), "https://platform.openai.com/api-keys\n");
  // The page stayed where it was.
  EXPECT_EQ(app.eval("main", "return location.href.startsWith('orvanta://app/') && location.hash;"),
            "\"#/secrets/openai-api-key\"");

  const std::string window = main_window();
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(app.eval("main", "location.hash = '#/secrets'; return 1;"));
  const std::string search = "input[type=search], header input";
  ASSERT_TRUE(app.eval_until("main", "return !!document.querySelector(\"" + search + "\");", "true"));
  ASSERT_TRUE(right_click(app, window, search));
  std::vector<std::string> entries;
  ASSERT_TRUE(wait_for([&] { return !(entries = app.menus()).empty(); }, 15s));
  std::vector<std::string> plain;
  for (const auto& e : entries) plain.push_back(without_mnemonics(e));
  EXPECT_NE(std::find(plain.begin(), plain.end(), "Paste"), plain.end()) << ::testing::PrintToString(entries);
  for (const char* gone : {"Back", "Forward", "Stop", "Reload"})
    EXPECT_EQ(std::find(plain.begin(), plain.end(), gone), plain.end()) << gone;
  EXPECT_NE(plain.front(), "-");
  EXPECT_NE(plain.back(), "-");
  // The page itself: no menu at all.
  ASSERT_TRUE(right_click(app, window, "h1, main"));
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(app.menus(), std::vector<std::string>{});
  EXPECT_EQ(app.eval("main", "return location.hash;"), "\"#/secrets\"");
  fs::remove_all(dir);
}

// Moves the X pointer to the middle of `selector` in the main window (and
// clicks there when `click` is given).
bool pointer_to(App& app, const std::string& window, const std::string& selector, bool click = false) {
  const auto xy = app.eval("main", "const r = document.querySelector(\"" + selector +
                                       "\").getBoundingClientRect(); return Math.round(r.x + r.width / 2) + ' ' + Math.round(r.y + r.height / 2);");
  if (!xy || xy->size() < 3) return false;
  const std::string at = xy->substr(1, xy->size() - 2);
  std::vector<std::string> argv{"/usr/bin/xdotool", "mousemove", "--window", window, at.substr(0, at.find(' ')),
                                at.substr(at.find(' ') + 1)};
  if (click) argv.insert(argv.end(), {"sleep", "0.2", "click", "1"});
  return zelk::testing::run_tool(argv).status == 0;
}

// Whether the page's tooltip shows `text`, wholly inside the window.
std::string tip_inside(const std::string& text) {
  return "const t = document.querySelector('[role=tooltip]'); if (!t) return 'none'; const r = t.getBoundingClientRect();"
         "return t.textContent === '" + text + "' && r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight;";
}

// Tooltips show inside the window (the trash button's long one too), go on a
// click and say what the control does now (the star after pinning); the
// error of an action floats over the page, so the control clicked stays put.
TEST_F(SecretPageGui, TooltipsStayInsideTheWindowAndAnErrorLeavesTheClickedControlInPlace) {
  if (::access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "needs xdotool";
  daemon_.fail_next("delete", zelk::proto::ErrorCode::internal, "the vault file is read-only");
  App app(daemon_.socket_path().string());
  ASSERT_TRUE(app.connected());
  ASSERT_TRUE(app.ready());
  ASSERT_TRUE(app.eval("main", "location.hash = '#/secrets/acme-admin-login'; return 1;"));
  const std::string star = "button[aria-label='Pin to favorites']";
  const std::string trash = "button[aria-label='Move to trash']";
  ASSERT_TRUE(app.eval_until("main", "return !!document.querySelector(\"" + trash + "\");", "true"));
  const std::string window = main_window();
  ASSERT_FALSE(window.empty());

  ASSERT_TRUE(pointer_to(app, window, star));
  EXPECT_TRUE(app.eval_until("main", tip_inside("Pin to favorites"), "true", 10s));
  ASSERT_TRUE(pointer_to(app, window, star, /*click=*/true));
  EXPECT_TRUE(app.eval_until("main", "return !!document.querySelector(\"button[aria-label='Unpin from favorites']\");", "true"));
  EXPECT_TRUE(app.eval_until("main", "return document.querySelector('[role=tooltip]') === null;", "true", 5s));
  ASSERT_TRUE(pointer_to(app, window, "h1"));
  ASSERT_TRUE(pointer_to(app, window, "button[aria-label='Unpin from favorites']"));
  EXPECT_TRUE(app.eval_until("main", tip_inside("Unpin from favorites"), "true", 10s));

  ASSERT_TRUE(pointer_to(app, window, trash));
  EXPECT_TRUE(app.eval_until("main", tip_inside("Move to trash (30-day grace, restorable from Settings → Trash)"), "true", 10s));
  std::this_thread::sleep_for(300ms);
  app.snapshot("main", "web-secret-page-trash-tooltip");
  const std::string place = "const r = document.querySelector(\"" + trash + "\").getBoundingClientRect(); return [r.x, r.y];";
  const auto before = app.eval("main", place);
  ASSERT_TRUE(pointer_to(app, window, trash, /*click=*/true));
  EXPECT_TRUE(app.eval_until("main", "return document.querySelector('[role=tooltip]') === null;", "true", 5s));
  ASSERT_TRUE(app.eval_until("main", "return !!document.querySelector('dialog[open]');", "true"));
  ASSERT_EQ(app.eval("main", click("Move to trash", "document.querySelector('dialog[open]')")), "true");
  ASSERT_TRUE(app.eval_until("main", "return !!document.querySelector('[data-testid=action-error]');", "true"));
  EXPECT_EQ(app.eval("main", place), before);
  std::this_thread::sleep_for(300ms);
  app.snapshot("main", "web-secret-page-action-error");
}

// The side panel at the narrowest window that shows it: placeholders whole,
// names and words never broken across lines (a name too long for the line
// ends in an ellipsis, with the whole name on hover), a revealed key on at
// most two lines; and a tooltip never over what it describes or the name.
TEST_F(SecretPageGui, TheSidePanelLaysOutAtTheNarrowestWindowThatShowsIt) {
  if (::access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "needs xdotool";
  App app(daemon_.socket_path().string());
  ASSERT_TRUE(app.connected());
  ASSERT_TRUE(app.ready());
  const std::string window = main_window();
  ASSERT_FALSE(window.empty());
  // The panel shows from 900 px of page width; 520 px is the window's least height.
  ASSERT_EQ(zelk::testing::run_tool({"/usr/bin/xdotool", "windowsize", "--sync", window, "900", "520"}).status, 0);
  ASSERT_TRUE(app.eval_until("main", "return innerWidth;", "900"));
  const std::string panel = "document.querySelector('aside.detail-panel')";
  // Every placeholder in the panel fits its field; no word and no name is
  // broken across lines; what is cut short says so with an ellipsis and
  // carries its whole text.
  const std::string faults = R"(
    const panel = document.querySelector('aside.detail-panel'); if (!panel) return 'no panel';
    const out = []; const ctx = document.createElement('canvas').getContext('2d');
    for (const f of panel.querySelectorAll('input[placeholder], textarea[placeholder]')) {
      if (!f.offsetParent) continue;
      const cs = getComputedStyle(f); ctx.font = cs.font;
      const room = f.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
      if (ctx.measureText(f.placeholder).width > room + 0.5) out.push('placeholder cut: ' + f.placeholder);
    }
    const lines = (range) => new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top))).size;
    const cut = (el) => { const cs = getComputedStyle(el); return cs.textOverflow === 'ellipsis' && el.scrollWidth > el.clientWidth; };
    for (const el of panel.querySelectorAll('*')) {
      if (!el.offsetParent || el.closest('svg')) continue;
      const text = el.textContent.trim();
      const own = [...el.childNodes].every((n) => n.nodeType === 3 || n.nodeName === 'WBR');
      if (!own || text === '') continue;
      if (cut(el)) { if (el.title !== text) out.push('cut without its text: ' + text); continue; }
      if (!/\s/.test(text)) {
        const r = document.createRange(); r.selectNodeContents(el);
        if (lines(r) > (el.dataset.testid === 'revealed-value' ? 2 : 1)) out.push('broken: ' + text);
        continue;
      }
      for (const n of el.childNodes) {
        if (n.nodeType !== 3) continue;
        for (const m of n.data.matchAll(/\S+/g)) {
          const r = document.createRange(); r.setStart(n, m.index); r.setEnd(n, m.index + m[0].length);
          if (lines(r) > 1) out.push('word broken: ' + m[0]);
        }
      }
    }
    return out.join(' | ');)";
  struct Case {
    const char* name;
    bool add_field;
  };
  for (const Case c : {Case{"openai-api-key", true}, Case{"SENDGRID_USERNAME", false}, Case{"acme-admin-login", true}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(app.eval("main", std::string("location.hash = '#/secrets'; return 1;")));
    ASSERT_TRUE(app.eval_until("main", "return !!document.querySelector('input[type=search], header input');", "true"));
    ASSERT_TRUE(app.eval("main", std::string("const el = document.querySelector('input[type=search], header input');"
                                             "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, '") +
                                     c.name + "'); el.dispatchEvent(new Event('input', { bubbles: true })); return 1;"));
    const std::string row = std::string("document.querySelector('.secret-item[data-name=\"") + c.name + "\"]')";
    ASSERT_TRUE(app.eval_until("main", "const r = " + row + "; if (!r) return false; r.click(); return !!" + panel + ";", "true"));
    ASSERT_TRUE(app.eval_until("main", "return " + panel + ".getAttribute('aria-label');", std::string("\"") + c.name + "\""));
    if (c.add_field) {
      ASSERT_TRUE(app.eval_until("main", click("Add field", panel), "true"));
      ASSERT_TRUE(app.eval_until("main", "return !!" + panel + ".querySelector('form input');", "true"));
    }
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(app.eval("main", faults), "\"\"");
    app.snapshot("main", std::string("web-side-panel-900-") + c.name);
  }

  // A revealed key keeps to two lines.
  app.presence_next("verify");
  ASSERT_TRUE(app.eval("main", "location.hash = '#/secrets'; return 1;"));
  ASSERT_TRUE(app.eval_until("main", "return !!document.querySelector('input[type=search], header input');", "true"));
  ASSERT_TRUE(app.eval("main", "const el = document.querySelector('input[type=search], header input');"
                               "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, 'openai');"
                               "el.dispatchEvent(new Event('input', { bubbles: true })); return 1;"));
  ASSERT_TRUE(app.eval_until("main", "const r = document.querySelector('.secret-item[data-name=\"openai-api-key\"]');"
                                     "if (!r) return false; r.click(); return !!" + panel + ";", "true"));
  ASSERT_TRUE(app.eval_until("main", click("More actions", panel), "true"));
  ASSERT_TRUE(app.eval_until("main", click("Reveal on screen", panel), "true"));
  if (app.eval_until("main", "return !!" + panel + ".querySelector('[data-testid=revealed-value]');", "true", 10s)) {
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(app.eval("main", faults), "\"\"");
    app.snapshot("main", "web-side-panel-900-revealed");
  } else {
    ADD_FAILURE() << "no value revealed";
  }

  // The trash button's tooltip covers neither the button nor the name.
  const std::string trash = "aside.detail-panel button[aria-label='Move to trash']";
  ASSERT_TRUE(pointer_to(app, window, trash));
  ASSERT_TRUE(app.eval_until("main", "return !!document.querySelector('[role=tooltip]');", "true", 10s));
  const std::string apart = R"(
    const tip = document.querySelector('[role=tooltip]').getBoundingClientRect();
    const over = (e) => { const r = e.getBoundingClientRect(); return tip.left < r.right && r.left < tip.right && tip.top < r.bottom && r.top < tip.bottom; };
    return !over(document.querySelector("aside.detail-panel button[aria-label='Move to trash']")) && !over(document.querySelector('aside.detail-panel h1'));)";
  EXPECT_EQ(app.eval("main", apart), "true");
  std::this_thread::sleep_for(200ms);
  app.snapshot("main", "web-side-panel-900-trash-tooltip");
}

}  // namespace
