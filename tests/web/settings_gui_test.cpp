// The settings page and the setup wizard in the real application against the
// stand-in daemon: every tab shown and photographed, the idle lock written to
// the settings file, a backup written, the browser connection installed into a
// temporary home, and a fresh account taken through onboarding.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "gui_app.hpp"
#include "zelk/testing/standin.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using zelk::testing::StandinDaemon;
using zelk::testing::gui::App;
using zelk::testing::gui::text_has;
using zelk::testing::gui::wait_for;

// Beside the shared page helpers: `labelled` finds the control of a label by
// its text; `tab` selects a settings tab by its label.
const char* const kSettingsHelpers = R"JS(
const labelled = (text) => { const l = [...document.querySelectorAll('label')].find((x) => x.innerText.trim() === text);
  return l ? (l.control ?? l.querySelector('input, select, textarea')) : null; };
const tab = (label) => { const t = [...document.querySelectorAll('[role=tab]')].find((x) => x.innerText.trim() === label);
  if (!t) return false; t.click(); return true; };
)JS";

// Puts both helper sets in front of the script, so a body can use `press`, `button` and `setValue`
// as well as `labelled` and `tab`. The helpers travel with each script, so they still work after
// the page reloads.
std::string js(const std::string& body) {
  return std::string(zelk::testing::gui::kPageHelpers) + kSettingsHelpers + body;
}

// Reads the whole file in one go. A file that is missing or can't be opened gives an empty string
// instead of an error, so a poll can call this before the application has written the file.
std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// googletest builds a new fixture for each test, so each one gets its own daemon and no vault
// state carries over. The daemon is a member and `App` is a local of the test body, so the
// application is gone before its daemon.
class SettingsGui : public ::testing::Test {
 protected:
  // A skip raised here keeps the test body from running, but the member daemon has already been
  // constructed by then.
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
  }
  StandinDaemon daemon_;
};

// Follows one setting from the click to the disk: first the button's pressed state in the page,
// then the value in config.json. It then walks through the other tabs in the same session.
TEST_F(SettingsGui, EveryTabShowsAndTheIdleLockReachesTheSettingsFile) {
  zelk::testing::load_sample_vault(daemon_);
  App app(daemon_.socket_path().string());
  ASSERT_TRUE(app.connected());
  ASSERT_TRUE(app.ready());
  ASSERT_TRUE(app.eval("main", "location.hash = '#/settings'; return 1;"));

  // The security tab is the default one; choosing an idle lock writes it.
  ASSERT_TRUE(app.eval_until("main", text_has("Auto-lock after inactivity"), "true"));
  // A piece of JavaScript, not a result: it is spliced into several scripts below and looks the
  // group up afresh each time.
  const std::string idle = "$('[role=group][aria-label=\"Auto-lock after inactivity\"]')";
  // Waits for the button to be enabled as well as present, because a disabled button ignores a
  // click.
  ASSERT_TRUE(app.eval_until("main", js("return !!" + idle + " && !button('1 hour', " + idle + ").disabled;"), "true"));
  ASSERT_EQ(app.eval("main", js("return press('1 hour', " + idle + ");")), "true");
  // Results come back as JSON text. `getAttribute` gives a string, so the expected value carries
  // its own quotes, while a boolean such as the one from `press` is a bare true.
  EXPECT_TRUE(app.eval_until("main", js("return button('1 hour', " + idle + ").getAttribute('aria-pressed');"),
                             "\"true\""));
  const fs::path config = app.home() / ".zelk" / "config.json";
  // One hour is 60 * 60 = 3600 seconds. The `\b` keeps a longer number such as 36000 from
  // matching, and `\s*` accepts JSON with or without spaces. The file is polled because the page
  // may show the choice before it is on disk.
  EXPECT_TRUE(wait_for(
      [&] { return std::regex_search(read_file(config), std::regex(R"("idle_lock_secs"\s*:\s*3600\b)")); }, 10s))
      << read_file(config);
  EXPECT_TRUE(app.eval_until("main", text_has("The daemon reads this when it starts"), "true"));
  ASSERT_EQ(app.eval("main", js(idle + ".scrollIntoView({ block: 'center' }); return true;")), "true");
  // The pause only lets the page settle for the picture; the checks do their own waiting.
  std::this_thread::sleep_for(500ms);
  app.snapshot("main", "settings-01-security");

  // Each other tab, with a text that shows it has loaded.
  const std::pair<const char*, const char*> tabs[] = {
      {"Health", "What Orvanta checks about this machine"},
      {"Agents", "Claude Code"},
      {"Browser", "Browser autofill"},
      {"Accounts", "Accounts & contacts"},
      {"Trash", "Soft-deleted secrets are restorable"},
      {"Backup", "Rotate vault passphrase"},
      {"Devices", "Pairing links this vault"},
      {"Appearance", "Quick Access shortcut"},
      {"About", "IPC protocol"},
  };
  // The security picture took number 01, so these run from settings-02-Health to settings-10-About
  // and sort in tab order.
  int n = 2;
  for (const auto& [label, marker] : tabs) {
    // A tab that can't be found ends the test, while a missing marker text is only recorded, so
    // the remaining tabs are still visited.
    ASSERT_EQ(app.eval("main", js(std::string("return tab('") + label + "');")), "true") << label;
    EXPECT_TRUE(app.eval_until("main", text_has(marker), "true")) << label;
    std::this_thread::sleep_for(800ms);
    char name[64];
    std::snprintf(name, sizeof name, "settings-%02d-%s", n++, label);
    app.snapshot("main", name);
  }

  // A hash names the tab while the page is shown.
  ASSERT_TRUE(app.eval("main", "location.hash = '#/settings#devices'; return 1;"));
  // The loop left About selected, so this passes only if the hash really switched the tab.
  EXPECT_TRUE(app.eval_until("main", "return document.querySelector('[role=tab][aria-selected=true]').innerText.trim();",
                             "\"Devices\""));
}

