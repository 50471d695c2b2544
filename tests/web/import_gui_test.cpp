// An import through the real application against the stand-in daemon: a
// browser export dragged from a window of the test's own and dropped on the
// import card, reviewed with one row left out, imported, deleted, and the
// imported secrets found in quick access.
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
const hasText = (text) => document.body.innerText.includes(text);
)JS";

std::string js(const std::string& body) {
  return std::string(zelk::testing::gui::kPageHelpers) + kHelpers + body;
}

// A small window offering one file as a drag source, as a file manager does,
// placed right of and below the application's main window.
struct DragSource {
  static constexpr int kX = 1455, kY = 925, kW = 140, kH = 70;
  std::string uri;
  GtkWidget* window = nullptr;

  static void on_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer self) {
    gchar* uris[] = {const_cast<gchar*>(static_cast<DragSource*>(self)->uri.c_str()), nullptr};
    gtk_selection_data_set_uris(data, uris);
  }
  void show() {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window), kW, kH);
    gtk_window_move(GTK_WINDOW(window), kX, kY);
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(box), gtk_label_new("export"));
    gtk_container_add(GTK_CONTAINER(window), box);
    static GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets, 1, GDK_ACTION_COPY);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(on_get), this);
    gtk_widget_show_all(window);
  }
};

// Presses the pointer on the drag source, moves it onto the main window in
// steps and releases it there.
bool drag_to(int x, int y) {
  const std::string sx = std::to_string(DragSource::kX + DragSource::kW / 2);
  const std::string sy = std::to_string(DragSource::kY + DragSource::kH / 2);
  const auto r = zelk::testing::run_tool(
      {"/usr/bin/xdotool", "mousemove", sx, sy, "sleep", "0.3", "mousedown", "1", "sleep", "0.3", "mousemove_relative",
       "--", "-10", "-10", "sleep", "0.3", "mousemove", std::to_string(x + 40), std::to_string(y + 40), "sleep", "0.4",
       "mousemove", std::to_string(x), std::to_string(y), "sleep", "0.6", "mouseup", "1"},
      false, 20s);
  return r.status == 0;
}

// The import card open in `app` (at `route`: its own page, or Settings'
// Backup tab), with `file` dropped on it from a drag source of the test's
// own, as a file manager drops it.
struct Dropped {
  zelk::testing::GtkThread gtk;
  DragSource source;
  bool ok = false;

  Dropped(App& app, const fs::path& file, const std::string& route = "#/import") {
    if (!app.eval("main", "location.hash = '" + route + "'; return 1;")) return;
    if (!app.eval_until("main", js("return hasText('Import from 1Password, Bitwarden or CSV');"), "true")) return;
    if (!gtk.ok()) return;
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    source.uri = uri;
    g_free(uri);
    gtk.run([&] {
      source.show();
      return 0;
    });
    std::this_thread::sleep_for(800ms);
    std::string path_json;
    zelk::proto::json::write_string(path_json, file.string());
    ok = drag_to(700, 420) && app.eval_until("main", js("return hasText(" + path_json + ");"), "true", 10s);
  }
  ~Dropped() {
    if (source.window == nullptr) return;
    gtk.run([&] {
      gtk_widget_destroy(source.window);
      return 0;
    });
  }
};

