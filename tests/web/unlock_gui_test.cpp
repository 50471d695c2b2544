// The main window's own unlock form, shown whenever the vault is locked: the
// passphrase is typed there and never into the page; keys typed from the
// window's first frame, or from a click on the page's Lock button, land in it
// at any pace and machine load; a refused passphrase is replaced by the next
// one typed; an unlock the daemon is slow to answer says so; it offers the
// system password where the page would, with the same control focused; it
// speaks the person's language in their palette; and it leaves once the vault
// is unlocked.
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gui_app.hpp"
#include "zelk/testing/standin.hpp"

namespace {

using namespace std::chrono_literals;
using zelk::testing::StandinDaemon;
using zelk::testing::StandinOptions;
using zelk::testing::gui::App;
using zelk::testing::gui::wait_for;

constexpr const char* kPassphrase = "correct horse battery staple";
constexpr const char* kXdotool = "/usr/bin/xdotool";

std::string b64(const std::string& text) {
  gchar* e = g_base64_encode(reinterpret_cast<const guchar*>(text.data()), text.size());
  std::string out = e;
  g_free(e);
  return out;
}

bool has(const std::string& state, const std::string& part) { return state.find(part) != std::string::npos; }

// Whether the page has anything to type a passphrase into.
const std::string kPageTakesAPassphrase = "return !!document.querySelector('input[type=password]');";

// A stand-in vault that starts locked.
StandinOptions locked_vault() {
  StandinOptions o;
  o.locked = true;
  return o;
}

class NativeUnlockGui : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
  }
  // Waits until the harness answers and the form is on screen (the window
  // shows once the form knows what it offers).
  static std::string form_present(App& app) {
    std::string s;
    wait_for([&] { return has(s = app.native_form(), R"("present":true)") && !has(s, R"("shown_at_ms":0,)"); }, 90s);
    return s;
  }
};

TEST_F(NativeUnlockGui, TheFormStaysUntilUnlockedAndThePageNeverTakesThePassphrase) {
  StandinOptions o;
  o.locked = true;
  o.passphrase = kPassphrase;
  StandinDaemon daemon(o);
  App app(daemon.socket_path().string());
  ASSERT_TRUE(app.connected());
  std::string s = form_present(app);
  ASSERT_TRUE(has(s, R"("present":true)")) << s;
  // The presence check is there (the harness's): its button comes first and
  // has the keyboard, as on the page's form.
  EXPECT_TRUE(has(s, R"("presence":true,"focus":"presence")")) << s;
  // Shown again meanwhile (the tray's "open" item, a second launch), the
  // window leaves the keyboard with the form.
  ASSERT_TRUE(app.show_main());
  ASSERT_TRUE(app.native_type(b64("\tabc")));
  EXPECT_TRUE(has(s = app.native_form(), R"("chars":3)")) << s;

  // The page draws under it; the form stays, emptied or not, and the page
  // has no field of its own.
  ASSERT_TRUE(wait_for([&] { return has(s = app.native_form(), R"("page_painted":true)"); }, 90s)) << s;
  ASSERT_TRUE(app.native_type(b64("\b\b\b")));
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(has(s = app.native_form(), R"("present":true,)")) << s;
  EXPECT_TRUE(has(s, R"("chars":0)")) << s;
  EXPECT_TRUE(app.eval_until("main", "return !!document.querySelector('.lock-overlay');", "true"));
  EXPECT_EQ(app.eval("main", kPageTakesAPassphrase), "false");

  // A wrong passphrase keeps the text, selected, and its message leaves the
  // field where it was; the right one typed next replaces it and unlocks,
  // and the form leaves for the unlocked page.
  const auto field_before = app.form_field_top();
  ASSERT_TRUE(field_before.has_value());
  app.form_snapshot("unlock-form-before-error");
  ASSERT_TRUE(app.native_type(b64("not it\n")));
  ASSERT_TRUE(wait_for([&] { return has(s = app.native_form(), R"("error":"Wrong passphrase. Try again.")"); }, 30s))
      << s;
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(app.form_field_top(), field_before);
  app.form_snapshot("unlock-form-with-error");
  EXPECT_TRUE(has(s, R"("chars":6)")) << s;
  EXPECT_TRUE(has(s, R"("selected":6,)")) << s;
  EXPECT_TRUE(has(s, R"("focus":"passphrase")")) << s;
  EXPECT_TRUE(has(s, R"("hint":false)")) << s;
  EXPECT_TRUE(daemon.locked());
  ASSERT_TRUE(app.native_type(b64(std::string(kPassphrase) + "\n")));
  ASSERT_TRUE(wait_for([&] { return !daemon.locked(); }, 30s));
  ASSERT_TRUE(wait_for([&] { return has(s = app.native_form(), R"("present":false)"); }, 30s)) << s;
  EXPECT_TRUE(app.eval_until("main", "return document.body.innerText.includes('Unlocked');", "true"));

  // Locked again from the page: the form is back at once, with the presence
  // button focused anew; the page still takes no passphrase.
  ASSERT_TRUE(app.eval("main", "document.querySelector('button[aria-label=Lock]').click(); return 1;"));
  ASSERT_TRUE(wait_for([&] { return has(s = app.native_form(), R"("present":true,)"); }, 10s)) << s;
  EXPECT_TRUE(daemon.locked());
  EXPECT_TRUE(has(s, R"("focus":"presence")")) << s;
  EXPECT_EQ(app.eval("main", kPageTakesAPassphrase), "false");

  // Unlocked elsewhere (the command line, another window): the form leaves
  // as the page sees it.
  daemon.set_locked(false);
  ASSERT_TRUE(wait_for([&] { return has(s = app.native_form(), R"("present":false)"); }, 10s)) << s;
  EXPECT_TRUE(app.eval_until("main", "return !document.querySelector('.lock-overlay');", "true", 10s));

  // Locked elsewhere: the shell's own status read brings the form back and
  // tells the page, well before the page would read the status again itself.
  daemon.set_locked(true);
  ASSERT_TRUE(wait_for([&] { return has(s = app.native_form(), R"("present":true,)"); }, 10s)) << s;
  EXPECT_TRUE(app.eval_until("main", "return !!document.querySelector('.lock-overlay');", "true", 10s));
}

