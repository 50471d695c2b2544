// The page channel in the real web view: the bridge's agreement is the only
// one a page load takes. Another script of the page, or a subframe, that
// posts a claim or a key of its own is refused, its calls open on nothing,
// and the page's own calls keep working.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "gui_app.hpp"
#include "zelk/testing/standin.hpp"

namespace {

using zelk::testing::StandinDaemon;
using zelk::testing::gui::App;

// What a post to handler `name` of `where` (a window) gives: "ok:<value>" or
// "refused:<message>" (or "absent" when the handler is not there).
const char* kPost = R"JS(
  const post = async (where, name, message) => {
    const h = where.webkit && where.webkit.messageHandlers && where.webkit.messageHandlers[name];
    if (!h) return "absent";
    try {
      return "ok:" + JSON.stringify(await h.postMessage(message));
    } catch (e) {
      return "refused:" + (e && e.message !== undefined ? e.message : String(e));
    }
  };
  const key = async () => {
    const pair = await crypto.subtle.generateKey({ name: "X25519" }, true, ["deriveBits"]);
    const raw = new Uint8Array(await crypto.subtle.exportKey("raw", pair.publicKey));
    return btoa(String.fromCharCode(...raw));
  };
  const claim = btoa(String.fromCharCode(...crypto.getRandomValues(new Uint8Array(32))));
)JS";

TEST(PageChannelGui, OnlyTheBridgesAgreementIsTakenAndThePageKeepsWorking) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
  StandinDaemon daemon;
  App app(daemon.socket_path().string());
  ASSERT_TRUE(app.connected());
  ASSERT_TRUE(app.ready());
  const std::string status = "return JSON.stringify((await window.__orvanta.invoke('vault_status', {})).unlocked);";
  ASSERT_EQ(app.eval("main", status), "\"true\"");

  // A script of the page itself.
  EXPECT_EQ(app.eval("main", std::string(kPost) + R"JS(
    return JSON.stringify([
      await post(window, "channel", { claim }),
      await post(window, "channel", { claim, key: await key() }),
      await post(window, "invoke", { cmd: "vault_status", n: 1000, args: "AAAAAAAAAAAAAAAAAAAAAAAA" }),
    ]);)JS"),
            R"("[\"refused:the page channel: this page load is already claimed\",)"
            R"(\"refused:the page channel: this page load has agreed its channel already\",)"
            // An invocation it cannot open is answered (a text answer, not a
            // call), as every answer is, and reaches no command.
            R"(\"ok:\\\"{\\\\\\\"text\\\\\\\":\\\\\\\"malformed invocation: a sealed text that does not authenticate\\\\\\\"}\\\"\"]")");
  EXPECT_EQ(app.eval("main", status), "\"true\"");

  // A subframe of the page (an about:blank frame shares the page's origin and
  // has the handlers too).
  const auto framed = app.eval("main", std::string(kPost) + R"JS(
    const frame = document.createElement("iframe");
    document.body.appendChild(frame);
    const w = frame.contentWindow;
    const out = w ? [
      await post(w, "channel", { claim }),
      await post(w, "channel", { claim, key: await key() }),
    ] : ["no window", "no window"];
    frame.remove();
    return JSON.stringify(out);)JS");
  ASSERT_TRUE(framed.has_value());
  EXPECT_EQ(framed->find("ok:"), std::string::npos) << *framed;
  EXPECT_EQ(app.eval("main", status), "\"true\"");

  // A new load of the page agrees afresh, and works.
  app.eval("main", "location.reload(); return 1;");
  ASSERT_TRUE(app.ready());
  EXPECT_TRUE(app.eval_until("main", status, "\"true\""));
}

// A large answer that holds nothing secret (here an import's preview) is
// fetched from the application's scheme rather than handed back in the
// reply: the caller gets the same result, and the address serves it once.
TEST(PageChannelGui, ALargeAnswerIsFetchedOnceAndGivesTheSameResult) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
  namespace fs = std::filesystem;
  char tmpl[] = "/tmp/orvanta-page-channel-gui-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  const fs::path file = dir / "passwords.csv";
  {
    std::ofstream out(file);
    out << "name,url,username,password,note\n";
    // Long titles: the preview's rows pass the size from which answers are
    // fetched with fewer entries than the import allows for the file's size.
    const std::string title = "Customer portal for the northern region accounts team";
    for (int i = 0; i < 32000; ++i) {
      out << "Site " << i << ' ' << title << ",https://site" << i << ".example.com/,user" << i << ",pw" << i << ",\n";
    }
  }
  StandinDaemon daemon;
  App app(daemon.socket_path().string());
  ASSERT_TRUE(app.connected());
  ASSERT_TRUE(app.ready());
  const auto out = app.eval("main", R"JS(
    const args = { path: )JS" + std::string("\"") + file.string() + "\"" + R"JS(, format: null };
    // The replies the bridge gets, as they come.
    const handler = window.webkit.messageHandlers.invoke;
    const post = handler.postMessage;
    const replies = [];
    handler.postMessage = function (m) {
      return post.call(this, m).then((r) => (replies.push(r), r));
    };
    const rows = await window.__orvanta.invoke("import_preview", { ...args, layout: "rows" });
    handler.postMessage = post;
    const addresses = replies.map((r) => JSON.parse(r).fetch).filter((a) => a !== undefined);
    let again = "none fetched";
    if (addresses.length === 1) {
      try {
        await fetch(addresses[0], { cache: "no-store" });
        again = "served again";
      } catch (_) {
        again = "gone";
      }
    }
    let made_up;
    try {
      await fetch("orvanta://app/.answer/" + "0".repeat(64), { cache: "no-store" });
      made_up = "served";
    } catch (_) {
      made_up = "not found";
    }
    const lines = rows.rows.split("\n").length - 1;
    return JSON.stringify({ fetched: addresses.length, again, made_up, lines, first: rows.rows.slice(0, rows.rows.indexOf("\t")),
      format: rows.format_detected });)JS");
  fs::remove_all(dir);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, R"("{\"fetched\":1,\"again\":\"gone\",\"made_up\":\"not found\",\"lines\":32000,\"first\":\"SITE_0_CUSTOMER_PORTAL_FOR_THE_NORTHERN_REGION_ACCOUNTS_TEAM\",)"
                  R"(\"format\":\"chrome_csv\"}")");
}

}  // namespace
