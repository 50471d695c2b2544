// A secret's whole road through the real application against the stand-in
// daemon: added through the form, found in quick access, revealed and copied on
// its page, edited in the field editor, starred, and breach-checked.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "gui_app.hpp"
#include "sample_vault_gui.hpp"
#include "zelk/testing/desktop.hpp"
#include "zelk/testing/standin.hpp"

namespace {

using namespace std::chrono_literals;
using zelk::testing::StandinDaemon;
using zelk::testing::gui::App;
using zelk::testing::gui::clipboard;
using zelk::testing::gui::wait_for;
using zelk::testing::gui::text_has;

std::string js(const std::string& body) { return zelk::testing::gui::kPageHelpers + body; }

const zelk::testing::StandinField* field_of(const zelk::testing::StandinSecret& s, const std::string& name) {
  for (const auto& f : s.fields) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

class SecretScreensGui : public zelk::testing::gui::SampleVaultGui<true> {};

TEST_F(SecretScreensGui, AddFindRevealCopyEditStarAndBreachCheck) {
  App app(daemon_.socket_path().string());
  ASSERT_TRUE(app.connected());
  ASSERT_TRUE(app.ready());

  // The add form: the kind first, then name, value, the required username and
  // a field of the person's own.
  ASSERT_TRUE(app.eval("main", "location.hash = '#/secrets'; return 1;"));
  ASSERT_TRUE(app.eval_until("main", js("return press('Add secret');"), "true"));
  const std::string login_kind =
      "[...document.querySelectorAll('dialog[open] button')].find((b) => b.querySelector('span span')?.innerText === "
      "'Login')";
  ASSERT_TRUE(app.eval_until("main", "return !!" + login_kind + ";", "true"));
  std::this_thread::sleep_for(600ms);
  app.snapshot("main", "screens-1-add-kinds");
  ASSERT_EQ(app.eval("main", login_kind + ".click(); return true;"), "true");
  ASSERT_TRUE(app.eval_until("main", js("return !!$('input[placeholder=GITHUB_TOKEN]');"), "true"));
  // The name is upper-cased as it is typed.
  ASSERT_EQ(app.eval("main", js("return setValue($('input[placeholder=GITHUB_TOKEN]'), 'deploy_login');")), "true");
  // The strength meter shows as the password is typed, in a place kept for
  // it: the Username row under it stays where it was.
  const std::string username_top =
      "return Math.round(document.querySelector('[data-testid=field-row] input[type=text]').getBoundingClientRect().top);";
  const std::string meter_shown =
      "const m = document.querySelector('[data-testid=strength]'); return !!m && getComputedStyle(m).visibility === "
      "'visible';";
  std::this_thread::sleep_for(600ms);
  const auto top_before = app.eval("main", username_top);
  ASSERT_TRUE(top_before.has_value());
  EXPECT_EQ(app.eval("main", meter_shown), "false");
  app.snapshot("main", "screens-1b-add-before-meter");
  ASSERT_EQ(app.eval("main", js("return setValue($('[data-masked]'), 'hunter2');")), "true");
  EXPECT_TRUE(app.eval_until("main", meter_shown, "true"));
  EXPECT_EQ(app.eval("main", username_top), top_before);
  std::this_thread::sleep_for(600ms);
  app.snapshot("main", "screens-1c-add-meter-shown");
  ASSERT_EQ(app.eval("main", js("return setValue($('[data-testid=field-row] input[type=text]'), 'deploy@example.com');")),
            "true");
  ASSERT_EQ(app.eval("main", js("return press('Add field');")), "true");
  const std::string own_row = "[...document.querySelectorAll('[data-testid=field-row]')].at(-1)";
  ASSERT_TRUE(app.eval_until("main", js("return !!$('input[aria-label^=\"field name\"]', " + own_row + ");"), "true"));
  ASSERT_EQ(app.eval("main", js("return setValue($('input[aria-label^=\"field name\"]', " + own_row + "), 'Door PIN');")),
            "true");
  ASSERT_EQ(app.eval("main", js("return setValue($('select', " + own_row + "), 'text');")), "true");
  ASSERT_EQ(app.eval("main", js("return setValue($('input[aria-label=door_pin]', " + own_row + "), '4321');")), "true");
  EXPECT_TRUE(app.eval_until("main", js("return $('input[placeholder=GITHUB_TOKEN]').value;"), "\"DEPLOY_LOGIN\""));
  // The breached password reads as weak while it is typed.
  EXPECT_TRUE(app.eval_until("main", "return !!document.querySelector('[data-testid=strength]');", "true"));
  std::this_thread::sleep_for(600ms);
  app.snapshot("main", "screens-2-add-filled");
  // Only the form's body scrolls: the sheet itself keeps its header and
  // footer in place, with no scroll bar of its own.
  EXPECT_EQ(app.eval("main", "const d = document.querySelector('dialog[open]'); return d.scrollHeight - d.clientHeight;"),
            "0");
  ASSERT_EQ(app.eval("main", js("return press('Store secret');")), "true");
  ASSERT_TRUE(wait_for([&] { return daemon_.secret("DEPLOY_LOGIN").has_value(); }, 20s));
  {
    const auto added = daemon_.secret("DEPLOY_LOGIN");
    EXPECT_EQ(added->value, "hunter2");
    const auto* user = field_of(*added, "username");
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->value, "deploy@example.com");
    const auto* pin = field_of(*added, "door_pin");
    ASSERT_NE(pin, nullptr);
    EXPECT_EQ(pin->value, "4321");
    EXPECT_EQ(pin->kind, zelk::proto::FieldKind::text);
  }
  EXPECT_TRUE(app.eval_until("main", "return !document.querySelector('dialog[open]');", "true"));

  // Quick access finds it by a part of its name.
  ASSERT_TRUE(app.eval("main", "await window.__orvanta.invoke('quick_access_toggle', {}); return 1;"));
  const std::string search = "input[aria-label=\"Search secrets\"]";
  ASSERT_TRUE(app.eval_until("quick-access", js("return !!$('" + search + "');"), "true"));
  ASSERT_EQ(app.eval("quick-access", js("return setValue($('" + search + "'), 'deploy');")), "true");
  EXPECT_TRUE(app.eval_until("quick-access",
                             "return [...document.querySelectorAll('[id^=quick-access-row-]')].map((r) => "
                             "r.querySelector('.truncate span').innerText).join(',');",
                             "\"DEPLOY_LOGIN\""));
  std::this_thread::sleep_for(400ms);
  app.snapshot("quick-access", "screens-3-quick-access");
  ASSERT_TRUE(app.eval("main", "await window.__orvanta.invoke('quick_access_hide', {}); return 1;"));

  // Its page: reveal the own field through its menu, then copy it.
  ASSERT_TRUE(app.eval("main", "location.hash = '#/secrets/DEPLOY_LOGIN'; return 1;"));
  ASSERT_TRUE(app.eval_until("main", text_has("door_pin"), "true"));
  const std::string pin_row =
      "[...document.querySelectorAll('li')].find((li) => li.innerText.includes('door_pin') && !!button('Copy', li))";
  ASSERT_EQ(app.eval("main", js("return press('More actions', " + pin_row + ");")), "true");
  ASSERT_EQ(app.eval("main", js("return press('Reveal on screen');")), "true");
  EXPECT_TRUE(app.eval_until("main", js("return $('[data-testid=revealed-value]', " + pin_row + ")?.innerText ?? '';"),
                             "\"4321\""));
  ASSERT_EQ(app.eval("main", js("return press('Copy', " + pin_row + ");")), "true");
  EXPECT_TRUE(wait_for([] { return clipboard() == "4321"; }, 10s)) << clipboard().value_or("(nothing)");
  EXPECT_TRUE(app.eval_until("main", js("return button('Copied', " + pin_row + ") !== undefined;"), "true"));
  std::this_thread::sleep_for(400ms);
  app.snapshot("main", "screens-4-revealed-copied");

  // The field editor: relabel the own field and change the username's value.
  ASSERT_EQ(app.eval("main", js("return press('Edit fields');")), "true");
  ASSERT_TRUE(app.eval_until("main", "return !!document.querySelector('[data-testid=draft-door_pin]');", "true"));
  ASSERT_EQ(app.eval("main", js("return setValue($('[data-testid=draft-door_pin] input[aria-label=Label]'), 'Gate code');")),
            "true");
  std::this_thread::sleep_for(300ms);
  app.snapshot("main", "screens-5-field-editor");
  ASSERT_EQ(app.eval("main", js("return press('Save');")), "true");
  EXPECT_TRUE(app.eval_until("main", text_has("Gate code"), "true"));
  ASSERT_TRUE(wait_for(
      [&] {
        const auto s = daemon_.secret("DEPLOY_LOGIN");
        const auto* f = s ? field_of(*s, "door_pin") : nullptr;
        return f != nullptr && f->label == std::optional<std::string>("Gate code") && f->value == "4321";
      },
      10s));

  // The star pins it in the daemon; local storage keeps no favourites.
  ASSERT_EQ(app.eval("main", js("return press('Pin to favorites');")), "true");
  EXPECT_TRUE(app.eval_until("main", js("return button('Unpin from favorites')?.getAttribute('aria-pressed') ?? '';"),
                             "\"true\""));
  EXPECT_TRUE(wait_for([&] { return daemon_.secret("DEPLOY_LOGIN")->meta.pinned == true; }, 10s));
  EXPECT_EQ(app.eval("main", "return localStorage.getItem('orvanta.favorites');"), "null");

  // Breach checks are off until the settings turn them on; then the check
  // finds the password and the header says so.
  EXPECT_EQ(app.eval("main",
                     "try { await window.__orvanta.invoke('breach_check', {}); return 'ran'; } "
                     "catch (e) { return 'refused'; }"),
            "\"refused\"");
  ASSERT_TRUE(app.eval("main", "await window.__orvanta.invoke('set_breach_check_enabled', { value: true }); return 1;"));
  EXPECT_EQ(app.eval("main",
                     "const r = await window.__orvanta.invoke('breach_check', { names: null });"
                     "return r.results.filter((x) => x.pwned_count > 0).map((x) => x.name).sort().join(',');"),
            "\"DEPLOY_LOGIN,acme-admin-login\"");
  // Leave the page and let it unmount before coming back, so that it reads
  // the breach result afresh (two quick hash changes can keep it mounted).
  ASSERT_TRUE(app.eval("main", "location.hash = '#/'; return 1;"));
  ASSERT_TRUE(app.eval_until("main", "return !document.body.innerText.includes('Back to Secrets');", "true"));
  ASSERT_TRUE(app.eval("main", "location.hash = '#/secrets/DEPLOY_LOGIN'; return 1;"));
  EXPECT_TRUE(app.eval_until("main", text_has("Found in a data breach"), "true"));
  EXPECT_TRUE(app.eval_until(
      "main", "return document.querySelector('[title^=\"The last breach check\"]')?.title.includes('17,000') ?? false;",
      "true"))
      << app.eval("main", "return document.querySelector('[title^=\"The last breach check\"]')?.title;").value_or("?");
  std::this_thread::sleep_for(600ms);
  app.snapshot("main", "screens-6-breached");
}

}  // namespace