// While the vault is locked the page has nothing to read but the status:
// every screen under the lock screen, visited in turn over 20 s, leaves the
// daemon with status reads alone. Unlocked, the same screens read again.
TEST_F(NativeUnlockGui, WhileLockedThePageAsksTheDaemonForNothingButTheStatus) {
  // The sample vault has an approval waiting and secrets to list: a poll
  // that reads them while locked shows at once.
  StandinDaemon daemon(StandinOptions{.passphrase = kPassphrase});
  zelk::testing::load_sample_vault(daemon);
  daemon.set_locked(true);
  App app(daemon.socket_path().string());
  ASSERT_TRUE(app.connected());
  std::string s = form_present(app);
  ASSERT_TRUE(wait_for([&] { return has(s = app.native_form(), R"("page_painted":true)"); }, 90s)) << s;

  const std::size_t from = daemon.requests().size();
  for (const char* route : {"/", "/secrets", "/activity", "/health", "/approvals", "/settings"}) {
    ASSERT_TRUE(app.eval("main", std::string("location.hash = '#") + route + "'; return 1;"));
    std::this_thread::sleep_for(20s / 6);
  }
  const auto requests = daemon.requests();
  std::vector<std::string> other;
  std::size_t status = 0;
  for (std::size_t i = from; i < requests.size(); ++i) {
    if (requests[i].method == "status") ++status;
    else other.push_back(requests[i].method);
  }
  EXPECT_TRUE(other.empty()) << "asked while locked: " << testing::PrintToString(other);
  // The shell's status watch goes on (every 2 s), so a change is still seen.
  EXPECT_GE(status, 5u);

  // Unlocked: the screen shown (Settings) and the frame read the vault again.
  const std::size_t unlocked_from = daemon.requests().size();
  ASSERT_TRUE(app.native_type(b64(std::string("\t") + kPassphrase + "\n")));
  ASSERT_TRUE(wait_for([&] { return !daemon.locked(); }, 30s));
  ASSERT_TRUE(wait_for([&] {
    const auto after = daemon.requests();
    for (std::size_t i = unlocked_from; i < after.size(); ++i) {
      if (after[i].method == "pending_approvals") return true;
    }
    return false;
  }, 30s));

  // The shell reads the approvals and the reveal requests for the page and
  // tells it what it found: the badge shows the waiting approval, and from
  // then on the daemon sees the shell's reads, every five seconds, and none
  // of the page's own (which would double them).
  EXPECT_TRUE(app.eval_until("main", "return !!document.querySelector('a[aria-label=\"Approvals (1)\"]');", "true", 30s));
  std::this_thread::sleep_for(6s);
  const std::size_t quiet_from = daemon.requests().size();
  std::this_thread::sleep_for(20s);
  const auto quiet = daemon.requests();
  std::size_t approvals = 0, reveals = 0;
  for (std::size_t i = quiet_from; i < quiet.size(); ++i) {
    approvals += quiet[i].method == "pending_approvals" ? 1 : 0;
    reveals += quiet[i].method == "pending_reveal_requests" ? 1 : 0;
  }
  EXPECT_LE(approvals, 5u);
  EXPECT_LE(reveals, 5u);
  EXPECT_GE(approvals, 1u) << "the shell goes on reading while the window is shown";
}