// In Spanish: the status screen counts one protected secret in the singular,
// the vault and its passphrase have one word each, and at the window's 1280 px
// the ten settings tabs stay on one row.
TEST_F(SettingsGui, SpanishCountsTermsAndTabsFit) {
  zelk::testing::load_sample_vault(daemon_);
  App app(daemon_.socket_path().string());
  ASSERT_TRUE(app.connected());
  ASSERT_TRUE(app.ready());
  // The language goes into local storage, which survives a reload, and the hash is set first so
  // that the page comes back on the status screen.
  ASSERT_TRUE(app.eval("main", "localStorage.setItem('orvanta.language', 'es'); location.hash = '#/'; location.reload(); return 1;"));
  // The reload starts only after the script has returned. Without this pause the next `ready()`
  // could be answered by the old, English page.
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(app.ready());
  ASSERT_TRUE(app.eval_until("main", text_has("1 protegido contra visualización"), "true"))
      << app.eval("main", "return document.body.innerText;").value_or("?");
  std::this_thread::sleep_for(300ms);
  app.snapshot("main", "web-es-status");

  ASSERT_TRUE(app.eval("main", "location.hash = '#/settings'; return 1;"));
  // Waits until all ten tabs exist, so the row measurement below can't pass on a partly drawn
  // list.
  ASSERT_TRUE(app.eval_until("main", "return document.querySelectorAll('[role=tab]').length;", "10"));
  EXPECT_EQ(app.eval("main", "return innerWidth;"), "1280");
  // Collects the distinct top edges of the tabs: one row gives a set of size 1, a wrapped list
  // gives 2 or more. Rounding evens out fractions of a pixel. On failure the message prints the
  // list's width and then each tab's.
  EXPECT_EQ(app.eval("main", "return new Set([...document.querySelectorAll('[role=tab]')].map((t) => Math.round(t.getBoundingClientRect().top))).size;"),
            "1")
      << app.eval("main", "return document.querySelector('[role=tablist]').clientWidth + ': ' + "
                          "[...document.querySelectorAll('[role=tab]')].map((t) => Math.round(t.getBoundingClientRect().width)).join(' ');")
             .value_or("?");
  // `tab` compares the whole trimmed label, so a wrong translation already fails the click. The
  // word search first removes each run of characters containing a slash: "/home/x/vault"
  // disappears, while a bare "Vault" in a sentence is still caught, whatever its case.
  for (const char* label : {"Seguridad", "Respaldo", "Acerca de"}) {
    EXPECT_EQ(app.eval("main", js(std::string("return tab('") + label + "');")), "true") << label;
    std::this_thread::sleep_for(600ms);
    // No English product term left on the tab.
    // (Paths, such as the vault file's, are not words of the text.)
    EXPECT_EQ(app.eval("main", "return /\\b(vault|passphrase)\\b/i.test(document.querySelector('[role=tabpanel]').innerText.replace(/\\S*\\/\\S*/g, ''));"),
              "false")
        << label << ": "
        << app.eval("main", "return document.querySelector('[role=tabpanel]').innerText.match(/.{0,40}\\b(vault|passphrase)\\b.{0,40}/i)[0];")
               .value_or("?");
    app.snapshot("main", std::string("web-es-settings-") + label);
  }
}

