// What a secret leaves in the application's memory: after a value is typed
// into the add form, stored, revealed on screen, copied and the vault locked,
// the application's present pages hold no copy of it; and no passphrase typed
// (to unlock, to create the vault, to rotate it, to seal a backup) is in any
// of the application's processes after the lock (orvanta-ui, WebKit's web
// processes and its network process): the page's process ends on lock.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gui_app.hpp"
#include "sample_vault_gui.hpp"
#include "zelk/testing/standin.hpp"

namespace {

using namespace std::chrono_literals;
using zelk::testing::StandinDaemon;
using zelk::testing::gui::App;
using zelk::testing::gui::clipboard;
using zelk::testing::gui::wait_for;
using zelk::testing::gui::webkit_children;

std::string js(const std::string& body) { return zelk::testing::gui::kPageHelpers + body; }

std::string base64(const std::string& in) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                       static_cast<unsigned char>(in[i + 2]);
    for (int k = 18; k >= 0; k -= 6) out += kDigits[(v >> k) & 63];
  }
  if (i < in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += i + 1 < in.size() ? kDigits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Opens the add sheet on the secrets screen and fills in a login: its name,
// its value (handed to the page in base64, or put in by `enter_value`) and an
// e-mail field (left to `enter_value` when `email` is empty). Nothing is
// stored yet.
void fill_login(App& app, const std::string& name, const std::string& value_b64, const std::string& email,
                const std::function<bool()>& enter_value = nullptr) {
  ASSERT_TRUE(app.eval("main", "location.hash = '#/secrets'; return 1;"));
  ASSERT_TRUE(app.eval_until("main", js("return press('Add secret');"), "true"));
  const std::string login_kind =
      "[...document.querySelectorAll('dialog[open] button')].find((b) => b.querySelector('span span')?.innerText === "
      "'Login')";
  ASSERT_TRUE(app.eval_until("main", "return !!" + login_kind + ";", "true"));
  ASSERT_EQ(app.eval("main", login_kind + ".click(); return true;"), "true");
  ASSERT_TRUE(app.eval_until("main", js("return !!$('input[placeholder=GITHUB_TOKEN]');"), "true"));
  ASSERT_EQ(app.eval("main", js("return setValue($('input[placeholder=GITHUB_TOKEN]'), '" + name + "');")), "true");
  if (enter_value) {
    ASSERT_TRUE(enter_value());
  } else {
    ASSERT_EQ(app.eval("main", js("return setValue($('[data-masked]'), atob('" + value_b64 + "'));")), "true");
  }
  if (!email.empty()) {
    ASSERT_EQ(app.eval("main", js("return setValue($('[data-testid=field-row] input[type=text]'), '" + email + "');")),
              "true");
  }
}

struct Hit {
  std::string mapping;  // the line of /proc/<pid>/maps
  std::uintptr_t address;
  std::string form;     // "utf-8", "utf-16" or "base64"
  std::string around;   // printable bytes around it
};

// How `text` looks inside Base64 of any longer text that holds it: for each
// of the three alignments, the characters that `text` alone decides (the
// groups shared with the bytes around it left out).
std::vector<std::string> base64_cores(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t lead = 0; lead < 3; ++lead) {
    const std::string all = base64(std::string(lead, '\0') + text);
    const std::size_t from = lead == 0 ? 0 : 4;
    const std::size_t whole = (lead + text.size()) / 3 * 4;  // groups of three whole bytes
    if (whole > from + 8) out.push_back(all.substr(from, whole - from));
  }
  return out;
}