TEST_F(NativeUnlockGui, TheSystemPasswordUnlocksFromTheFormAndACancelReadsAsAHint) {
  StandinDaemon daemon(locked_vault());
  App app(daemon.socket_path().string());
  ASSERT_TRUE(app.connected());
  std::string s = form_present(app);
  ASSERT_TRUE(has(s, R"("focus":"presence")")) << s;
  // Enter on the focused button asks for the person's presence.
  app.presence_next("cancel");
  ASSERT_TRUE(app.native_type(b64("\n")));
  ASSERT_TRUE(wait_for([&] { return has(s = app.native_form(), R"("error":"Unlock was cancelled.")"); }, 30s)) << s;
  EXPECT_TRUE(has(s, R"("hint":true)")) << s;
  EXPECT_TRUE(has(s, R"("presence":true,"focus":"presence")")) << s;
  const auto reasons = app.presence_reasons();
  ASSERT_FALSE(reasons.empty());
  EXPECT_EQ(reasons.back(), "unlock your Orvanta vault");
  EXPECT_TRUE(daemon.locked());
  app.form_snapshot("unlock-form-presence-cancelled");
  // A character typed on the button starts the passphrase: it goes into the
  // field, which keeps the keyboard.
  ASSERT_TRUE(app.native_type(b64("ab")));
  EXPECT_TRUE(has(s = app.native_form(), R"("chars":2,)")) << s;
  EXPECT_TRUE(has(s, R"("focus":"passphrase")")) << s;
  EXPECT_TRUE(app.presence_reasons().size() == reasons.size());
}

// A daemon that takes `unlock` and never answers: within a few seconds the
// form says it waits on the daemon; the attempt ends at the call's time
// limit with the not-answering text, the form stays usable, and unlocks once
// the daemon answers again.
TEST_F(NativeUnlockGui, AnUnlockTheDaemonNeverAnswersEndsWithTheNotAnsweringTextAndCanBeRetried) {
  StandinOptions o;
  o.locked = true;
  o.passphrase = kPassphrase;
  StandinDaemon daemon(o);
  daemon.delay_method("unlock", zelk::testing::FakeDaemon::kNever);
  App app(daemon.socket_path().string());
  ASSERT_TRUE(app.connected());
  std::string s = form_present(app);
  ASSERT_TRUE(app.native_type(b64(std::string("\t") + kPassphrase + "\n")));
  ASSERT_TRUE(wait_for([&] { return has(s = app.native_form(), R"("busy":true)"); }, 10s)) << s;
  ASSERT_TRUE(wait_for([&] { return has(s = app.native_form(), R"("waiting":true)"); }, 10s)) << s;
  EXPECT_TRUE(has(s, R"("hint":true,"error":"Waiting for the Orvanta daemon to answer…")")) << s;
  ASSERT_TRUE(wait_for([&] { return has(s = app.native_form(), "The Orvanta daemon isn't answering."); }, 90s)) << s;
  EXPECT_TRUE(has(s, R"("hint":false)")) << s;
  EXPECT_TRUE(has(s, R"("waiting":false)")) << s;
  EXPECT_TRUE(has(s, R"("busy":false)")) << s;
  EXPECT_TRUE(has(s, R"("focus":"passphrase")")) << s;
  EXPECT_TRUE(has(s, R"("chars":28,)")) << s;
  EXPECT_TRUE(daemon.locked());
  std::this_thread::sleep_for(400ms);  // the controls' fade back in
  app.form_snapshot("unlock-form-not-answering");

  daemon.delay_method("unlock", std::chrono::milliseconds(0));
  ASSERT_TRUE(app.native_type(b64("\n")));
  ASSERT_TRUE(wait_for([&] { return !daemon.locked(); }, 30s)) << app.native_form();
  EXPECT_TRUE(wait_for([&] { return has(s = app.native_form(), R"("present":false)"); }, 30s)) << s;
}

