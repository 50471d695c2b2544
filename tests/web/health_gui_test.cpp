// The vault health screen in the real application over the stand-in daemon's
// sample vault: the score and every list with something in it, a breach check
// run from the page, repairs that reach the daemon and take their finding off
// the screen, and a screen opened while the vault was locked reading the vault
// as soon as it is unlocked.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "gui_app.hpp"
#include "zelk/testing/standin.hpp"

namespace {

using namespace std::chrono_literals;
using zelk::testing::StandinDaemon;
using zelk::testing::gui::App;
using zelk::testing::gui::wait_for;

// `section(id)` is the card of one section; `rowNames(id)` the secret names
// listed in it; `clickIn(id, text)` presses the button with that text in the
// row of `name` (or anywhere in the card when name is null).
const char* const kPage = R"JS(
const section = (id) => document.getElementById('health-' + id);
const rowNames = (id) => [...(section(id)?.querySelectorAll('li a[href^="#/secrets/"]:first-child') ?? [])]
  .map((a) => a.innerText.trim());
const clickIn = (id, name, text) => {
  const rows = name === null ? [section(id)] : [...(section(id)?.querySelectorAll('li') ?? [])]
    .filter((li) => li.querySelector('a')?.innerText.trim() === name);
  const b = rows.flatMap((r) => r ? [...r.querySelectorAll('button')] : []).find((x) => x.innerText.trim() === text);
  if (!b || b.disabled) return false;
  b.click();
  return true;
};
const confirmRepair = () => {
  const b = [...document.querySelectorAll('dialog[open] button')].find((x) => x.innerText.trim() === 'Apply');
  if (!b) return false;
  b.click();
  return true;
};
)JS";

std::string page(const std::string& body) { return kPage + body; }

class HealthGui : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    zelk::testing::load_sample_vault(daemon_);
    // A second login with the sample login's breached password: weak, reused
    // and breached.
    auto twin = zelk::testing::make_secret("staging-admin-login", zelk::proto::SecretKind::login, "hunter2");
    twin.fields = {{"username", zelk::proto::FieldKind::text, "admin", std::nullopt}};
    twin.meta.tags = {"staging"};
    daemon_.seed_secret(std::move(twin));
  }
  StandinDaemon daemon_;
};