// Every place in the process's present pages (in memory or swapped out) that
// holds `text` as UTF-8 or as UTF-16 (little-endian, as JavaScriptCore and
// GLib keep it). Pages never touched are left alone: reading them would make
// the kernel fill them in, and the reserved heaps run to tens of gigabytes.
std::vector<Hit> find_in_process(pid_t pid, const std::string& text, bool as_base64 = false) {
  std::string wide;
  for (char c : text) {
    wide += c;
    wide += '\0';
  }
  std::vector<std::pair<std::string, std::string>> needles{{"utf-8", text}, {"utf-16", wide}};
  if (as_base64)
    for (auto& core : base64_cores(text)) needles.emplace_back("base64", std::move(core));
  std::vector<Hit> hits;
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream maps(proc + "/maps");
  FILE* mem = std::fopen((proc + "/mem").c_str(), "rb");
  FILE* pagemap = std::fopen((proc + "/pagemap").c_str(), "rb");
  if (mem == nullptr || pagemap == nullptr) {
    if (mem != nullptr) std::fclose(mem);
    if (pagemap != nullptr) std::fclose(pagemap);
    return {{"(cannot open the process's memory)", 0, "", ""}};
  }
  const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  // Runs of present pages, from the page map (bit 63 present, bit 62 swapped).
  const auto present_runs = [&](std::uintptr_t lo, std::uintptr_t hi) {
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> runs;
    std::vector<std::uint64_t> entries;
    constexpr std::uintptr_t kBatch = 1 << 16;
    for (std::uintptr_t at = lo; at < hi; at += kBatch * page) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uintptr_t>((hi - at) / page, kBatch));
      entries.assign(n, 0);
      const ssize_t got = ::pread(::fileno(pagemap), entries.data(), n * 8, static_cast<off_t>(at / page * 8));
      for (std::size_t i = 0; got > 0 && i < static_cast<std::size_t>(got) / 8; ++i) {
        if ((entries[i] & (std::uint64_t{3} << 62)) == 0) continue;
        const std::uintptr_t p = at + i * page;
        if (!runs.empty() && runs.back().second == p) runs.back().second = p + page;
        else runs.emplace_back(p, p + page);
      }
    }
    return runs;
  };
  std::string line;
  std::vector<char> buf;
  while (std::getline(maps, line)) {
    std::uintptr_t lo = 0, hi = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &lo, &hi, perms) != 3 || perms[0] != 'r') continue;
    if (line.find("[vvar]") != std::string::npos || line.find("[vsyscall]") != std::string::npos) continue;
    // The sanitizers' shadow memory: terabytes reserved, and no data of the program.
    if (hi - lo > (std::uintptr_t{1} << 36)) continue;
    // Read in pieces that overlap by the needle's length, so that no copy
    // across a piece's end is missed.
    constexpr std::uintptr_t kPiece = 64 << 20;
    for (const auto& [start, to] : present_runs(lo, hi)) {
      for (std::uintptr_t from = start; from < to; from += kPiece) {
        buf.resize(static_cast<std::size_t>(std::min<std::uintptr_t>(to - from, kPiece + wide.size())));
        const ssize_t got = ::pread(::fileno(mem), buf.data(), buf.size(), static_cast<off_t>(from));
        if (got <= 0) continue;
        const auto n = static_cast<std::size_t>(got);
        for (const auto& [form, needle] : needles) {
          for (std::size_t at = 0; at < n;) {
            const void* p = memmem(buf.data() + at, n - at, needle.data(), needle.size());
            if (p == nullptr) break;
            const auto k = static_cast<std::size_t>(static_cast<const char*>(p) - buf.data());
            at = k + 1;
            if (k >= kPiece) break;  // the next piece finds it
            std::string around;
            for (std::size_t j = k >= 48 ? k - 48 : 0; j < std::min(n, k + needle.size() + 48); ++j)
              around += buf[j] >= 0x20 && buf[j] < 0x7f ? buf[j] : '.';
            hits.push_back({line, from + k, form, around});
          }
        }
      }
    }
  }
  std::fclose(pagemap);
  std::fclose(mem);
  return hits;
}

std::string describe(const std::vector<Hit>& hits) {
  std::ostringstream out;
  for (const auto& h : hits) out << h.form << " at 0x" << std::hex << h.address << std::dec << " in " << h.mapping << "\n    " << h.around << "\n";
  return out.str();
}

class MemoryGui : public zelk::testing::gui::SampleVaultGui<true> {};

