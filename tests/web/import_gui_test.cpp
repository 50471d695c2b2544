// An import through the real application against the stand-in daemon: a
// browser export dropped on the import card, reviewed with one row left out,
// imported, deleted, and the imported secrets found in quick access.
//
// The drop arrives as the shell delivers one: the page's "drag-drop" event
// with the file's path (raised here through the page bridge's event entry,
// since Xvfb offers no drag source to drive GTK's own drop signal).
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

const char* const kHelpers = R"JS(
const $ = (s, root = document) => root.querySelector(s);
const setValue = (el, v) => {
  if (!el) return false;
  const proto = el instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, v);
  el.dispatchEvent(new Event('input', { bubbles: true }));
  el.dispatchEvent(new Event('change', { bubbles: true }));
  return true;
};
const button = (text, root = document) => [...root.querySelectorAll('button')].find((b) =>
  b.innerText.trim() === text || b.getAttribute('aria-label') === text);
const press = (text, root = document) => { const b = button(text, root); if (!b || b.disabled) return false; b.click(); return true; };
const hasText = (text) => document.body.innerText.includes(text);
)JS";

std::string js(const std::string& body) { return kHelpers + body; }

TEST(ImportGui, DropReviewImportShredAndFindInQuickAccess) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
  StandinDaemon daemon;
  daemon.seed_secret(zelk::testing::make_secret("CHAT_APP", zelk::proto::SecretKind::login, "old-chat"));

  char tmpl[] = "/tmp/orvanta-import-gui-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  const fs::path file = dir / "Chrome Passwords.csv";
  std::ofstream(file) << "name,url,username,password,note\n"
                         "Acme Portal,https://portal.acme.example,ana@acme.example,acme-pass-1,\n"
                         "Build Server,https://ci.example,builder,build-pass-2,\n"
                         "Chat App,https://chat.example,ana,chat-pass-3,\n"
                         "Docs Wiki,https://wiki.example,ana,wiki-pass-4,team wiki\n";

  App app(daemon.socket_path().string());
  ASSERT_TRUE(app.connected());
  ASSERT_TRUE(app.ready());
  ASSERT_TRUE(app.eval("main", "location.hash = '#/import'; return 1;"));
  ASSERT_TRUE(app.eval_until("main", js("return hasText('Import from 1Password, Bitwarden or CSV');"), "true"));

  // The drop: repeated until the card's listener is in place.
  std::string path_json;
  zelk::proto::json::write_string(path_json, file.string());
  const std::string drop = "window.__orvanta.__emit('drag-drop', {type: 'drop', paths: [" + path_json +
                           "], position: {x: 40, y: 40}}); return hasText(" + path_json + ");";
  ASSERT_TRUE(app.eval_until("main", js(drop), "true"));
  std::this_thread::sleep_for(300ms);
  app.snapshot("main", "import-1-dropped");

  ASSERT_EQ(app.eval("main", js("return press('Preview import');")), "true");
  ASSERT_TRUE(app.eval_until("main", js("return hasText('4 items ready to import');"), "true"));
  EXPECT_EQ(app.eval("main", js("return hasText('1 name already exists in your vault');")), "true");
  // Nothing of a value reached the page.
  EXPECT_EQ(app.eval("main", js("return ['acme-pass-1','build-pass-2','chat-pass-3','wiki-pass-4','team wiki']"
                                ".some((v) => document.documentElement.innerHTML.includes(v));")),
            "false");
  std::this_thread::sleep_for(300ms);
  app.snapshot("main", "import-2-preview");

  // The person leaves the build server out and updates the existing chat login.
  ASSERT_EQ(app.eval("main", js("return setValue($('select[aria-label=\"Action: BUILD_SERVER\"]'), 'skip');")), "true");
  ASSERT_EQ(app.eval("main", js("return setValue($('select[aria-label=\"Action: CHAT_APP\"]'), 'update');")), "true");
  ASSERT_TRUE(app.eval_until("main", js("return !!button('Import 3 items');"), "true"));
  std::this_thread::sleep_for(200ms);
  app.snapshot("main", "import-3-chosen");
  ASSERT_EQ(app.eval("main", js("return press('Import 3 items');")), "true");
  ASSERT_TRUE(app.eval_until("main", js("return hasText('Import finished');"), "true"));
  EXPECT_EQ(app.eval("main", js("return hasText('2 added · 1 updated · 1 skipped · 0 with problems');")), "true");
  std::this_thread::sleep_for(300ms);
  app.snapshot("main", "import-4-done");

  ASSERT_TRUE(daemon.secret("ACME_PORTAL"));
  EXPECT_EQ(daemon.secret("ACME_PORTAL")->value, "acme-pass-1");
  EXPECT_EQ(daemon.secret("CHAT_APP")->value, "chat-pass-3");
  EXPECT_EQ(daemon.secret("DOCS_WIKI")->value, "wiki-pass-4");
  EXPECT_FALSE(daemon.secret("BUILD_SERVER"));

  ASSERT_EQ(app.eval("main", js("return press('Securely delete the file');")), "true");
  ASSERT_TRUE(app.eval_until("main", js("return hasText('The export file was deleted.');"), "true"));
  EXPECT_FALSE(fs::exists(file));
  std::this_thread::sleep_for(200ms);
  app.snapshot("main", "import-5-shredded");

  // Quick access finds an imported secret.
  ASSERT_TRUE(app.eval("main", "await window.__orvanta.invoke('quick_access_toggle', {}); return 1;"));
  const std::string search = "input[aria-label=\"Search secrets\"]";
  ASSERT_TRUE(app.eval_until("quick-access", js("return !!$('" + search + "');"), "true"));
  ASSERT_EQ(app.eval("quick-access", js("return setValue($('" + search + "'), 'acme');")), "true");
  EXPECT_TRUE(app.eval_until("quick-access",
                             "return [...document.querySelectorAll('[id^=quick-access-row-]')].map((r) => "
                             "r.querySelector('.truncate span').innerText).join(',');",
                             "\"ACME_PORTAL\""));
  std::this_thread::sleep_for(400ms);
  app.snapshot("quick-access", "import-6-quick-access");
  ASSERT_TRUE(app.eval("main", "await window.__orvanta.invoke('quick_access_hide', {}); return 1;"));

  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