TEST(ImportGui, DropReviewImportShredAndFindInQuickAccess) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
  if (::access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "needs xdotool";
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
  Dropped dropped(app, file);
  ASSERT_TRUE(dropped.ok);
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

// A row the vault cannot take: a Bitwarden CSV whose secure note is 900 KiB,
// so that its request would pass the daemon's 1 MiB limit. The review marks
// it and offers only to skip it, a row with six fields keeps its Action menu
// in the table at 1280 px, the import stores the other rows and sends nothing
// for it, and the done step names it as not imported and keeps the export.
TEST(ImportGui, ARowOverTheDaemonsLimitIsMarkedLeftOutAndKeepsTheExport) {
  if (std::getenv("ORVANTA_IMPORT_LIMIT") == nullptr) GTEST_SKIP() << "run by the test import_gui_test_limit";
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
  if (::access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "needs xdotool";
  StandinDaemon daemon;

  char tmpl[] = "/tmp/orvanta-import-gui-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  const fs::path file = dir / "bitwarden_export.csv";
  std::ofstream(file) << "name,notes,fields,login_uri,login_username,login_password,login_totp\n"
                         "Bank Portal,branch 12,\"pin: 1234\nrecovery code: abcd-efgh\nmemorable word: tulip\","
                         "https://bank.example,ana,bank-pass-1,\n"
                         "Big Note,"
                      << std::string(900 * 1024, 'n')
                      << ",,https://notes.example,ana,big-pass-2,\n"
                         "Mail,,,https://mail.example,ana@mail.example,mail-pass-3,\n";

  App app(daemon.socket_path().string());
  ASSERT_TRUE(app.connected());
  ASSERT_TRUE(app.ready());
  EXPECT_EQ(app.eval("main", "return innerWidth;"), "1280");
  // The card where it lives: Settings' Backup tab.
  Dropped dropped(app, file, "#/settings#backup");
  ASSERT_TRUE(dropped.ok);

  ASSERT_EQ(app.eval("main", js("return press('Preview import');")), "true");
  ASSERT_TRUE(app.eval_until("main", js("return hasText('3 items ready to import');"), "true", 30s));
  EXPECT_EQ(app.eval("main", js("return hasText('1 item is too large for the vault');")), "true");
  EXPECT_EQ(app.eval("main", js("return [...$('select[aria-label=\"Action: BIG_NOTE\"]').options].map((o) => o.value)"
                                ".join(',');")),
            "\"skip\"");
  EXPECT_EQ(app.eval("main", js("return hasText('Too large') && hasText('Over the 1 MiB limit for one secret');")), "true");
  // Six fields show four chips and "+2"; the Action menu stays inside the table.
  EXPECT_EQ(app.eval("main", js("const s = $('[data-testid=import-review-scroller]').getBoundingClientRect();"
                                "const a = $('select[aria-label=\"Action: BANK_PORTAL\"]').getBoundingClientRect();"
                                "return a.right <= s.right && s.right <= innerWidth;")),
            "true");
  ASSERT_TRUE(app.eval("main", js("$('[data-testid=import-review-scroller]').scrollIntoView(); return 1;")));
  std::this_thread::sleep_for(300ms);
  app.snapshot("main", "import-limit-1-review");

  ASSERT_TRUE(app.eval_until("main", js("return !!button('Import 2 items');"), "true"));
  ASSERT_EQ(app.eval("main", js("return press('Import 2 items');")), "true");
  ASSERT_TRUE(app.eval_until("main", js("return hasText('1 item was not imported');"), "true", 30s));
  EXPECT_EQ(app.eval("main", js("return hasText('Import finished');")), "false");
  EXPECT_EQ(app.eval("main", js("return hasText('2 added · 0 updated · 0 skipped · 1 with problems');")), "true");
  EXPECT_EQ(app.eval("main", js("return hasText('BIG_NOTE — too large for the vault (over its 1 MiB limit for one secret)');")),
            "true");
  EXPECT_EQ(app.eval("main", js("return !!button('Securely delete the file');")), "false");
  EXPECT_EQ(app.eval("main", js("return hasText('Keep the export for now');")), "true");
  std::this_thread::sleep_for(300ms);
  app.snapshot("main", "import-limit-2-done");

  ASSERT_TRUE(daemon.secret("BANK_PORTAL"));
  EXPECT_EQ(daemon.secret("BANK_PORTAL")->value, "bank-pass-1");
  ASSERT_TRUE(daemon.secret("MAIL"));
  EXPECT_FALSE(daemon.secret("BIG_NOTE"));
  std::size_t adds = 0;
  for (const auto& r : daemon.requests()) adds += r.method == "add_with_fields";
  EXPECT_EQ(adds, 2u);
  EXPECT_TRUE(fs::exists(file));

  std::error_code ec;
  fs::remove_all(dir, ec);
}

// A browser export of 25,000 logins: the review comes up with its first and
// last rows reachable, both renamed there, and the import stores every row.
TEST(ImportGui, ReviewAndImportOfALargeBrowserExport) {
  if (std::getenv("ORVANTA_IMPORT_LARGE") == nullptr) GTEST_SKIP() << "run by the test import_gui_test_large";
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
  if (::access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "needs xdotool";
  constexpr int kRows = 25000;
  StandinDaemon daemon;

  char tmpl[] = "/tmp/orvanta-import-gui-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  const fs::path file = dir / "passwords.csv";
  {
    std::ofstream out(file);
    out << "name,url,username,password,note\n";
    for (int i = 0; i < kRows; ++i)
      out << "Site " << i << ",https://site" << i << ".example/login,user" << i << "@mail.example,pw-" << i << ",\n";
  }

  App app(daemon.socket_path().string());
  ASSERT_TRUE(app.connected());
  ASSERT_TRUE(app.ready());
  Dropped dropped(app, file);
  ASSERT_TRUE(dropped.ok);
  ASSERT_EQ(app.eval("main", js("return press('Preview import');")), "true");
  ASSERT_TRUE(app.eval_until("main", js("return hasText('25,000 items ready to import') || hasText('25000 items ready to import');"),
                             "true", 120s));
  // The review draws the rows in view, not the whole list.
  const std::string inputs = "[...document.querySelectorAll('input[aria-label^=\"Secret name for \"]')]";
  EXPECT_EQ(app.eval("main", "return " + inputs + ".length < 60;"), "true");
  ASSERT_EQ(app.eval("main", js("return setValue($('input[aria-label=\"Secret name for Site 0\"]'), 'first_renamed');")), "true");
  std::this_thread::sleep_for(300ms);
  app.snapshot("main", "import-large-1-first");

  // The last row, by scrolling the review to its end.
  ASSERT_TRUE(app.eval("main", "const s = document.querySelector('[data-testid=import-review-scroller]');"
                               "s.scrollTop = s.scrollHeight; return 1;"));
  const std::string last = "input[aria-label=\"Secret name for Site " + std::to_string(kRows - 1) + "\"]";
  ASSERT_TRUE(app.eval_until("main", js("return !!$('" + last + "');"), "true"));
  ASSERT_EQ(app.eval("main", js("return setValue($('" + last + "'), 'last_renamed');")), "true");
  ASSERT_TRUE(app.eval_until("main", js("return !!button('Import 25,000 items') || !!button('Import 25000 items');"), "true"));
  std::this_thread::sleep_for(300ms);
  app.snapshot("main", "import-large-2-last");

  ASSERT_EQ(app.eval("main", js("return press('Import 25,000 items') || press('Import 25000 items');")), "true");
  ASSERT_TRUE(app.eval_until("main", js("return hasText('Import finished');"), "true", 900s));
  EXPECT_TRUE(app.eval_until("main", js("return hasText('25000 added · 0 updated · 0 skipped · 0 with problems') || "
                                        "hasText('25,000 added · 0 updated · 0 skipped · 0 with problems');"),
                             "true"));
  const auto stored = daemon.secrets();
  EXPECT_EQ(stored.size(), static_cast<std::size_t>(kRows));
  ASSERT_TRUE(daemon.secret("FIRST_RENAMED"));
  EXPECT_EQ(daemon.secret("FIRST_RENAMED")->value, "pw-0");
  ASSERT_TRUE(daemon.secret("LAST_RENAMED"));
  EXPECT_EQ(daemon.secret("LAST_RENAMED")->value, "pw-" + std::to_string(kRows - 1));
  EXPECT_TRUE(daemon.secret("SITE_12345"));
  EXPECT_FALSE(daemon.secret("SITE_0"));
  std::this_thread::sleep_for(300ms);
  app.snapshot("main", "import-large-3-done");

  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
