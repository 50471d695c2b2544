// The front end inside the real application: the GUI test harness build of
// orvanta-ui under a virtual X display and a private session bus, its socket
// pointed at the fake daemon, at the stateful stand-in daemon, or at nothing.
// Each test checks what a person would see and saves a PNG snapshot of the
// window at each step.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gui_app.hpp"
#include "zelk/testing/desktop.hpp"
#include "zelk/testing/fake_daemon.hpp"
#include "zelk/testing/standin.hpp"

namespace {

using namespace std::chrono_literals;
using zelk::testing::gui::App;
using zelk::testing::gui::clipboard;
using zelk::testing::gui::wait_for;
using zelk::testing::gui::text_has;
const auto b64 = zelk::testing::gui::base64_text;

class WebGui : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
  }
};

TEST_F(WebGui, StatusScreenWithTheDaemonUnreachable) {
  App app("/tmp/orvanta-web-e2e-no-daemon.sock");
  ASSERT_TRUE(app.connected());
  ASSERT_TRUE(app.ready());
  EXPECT_TRUE(app.eval_until("main", text_has("The Orvanta daemon isn't running"), "true"));
  EXPECT_TRUE(app.eval_until("main", "return !!document.querySelector('.lock-overlay pre') && "
                                     "document.querySelector('.lock-overlay pre').innerText.includes('zelk install');",
                             "true"));
  EXPECT_EQ(app.eval("main", "return document.title;"), "\"Orvanta\"");
  EXPECT_EQ(app.eval("main", "return location.hash === '' || location.hash === '#/';"), "true");
  EXPECT_EQ(app.eval("main", "return getComputedStyle(document.body).fontFamily.startsWith('Inter');"), "true");
  EXPECT_EQ(app.eval("main", "await document.fonts.ready; return [...document.fonts].some((f) => f.family.includes('Inter') "
                             "&& f.status === 'loaded');"),
            "true");
  std::this_thread::sleep_for(600ms);
  app.snapshot("main", "web-status-daemon-unreachable");
}

TEST_F(WebGui, LockScreenOverALockedVault) {
  zelk::testing::FakeDaemon daemon;
  daemon.set_fallback(zelk::testing::Reply::ok(
      R"({"kind":"status","protocol_version":13,"unlocked":false,"vault_path":"/home/me/.zelk/vault.zelk"})"));
  App app(daemon.socket_path().string());
  ASSERT_TRUE(app.connected());
  ASSERT_TRUE(app.ready());
  // The page covers itself and takes no passphrase: the shell's own form
  // stands over it.
  EXPECT_TRUE(app.eval_until("main", "return document.querySelector('[role=dialog]')?.getAttribute('aria-label');",
                             "\"Locked\""));
  EXPECT_EQ(app.eval("main", "return !!document.querySelector('input[type=password]');"), "false");
  EXPECT_NE(app.native_form().find(R"("present":true)"), std::string::npos) << app.native_form();
  std::this_thread::sleep_for(600ms);
  app.snapshot("main", "web-lock-screen");
  app.form_snapshot("web-lock-screen-form");
}

TEST_F(WebGui, PopoverAndQuickAccessScreens) {
  App app("/tmp/orvanta-web-e2e-no-daemon.sock");
  ASSERT_TRUE(app.connected());
  ASSERT_TRUE(app.ready());
  // The main page opens the other two windows through the window commands.
  ASSERT_TRUE(app.eval("main", "await window.__orvanta.invoke('quick_access_toggle', {}); return 1;"));
  EXPECT_TRUE(app.eval_until("quick-access", "return location.hash;", "\"#/quick-access\""));
  EXPECT_TRUE(app.eval_until("quick-access", text_has("The Orvanta daemon isn't reachable."), "true"));
  EXPECT_TRUE(app.eval_until("quick-access", "return !!Array.from(document.querySelectorAll('button'))"
                                             ".find((b) => b.innerText === 'Open Orvanta');",
                             "true"));
  std::this_thread::sleep_for(600ms);
  app.snapshot("quick-access", "web-quick-access");

  ASSERT_TRUE(app.tray_activate(1200, 10));
  EXPECT_TRUE(app.eval_until("popover", "return location.hash;", "\"#/popover\""));
  // A daemon that does not answer: the popover names its start command.
  EXPECT_TRUE(app.eval_until("popover", text_has("zelk daemon start"), "true"));
  EXPECT_TRUE(app.eval_until("popover", text_has("Manage secrets"), "true"));
  std::this_thread::sleep_for(600ms);
  app.snapshot("popover", "web-popover");
}

