// A vault of 30,000 secrets in the real application against the stand-in
// daemon: the secrets screen lists it, the filter typed with real keys finds
// the last secret alone, its page opens, Status counts every secret and an
// import preview finds its name conflicts. And a daemon whose list is too long
// to be read: the screen says so and drops the list it showed before.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "gui_app.hpp"
#include "zelk/proto/json.hpp"
#include "zelk/testing/standin.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using zelk::testing::StandinDaemon;
using zelk::testing::gui::App;
using zelk::testing::gui::text_has;

constexpr const char* kXdotool = "/usr/bin/xdotool";
constexpr int kSecrets = 30'000;

// `names` lists the rows the workspace draws; `centre` is where an element is
// on the screen's window, in px.
const char* const kHelpers = R"JS(
const names = () => [...document.querySelectorAll('.secret-item[data-name]')].map((e) => e.dataset.name).join(',');
const centre = (el) => { const r = el.getBoundingClientRect(); return Math.round(r.left + r.width / 2) + ' ' + Math.round(r.top + r.height / 2); };
)JS";

std::string js(const std::string& body) { return std::string(zelk::testing::gui::kPageHelpers) + kHelpers + body; }

// The main window's X id (no window manager runs, so it is focused by hand).
std::string main_window() {
  const auto r = zelk::testing::run_tool({kXdotool, "search", "--onlyvisible", "--name", "^Orvanta$"});
  return r.status == 0 ? r.out.substr(0, r.out.find('\n')) : std::string();
}

// One xdotool command line against `window`, after focusing it.
bool xdo(const std::string& window, std::vector<std::string> steps) {
  std::vector<std::string> argv{kXdotool, "windowfocus", "--sync", window};
  argv.insert(argv.end(), steps.begin(), steps.end());
  return zelk::testing::run_tool(argv, false, 120s).status == 0;
}

class LargeVaultGui : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    if (::access(kXdotool, X_OK) != 0) GTEST_SKIP() << "needs xdotool";
  }
  StandinDaemon daemon_;
};

