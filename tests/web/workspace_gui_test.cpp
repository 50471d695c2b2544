// The secrets workspace, the Approvals and the Activity screens in the real
// application against the stand-in daemon's sample vault: a space filters the
// list, three secrets move into a space together, a space is created and then
// edited, and an approval decided on Approvals shows up in Activity.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "gui_app.hpp"
#include "zelk/testing/standin.hpp"

namespace {

using namespace std::chrono_literals;
using zelk::testing::StandinDaemon;
using zelk::testing::gui::App;
using zelk::testing::gui::text_has;
using zelk::testing::gui::wait_for;

// Page helpers beside the shared ones (`$`, `setValue`, `button`, `press`):
// `names` lists the secrets the workspace shows; `railRow` finds a rail row by
// its label; `member` answers a stored space's hand-picked names from the
// daemon, through the application's own command.
const char* const kHelpers = R"JS(
const names = () => [...document.querySelectorAll('.secret-item[data-name]')].map((e) => e.dataset.name).sort().join(',');
const railRow = (label) => [...document.querySelectorAll('.rail-row')].find((r) => r.querySelector('.rail-main')?.innerText.split('\n')[0].trim() === label);
const dialog = () => $('dialog[open]');
const pick = (name) => { const l = [...dialog().querySelectorAll('label')].find((x) => x.innerText.trim().startsWith(name)); if (!l) return false; l.querySelector('input').click(); return true; };
const include = async (spaceName) => {
  const list = await window.__orvanta.invoke('space_list', {});
  const e = list.find((x) => x.space.name === spaceName);
  return e ? [...e.space.include].sort().join(',') : null;
};
)JS";

std::string js(const std::string& body) {
  return std::string(zelk::testing::gui::kPageHelpers) + kHelpers + body;
}

class WorkspaceGui : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    zelk::testing::load_sample_vault(daemon_);
    // An agent's pending reveal request, for the workspace's banner.
    daemon_.seed_reveal_request({"rvl_warehouse", "analytics-database-url",
                                 "check which warehouse host the nightly job uses", "2026-01-01T00:00:00Z"});
  }
  StandinDaemon daemon_;
};

