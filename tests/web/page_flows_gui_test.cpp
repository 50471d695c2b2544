// Flows that must end where the person expects them to, inside the real
// application against the stand-in daemon: a metadata save that leaves the next
// control where it was, a multi-line note revealed with its lines, an import
// preview that names what it leaves out, and a pairing that the status card
// shows at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "gui_app.hpp"
#include "sample_vault_gui.hpp"
#include "zelk/testing/standin.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using zelk::testing::StandinDaemon;
using zelk::testing::gui::App;
using zelk::testing::gui::text_has;

std::string js(const std::string& body) { return std::string(zelk::testing::gui::kPageHelpers) + body; }

// The first button whose visible text starts with `text`.
std::string press_starting(const std::string& text) {
  return js("const b = [...document.querySelectorAll('button')].find((x) => x.innerText.trim().startsWith('" + text +
            "')); if (!b || b.disabled) return false; b.click(); return true;");
}

class PageFlowsGui : public zelk::testing::gui::SampleVaultGui<> {};

TEST_F(PageFlowsGui, EditModeSaveLeavesTheNextControlInPlace) {
  App app(daemon_.socket_path().string());
  ASSERT_TRUE(app.connected());
  ASSERT_TRUE(app.ready());
  ASSERT_TRUE(app.eval("main", "location.hash = '#/secrets/acme-admin-login'; return 1;"));
  ASSERT_TRUE(app.eval_until("main", text_has("Previous values"), "true"));
  ASSERT_EQ(app.eval("main", js("return press('Edit');")), "true");
  ASSERT_TRUE(app.eval_until("main", text_has("Rotation schedule"), "true"));

  // The tier buttons in the middle of the window, as when the person is about
  // to pick one.
  const std::string tier_top =
      "return Math.round(document.querySelector('[role=group][aria-label=Tier]').getBoundingClientRect().top);";
  ASSERT_EQ(app.eval("main", "document.querySelector('[role=group][aria-label=Tier]').scrollIntoView({ block: 'center' });"
                             " return true;"),
            "true");
  std::this_thread::sleep_for(400ms);
  const auto before = app.eval("main", tier_top);
  ASSERT_TRUE(before.has_value());

  // A purpose long enough to take several lines in the header above.
  const std::string purpose =
      "Acme admin console for the operations team: billing exports, user provisioning, the audit log viewer and "
      "the incident runbooks. Rotated by ops after every offboarding; never shared with contractors or agents "
      "outside the ops workspace.";
  const std::string area = "$(\"textarea[placeholder^='What this secret']\")";
  ASSERT_EQ(app.eval("main", js(area + ".focus(); return setValue(" + area + ", '" + purpose + "');")), "true");
  ASSERT_EQ(app.eval("main", js(area + ".blur(); return true;")), "true");
  ASSERT_TRUE(zelk::testing::gui::wait_for(
      [&] {
        const auto s = daemon_.secret("acme-admin-login");
        return s && s->meta.purpose == std::optional<std::string>(purpose);
      },
      10s));
  // The header shows the new purpose, and the editor's controls are unlocked again.
  ASSERT_TRUE(app.eval_until("main", js("return [...document.querySelectorAll('section p')].some((p) => p.innerText === '" +
                                        purpose + "') && !$('[role=group][aria-label=Tier] button').disabled;"),
                             "true"));
  std::this_thread::sleep_for(600ms);
  const auto after = app.eval("main", tier_top);
  ASSERT_TRUE(after.has_value());
  EXPECT_LE(std::abs(std::stoi(*after) - std::stoi(*before)), 1) << "the tier buttons moved from " << *before << " to "
                                                                   << *after;
  app.snapshot("main", "flows-secret-edit-after-save");
  const auto stored = daemon_.secret("acme-admin-login");
  ASSERT_TRUE(stored.has_value());
  EXPECT_FALSE(stored->meta.tier.has_value());
}

TEST_F(PageFlowsGui, MultiLineNoteRevealsWithItsLines) {
  App app(daemon_.socket_path().string());
  ASSERT_TRUE(app.connected());
  ASSERT_TRUE(app.ready());
  ASSERT_TRUE(app.eval("main", "location.hash = '#/secrets/laptop-recovery-codes'; return 1;"));
  ASSERT_TRUE(app.eval_until("main", text_has("Previous values"), "true"));
  // The first row is the note itself.
  ASSERT_EQ(app.eval("main", js("return press('More actions');")), "true");
  ASSERT_EQ(app.eval("main", js("return press('Reveal on screen');")), "true");
  ASSERT_TRUE(app.eval_until("main", "return !!document.querySelector('[data-testid=revealed-value]');", "true"));
  const std::string value = "document.querySelector('[data-testid=revealed-value]')";
  EXPECT_EQ(app.eval("main", "return " + value + ".innerText.trimEnd();"),
            R"("Disk recovery key: 4F2K-9QWX-7MPL-3RTD\nAccount recovery codes:\n  8127-4410\n  5530-9182")");
  // One line box per line of the note: nothing is run together or cut.
  EXPECT_EQ(app.eval("main", "return " + value + ".getClientRects().length >= 4;"), "true");
  std::this_thread::sleep_for(400ms);
  app.snapshot("main", "flows-note-revealed");
}