// A daemon that holds `unlock` a while: the form says, in the person's
// language, that it waits on the daemon, keeps the passphrase typed and the
// keys typed meanwhile, and unlocks as soon as the daemon answers.
TEST_F(NativeUnlockGui, AnUnlockTheDaemonHoldsSaysItWaitsInThePersonsLanguage) {
  struct Case {
    const char* language;
    const char* waiting;
  };
  for (const Case& c : {Case{"en", "Waiting for the Orvanta daemon to answer…"},
                        Case{"es", "Esperando la respuesta del daemon de Orvanta…"}}) {
    SCOPED_TRACE(c.language);
    StandinOptions o;
    o.locked = true;
    o.passphrase = kPassphrase;
    StandinDaemon daemon(o);
    daemon.hold_method("unlock");
    App app(daemon.socket_path().string());
    ASSERT_TRUE(app.connected());
    std::string s = form_present(app);
    ASSERT_TRUE(app.ready());
    ASSERT_TRUE(app.eval("main", std::string("localStorage.setItem('orvanta.language', '") + c.language +
                                     "'); setTimeout(() => location.reload(), 0); return 1;"));
    ASSERT_TRUE(wait_for([&] { return has(s = app.native_form(), std::string(R"("language":")") + c.language); }, 60s))
        << s;
    ASSERT_TRUE(app.native_type(b64(std::string("\t") + kPassphrase + "\n")));
    ASSERT_TRUE(wait_for([&] { return daemon.held() == 1; }, 30s)) << app.native_form();
    ASSERT_TRUE(wait_for([&] { return has(s = app.native_form(), R"("waiting":true)"); }, 10s)) << s;
    EXPECT_TRUE(has(s, std::string(R"("hint":true,"error":")") + c.waiting + "\"")) << s;
    EXPECT_TRUE(has(s, R"("chars":28,"busy":true)")) << s;
    // (the Enter's release is held already)
    ASSERT_TRUE(app.native_type(b64("x")));
    EXPECT_TRUE(has(s = app.native_form(), R"("held_keys":3,)")) << s;
    std::this_thread::sleep_for(400ms);  // the controls' fade
    app.form_snapshot(std::string("unlock-form-waiting-") + c.language);
    daemon.release_method("unlock");
    ASSERT_TRUE(wait_for([&] { return !daemon.locked(); }, 30s)) << app.native_form();
    EXPECT_TRUE(wait_for([&] { return has(s = app.native_form(), R"("present":false)"); }, 30s)) << s;
  }
}

// Status reads the daemon leaves unanswered: the form says the daemon is not
// answering, and says nothing more once a read is answered again.
TEST_F(NativeUnlockGui, StatusReadsLeftUnansweredAreSaidOnTheForm) {
  StandinDaemon daemon(locked_vault());
  App app(daemon.socket_path().string());
  ASSERT_TRUE(app.connected());
  std::string s = form_present(app);
  daemon.delay_method("status", std::chrono::seconds(12));
  ASSERT_TRUE(wait_for([&] { return has(s = app.native_form(), "The Orvanta daemon isn't answering."); }, 30s)) << s;
  EXPECT_TRUE(has(s, R"("present":true,)")) << s;
  daemon.delay_method("status", std::chrono::milliseconds(0));
  EXPECT_TRUE(wait_for([&] { return has(s = app.native_form(), R"("error":"")"); }, 30s)) << s;
  EXPECT_TRUE(has(s, R"("present":true,)")) << s;
}

// Keys typed while an unlock runs (a daemon whose key derivation takes
// 1.5 s) are kept, and reach the page once the vault is open.
TEST_F(NativeUnlockGui, KeysTypedWhileAnUnlockRunsReachThePage) {
  StandinOptions o;
  o.locked = true;
  o.passphrase = kPassphrase;
  StandinDaemon daemon(o);
  daemon.delay_method("unlock", std::chrono::milliseconds(1500));
  App app(daemon.socket_path().string());
  ASSERT_TRUE(app.connected());
  std::string s = form_present(app);
  ASSERT_TRUE(app.ready());
  ASSERT_TRUE(wait_for([&] { return has(s = app.native_form(), R"("page_painted":true)"); }, 90s)) << s;
  ASSERT_TRUE(app.eval("main", "window.__typed = []; window.addEventListener('keydown', (e) => "
                               "window.__typed.push(e.key), true); return 1;"));
  ASSERT_TRUE(app.native_type(b64(std::string("\t") + kPassphrase + "\nxyz")));
  EXPECT_TRUE(has(s = app.native_form(), R"("busy":true)")) << s;
  ASSERT_TRUE(wait_for([&] { return !daemon.locked(); }, 30s)) << app.native_form();
  ASSERT_TRUE(wait_for([&] { return has(s = app.native_form(), R"("present":false)"); }, 30s)) << s;
  EXPECT_TRUE(app.eval_until("main", "return window.__typed.join('');", R"("xyz")", 10s))
      << app.eval("main", "return window.__typed.join('');").value_or("");
}

// Onboarding against a daemon with no vault yet, then a lock: the form is
// offered for the vault the wizard made, and unlocks it.
TEST_F(NativeUnlockGui, AVaultMadeByOnboardingGetsTheFormOnceLocked) {
  char dir[] = "/tmp/orvanta-fresh-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string vault = std::string(dir) + "/vault.zelk";
  StandinOptions o;
  o.fresh = true;
  o.locked = true;
  o.vault_path = vault;
  StandinDaemon daemon(o);
  App app(daemon.socket_path().string(), /*installed=*/false, {"ZELK_VAULT_PATH=" + vault});
  ASSERT_TRUE(app.connected());
  ASSERT_TRUE(app.ready());
  const std::string helpers = zelk::testing::gui::kPageHelpers;
  ASSERT_TRUE(app.eval_until("main", "return location.hash;", "\"#/onboarding\""));
  ASSERT_TRUE(app.eval_until("main", zelk::testing::gui::text_has("Get started"), "true"));
  ASSERT_EQ(app.eval("main", helpers + "return press('Get started');"), "true");
  ASSERT_TRUE(app.eval_until("main", helpers + "return !!$('[data-testid=vault-passphrase]');", "true"));
  const auto shown = app.eval("main", helpers + "return $('[data-testid=vault-passphrase]').innerText;");
  ASSERT_TRUE(shown && shown->size() == 34) << shown.value_or("");
  const std::string passphrase = shown->substr(1, 32);
  ASSERT_EQ(app.eval("main", helpers + "$('input[type=checkbox]').click(); return press('Continue');"), "true");
  ASSERT_TRUE(app.eval_until("main", zelk::testing::gui::text_has("How should we unlock it?"), "true"));
  ASSERT_EQ(app.eval("main", helpers + "return press('Continue');"), "true");
  ASSERT_TRUE(app.eval_until("main", helpers + "return !!button('Finish setup');", "true"));
  ASSERT_EQ(app.eval("main", helpers + "return press('Finish setup');"), "true");
  ASSERT_TRUE(app.eval_until("main", helpers + "return !!button('Open Orvanta');", "true", 60s));
  EXPECT_FALSE(daemon.locked());
  EXPECT_TRUE(std::filesystem::exists(vault));  // written as a daemon does
  ASSERT_EQ(app.eval("main", helpers + "return press('Open Orvanta');"), "true");
  ASSERT_TRUE(app.eval_until("main", "return location.hash.startsWith('#/onboarding');", "false"));

  // The page's frame draws its Lock button once it has read the vault's state.
  ASSERT_TRUE(app.eval_until(
      "main", "const b = document.querySelector('button[aria-label=Lock]'); if (b) b.click(); return !!b;", "true"));
  std::string s;
  ASSERT_TRUE(wait_for([&] { return has(s = app.native_form(), R"("present":true,)"); }, 20s)) << s;
  app.form_snapshot("unlock-form-after-onboarding");
  ASSERT_TRUE(app.native_type(b64((has(s, R"("presence":true)") ? "\t" : "") + passphrase + "\n")));
  ASSERT_TRUE(wait_for([&] { return !daemon.locked(); }, 30s)) << app.native_form();
  EXPECT_TRUE(wait_for([&] { return has(s = app.native_form(), R"("present":false)"); }, 30s)) << s;
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

// The form in the language and palette the person chose in the page, as
// soon as the page has told the shell.
TEST_F(NativeUnlockGui, TheFormSpeaksThePersonsLanguageInTheirPalette) {
  StandinDaemon daemon(locked_vault());
  App app(daemon.socket_path().string());
  ASSERT_TRUE(app.connected());
  std::string s = form_present(app);
  ASSERT_TRUE(app.ready());
  EXPECT_TRUE(has(s = app.native_form(), R"("language":"en")")) << s;
  // The front end's face, from the desktop's fonts (the package depends on it).
  EXPECT_TRUE(has(s, R"("face":"Inter")")) << s;
  app.form_snapshot("unlock-form-system");
  ASSERT_TRUE(app.eval("main",
                       "localStorage.setItem('orvanta.language', 'es'); localStorage.setItem('orvanta.theme', 'dark');"
                       " setTimeout(() => location.reload(), 0); return 1;"));
  ASSERT_TRUE(wait_for([&] { return has(s = app.native_form(), R"("language":"es","dark":true)"); }, 60s)) << s;
  ASSERT_TRUE(app.native_type(b64("\tno es\n")));
  ASSERT_TRUE(wait_for([&] { return has(s = app.native_form(), R"("error":"Frase de contraseña incorrecta.)"); }, 30s))
      << s;
  std::this_thread::sleep_for(300ms);
  app.form_snapshot("unlock-form-es-dark");
}

// Where the page's own screens come first, as before.
TEST_F(NativeUnlockGui, NoShellFormUnlessTheVaultIsLockedWithItsDaemonAnswering) {
  struct Case {
    const char* name;
    bool locked;
    bool daemon_up;
    bool installed;  // without an install record or a vault file the first-run wizard is due
  };
  for (const Case& c : {Case{"unlocked", false, true, true}, Case{"daemon down", true, false, true},
                        Case{"first run", true, true, false}}) {
    SCOPED_TRACE(c.name);
    StandinOptions o;
    o.locked = c.locked;
    StandinDaemon daemon(o);
    const std::string socket =
        c.daemon_up ? daemon.socket_path().string() : (daemon.socket_path().parent_path() / "nobody.sock").string();
    App app(socket, c.installed);
    ASSERT_TRUE(app.connected());
    ASSERT_TRUE(app.ready());
    EXPECT_TRUE(app.eval_until("main", "return performance.getEntriesByName('first-contentful-paint').length > 0;",
                               "true"));
    const std::string s = app.native_form();
    EXPECT_TRUE(has(s, R"("present":false,"shown_at_ms":0)")) << s;
  }
}

// ---- typing from the first frame, as X key events

// The main window's X id once it shows (no window manager runs here). The
// search is asked again while it fails: a window of the previous run that
// goes away meanwhile makes it fail.
std::string shown_main_window() {
  const auto end = std::chrono::steady_clock::now() + 90s;
  while (std::chrono::steady_clock::now() < end) {
    const auto r = zelk::testing::run_tool({kXdotool, "search", "--onlyvisible", "--name", "^Orvanta$"});
    if (r.status == 0 && !r.out.empty()) return r.out.substr(0, r.out.find('\n'));
    std::this_thread::sleep_for(20ms);
  }
  return {};
}

// As many busy processes as the machine has cores, for as long as it lives.
class CpuLoad {
 public:
  CpuLoad() {
    const long cores = std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN));
    for (long i = 0; i < cores; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        volatile unsigned long n = 0;
        for (;;) n = n + 1;
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~CpuLoad() {
    for (const pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (const pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }
  CpuLoad(const CpuLoad&) = delete;
  CpuLoad& operator=(const CpuLoad&) = delete;

 private:
  std::vector<pid_t> pids_;
};

// Tab from the focused system-password button to the field, the passphrase
// and Enter, typed by the X server's test extension the moment the window
// shows: every key lands in the shell's form and the first attempt unlocks.
//
// Without a passphrase stored for the system password, the button is not
// offered (it could not unlock) and the field has the keyboard: the
// passphrase and Enter, typed at once, unlock.
void type_from_the_first_frame(const char* delay_ms, bool stored = true) {
  constexpr const char* kShort = "Tr0ub4dor";
  StandinOptions o;
  o.locked = true;
  o.passphrase = kShort;
  StandinDaemon daemon(o);
  std::vector<std::string> env;
  if (!stored) env.emplace_back("ORVANTA_HARNESS_NO_STORED_PASSPHRASE=1");
  App app(daemon.socket_path().string(), true, env);
  ASSERT_TRUE(app.connected());
  const std::string window = shown_main_window();
  ASSERT_FALSE(window.empty());
  // (xdotool types a line end as Linefeed, not as the Enter key)
  const auto typed = zelk::testing::run_tool(
      {kXdotool, "windowfocus", "--sync", window, "type", "--delay", delay_ms, std::string(stored ? "\t" : "") + kShort},
      false, 60s);
  ASSERT_EQ(typed.status, 0);
  ASSERT_EQ(zelk::testing::run_tool({kXdotool, "key", "--delay", delay_ms, "Return"}, false, 30s).status, 0);
  std::string s;
  EXPECT_TRUE(wait_for([&] { return !daemon.locked(); }, 60s)) << app.native_form();
  EXPECT_TRUE(wait_for([&] { return has(s = app.native_form(), R"("present":false)"); }, 60s)) << s;
  EXPECT_FALSE(has(s, "Wrong passphrase")) << s;
  // The presence check was there all along: only the stored passphrase decided.
  if (!stored) {
    EXPECT_TRUE(app.presence_reasons().empty());
  }
}

// How many requests for `method` the daemon has had.
std::size_t requests_for(const StandinDaemon& daemon, const std::string& method) {
  std::size_t n = 0;
  for (const auto& r : daemon.requests()) n += r.method == method ? 1 : 0;
  return n;
}

// Keys typed by the X server's test extension into `window` (xdotool reads
// every argument after `type` as text, so `type` ends a command line).
bool xdo(const std::string& window, std::vector<std::string> steps) {
  std::vector<std::string> argv{kXdotool, "windowfocus", "--sync", window};
  argv.insert(argv.end(), steps.begin(), steps.end());
  return zelk::testing::run_tool(argv, false, 60s).status == 0;
}

// A wrong passphrase and Enter, then at once the right one and Enter, as X
// key events into the form: the wrong one is refused and the right one,
// typed over it, unlocks. The daemon refuses at once, with the right one
// coming in while the answer is on its way, or after a second, with the
// right one typed wholly while the attempt runs.
void wrong_then_right(std::chrono::milliseconds answer_after) {
  constexpr const char* kShort = "Tr0ub4dor";
  StandinOptions o;
  o.locked = true;
  o.passphrase = kShort;
  StandinDaemon daemon(o);
  daemon.delay_method("unlock", answer_after);
  App app(daemon.socket_path().string(), true, {"ORVANTA_HARNESS_NO_STORED_PASSPHRASE=1"});
  ASSERT_TRUE(app.connected());
  const std::string window = shown_main_window();
  ASSERT_FALSE(window.empty());
  std::string s;
  ASSERT_TRUE(wait_for([&] { return has(s = app.native_form(), R"("focus":"passphrase")"); }, 60s)) << s;
  ASSERT_TRUE(xdo(window, {"type", "--delay", "40", "not it"}));
  ASSERT_TRUE(xdo(window, {"key", "Return", "type", "--delay", "40", kShort}));
  ASSERT_TRUE(xdo(window, {"key", "Return"}));
  EXPECT_TRUE(wait_for([&] { return !daemon.locked(); }, 60s)) << app.native_form();
  EXPECT_TRUE(wait_for([&] { return has(s = app.native_form(), R"("present":false)"); }, 60s)) << s;
  EXPECT_EQ(requests_for(daemon, "unlock"), 2u);
}

// From the unlocked page: a click on its Lock button and at once the
// passphrase and Enter, as X key events at `delay_ms` a key, `rounds` times.
// Every key typed from the click on lands in the form that the lock brings,
// in order: each round locks once and unlocks with its one attempt.
void type_from_the_lock_click(int rounds, const std::vector<const char*>& delays_ms) {
  constexpr const char* kShort = "Tr0ub4dor";
  StandinOptions o;
  o.passphrase = kShort;
  StandinDaemon daemon(o);
  // Without a passphrase stored for the system password the field has the
  // keyboard from the form's first frame: the person types straight on.
  App app(daemon.socket_path().string(), true, {"ORVANTA_HARNESS_NO_STORED_PASSPHRASE=1"});
  ASSERT_TRUE(app.connected());
  ASSERT_TRUE(app.ready());
  const std::string window = shown_main_window();
  ASSERT_FALSE(window.empty());
  const std::string lock_centre =
      "const b = document.querySelector('button[aria-label=Lock]'); if (!b || document.querySelector('.lock-overlay'))"
      " return null; const r = b.getBoundingClientRect(); return Math.round(r.x + r.width / 2) + ' ' + "
      "Math.round(r.y + r.height / 2);";
  for (int round = 0; round < rounds; ++round) {
    const char* delay = delays_ms[static_cast<std::size_t>(round) % delays_ms.size()];
    SCOPED_TRACE("round " + std::to_string(round + 1) + ", " + delay + " ms a key");
    std::string s;
    ASSERT_TRUE(wait_for([&] { return has(s = app.native_form(), R"("present":false)"); }, 60s)) << s;
    // The Lock button on screen: the page has drawn it, and the cover that
    // stands over a page until then is gone.
    std::optional<std::string> at;
    ASSERT_TRUE(wait_for([&] { return (at = app.eval("main", lock_centre)) && at->size() > 2 && at->front() == '"'; },
                         60s));
    ASSERT_TRUE(wait_for([&] { return app.covered() == false; }, 60s));
    const std::string xy = at->substr(1, at->size() - 2);
    const std::size_t locks = requests_for(daemon, "lock"), unlocks = requests_for(daemon, "unlock");
    // What the page saw of the click, for a round whose click locked nothing.
    ASSERT_TRUE(app.eval("main", "window.__clicks = []; for (const t of ['pointerdown', 'pointerup', 'click', 'keydown'])"
                                 " addEventListener(t, (e) => __clicks.push(t + ' ' + (e.target.getAttribute?.('aria-label')"
                                 " ?? e.target.tagName)), true); return 1;"));
    ASSERT_TRUE(xdo(window, {"mousemove", "--window", window, xy.substr(0, xy.find(' ')), xy.substr(xy.find(' ') + 1),
                             "click", "1", "type", "--delay", delay, kShort}));
    ASSERT_TRUE(xdo(window, {"key", "Return"}));
    // Locked, then opened by the one attempt typed.
    ASSERT_TRUE(wait_for([&] { return requests_for(daemon, "unlock") > unlocks && !daemon.locked(); }, 60s))
        << app.native_form() << "\nlocks " << requests_for(daemon, "lock") - locks << ", unlocks "
        << requests_for(daemon, "unlock") - unlocks << "\nthe page saw " << app.eval("main", "return window.__clicks;").value_or("");
    EXPECT_EQ(requests_for(daemon, "lock"), locks + 1);
    EXPECT_EQ(requests_for(daemon, "unlock"), unlocks + 1);
    ASSERT_TRUE(wait_for([&] { return has(s = app.native_form(), R"("present":false)"); }, 60s)) << s;
    EXPECT_TRUE(has(s, R"("lock_keys":0,)")) << s;
  }
}

class TypedUnlockGui : public NativeUnlockGui {
 protected:
  void SetUp() override {
    NativeUnlockGui::SetUp();
    if (::access(kXdotool, X_OK) != 0) GTEST_SKIP() << "needs xdotool";
  }
};

TEST_F(TypedUnlockGui, KeysTypedAsTheWindowShowsAllLandInTheFormAtAnyPace) {
  for (const char* delay : {"8", "40", "100", "200"}) {
    SCOPED_TRACE(std::string("key delay ") + delay + " ms");
    type_from_the_first_frame(delay);
  }
}

TEST_F(TypedUnlockGui, WithoutAStoredPassphraseThePassphraseTypedAsTheWindowShowsUnlocks) {
  type_from_the_first_frame("40", /*stored=*/false);
}

TEST_F(TypedUnlockGui, KeysTypedAsTheWindowShowsAllLandInTheFormUnderFullCpuLoad) {
  const CpuLoad load;
  type_from_the_first_frame("40");
}

TEST_F(TypedUnlockGui, AWrongPassphraseThenTheRightOneTypedAtOnceUnlocks) {
  for (const auto answer_after : {0ms, 1000ms}) {
    SCOPED_TRACE("refused after " + std::to_string(answer_after.count()) + " ms");
    wrong_then_right(answer_after);
  }
}

TEST_F(TypedUnlockGui, KeysTypedFromTheLockClickUnlock) { type_from_the_lock_click(6, {"40", "80", "8"}); }

TEST_F(TypedUnlockGui, KeysTypedFromTheLockClickUnlockUnderFullCpuLoad) {
  const CpuLoad load;
  type_from_the_lock_click(6, {"40", "80", "8"});
}

}  // namespace