// ----- The vault road against the stand-in daemon: unlock, search, reveal,
// copy and the clipboard's clearing.

constexpr const char* kPassphrase = "tide-lantern-47";
constexpr const char* kStripeKey = "sk_live_51Hx7QmT2bLw8RfN5hYc0aJd";
constexpr const char* kGithubPassword = "Gh-octo-Pass!2024";
constexpr const char* kGithubTotp = "JBSWY3DPEHPK3PXP";

// A locked vault of three secrets: a login with a username and a one-time-code
// field, and two API keys, one of them view-protected.
std::unique_ptr<zelk::testing::StandinDaemon> seeded_vault() {
  using zelk::proto::FieldKind;
  using zelk::proto::SecretKind;
  zelk::testing::StandinOptions options;
  options.passphrase = kPassphrase;
  options.locked = true;
  options.vault_path = "/home/me/.zelk/vault.zelk";
  auto daemon = std::make_unique<zelk::testing::StandinDaemon>(std::move(options));
  zelk::testing::StandinSecret login;
  login.meta.name = "github-login";
  login.meta.kind = SecretKind::login;
  login.meta.purpose = "Work account";
  login.value = kGithubPassword;
  login.fields = {{"username", FieldKind::text, "octo@example.com", std::nullopt},
                  {"otp", FieldKind::totp, kGithubTotp, "One-time code"}};
  daemon->seed_secret(std::move(login));
  zelk::testing::StandinSecret stripe;
  stripe.meta.name = "stripe-api-key";
  stripe.meta.kind = SecretKind::api_key;
  stripe.meta.inventory.provider = "stripe";
  stripe.value = kStripeKey;
  daemon->seed_secret(std::move(stripe));
  zelk::testing::StandinSecret openai;
  openai.meta.name = "openai-api-key";
  openai.meta.kind = SecretKind::api_key;
  openai.meta.never_reveal = true;
  openai.value = "sk-proj-never-shown";
  daemon->seed_secret(std::move(openai));
  return daemon;
}

// Page helpers. setInput types into a React-controlled input as a person
// does (the native setter, then an input event); the element is found by a
// selector.
const std::string kPageHelpers = R"JS(
const $ = (sel) => document.querySelector(sel);
const setInput = (sel, text) => {
  const el = $(sel);
  if (!el) return false;
  el.focus();
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, text);
  el.dispatchEvent(new Event('input', { bubbles: true }));
  return true;
};
const key = (k, mods = {}) => window.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, ...mods }));
)JS";

std::string js(const std::string& body) { return kPageHelpers + body; }

// The daemon's audit rows of reveals of `secret`.
std::vector<zelk::proto::AuditEntry> reveals_of(const zelk::testing::StandinDaemon& daemon, const std::string& secret) {
  std::vector<zelk::proto::AuditEntry> out;
  for (auto& e : daemon.audit()) {
    if (e.tool == "reveal" && e.secret_name == secret) out.push_back(e);
  }
  return out;
}

bool has_reason(App& app, const std::string& reason) {
  for (const auto& r : app.presence_reasons()) {
    if (r == reason) return true;
  }
  return false;
}

class VaultRoad : public WebGui {
 protected:
  void SetUp() override {
    WebGui::SetUp();
    if (IsSkipped()) return;
    if (::access("/usr/bin/xclip", X_OK) != 0) GTEST_SKIP() << "needs xclip";
    daemon_ = seeded_vault();
    app_ = std::make_unique<App>(daemon_->socket_path().string());
    ASSERT_TRUE(app_->connected());
    ASSERT_TRUE(app_->ready());
  }

  std::unique_ptr<zelk::testing::StandinDaemon> daemon_;
  std::unique_ptr<App> app_;
};