TEST_F(PageFlowsGui, ImportPreviewListsWhatItLeavesOut) {
  char tmpl[] = "/tmp/orvanta-flows-import-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  const fs::path file = dir / "bitwarden_export.json";
  std::ofstream(file) << R"({"encrypted":false,"folders":[],"items":[
    {"name":"Mail","type":1,"login":{"username":"me","password":"pw-1"}},
    {"name":"Passport scan","type":2,"notes":""},
    {"name":"Old router","type":1,"deletedDate":"2024-01-01T00:00:00Z","login":{"password":"pw-2"}}]})";

  App app(daemon_.socket_path().string());
  ASSERT_TRUE(app.connected());
  ASSERT_TRUE(app.ready());
  ASSERT_TRUE(app.eval("main", "location.hash = '#/import'; return 1;"));
  ASSERT_TRUE(app.eval_until("main", text_has("Import from 1Password, Bitwarden or CSV"), "true"));
  // The file arrives as the shell delivers a drop on the window (again until
  // the card has subscribed and takes it).
  ASSERT_TRUE(app.eval_until("main", js("window.__orvanta.__emit('drag-drop', { type: 'drop', paths: ['" + file.string() +
                                        "'] }); return press('Preview import');"),
                             "true"));
  ASSERT_TRUE(app.eval_until("main", text_has("2 entries can't be imported"), "true"));
  EXPECT_EQ(app.eval("main", "return [...document.querySelectorAll('ul[aria-label=\"Entries left out\"] li')]"
                             ".map((li) => li.innerText).join('|');"),
            R"("Passport scan — no value or notes|Old router — archived or in the trash")");
  std::this_thread::sleep_for(400ms);
  app.snapshot("main", "flows-import-preview-skipped");
  std::error_code ec;
  fs::remove_all(dir, ec);
}

TEST_F(PageFlowsGui, DevicesStatusFollowsAFinishedPairing) {
  App app(daemon_.socket_path().string());
  ASSERT_TRUE(app.connected());
  ASSERT_TRUE(app.ready());
  ASSERT_TRUE(app.eval("main", "location.hash = '#/settings#devices'; return 1;"));
  ASSERT_TRUE(app.eval_until("main", text_has("This vault is not paired"), "true"));
  ASSERT_EQ(app.eval("main", press_starting("Show pairing code")), "true");
  ASSERT_TRUE(app.eval_until("main", js("return press('Generate pairing code');"), "true"));
  ASSERT_TRUE(app.eval_until("main", "return !!document.querySelector('[data-testid=pairing-code]');", "true"));
  ASSERT_EQ(app.eval("main", js("return setValue($(\"textarea[aria-label^='3 · Paste']\"), 'UkVQTFk=');")), "true");
  ASSERT_TRUE(app.eval_until("main", js("return press('Finish pairing');"), "true"));
  ASSERT_TRUE(app.eval_until("main", text_has("Pairing complete on this side"), "true"));
  // Before Done: the status card already reads paired.
  EXPECT_TRUE(app.eval_until("main", text_has("This vault is paired"), "true", 5s));
  EXPECT_EQ(app.eval("main", text_has("This vault is not paired")), "false");
  std::this_thread::sleep_for(400ms);
  app.snapshot("main", "flows-devices-paired");
}

TEST_F(PageFlowsGui, WorkspaceSidePanelAndSearchFitAt1280) {
  App app(daemon_.socket_path().string());
  ASSERT_TRUE(app.connected());
  ASSERT_TRUE(app.ready());
  ASSERT_TRUE(app.eval("main", "location.hash = '#/secrets'; return 1;"));
  ASSERT_TRUE(app.eval_until("main", js("const e = $('.secret-item[data-name=\"acme-admin-login\"]'); if (!e) return false;"
                                        " e.click(); return true;"),
                             "true"));
  ASSERT_TRUE(app.eval_until("main", js("return !!button('Edit fields');"), "true"));
  // Both card buttons on one line: their text fits their box.
  EXPECT_EQ(app.eval("main", js("return ['Edit fields', 'Add field'].every((n) => { const b = button(n);"
                                " return b.scrollHeight <= b.clientHeight; });")),
            "true");
  // The search field with a query: the application's own clear button only.
  ASSERT_EQ(app.eval("main", js("return setValue($('#secrets-search-input'), 'acme');")), "true");
  ASSERT_TRUE(app.eval_until("main", js("return !!button('Clear the filter');"), "true"));
  std::this_thread::sleep_for(500ms);
  app.snapshot("main", "flows-workspace-panel-search");

  // The field-kind select shows its longest choice whole.
  ASSERT_EQ(app.eval("main", js("return press('Edit fields');")), "true");
  ASSERT_TRUE(app.eval_until("main", text_has("Resolves as"), "true"));
  ASSERT_EQ(app.eval("main", js("return setValue($('select[aria-label=\"Field type\"]'), 'totp');")), "true");
  // A select of automatic width is as wide as the engine needs for its longest
  // choice; the one in the row must be no narrower.
  EXPECT_EQ(app.eval("main", js("const s = $('select[aria-label=\"Field type\"]'); const free = s.cloneNode(true);"
                                " free.style.width = 'auto'; free.style.position = 'absolute'; s.parentElement.append(free);"
                                " const fits = s.offsetWidth >= free.offsetWidth; free.remove();"
                                " return s.selectedOptions[0].text + ' ' + fits;")),
            "\"2FA code (TOTP) true\"");
  std::this_thread::sleep_for(400ms);
  app.snapshot("main", "flows-workspace-panel-kind");
}

}  // namespace