// The page's calls and the shell's answers cross WebKit's processes sealed,
// so WebKit's own copies of them (which it releases unwiped) hold no value
// either. A copy found is described with its allocation record where the
// sanitizer build keeps one.
TEST_F(MemoryGui, NoCopyOfATypedAndRevealedValueOutlivesLock) {
  // A value of this run's own, which the test hands the page only in base64,
  // so that the test's own messages never carry it through the application.
  std::mt19937_64 random(std::random_device{}());
  char tag[17];
  std::snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(random()));
  const std::string value = std::string("Qv7!memscan-") + tag + "-Zk";
  const std::string b64 = base64(value);

  // Whole allocation stacks for a copy's description, through WebKit's
  // frames (which the fast unwinder stops at).
  const char* asan = std::getenv("ASAN_OPTIONS");
  ::setenv("ASAN_OPTIONS", (std::string(asan != nullptr ? asan : "") + ":fast_unwind_on_malloc=0:malloc_context_size=64").c_str(), 1);
  App app(daemon_.socket_path().string());
  ASSERT_TRUE(app.connected());
  ASSERT_TRUE(app.ready());

  ASSERT_NO_FATAL_FAILURE(fill_login(app, "memscan_login", b64, "scan@example.com"));
  ASSERT_EQ(app.eval("main", js("return press('Store secret');")), "true");
  ASSERT_TRUE(wait_for([&] { return daemon_.secret("MEMSCAN_LOGIN").has_value(); }, 20s));
  ASSERT_EQ(daemon_.secret("MEMSCAN_LOGIN")->value, value);
  EXPECT_TRUE(app.eval_until("main", "return !document.querySelector('dialog[open]');", "true"));

  // Its page: reveal the value on screen, then copy it.
  ASSERT_TRUE(app.eval("main", "location.hash = '#/secrets/MEMSCAN_LOGIN'; return 1;"));
  const std::string row = "[...document.querySelectorAll('main li')].find((li) => !!button('Copy', li))";
  ASSERT_TRUE(app.eval_until("main", js("return !!" + row + ";"), "true"));
  ASSERT_EQ(app.eval("main", js("return press('More actions', " + row + ");")), "true");
  ASSERT_EQ(app.eval("main", js("return press('Reveal on screen');")), "true");
  EXPECT_TRUE(app.eval_until(
      "main", js("return $('[data-testid=revealed-value]', " + row + ")?.innerText === atob('" + b64 + "');"), "true"));
  ASSERT_EQ(app.eval("main", js("return press('Copy', " + row + ");")), "true");
  EXPECT_TRUE(wait_for([&] { return clipboard() == value; }, 10s));

  // Lock, and let the clipboard's own clearing take the copy away.
  ASSERT_EQ(app.eval("main", js("return press('Lock');")), "true");
  EXPECT_TRUE(wait_for([&] { return daemon_.locked(); }, 10s));
  EXPECT_TRUE(wait_for([&] { return clipboard() != value; }, 40s));
  std::this_thread::sleep_for(1s);

  auto hits = find_in_process(app.pid(), value);
  for (auto& h : hits) {
    const std::string record = app.allocation_record(h.address);
    if (!record.empty()) h.around += "\n" + record;
  }
  EXPECT_TRUE(hits.empty()) << hits.size() << " copies of the value:\n" << describe(hits);
}

}  // namespace

namespace {

// Who made a block, from its allocation record (the harness's
// AllocationRecord): the allocating thread's name and the stack from the
// allocation outward.
struct Allocation {
  std::string thread;
  std::vector<std::string> frames;
};

Allocation parse_allocation(const std::string& record) {
  Allocation a;
  const auto at = record.find("allocated by thread ");
  if (at == std::string::npos) return a;
  std::istringstream in(record.substr(at));
  std::string line;
  std::getline(in, line);
  const auto open = line.find('('), close = line.rfind(')');
  if (open != std::string::npos && close != std::string::npos && close > open) a.thread = line.substr(open + 1, close - open - 1);
  while (std::getline(in, line) && line.find('#') != std::string::npos) a.frames.push_back(line);
  return a;
}

bool contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// Whether a block holding the passphrase is the unlock request's: the text
// the command read, moved into the request and its frame to the daemon, as
// the page's unlock sends it too.
bool unlock_request_block(const Allocation& a) {
  for (const auto& f : a.frames) {
    if (contains(f, "vault_unlock") || contains(f, "send_unlock") || contains(f, "write_request") ||
        contains(f, "request_text"))
      return true;
  }
  return false;
}

// The window's own unlock form is on screen (the window shows once the
// form knows what it offers): keys typed now reach it.
bool on_screen(const std::string& form) {
  return form.find(R"("present":true)") != std::string::npos && form.find(R"("shown_at_ms":0,)") == std::string::npos;
}

class NativeUnlockMemoryGui : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
  }
};

