// The secret page inside the real application against the stand-in daemon and
// its sample vault: what it shows, and edits that must reach the daemon.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "gui_app.hpp"
#include "sample_vault_gui.hpp"
#include "zelk/testing/standin.hpp"

namespace {

using namespace std::chrono_literals;
using zelk::testing::StandinDaemon;
using zelk::testing::gui::App;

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

}  // namespace