TEST_F(WorkspaceGui, SpacesBulkMoveSpaceEditorApprovalAndActivity) {
  App app(daemon_.socket_path().string());
  ASSERT_TRUE(app.connected());
  ASSERT_TRUE(app.ready());
  // The frame brings the window to the workspace for the sample's reveal
  // request; let that happen before steering it.
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(app.eval("main", "location.hash = '#/secrets'; return 1;"));
  ASSERT_TRUE(app.eval_until("main", js("return !!railRow('AI providers');"), "true"));
  ASSERT_TRUE(app.eval_until("main", js("return names().includes('stripe-secret-key');"), "true"));
  // The reveal request names its secret in the banner.
  EXPECT_TRUE(app.eval_until("main", text_has("asked to show analytics-database-url"), "true"));

  // A stored space filters the list to its members.
  ASSERT_EQ(app.eval("main", js("railRow('AI providers').querySelector('.rail-main').click(); return true;")), "true");
  EXPECT_TRUE(app.eval_until("main", js("return names();"), "\"anthropic-api-key,openai-api-key\""))
      << app.eval("main", js("return names();")).value_or("?");
  EXPECT_TRUE(app.eval_until("main", "return location.hash;", "\"#/secrets?space=space%3Asp_ai\""));
  std::this_thread::sleep_for(500ms);
  app.snapshot("main", "workspace-1-space-filter");

  // Back to every secret: pick three and move them into the space together.
  ASSERT_EQ(app.eval("main", js("railRow('All secrets').querySelector('.rail-main').click(); return true;")), "true");
  ASSERT_TRUE(app.eval_until("main", js("return names().includes('orders-db');"), "true"));
  ASSERT_EQ(app.eval("main", js("return press('Select several');")), "true");
  for (const std::string name : {"stripe-secret-key", "orders-db", "analytics-database-url"}) {
    ASSERT_TRUE(app.eval_until("main", js("const e = $('.secret-item[data-name=\"" + name + "\"]'); if (!e) return false; e.click(); return true;"), "true"))
        << name << " not among " << app.eval("main", js("return names();")).value_or("?");
  }
  ASSERT_TRUE(app.eval_until("main", text_has("3 selected"), "true"));
  std::this_thread::sleep_for(300ms);
  app.snapshot("main", "workspace-2-three-selected");
  ASSERT_EQ(app.eval("main", js("return setValue($('select[aria-label=\"Move to Space…\"]'), 'sp_ai');")), "true");
  ASSERT_TRUE(app.eval_until("main", js("return !!dialog() && dialog().innerText.includes('Move 3 secrets to AI providers?');"),
                             "true"));
  ASSERT_EQ(app.eval("main", js("return press('Move', dialog());")), "true");
  EXPECT_TRUE(app.eval_until("main", js("return await include('AI providers');"),
                             "\"analytics-database-url,anthropic-api-key,openai-api-key,orders-db,stripe-secret-key\""));
  EXPECT_TRUE(app.eval_until("main", text_has("Done — 3 secrets"), "true"));
  EXPECT_TRUE(app.eval_until("main", js("return !!button('Select several') && !document.querySelector('[role=toolbar]');"), "true"));

  // A new space from the rail's plus button, with two secrets picked by hand.
  ASSERT_EQ(app.eval("main", js("return press('New Space');")), "true");
  ASSERT_TRUE(app.eval_until("main", js("return !!dialog() && !!$('input[placeholder^=\"Acme Corp\"]', dialog());"), "true"));
  ASSERT_EQ(app.eval("main", js("return setValue($('input[placeholder^=\"Acme Corp\"]', dialog()), '  Side work ');")), "true");
  ASSERT_EQ(app.eval("main", js("return press('Servers', dialog()) && press('Green', dialog());")), "true");
  ASSERT_EQ(app.eval("main", js("return pick('github-token') && pick('laptop-recovery-codes');")), "true");
  std::this_thread::sleep_for(400ms);
  app.snapshot("main", "workspace-3-space-editor");
  ASSERT_EQ(app.eval("main", js("return press('Save', dialog());")), "true");
  EXPECT_TRUE(app.eval_until("main", js("return await include('Side work');"), "\"github-token,laptop-recovery-codes\""));
  // The view follows the new space.
  EXPECT_TRUE(app.eval_until("main", js("return names();"), "\"github-token,laptop-recovery-codes\""));

  // Edit it through the row's menu: a new name and one secret fewer.
  ASSERT_TRUE(app.eval_until("main", js("return !!railRow('Side work');"), "true"));
  ASSERT_EQ(app.eval("main", js("return press('Space actions', railRow('Side work'));")), "true");
  ASSERT_TRUE(app.eval_until("main", js("return press('Edit Space');"), "true"));
  ASSERT_TRUE(app.eval_until("main", js("return $('input[placeholder^=\"Acme Corp\"]', dialog())?.value ?? '';"),
                             "\"Side work\""));
  ASSERT_EQ(app.eval("main", js("return setValue($('input[placeholder^=\"Acme Corp\"]', dialog()), 'Side projects');")),
            "true");
  ASSERT_EQ(app.eval("main", js("return pick('laptop-recovery-codes');")), "true");
  ASSERT_EQ(app.eval("main", js("return press('Save', dialog());")), "true");
  EXPECT_TRUE(app.eval_until("main", js("return await include('Side projects');"), "\"github-token\""));
  EXPECT_TRUE(app.eval_until("main", js("return !!railRow('Side projects') && !railRow('Side work');"), "true"));
  std::this_thread::sleep_for(500ms);
  app.snapshot("main", "workspace-4-space-edited");

  // Approvals: the sample's pending request, approved.
  ASSERT_TRUE(app.eval("main", "location.hash = '#/approvals'; return 1;"));
  ASSERT_TRUE(app.eval_until("main", text_has("run the checkout integration tests"), "true"));
  std::this_thread::sleep_for(400ms);
  app.snapshot("main", "workspace-5-approvals");
  ASSERT_EQ(app.eval("main", js("return press('Approve');")), "true");
  EXPECT_TRUE(app.eval_until("main", text_has("Approved stripe-secret-key"), "true"));
  EXPECT_TRUE(app.eval_until("main", text_has("No pending approval requests"), "true"));
  EXPECT_TRUE(wait_for(
      [&] {
        const auto log = daemon_.audit();
        return !log.empty() && log.back().tool == "approval_decide" && log.back().secret_name == "stripe-secret-key" &&
               log.back().outcome == "ok";
      },
      10s));

  // Activity shows the decision at the top.
  ASSERT_TRUE(app.eval("main", "location.hash = '#/activity'; return 1;"));
  EXPECT_TRUE(app.eval_until(
      "main",
      "const li = document.querySelector('ol > li'); return li ? li.innerText.includes('approval_decide') && "
      "li.innerText.includes('stripe-secret-key') : false;",
      "true"))
      << app.eval("main", "return document.querySelector('ol > li')?.innerText ?? '';").value_or("?");
  std::this_thread::sleep_for(400ms);
  app.snapshot("main", "workspace-6-activity");
}