TEST_F(VaultRoad, UnlockThroughTheLockScreenReachesTheDashboard) {
  App& app = *app_;
  // The page's lock screen holds no field: the passphrase goes into the
  // shell's own form over it (Tab from its focused system-password button).
  ASSERT_TRUE(app.eval_until("main", "return document.querySelector('[role=dialog]')?.getAttribute('aria-label');",
                             "\"Locked\""));
  EXPECT_EQ(app.eval("main", "return !!document.querySelector('.lock-overlay input');"), "false");
  std::string s = zelk::testing::gui::unlock_form_settled(app);
  ASSERT_NE(s.find(R"("presence":true,"focus":"presence")"), std::string::npos) << s;
  app.form_snapshot("vault-1-lock-screen");

  // A wrong passphrase: the form says so, keeps the typed text, and the vault
  // stays locked.
  ASSERT_TRUE(app.native_type(b64("\tnot-the-passphrase\n")));
  EXPECT_TRUE(wait_for([&] { return (s = app.native_form()).find(R"("error":"Wrong passphrase. Try again.")") != std::string::npos; }, 30s)) << s;
  EXPECT_NE(s.find(R"("chars":18)"), std::string::npos) << s;
  EXPECT_TRUE(daemon_->locked());
  app.form_snapshot("vault-2-wrong-passphrase");

  // The right one: the form and the overlay go and the dashboard counts the vault.
  ASSERT_TRUE(app.native_type(b64(std::string(18, '\b') + kPassphrase + "\n")));
  EXPECT_TRUE(wait_for([&] { return app.native_form().find(R"("present":false)") != std::string::npos; }, 30s));
  EXPECT_TRUE(app.eval_until("main", "return !document.querySelector('.lock-overlay');", "true"));
  EXPECT_FALSE(daemon_->locked());
  const std::string card = "const c = document.querySelector('section[aria-label=Secrets]'); ";
  EXPECT_TRUE(app.eval_until("main", card + "return c ? c.querySelector('.text-3xl').innerText : '';", "\"3\""));
  EXPECT_TRUE(app.eval_until("main", card + "return c ? c.innerText.includes('1 view-protected') : false;", "true"));
  EXPECT_TRUE(app.eval_until("main", text_has("Unlocked"), "true"));
  EXPECT_TRUE(app.eval_until("main", text_has("/home/me/.zelk/vault.zelk"), "true"));
  std::this_thread::sleep_for(600ms);
  app.snapshot("main", "vault-3-dashboard");
}