TEST_F(LargeVaultGui, ListSearchOpenCountAndImportPreviewAtThirtyThousand) {
  zelk::testing::load_generated_secrets(daemon_, kSecrets);
  App app(daemon_.socket_path().string());
  ASSERT_TRUE(app.connected());
  ASSERT_TRUE(app.ready());
  ASSERT_TRUE(app.eval("main", "location.hash = '#/secrets'; return 1;"));
  ASSERT_TRUE(app.eval_until("main", js("return names().startsWith('GEN_00000,GEN_00003,');"), "true", 120s))
      << app.eval("main", "return document.body.innerText;").value_or("?");
  // The list is drawn in view only.
  EXPECT_EQ(app.eval("main", "return document.querySelectorAll('.secret-item').length < 200;"), "true");
  EXPECT_TRUE(app.eval_until("main", "return /All secrets\\s*30,?000\\b/.test(document.body.innerText);", "true"));
  std::this_thread::sleep_for(500ms);
  app.snapshot("main", "large-vault-1-list");

  // The filter, typed as a person types it: "/" to the search field, then
  // the last secret's name, a key at a time.
  const std::string window = main_window();
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(xdo(window, {"key", "slash", "type", "--delay", "60", "GEN_29999"}));
  ASSERT_TRUE(app.eval_until("main", js("return names();"), "\"GEN_29999\"", 60s))
      << app.eval("main", js("return names();")).value_or("?");
  EXPECT_EQ(app.eval("main", "return document.activeElement?.value ?? null;"), "\"GEN_29999\"");
  std::this_thread::sleep_for(500ms);
  app.snapshot("main", "large-vault-2-filtered");

  // Opening it: the row by a click, then its full page.
  const auto at = app.eval("main", js("return centre($('.secret-item[data-name=\"GEN_29999\"]'));"));
  ASSERT_TRUE(at && at->size() > 2);
  const std::string xy = at->substr(1, at->size() - 2);
  ASSERT_TRUE(xdo(window, {"mousemove", "--window", window, xy.substr(0, xy.find(' ')), xy.substr(xy.find(' ') + 1),
                           "click", "1"}));
  ASSERT_TRUE(app.eval_until("main", js("return !!$('aside.detail-panel[aria-label=\"GEN_29999\"] a.btn');"), "true"));
  ASSERT_EQ(app.eval("main", js("$('aside.detail-panel a.btn').click(); return 1;")), "1");
  ASSERT_TRUE(app.eval_until("main", "return location.hash;", "\"#/secrets/GEN_29999\""));
  EXPECT_TRUE(app.eval_until("main", text_has("Secret GEN_29999"), "true"));
  std::this_thread::sleep_for(500ms);
  app.snapshot("main", "large-vault-3-secret-page");

  // Status counts every secret.
  ASSERT_TRUE(app.eval("main", "location.hash = '#/'; return 1;"));
  EXPECT_TRUE(app.eval_until("main", "return /SECRETS[^]*?\\b30,?000\\b/i.test(document.body.innerText);", "true", 60s))
      << app.eval("main", "return document.body.innerText;").value_or("?");
  std::this_thread::sleep_for(500ms);
  app.snapshot("main", "large-vault-4-status");

  // An import preview reads the whole list for the names that exist.
  char tmpl[] = "/tmp/orvanta-large-vault-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  const fs::path file = dir / "passwords.csv";
  std::ofstream(file) << "name,url,username,password,note\n"
                         "GEN_29999,https://gen.example,ana,p-1,\n"
                         "Fresh Site,https://fresh.example,ana,p-2,\n";
  std::string path_json;
  zelk::proto::json::write_string(path_json, file.string());
  const auto preview = app.eval(
      "main", "const p = await window.__orvanta.invoke('import_preview', {path: " + path_json +
                  "}); return [p.items.length, p.counts.conflicts, p.items.map((i) => i.name + ':' + i.conflict).join(',')];");
  EXPECT_EQ(preview, R"([2,1,"GEN_29999:exists,FRESH_SITE:none"])");
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// A daemon whose list cannot be read (announced longer than the client reads):
// the workspace says what happened and what helps, in place of the list it
// showed, and nothing on it keeps animating.
TEST_F(LargeVaultGui, AListTooLongToReadReplacesTheListWithWhatToDo) {
  zelk::testing::load_generated_secrets(daemon_, 20);
  App app(daemon_.socket_path().string());
  ASSERT_TRUE(app.connected());
  ASSERT_TRUE(app.ready());
  ASSERT_TRUE(app.eval("main", "location.hash = '#/secrets'; return 1;"));
  ASSERT_TRUE(app.eval_until("main", js("return names().startsWith('GEN_00000');"), "true", 60s));

  daemon_.answer_oversized("list", true);
  ASSERT_EQ(app.eval("main", js("return press('Reload the secret list from the vault');")), "true");
  ASSERT_TRUE(app.eval_until("main", text_has("The daemon did not send the list of your vault"), "true"))
      << app.eval("main", "return document.body.innerText;").value_or("?");
  EXPECT_EQ(app.eval("main", "return document.querySelectorAll('.secret-item').length;"), "0");
  EXPECT_EQ(app.eval("main", "return document.body.innerText.includes('frame too large');"), "false");
  std::this_thread::sleep_for(5s);
  const std::string running =
      "return document.getAnimations().filter((a) => a.playState === 'running')"
      ".map((a) => a.animationName ?? a.constructor.name).join(',');";
  EXPECT_EQ(app.eval("main", running), "\"\"");
  EXPECT_EQ(app.eval("main", "return document.querySelectorAll('.skeleton, .secret-item').length;"), "0");
  app.snapshot("main", "large-vault-list-too-long");

  ASSERT_TRUE(app.eval("main", "localStorage.setItem('orvanta.language', 'es');"
                               "window.dispatchEvent(new Event('orvanta:language')); return 1;"));
  EXPECT_TRUE(app.eval_until("main", text_has("El daemon no envió la lista de tu bóveda"), "true"));
  std::this_thread::sleep_for(400ms);
  app.snapshot("main", "large-vault-list-too-long-es");

  // Once the daemon sends it again, the list comes back.
  daemon_.answer_oversized("list", false);
  ASSERT_TRUE(app.eval("main", "localStorage.setItem('orvanta.language', 'en');"
                               "window.dispatchEvent(new Event('orvanta:language')); return 1;"));
  ASSERT_EQ(app.eval("main", js("return press('Reload the secret list from the vault');")), "true");
  EXPECT_TRUE(app.eval_until("main", js("return names().startsWith('GEN_00000');"), "true", 30s));
}

}  // namespace