// A title from an import file that turns the direction of text (U+202E), or
// that starts with right-to-left letters, reverses only itself in the list:
// the application's words after it keep their order, left to right.
TEST_F(WorkspaceGui, AnImportedTitleCannotReverseTheWordsAroundIt) {
  struct Case {
    const char* name;
    std::string purpose;  // as the import makes it for such a title
    const char* title_word;
    const char* source;
  };
  const std::string arabic = "\xD8\xA8\xD8\xA7\xD9\x8A \xD8\xA8\xD8\xA7\xD9\x84";
  const Case cases[] = {
      {"innocent-file", "\xE2\x81\xA8innocent\xE2\x80\xAEgpj.exe\xE2\x81\xA9 \xE2\x80\x94 imported from Bitwarden",
       "innocent", "Bitwarden"},
      {"arabic-led", "\xE2\x81\xA8" + arabic + " paypal 42\xE2\x81\xA9 \xE2\x80\x94 imported from a browser export", "paypal",
       "browser"},
  };
  for (const auto& c : cases) {
    auto s = zelk::testing::make_secret(c.name, zelk::proto::SecretKind::secure_note, "x");
    s.meta.purpose = c.purpose;
    daemon_.seed_secret(std::move(s));
  }
  App app(daemon_.socket_path().string());
  ASSERT_TRUE(app.connected());
  ASSERT_TRUE(app.ready());
  ASSERT_TRUE(app.eval("main", "location.hash = '#/secrets'; return 1;"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Found through the search box: the list draws only the rows in view.
    ASSERT_TRUE(app.eval_until("main", "return !!document.querySelector('input[type=search], header input');", "true"));
    ASSERT_TRUE(app.eval("main", std::string("const el = document.querySelector('input[type=search], header input');"
                                             "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, '") +
                                     c.name + "'); el.dispatchEvent(new Event('input', { bubbles: true })); return 1;"));
    const std::string row = std::string("document.querySelector('.secret-item[data-name=\"") + c.name + "\"]')";
    ASSERT_TRUE(app.eval_until("main", "return !!" + row + "?.querySelector('.purpose-text');", "true"))
        << app.eval("main", "return [...document.querySelectorAll('.secret-item')].map((x) => x.dataset.name).join(' ');").value_or("?");
    ASSERT_TRUE(app.eval("main", row + ".scrollIntoView({ block: 'center' }); return 1;"));
    // Where each word is drawn, left to right: the title (isolated) first,
    // then the application's words in their order.
    EXPECT_EQ(app.eval("main", "const t = " + row + ".querySelector('.purpose-text').firstChild; const s = t.data;"
                               "const x = (w) => { const r = document.createRange(); const i = s.indexOf(w);"
                               "r.setStart(t, i); r.setEnd(t, i + w.length); return r.getBoundingClientRect().left; };"
                               "return x('" + c.title_word + "') < x('imported') && x('imported') < x('from') && x('from') < x('" +
                                   c.source + "');"),
              "true");
    std::this_thread::sleep_for(400ms);
    app.snapshot("main", std::string("workspace-imported-title-isolated-") + c.name);
  }
}

}  // namespace