// The passphrase typed into the main window's own unlock form: after the
// unlock, no block outside the unlock request holds it.
TEST_F(NativeUnlockMemoryGui, NoCopyOfThePassphraseOutsideTheUnlockRequest) {
  std::mt19937_64 random(std::random_device{}());
  char tag[17];
  std::snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(random()));
  const std::string passphrase = std::string("Pp4!native-") + tag + "-Wq";
  zelk::testing::StandinOptions o;
  o.locked = true;
  o.passphrase = passphrase;
  StandinDaemon daemon(o);

  const char* asan = std::getenv("ASAN_OPTIONS");
  ::setenv("ASAN_OPTIONS", (std::string(asan != nullptr ? asan : "") + ":fast_unwind_on_malloc=0:malloc_context_size=64").c_str(), 1);
  App app(daemon.socket_path().string());
  ASSERT_TRUE(app.connected());
  std::string s;
  s = zelk::testing::gui::unlock_form_settled(app);
  ASSERT_TRUE(on_screen(s)) << s;
  ASSERT_NE(s.find(R"("presence":true,"focus":"presence")"), std::string::npos) << s;
  // From the focused system-password button to the field, then the passphrase.
  ASSERT_TRUE(app.native_type(base64("\t" + passphrase + "\n")));
  ASSERT_TRUE(wait_for([&] { return !daemon.locked(); }, 30s)) << app.native_form();
  ASSERT_TRUE(wait_for([&] { return app.native_form().find(R"("present":false)") != std::string::npos; }, 30s))
      << app.native_form();
  std::this_thread::sleep_for(1s);

  const auto hits = find_in_process(app.pid(), passphrase);
  std::vector<Hit> ours;
  std::size_t request_blocks = 0;
  bool recorded = false;
  for (const auto& h : hits) {
    const std::string record = app.allocation_record(h.address);
    recorded = recorded || !record.empty();
    if (unlock_request_block(parse_allocation(record))) {
      ++request_blocks;
      continue;
    }
    ours.push_back(h);
    if (!record.empty()) ours.back().around += "\n" + record;
  }
  if (!hits.empty() && !recorded) GTEST_SKIP() << "needs the sanitizer build's allocation records";
  EXPECT_TRUE(ours.empty()) << ours.size() << " copies outside the unlock request:\n" << describe(ours);
  std::printf("blocks of the unlock request holding it: %zu\n", request_blocks);
}

// Keys typed as X events into the main window, as a person types them: the
// text reaches the application only as key presses, never in a message of
// the test's own. With `enter`, Return after it.
bool type_keys(const std::string& text, bool enter = false) {
  const auto found = zelk::testing::run_tool({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^Orvanta$"});
  if (found.status != 0) return false;
  const std::string window = found.out.substr(0, found.out.find('\n'));
  // xdotool reads every argument after `type` as text: Return is a second run.
  if (zelk::testing::run_tool({"/usr/bin/xdotool", "windowfocus", "--sync", window, "type", "--delay", "12", text}, false,
                              60s)
          .status != 0)
    return false;
  return !enter || zelk::testing::run_tool({"/usr/bin/xdotool", "windowfocus", "--sync", window, "key", "Return"}).status == 0;
}

// A secret of this run's own: nothing else in the application can hold it.
std::string fresh_secret(const char* kind) {
  static std::mt19937_64 random(std::random_device{}());
  char tag[17];
  std::snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(random()));
  return std::string(kind) + "-" + tag + "-Q7";
}

// Beside the shared page helpers: `labelled` finds the control of a label by
// the start of its text.
constexpr const char* kLabelled = R"JS(
const labelled = (text, root = document) => { const l = [...root.querySelectorAll('label')].find((x) => x.innerText.trim().startsWith(text));
  return l ? (l.control ?? l.querySelector('input, select, textarea')) : null; };
)JS";
std::string page(const std::string& body) { return js(kLabelled + body); }