// Exports through the form and then checks the result from three sides: the page's message, the
// file on disk and the recorded presence request.
TEST_F(SettingsGui, BackupTabWritesABackup) {
  zelk::testing::load_sample_vault(daemon_);
  App app(daemon_.socket_path().string());
  ASSERT_TRUE(app.connected());
  // The default destination lies in the desktop's download folder.
  fs::create_directories(app.home() / "Downloads");
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // Backup tab is opened. `$HOME` is written literally, for the reader of the file to expand.
  std::ofstream(app.home() / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
  ASSERT_TRUE(app.ready());
  ASSERT_TRUE(app.eval("main", "location.hash = '#/settings#backup'; return 1;"));
  // The fallback to an empty string keeps `endsWith` valid while the field is not drawn yet, so
  // the poll simply sees false.
  const std::string dest = "$('input[aria-label=Destination]')?.value ?? ''";
  ASSERT_TRUE(app.eval_until("main", js("return (" + dest + ").endsWith('.zelkbackup');"), "true"));
  const auto path = app.eval("main", js("return " + dest + ";"));
  ASSERT_TRUE(path.has_value());
  // Strips the JSON quotes: "/h/a" with its quotes is 6 characters, and 4 taken from index 1 leave
  // /h/a. The wait above ensures that the value is not empty.
  const fs::path file = path->substr(1, path->size() - 2);
  EXPECT_EQ(file.parent_path(), app.home() / "Downloads");

  ASSERT_EQ(app.eval("main", js("return setValue(labelled('Backup passphrase (min 8 chars)'), 'tulip-orbit-kite-lumen42!');")),
            "true");
  ASSERT_EQ(app.eval("main", js("return setValue(labelled('Confirm passphrase'), 'tulip-orbit-kite-lumen42!');")), "true");
  // The export button has to be enabled after both fields hold the same passphrase; pressing it
  // earlier would do nothing.
  ASSERT_TRUE(app.eval_until("main", js("return !!button('Export backup') && !button('Export backup').disabled;"), "true"));
  std::this_thread::sleep_for(400ms);
  app.snapshot("main", "settings-backup-1-ready");
  ASSERT_EQ(app.eval("main", js("return press('Export backup');")), "true");
  // This wait must come before the file checks, because the file is only expected once the page
  // reports it written.
  EXPECT_TRUE(app.eval_until("main", text_has("Backup written to " + file.string()), "true"));
  EXPECT_TRUE(fs::is_regular_file(file));
  EXPECT_GT(fs::file_size(file), 64u);
  // Searches the recorded reasons for the export's own, so other presence requests in the list
  // don't matter.
  const auto reasons = app.presence_reasons();
  EXPECT_NE(std::find(reasons.begin(), reasons.end(), "Export Orvanta backup"), reasons.end());
  // The passphrase fields are emptied after the export.
  EXPECT_EQ(app.eval("main", js("return labelled('Backup passphrase (min 8 chars)').value;")), "\"\"");
  std::this_thread::sleep_for(400ms);
  app.snapshot("main", "settings-backup-2-written");
}

// Needs no sample vault: the test only looks at the browser's row and at the files under the
// temporary home.
TEST_F(SettingsGui, BrowserTabInstallsTheChromiumManifestIntoTheHome) {
  App app(daemon_.socket_path().string());
  ASSERT_TRUE(app.connected());
  // Chromium has run once for this account: its data folder exists.
  const fs::path chromium = app.home() / ".config" / "chromium";
  fs::create_directories(chromium);
  ASSERT_TRUE(app.ready());
  ASSERT_TRUE(app.eval("main", "location.hash = '#/settings#browser'; return 1;"));
  const std::string row = "$('[data-testid=browser-chromium]')?.innerText ?? ''";
  ASSERT_TRUE(app.eval_until("main", js("return (" + row + ").includes('Not connected');"), "true"))
      << app.eval("main", js("return " + row + ";")).value_or("?");
  std::this_thread::sleep_for(400ms);
  app.snapshot("main", "settings-browser-1-found");
  // Polls the press itself, so a button that appears late is still clicked; polling ends at the
  // first press that succeeds.
  ASSERT_TRUE(app.eval_until("main", js("return press('Install connection');"), "true"));
  // `includes` is case-sensitive, so the earlier "Not connected", with its small c, can't satisfy
  // this.
  EXPECT_TRUE(app.eval_until("main", js("return (" + row + ").includes('Connected');"), "true"));
  const fs::path dir = chromium / "NativeMessagingHosts";
  // Must stop the test on failure, since the directory iterator below throws when the folder does
  // not exist.
  ASSERT_TRUE(fs::is_directory(dir));
  std::string manifest;
  // The manifest is found by its extension, not by a fixed name. If there is no .json file the
  // string stays empty and both searches below fail.
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() == ".json") manifest = read_file(e.path());
  }
  EXPECT_NE(manifest.find("\"allowed_origins\""), std::string::npos) << manifest;
  EXPECT_NE(manifest.find("zelk-browser-host"), std::string::npos) << manifest;
  // No other browser was set up.
  EXPECT_FALSE(fs::exists(app.home() / ".config" / "google-chrome"));
  std::this_thread::sleep_for(400ms);
  app.snapshot("main", "settings-browser-2-connected");
}

