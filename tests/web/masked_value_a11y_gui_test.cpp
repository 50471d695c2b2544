// What an accessibility client of the person's session reads of the add
// sheet's value field: nothing of the value while it is masked, the value
// once the person chooses Show. The client walks the application's
// accessibility tree over AT-SPI, WebKit's page included.
#include <gtest/gtest.h>

#include <atspi/atspi.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gui_app.hpp"
#include "sample_vault_gui.hpp"

namespace {

using namespace std::chrono_literals;
using zelk::testing::gui::App;
using zelk::testing::gui::wait_for;

std::string js(const std::string& body) { return zelk::testing::gui::kPageHelpers + body; }

std::string take(gchar* s) {
  std::string out = s != nullptr ? s : "";
  g_free(s);
  return out;
}

// Every text the client can read in the application's tree: each object's
// name, description and text, with its role.
struct Readable {
  std::string role;
  std::string text;
};

void walk(AtspiAccessible* a, int depth, std::vector<Readable>& out) {
  if (a == nullptr || depth > 60) return;
  const std::string role = take(atspi_accessible_get_role_name(a, nullptr));
  for (auto* text : {atspi_accessible_get_name(a, nullptr), atspi_accessible_get_description(a, nullptr)})
    if (std::string s = take(text); !s.empty()) out.push_back({role, s});
  if (AtspiText* t = atspi_accessible_get_text_iface(a)) {
    if (std::string s = take(atspi_text_get_text(t, 0, -1, nullptr)); !s.empty()) out.push_back({role, s});
    g_object_unref(t);
  }
  const int n = atspi_accessible_get_child_count(a, nullptr);
  for (int i = 0; i < n && i < 2000; ++i) {
    AtspiAccessible* c = atspi_accessible_get_child_at_index(a, i, nullptr);
    walk(c, depth + 1, out);
    if (c != nullptr) g_object_unref(c);
  }
}

// The readable texts of the application with process `pid`.
std::vector<Readable> readable(pid_t pid) {
  std::vector<Readable> out;
  AtspiAccessible* desktop = atspi_get_desktop(0);
  const int n = atspi_accessible_get_child_count(desktop, nullptr);
  for (int i = 0; i < n; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (app != nullptr && static_cast<pid_t>(atspi_accessible_get_process_id(app, nullptr)) == pid) walk(app, 0, out);
    if (app != nullptr) g_object_unref(app);
  }
  g_object_unref(desktop);
  return out;
}

bool holds(const std::vector<Readable>& all, const std::string& needle) {
  for (const auto& r : all)
    if (r.text.find(needle) != std::string::npos) return true;
  return false;
}

std::string listing(const std::vector<Readable>& all) {
  std::string out;
  for (const auto& r : all) out += r.role + ": " + r.text.substr(0, 80) + "\n";
  return out;
}

class MaskedValueA11yGui : public zelk::testing::gui::SampleVaultGui<> {};

TEST_F(MaskedValueA11yGui, AMaskedValueIsReadableOnlyOnceShown) {
  App app(daemon_.socket_path().string());
  ASSERT_TRUE(app.connected());
  ASSERT_TRUE(app.ready());
  // The client is on the application's session bus, as any program of the
  // person's session is on theirs.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", app.bus_address().c_str(), 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ASSERT_EQ(atspi_init(), 0);

  struct Case {
    const char* kind;
    const char* value;
  };
  for (const Case c : {Case{"Password", "Zq8-masked-one-line-Wv3"}, Case{"SSH key", "Zq8-masked-first-line\nsecond-Wv3"}}) {
    SCOPED_TRACE(c.kind);
    ASSERT_TRUE(app.eval("main", "location.hash = '#/secrets'; return 1;"));
    ASSERT_TRUE(app.eval_until("main", js("return press('Add secret');"), "true"));
    const std::string card = "[...document.querySelectorAll('dialog[open] button')].find((b) => b.querySelector('span "
                             "span')?.innerText === '" + std::string(c.kind) + "')";
    ASSERT_TRUE(app.eval_until("main", "const b = " + card + "; if (!b) return false; b.click(); return true;", "true"));
    ASSERT_TRUE(app.eval_until("main", js("return !!$('[data-masked]');"), "true"));
    // Given to the page as its input events; a line end stands as U+2028
    // in the masked field.
    std::string typed = c.value;
    if (const auto nl = typed.find('\n'); nl != std::string::npos) typed.replace(nl, 1, "\\u2028");
    ASSERT_EQ(app.eval("main", js("const v = $('[data-masked]'); v.focus(); return setValue(v, `" + typed + "`);")), "true");

    // Shown: the client reads the value (the tree does reach the page).
    ASSERT_EQ(app.eval("main", js("return press('Show value');")), "true");
    std::vector<Readable> all;
    const std::string shot = std::string("add-sheet-") + (std::string(c.value).find('\n') != std::string::npos ? "lines" : "line");
    ASSERT_TRUE(wait_for([&] { return holds(all = readable(app.pid()), "Zq8-masked"); }, 20s))
        << "the page's tree is not readable here:\n" << listing(all);
    app.snapshot("main", shot + "-shown");

    // Masked: nothing of it, wherever the client looks.
    ASSERT_EQ(app.eval("main", js("return press('Hide value');")), "true");
    ASSERT_TRUE(app.eval_until("main", js("return $('[data-masked]').dataset.masked;"), "\"true\""));
    std::this_thread::sleep_for(1s);
    app.snapshot("main", shot + "-masked");
    all = readable(app.pid());
    EXPECT_FALSE(holds(all, "Zq8-masked")) << listing(all);
    EXPECT_FALSE(holds(all, "Wv3")) << listing(all);
    ASSERT_EQ(app.eval("main", js("return press('Cancel');")), "true");
    ASSERT_TRUE(app.eval_until("main", "return !document.querySelector('dialog[open]');", "true"));
  }
}

}  // namespace