// Focuses the empty control `expr` of the page and types `text` into it;
// done once the control holds as many characters.
bool type_into(App& app, const std::string& expr, const std::string& text) {
  if (app.eval("main", page("const el = " + expr + "; if (!el) return false; el.focus(); return document.activeElement === el;")) !=
      "true")
    return false;
  return type_keys(text) &&
         app.eval_until("main", page("return (" + expr + ")?.value.length;"), std::to_string(text.size()), 20s);
}

// The page's web processes.
std::set<pid_t> web_processes(pid_t app) {
  std::set<pid_t> out;
  for (const auto& [name, pid] : webkit_children(app))
    if (name.rfind("WebKitWebProces", 0) == 0) out.insert(pid);
  return out;
}

// After a lock: the page's process that held the secrets has ended, and its
// new one has loaded the page.
bool renewed(App& app, const std::set<pid_t>& before) {
  const bool ended = wait_for([&] {
    const auto now = web_processes(app.pid());
    return !now.empty() && std::ranges::none_of(now, [&](pid_t p) { return before.contains(p); });
  }, 30s);
  return ended && app.ready();
}

// Every process of the application searched for every secret, in UTF-8,
// UTF-16 and Base64; prints the table of what was found, and fails on any copy.
void expect_no_copy(App& app, const std::vector<std::pair<std::string, std::string>>& secrets, const char* moment) {
  std::vector<std::pair<std::string, pid_t>> processes{{"orvanta-ui", app.pid()}};
  const auto children = webkit_children(app.pid());
  for (const auto& c : children) processes.push_back(c);
  // A web process and the network process at least.
  EXPECT_GE(children.size(), 2u);
  for (const auto& [name, pid] : processes) {
    for (const auto& [what, text] : secrets) {
      const auto hits = find_in_process(pid, text, /*as_base64=*/true);
      std::printf("%s | %s (%d) | %s: %zu\n", moment, name.c_str(), pid, what.c_str(), hits.size());
      EXPECT_TRUE(hits.empty()) << hits.size() << " copies of the " << what << " in " << name << " " << moment << ":\n"
                                << describe(hits);
    }
  }
}

class TypedSecretsMemoryGui : public NativeUnlockMemoryGui {
 protected:
  void SetUp() override {
    NativeUnlockMemoryGui::SetUp();
    if (IsSkipped()) return;
    if (::access("/usr/bin/xclip", X_OK) != 0 || ::access("/usr/bin/xdotool", X_OK) != 0)
      GTEST_SKIP() << "needs xclip and xdotool";
  }
};