TEST_F(VaultRoad, QuickAccessUnlocksFindsAndCopiesUntilCleared) {
  App& app = *app_;
  ASSERT_TRUE(app.eval("main", "await window.__orvanta.invoke('quick_access_toggle', {}); return 1;"));
  EXPECT_TRUE(app.eval_until("quick-access", text_has("Unlock to search and copy your secrets."), "true"));
  // It offers the system password and the main window, never a passphrase field.
  EXPECT_TRUE(app.eval_until("quick-access", text_has("Unlock with system password"), "true"));
  EXPECT_EQ(app.eval("quick-access", "return !!document.querySelector('input[type=password]');"), "false");
  std::this_thread::sleep_for(600ms);
  app.snapshot("quick-access", "quick-1-locked");

  // Unlocked in the main window's own form, quick access shows its search.
  const std::string form = zelk::testing::gui::unlock_form_settled(app);
  ASSERT_NE(form.find(R"("presence":true,"focus":"presence")"), std::string::npos) << form;
  ASSERT_TRUE(app.native_type(b64(std::string("\t") + kPassphrase + "\n")));
  const std::string search = "input[aria-label=\"Search secrets\"]";
  ASSERT_TRUE(app.eval_until("quick-access", js("return !!$('" + search + "');"), "true"));
  EXPECT_FALSE(daemon_->locked());

  // The search finds the secret by a part of its name.
  ASSERT_TRUE(app.eval_until("quick-access", js("return !!$('#quick-access-row-0');"), "true"));
  ASSERT_EQ(app.eval("quick-access", js("return setInput('" + search + "', 'stripe');")), "true");
  EXPECT_TRUE(app.eval_until("quick-access",
                             "return [...document.querySelectorAll('[id^=quick-access-row-]')].map((r) => "
                             "r.querySelector('.truncate span').innerText).join(',');",
                             "\"stripe-api-key\""));
  std::this_thread::sleep_for(400ms);
  app.snapshot("quick-access", "quick-2-search");

  // A cancelled presence prompt copies nothing and asks the daemon nothing.
  app.presence_next("cancel");
  ASSERT_EQ(app.eval("quick-access", js("key('Enter'); return true;")), "true");
  EXPECT_TRUE(app.eval_until("quick-access", text_has("could not confirm that it is you"), "true"));
  EXPECT_TRUE(has_reason(app, "Copy stripe-api-key to clipboard"));
  EXPECT_TRUE(reveals_of(*daemon_, "stripe-api-key").empty());
  EXPECT_NE(clipboard(), std::optional<std::string>(kStripeKey));

  // Enter copies the selected secret's value, marked for clipboard managers.
  ASSERT_EQ(app.eval("quick-access", js("key('Enter'); return true;")), "true");
  EXPECT_TRUE(app.eval_until("quick-access", text_has("Copied · clears in 20 s"), "true"));
  EXPECT_TRUE(wait_for([] { return clipboard() == kStripeKey; }, 10s)) << clipboard().value_or("(nothing)");
  const auto targets = clipboard("TARGETS").value_or("");
  EXPECT_NE(targets.find("x-kde-passwordManagerHint"), std::string::npos) << targets;
  EXPECT_EQ(clipboard("x-kde-passwordManagerHint"), "secret");
  const auto rows = reveals_of(*daemon_, "stripe-api-key");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].destination, zelk::proto::Destination::clipboard);
  EXPECT_EQ(rows[0].actor, "ui");
  EXPECT_EQ(rows[0].outcome, "ok");
  std::this_thread::sleep_for(300ms);
  app.snapshot("quick-access", "quick-3-copied");
  // The toast sits above the key hints, never over them.
  EXPECT_EQ(app.eval("quick-access", "const t = document.querySelector('.toast');"
                                     " const f = document.querySelector('footer'); return !!t && !!f &&"
                                     " t.getBoundingClientRect().bottom <= f.getBoundingClientRect().top;"),
            "true");

  // The front end clears it after 20 s, the shell after 25 s; either way it
  // is gone well within 40 s.
  EXPECT_TRUE(wait_for([] { return clipboard().value_or("") != kStripeKey; }, 40s));
  EXPECT_EQ(clipboard().value_or(""), "");

  // A field chip copies that field: the one-time-code field puts the current
  // code on the clipboard.
  ASSERT_EQ(app.eval("quick-access", js("return setInput('" + search + "', 'github');")), "true");
  ASSERT_TRUE(app.eval_until("quick-access",
                             "return [...document.querySelectorAll('#quick-access-row-0 button')].map((b) => "
                             "b.lastChild.textContent).join(',');",
                             "\"username,One-time code\""))
      << app.eval("quick-access", "return document.querySelector('#quick-access-row-0')?.innerText;").value_or("?");
  std::this_thread::sleep_for(300ms);
  app.snapshot("quick-access", "quick-4-field-chips");
  const auto before = std::chrono::system_clock::now();
  ASSERT_EQ(app.eval("quick-access", "document.querySelectorAll('#quick-access-row-0 button')[1].click(); return 1;"),
            "1");
  EXPECT_TRUE(app.eval_until("quick-access", text_has("One-time code copied · clears in 20 s"), "true"));
  ASSERT_TRUE(wait_for([] { return clipboard().has_value() && !clipboard()->empty(); }, 10s));
  const auto after = std::chrono::system_clock::now();
  const auto code = clipboard().value_or("");
  const auto code_before = zelk::testing::totp_code(kGithubTotp, before);
  const auto code_after = zelk::testing::totp_code(kGithubTotp, after);
  ASSERT_TRUE(code_before && code_after);
  EXPECT_TRUE(code == code_before->code || code == code_after->code) << code;
  EXPECT_TRUE(has_reason(app, "Copy github-login.otp to clipboard"));
  std::this_thread::sleep_for(300ms);
  app.snapshot("quick-access", "quick-5-field-copied");
}