TEST_F(HealthGui, ShowsTheScoreAndListsAndAppliesRepairs) {
  App app(daemon_.socket_path().string());
  ASSERT_TRUE(app.connected());
  ASSERT_TRUE(app.ready());

  // The screen needs the rotation list of the organisation commands.
  const auto probe = app.eval(
      "main", "try { await window.__orvanta.invoke('rotation_due', {withinDays: 14}); return 'yes'; } "
              "catch (e) { return String(e?.message ?? e); }");
  ASSERT_TRUE(probe);
  if (probe->find("not found") != std::string::npos) GTEST_SKIP() << "this build has no rotation_due command";

  ASSERT_TRUE(app.eval("main", "await window.__orvanta.invoke('set_breach_check_enabled', {value: true}); return 1;"));
  ASSERT_TRUE(app.eval("main", "location.hash = '#/health'; return 1;"));
  ASSERT_TRUE(app.eval_until("main", "return !!document.querySelector('[aria-label^=\"Health score: \"]');", "true", 60s));

  // Findings of the sample vault's mis-stored secrets, in display order.
  EXPECT_TRUE(app.eval_until("main", page("return rowNames('findings').join(',');"),
                             "\"mail-relay-password,SENDGRID_USERNAME,backup-bucket\""));
  EXPECT_TRUE(app.eval_until("main", page("return rowNames('rotation').length > 0;"), "true"));
  EXPECT_TRUE(app.eval_until("main", page("return rowNames('weak').includes('staging-admin-login');"), "true"));
  EXPECT_TRUE(app.eval_until("main", page("return rowNames('reused').sort().join(',');"),
                             "\"acme-admin-login,staging-admin-login\""));

  // A breach check from the page lists both logins that share the breached
  // password.
  ASSERT_EQ(app.eval("main", page("return clickIn('breaches', null, 'Run check');")), "true");
  EXPECT_TRUE(app.eval_until("main", page("return rowNames('breaches').sort().join(',');"),
                             "\"acme-admin-login,staging-admin-login\"", 30s));
  const auto score = app.eval("main", "return document.querySelector('[aria-label^=\"Health score: \"]').innerText;");
  ASSERT_TRUE(score);
  std::this_thread::sleep_for(600ms);
  app.snapshot("main", "health-1-overview");
  ASSERT_TRUE(app.eval("main", page("section('rotation').scrollIntoView(); return 1;")));
  std::this_thread::sleep_for(600ms);
  app.snapshot("main", "health-2-lists");

  // Moving the identity out of the purpose: confirm, and the daemon holds it
  // as a field, the purpose rewritten and the secret retyped.
  ASSERT_TRUE(app.eval("main", page("section('findings').scrollIntoView(); return 1;")));
  ASSERT_EQ(app.eval("main", page("return clickIn('findings', 'mail-relay-password', 'Move to field');")), "true");
  ASSERT_TRUE(app.eval_until("main", "return !!document.querySelector('dialog[open]');", "true"));
  EXPECT_TRUE(app.eval_until("main", "return document.querySelector('dialog[open]').innerText.includes("
                                     "'Purpose afterwards: \u201c\u2068Outbound mail for prod\u2069\u201d');",
                             "true"));
  std::this_thread::sleep_for(400ms);
  app.snapshot("main", "health-3-confirm");
  ASSERT_EQ(app.eval("main", page("return confirmRepair();")), "true");
  ASSERT_TRUE(wait_for(
      [&] {
        const auto s = daemon_.secret("mail-relay-password");
        return s && s->meta.kind == zelk::proto::SecretKind::login;
      },
      20s));
  {
    const auto s = daemon_.secret("mail-relay-password");
    ASSERT_EQ(s->fields.size(), 1u);
    EXPECT_EQ(s->fields[0].name, "username");
    EXPECT_EQ(s->fields[0].value, "relay@acme.example");
    EXPECT_EQ(s->meta.purpose, "Outbound mail for prod");
  }
  EXPECT_TRUE(app.eval_until("main", page("return rowNames('findings').join(',');"),
                             "\"SENDGRID_USERNAME,backup-bucket\""));

  // A retype goes to the secret command after a fresh scan.
  ASSERT_EQ(app.eval("main", page("return clickIn('findings', 'backup-bucket', 'Retype as Cloud credentials');")),
            "true");
  ASSERT_TRUE(app.eval_until("main", "return !!document.querySelector('dialog[open]');", "true"));
  ASSERT_EQ(app.eval("main", page("return confirmRepair();")), "true");
  ASSERT_TRUE(wait_for(
      [&] {
        const auto s = daemon_.secret("backup-bucket");
        return s && s->meta.kind == zelk::proto::SecretKind::cloud;
      },
      20s));
  EXPECT_TRUE(app.eval_until("main", page("return rowNames('findings').join(',');"), "\"SENDGRID_USERNAME\""));
  // Two high findings fewer: the score went up.
  EXPECT_TRUE(app.eval_until(
      "main",
      "return Number(document.querySelector('[aria-label^=\"Health score: \"]').innerText) > " + *score + ";",
      "true"));
  std::this_thread::sleep_for(600ms);
  app.snapshot("main", "health-4-repaired");
}

// Opened while the vault is locked, the screen asks for nothing and shows no
// failure; once the person unlocks, it shows the vault at once, not at its
// next 30-second poll.
TEST_F(HealthGui, ReadsTheVaultAgainAsSoonAsItIsUnlocked) {
  daemon_.set_passphrase("health-gui-passphrase");
  daemon_.set_locked(true);
  App app(daemon_.socket_path().string());
  ASSERT_TRUE(app.connected());
  ASSERT_TRUE(app.ready());
  // The window's own unlock form is on screen.
  std::string form;
  ASSERT_TRUE(wait_for([&] { return (form = app.native_form()).find(R"("present":true)") != std::string::npos; }, 60s))
      << form;
  ASSERT_TRUE(app.eval("main", "location.hash = '#/health'; return 1;"));
  // Nothing is read under the lock screen, so nothing failed.
  ASSERT_TRUE(app.eval_until("main", "return location.hash === '#/health';", "true", 30s));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(app.eval("main", "return document.body.textContent.includes('Could not run the health check');"), "false");

  // From the focused system-password button to the field, then the passphrase.
  gchar* typed = g_base64_encode(reinterpret_cast<const guchar*>("\thealth-gui-passphrase\n"), 23);
  ASSERT_TRUE(app.native_type(typed));
  g_free(typed);
  const auto unlocked = std::chrono::steady_clock::now();
  ASSERT_TRUE(app.eval_until("main", "return !!document.querySelector('[aria-label^=\"Health score: \"]');", "true",
                             20s));
  EXPECT_LT(std::chrono::steady_clock::now() - unlocked, 10s);
  EXPECT_TRUE(app.eval_until("main", "return document.body.textContent.includes('Could not run the health check');",
                             "false"));
  EXPECT_TRUE(app.eval_until("main", page("return rowNames('findings').length > 0;"), "true"));
  EXPECT_TRUE(app.eval_until("main", "return !document.querySelector('.lock-overlay');", "true"));
  std::this_thread::sleep_for(600ms);
  app.snapshot("main", "health-5-after-unlock");
}

}  // namespace