// The whole way a person takes, every secret typed as key presses: the
// passphrase into the window's unlock form, a value into the add form, which
// is then revealed and copied; a backup sealed under a typed passphrase; the
// vault's passphrase rotated to a typed one, which locks it. Then no process
// of the application holds any of them.
TEST_F(TypedSecretsMemoryGui, NothingTypedOrShownOutlivesTheLockInAnyProcess) {
  const std::string passphrase = fresh_secret("Pp7!unlock");
  const std::string value = fresh_secret("Qv7!value");
  const std::string backup = fresh_secret("Bk3!backup");
  const std::string rotated = fresh_secret("Rt5!rotated");
  zelk::testing::StandinOptions o;
  o.locked = true;
  o.passphrase = passphrase;
  StandinDaemon daemon(o);
  zelk::testing::load_sample_vault(daemon);
  daemon.set_locked(true);

  App app(daemon.socket_path().string());
  ASSERT_TRUE(app.connected());
  std::string s;
  s = zelk::testing::gui::unlock_form_settled(app);
  ASSERT_TRUE(on_screen(s)) << s;
  ASSERT_NE(s.find(R"("presence":true,"focus":"presence")"), std::string::npos) << s;
  ASSERT_TRUE(type_keys("\t" + passphrase, true));
  ASSERT_TRUE(wait_for([&] { return !daemon.locked(); }, 30s)) << app.native_form();
  ASSERT_TRUE(app.ready());

  // A value typed into the add form, stored, revealed and copied.
  ASSERT_NO_FATAL_FAILURE(fill_login(app, "typed_way", "", "way@example.com",
                                     [&] { return type_into(app, "$('[data-masked]')", value); }));
  ASSERT_EQ(app.eval("main", js("return press('Store secret');")), "true");
  ASSERT_TRUE(wait_for([&] { return daemon.secret("TYPED_WAY").has_value(); }, 20s));
  ASSERT_EQ(daemon.secret("TYPED_WAY")->value, value);
  ASSERT_TRUE(app.eval("main", "location.hash = '#/secrets/TYPED_WAY'; return 1;"));
  const std::string row = zelk::testing::gui::reveal_first_value(app);
  ASSERT_FALSE(row.empty());
  ASSERT_EQ(app.eval("main", js("return press('Copy', " + row + ");")), "true");
  EXPECT_TRUE(wait_for([&] { return clipboard() == value; }, 10s));

  // A backup sealed under a typed passphrase.
  ASSERT_TRUE(app.eval("main", "location.hash = '#/settings#backup'; return 1;"));
  ASSERT_TRUE(app.eval_until("main", page("return (labelled('Destination')?.value ?? $('input[aria-label=Destination]')?.value ?? '').endsWith('.zelkbackup');"), "true"));
  ASSERT_TRUE(type_into(app, "labelled('Backup passphrase (min 8 chars)')", backup));
  ASSERT_TRUE(type_into(app, "labelled('Confirm passphrase')", backup));
  ASSERT_TRUE(app.eval_until("main", js("return !!button('Export backup') && !button('Export backup').disabled;"), "true"));
  ASSERT_EQ(app.eval("main", js("return press('Export backup');")), "true");
  EXPECT_TRUE(app.eval_until("main", zelk::testing::gui::text_has("Backup written to"), "true"));

  // The vault's passphrase rotated to a typed one: the vault locks.
  const std::set<pid_t> before = web_processes(app.pid());
  ASSERT_TRUE(type_into(app, "labelled('New passphrase (min 8 chars)')", rotated));
  ASSERT_TRUE(type_into(app, "labelled('Confirm new passphrase')", rotated));
  ASSERT_TRUE(app.eval_until("main", js("return !!button('Rotate passphrase') && !button('Rotate passphrase').disabled;"), "true"));
  ASSERT_EQ(app.eval("main", js("return press('Rotate passphrase');")), "true");
  ASSERT_TRUE(wait_for([&] { return daemon.locked(); }, 30s));
  ASSERT_TRUE(renewed(app, before));
  // The clipboard's own clearing takes the copy away.
  EXPECT_TRUE(wait_for([&] { return clipboard() != value; }, 40s));
  std::this_thread::sleep_for(1s);

  expect_no_copy(app, {{"unlock passphrase", passphrase}, {"value", value}, {"backup passphrase", backup},
                       {"rotated passphrase", rotated}},
                 "after rotation's lock");
}