TEST_F(VaultRoad, RevealShowsTheValueAndIsAudited) {
  App& app = *app_;
  // Unlocked through the shell's own form over the lock screen, once it is
  // settled: Tab from its system-password button reaches the field.
  const std::string form = zelk::testing::gui::unlock_form_settled(app);
  ASSERT_NE(form.find(R"("presence":true,"focus":"presence")"), std::string::npos) << form;
  ASSERT_TRUE(app.native_type(b64(std::string("\t") + kPassphrase + "\n")));
  ASSERT_TRUE(wait_for([&] { return !daemon_->locked(); }, 30s)) << app.native_form();
  EXPECT_TRUE(app.eval_until("main", "return !document.querySelector('.lock-overlay');", "true"));

  // The main value, shown: the presence step with the front end's reason,
  // then the daemon's reveal for display.
  // (An array keeps the key order, which the harness's own transport of
  // objects does not.)
  const std::string reveal = "const r = await window.__orvanta.invoke('reveal_secret', {name: 'github-login', "
                             "reason: 'Reveal github-login', copyToClipboard: false}); "
                             "return [Object.keys(r).join(','), ...Object.values(r)];";
  EXPECT_EQ(app.eval("main", reveal), "[\"value,clipboard_change_count,totp_period,totp_expires_at,otp_live_until\",\"" +
                                          std::string(kGithubPassword) + "\",null,null,null,null]");
  EXPECT_TRUE(has_reason(app, "Reveal github-login"));
  auto rows = reveals_of(*daemon_, "github-login");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].destination, zelk::proto::Destination::display);
  EXPECT_EQ(rows[0].outcome, "ok");

  // A one-time-code field: the current code with its period, and a live
  // window during which it shows again without a prompt.
  const std::string reveal_otp = "const r = await window.__orvanta.invoke('reveal_secret', {name: 'github-login', "
                                 "reason: 'Reveal github-login.otp', copyToClipboard: false, field: 'otp'}); "
                                 "return [r.value, r.totp_period, r.otp_live_until > Date.now() / 1000];";
  const auto before = std::chrono::system_clock::now();
  const auto otp = app.eval("main", reveal_otp).value_or("");
  const auto code = zelk::testing::totp_code(kGithubTotp, before);
  ASSERT_TRUE(code);
  const auto code_next = zelk::testing::totp_code(kGithubTotp, before + 30s);
  EXPECT_TRUE(otp == "[\"" + code->code + "\",30,true]" || otp == "[\"" + code_next->code + "\",30,true]") << otp;
  const auto prompts = app.presence_reasons().size();
  const auto again = app.eval("main", "const r = await window.__orvanta.invoke('reveal_secret', {name: 'github-login', "
                                      "reason: 'Reveal github-login.otp', copyToClipboard: false, field: 'otp', "
                                      "liveOnly: true}); return typeof r.value;");
  EXPECT_EQ(again, "\"string\"");
  EXPECT_EQ(app.presence_reasons().size(), prompts);

  // A view-protected secret: the daemon refuses and logs the refusal.
  EXPECT_EQ(app.eval("main", "try { await window.__orvanta.invoke('reveal_secret', {name: 'openai-api-key', "
                             "reason: 'Reveal openai-api-key', copyToClipboard: false}); return 'revealed'; } "
                             "catch (e) { return [e.kind, e.code]; }"),
            "[\"daemon\",\"forbidden\"]");
  rows = reveals_of(*daemon_, "openai-api-key");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].outcome, "denied");

  // A failed presence check sends nothing to the daemon.
  app.presence_next("fail");
  EXPECT_EQ(app.eval("main", "try { await window.__orvanta.invoke('reveal_secret', {name: 'stripe-api-key', "
                             "reason: 'Reveal stripe-api-key', copyToClipboard: false}); return 'revealed'; } "
                             "catch (e) { return e.code; }"),
            "\"biometrics_failed\"");
  EXPECT_TRUE(reveals_of(*daemon_, "stripe-api-key").empty());
}

}  // namespace