class OnboardingGui : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
  }
  // Static because it supplies the daemon's options while the fixture is still being constructed.
  static zelk::testing::StandinOptions fresh() {
    zelk::testing::StandinOptions o;
    o.fresh = true;
    o.locked = true;
    return o;
  }
  StandinDaemon daemon_{fresh()};
};

// Walks the wizard from start to finish without setting a hash: the application has to open
// onboarding by itself. The outcome is then read from the daemon, not just from the page.
TEST_F(OnboardingGui, FreshAccountEndsWithAnUnlockedVaultAndAFirstSecret) {
  App app(daemon_.socket_path().string(), /*installed=*/false);
  ASSERT_TRUE(app.connected());
  ASSERT_TRUE(app.ready());
  ASSERT_TRUE(app.eval_until("main", "return location.hash;", "\"#/onboarding\""));
  ASSERT_TRUE(app.eval_until("main", text_has("Get started"), "true"));
  std::this_thread::sleep_for(400ms);
  app.snapshot("main", "onboarding-1-welcome");
  EXPECT_TRUE(app.eval_until("main", "return document.querySelector('h2').innerText;", "\"Welcome\""));
  ASSERT_EQ(app.eval("main", js("return press('Get started');")), "true");

  ASSERT_TRUE(app.eval_until("main", js("return !!$('[data-testid=vault-passphrase]');"), "true"));
  const auto generated = app.eval("main", js("return $('[data-testid=vault-passphrase]').innerText;"));
  ASSERT_TRUE(generated.has_value());
  EXPECT_EQ(generated->size(), 34u) << *generated;  // 32 characters in quotes
  // Confirms that the passphrase has been saved; without the tick, Continue shows an error and
  // stays on this step.
  ASSERT_EQ(app.eval("main", js("$('input[type=checkbox]').click(); return true;")), "true");
  std::this_thread::sleep_for(300ms);
  app.snapshot("main", "onboarding-2-passphrase");
  ASSERT_EQ(app.eval("main", js("return press('Continue');")), "true");

  ASSERT_TRUE(app.eval_until("main", text_has("How should we unlock it?"), "true"));
  std::this_thread::sleep_for(300ms);
  app.snapshot("main", "onboarding-3-unlock");
  // Accepts the unlock method that is already selected.
  ASSERT_EQ(app.eval("main", js("return press('Continue');")), "true");

  ASSERT_TRUE(app.eval_until("main", text_has("Add your first secret?"), "true"));
  ASSERT_EQ(app.eval("main",
                     js("const r = [...document.querySelectorAll('label')].find((l) => l.innerText.includes('Add one now'));"
                        "r.querySelector('input').click(); return true;")),
            "true");
  // The Name field is awaited because it appears only after "Add one now" is chosen; until then
  // `labelled` returns null.
  ASSERT_TRUE(app.eval_until("main", js("return !!labelled('Name');"), "true"));
  ASSERT_EQ(app.eval("main", js("return setValue(labelled('Name'), 'GITHUB_TOKEN');")), "true");
  ASSERT_EQ(app.eval("main", js("return setValue(labelled('Value (input hidden)'), 'ghp_first');")), "true");
  std::this_thread::sleep_for(300ms);
  app.snapshot("main", "onboarding-4-first-secret");
  ASSERT_EQ(app.eval("main", js("return press('Finish setup');")), "true");

  // Gets an explicit 60 s, since the vault has to be created and the first secret added before
  // this text shows.
  ASSERT_TRUE(app.eval_until("main", text_has("All set"), "true", 60s));
  EXPECT_TRUE(app.eval_until("main", text_has("Vault created"), "true"));
  EXPECT_TRUE(app.eval_until("main", text_has("First secret added"), "true"));
  EXPECT_FALSE(daemon_.locked());
  // Holds a copy of the lookup's result, and the assertion below guards the dereference when the
  // secret was never stored.
  const auto secret = daemon_.secret("GITHUB_TOKEN");
  ASSERT_TRUE(secret.has_value());
  EXPECT_EQ(secret->value, "ghp_first");
  std::this_thread::sleep_for(400ms);
  app.snapshot("main", "onboarding-5-done");

  ASSERT_EQ(app.eval("main", js("return press('Open Orvanta');")), "true");
  EXPECT_TRUE(app.eval_until("main", "return location.hash;", "\"#/secrets\""));
}

}  // namespace