// A vault made by the first-run wizard with a typed passphrase and a typed
// first secret, then a login added with a typed value and a typed masked
// field of its own, and the vault locked at once: none of them is in any process of the
// application. The requests that carried them were written on the shell's
// threads, whose stacks outlive them.
TEST_F(TypedSecretsMemoryGui, NothingOfTheFirstRunOrANewSecretOutlivesTheLock) {
  const std::string chosen = fresh_secret("Fr9!first-run");
  const std::string first_value = fresh_secret("Fv2!first-value");
  const std::string value = fresh_secret("Lv4!login-value");
  const std::string field = fresh_secret("lf6.login-field");
  StandinDaemon daemon(zelk::testing::StandinOptions{.locked = true, .fresh = true});
  // A fresh account: no install marker, so the window opens on the wizard.
  App app(daemon.socket_path().string(), /*installed=*/false);
  ASSERT_TRUE(app.connected() && app.ready());
  ASSERT_TRUE(app.eval_until("main", "return location.hash;", "\"#/onboarding\""));
  ASSERT_TRUE(app.eval_until("main", js("return press('Get started');"), "true"));
  const std::string own = "[...document.querySelectorAll('label')].find((l) => l.innerText.includes('Type my own'))";
  ASSERT_TRUE(app.eval_until("main", "const l = " + own + "; if (!l) return false; l.click(); return true;", "true"));
  ASSERT_TRUE(app.eval_until("main", page("return !!labelled('Passphrase');"), "true"));
  ASSERT_TRUE(type_into(app, "labelled('Passphrase')", chosen));
  ASSERT_TRUE(type_into(app, "labelled('Confirm')", chosen));
  app.snapshot("main", "memory-first-run-typed");
  ASSERT_EQ(app.eval("main", js("return press('Continue');")), "true");
  ASSERT_TRUE(app.eval_until("main", zelk::testing::gui::text_has("How should we unlock it?"), "true"));
  ASSERT_EQ(app.eval("main", js("return press('Continue');")), "true");
  ASSERT_TRUE(app.eval_until("main", zelk::testing::gui::text_has("Add your first secret?"), "true"));
  // The first secret: its name set, its value typed.
  const std::string now = "[...document.querySelectorAll('label')].find((l) => l.innerText.includes('Add one now'))";
  ASSERT_TRUE(app.eval_until("main", "const l = " + now + "; if (!l) return false; l.click(); return true;", "true"));
  ASSERT_TRUE(app.eval_until("main", page("return !!labelled('Value (input hidden)');"), "true"));
  ASSERT_EQ(app.eval("main", page("return setValue(labelled('Name'), 'FIRST_TYPED');")), "true");
  ASSERT_TRUE(type_into(app, "labelled('Value (input hidden)')", first_value));
  app.snapshot("main", "memory-first-run-first-secret");
  ASSERT_EQ(app.eval("main", js("return press('Finish setup');")), "true");
  ASSERT_TRUE(app.eval_until("main", js("return press('Open Orvanta');"), "true"));
  EXPECT_FALSE(daemon.locked());
  ASSERT_TRUE(daemon.secret("FIRST_TYPED").has_value());
  EXPECT_EQ(daemon.secret("FIRST_TYPED")->value, first_value);

  // A login with a typed value and a field of its own, masked, with a typed
  // value.
  ASSERT_NO_FATAL_FAILURE(fill_login(app, "typed_fields", "", "fields@example.com",
                                     [&] { return type_into(app, "$('[data-masked]')", value); }));
  ASSERT_EQ(app.eval("main", js("return press('Add field');")), "true");
  const std::string own_row = "[...document.querySelectorAll('[data-testid=field-row]')].at(-1)";
  ASSERT_TRUE(app.eval_until("main", "return !!" + own_row + ".querySelector('input[type=password]');", "true"));
  ASSERT_EQ(app.eval("main", js("return setValue(" + own_row + ".querySelector('input:not([type=password])'), 'pin');")),
            "true");
  ASSERT_TRUE(type_into(app, own_row + ".querySelector('input[type=password]')", field));
  ASSERT_EQ(app.eval("main", js("return press('Store secret');")), "true");
  ASSERT_TRUE(wait_for([&] { return daemon.secret("TYPED_FIELDS").has_value(); }, 20s));
  const auto stored = daemon.secret("TYPED_FIELDS");
  EXPECT_EQ(stored->value, value);
  EXPECT_TRUE(std::ranges::any_of(stored->fields, [&](const auto& f) { return f.name == "pin" && f.value == field; }));
  EXPECT_TRUE(app.eval_until("main", "return !document.querySelector('dialog[open]');", "true"));

  const std::set<pid_t> before = web_processes(app.pid());
  ASSERT_TRUE(app.eval_until("main", js("return press('Lock');"), "true"));
  ASSERT_TRUE(wait_for([&] { return daemon.locked(); }, 10s));
  ASSERT_TRUE(renewed(app, before));
  std::this_thread::sleep_for(1s);

  expect_no_copy(app, {{"first-run passphrase", chosen}, {"first secret's value", first_value},
                       {"login's value", value}, {"login's field", field}},
                 "after lock");
}

}  // namespace
