/*
 * Runs the browser host's language choice, prompt cleaning, origin parsing and event log against
 * tables of inputs and real files. The language tests pass a map-backed lookup in place of the
 * process environment, so the machine's own locale variables cannot change a result. The log tests
 * write in temporary folders named after the pid, which keeps runs at the same time apart, and
 * remove them as their last step.
 */
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "zelk/browser_host/log.hpp"
#include "zelk/browser_host/platform.hpp"

using namespace zelk::browser_host;

namespace {

// The map is moved into the closure, so the lookup owns its variables and may outlive the
// argument. An absent name gives nullopt while a variable set to "" gives an empty string, so
// callers can tell the two apart.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// The rows fix the order of precedence: LC_ALL, LC_MESSAGES, LANG, then LANGUAGE. "C" and "POSIX"
// name no language and are passed over, but another unknown value still decides: with LC_ALL=e and
// LANG=es the answer is English. In a LANGUAGE list the first entry counts, so "en-GB:es" is
// English.
TEST(Lang, FirstUsableLocaleVariableDecides) {
  struct Case {
    std::map<std::string, std::string> env;
    Lang lang;
  };
  const Case cases[] = {
      {{}, Lang::En},
      {{{"LANG", "es_ES.UTF-8"}}, Lang::Es},
      {{{"LANG", "ES"}}, Lang::Es},
      {{{"LC_ALL", "C"}, {"LANG", "es_ES.UTF-8"}}, Lang::Es},
      {{{"LC_ALL", "POSIX"}, {"LC_MESSAGES", "es"}}, Lang::Es},
      {{{"LC_ALL", "en_US.UTF-8"}, {"LANG", "es_ES.UTF-8"}}, Lang::En},
      {{{"LC_ALL", ""}, {"LC_MESSAGES", "de_DE"}, {"LANG", "es"}}, Lang::En},
      {{{"LC_ALL", "e"}, {"LANG", "es"}}, Lang::En},
      {{{"LC_ALL", "es\xff"}, {"LANG", "en_GB"}}, Lang::En},
      {{{"LANG", "C"}, {"LANGUAGE", "es_MX:en"}}, Lang::Es},
      {{{"LANGUAGE", "es-419"}}, Lang::Es},
      {{{"LANGUAGE", "en-GB:es"}}, Lang::En},
      {{{"LANGUAGE", ":"}}, Lang::En},
      {{{"LANGUAGE", "e"}}, Lang::En},
      {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "es"}}, Lang::En},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& [k, v] : c.env) shown += k + "=" + v + " ";
    EXPECT_EQ(detect_lang(env_of(c.env)), c.lang) << shown;
  }
}

TEST(Lang, FillReason) {
  EXPECT_EQ(fill_reason(Lang::En, "github", "github.com"), "fill github on github.com");
  EXPECT_EQ(fill_reason(Lang::Es, "github", "github.com"), "rellenar github en github.com");
}

// Length is counted in characters, not bytes: 64 times é is 128 bytes and passes unchanged. One
// ellipsis marks that something was dropped or cut, and it comes on top of the 64. Dropped
// controls use up none of the limit, so a tab before 64 letters keeps all the letters.
TEST(PromptSafe, DropsControlsAndCutsAt64Characters) {
  const std::string ell = "\xE2\x80\xA6";
  const std::string n64(64, 'n');
  std::string wide64;
  for (int i = 0; i < 64; ++i) wide64 += "\xC3\xA9";  // é, two bytes each
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"github", "github"},
      {"", ""},
      {"a\nb", "ab" + ell},
      {"\x7f", ell},
      {"x\xC2\x85y", "xy" + ell},  // U+0085 is a control character
      {n64, n64},
      {n64 + "n", n64 + ell},
      {wide64, wide64},
      {wide64 + "\xC3\xA9", wide64 + ell},
      {"\t" + n64, n64 + ell},
  };
  for (const auto& c : cases) EXPECT_EQ(prompt_safe(c.in), c.out) << c.in;
}

// The host comes back in lower case without port, path, query or fragment, and an IPv6 address
// keeps its brackets. The scheme must be written in lower case. User info, spaces and controls
// refuse the whole origin, also when they are multi-byte ones such as U+00A0 or U+3000, while a
// letter such as ü passes.
TEST(OriginHost, AcceptsOnlyPlainHttpOrigins) {
  struct Case {
    std::string origin;
    std::optional<std::string> host;
  };
  // The literal with ü is split in two because a hex escape takes as many hex digits as follow:
  // unsplit, the "c" of "cher" would join the escape.
  const Case cases[] = {
      {"https://Login.Example.COM:8443/path?q=1", "login.example.com"},
      {"http://[::1]:8080/", "[::1]"},
      {"http://[FE80::1]", "[fe80::1]"},
      {"https://example.com?x=y", "example.com"},
      {"https://example.com#frag", "example.com"},
      {"https://example.com:", "example.com"},
      {"https://b\xC3\xBC" "cher.de", "b\xC3\xBC" "cher.de"},
      {"https://user@example.com", std::nullopt},
      {"https://user:pw@example.com/", std::nullopt},
      {"ftp://example.com", std::nullopt},
      {"HTTPS://example.com", std::nullopt},
      {"https://", std::nullopt},
      {"https:///path", std::nullopt},
      {"https://:8080", std::nullopt},
      {"https://exa mple.com", std::nullopt},
      {"https://example.com\t", std::nullopt},
      {"https://exa\xC2\xA0mple.com", std::nullopt},
      {"https://exa\xE3\x80\x80mple.com", std::nullopt},
      {"https://exa\xC2\x9Bmple.com", std::nullopt},
      {"https://[::1", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"chrome://settings", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(origin_host(c.origin), c.host) << c.origin;
}

TEST(EventLog, AppendsOneLinePerEventAndNeverCreatesTheFolder) {
  const auto dir = std::filesystem::temp_directory_path() / ("zelk-log-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  EventLog log((dir / "browser-host.log").string());
  log.write("start");
  log.write("stop");
  // The log object is still alive here, so both lines must have reached the file without waiting
  // for its destructor.
  std::ifstream f(dir / "browser-host.log");
  std::string a, b, extra;
  std::getline(f, a);
  std::getline(f, b);
  EXPECT_FALSE(std::getline(f, extra));
  const std::string pid = " pid=" + std::to_string(::getpid()) + " ";
  EXPECT_TRUE(a.ends_with(pid + "start")) << a;
  EXPECT_TRUE(b.ends_with(pid + "stop")) << b;
  // stoll reads the digits that open the line and stops at the first other character, so this also
  // requires the line to start with a number. The bound rules out zero and small counters such as
  // seconds since boot.
  EXPECT_GT(std::stoll(a), 1'600'000'000);

  EventLog nowhere((dir / "missing" / "browser-host.log").string());
  nowhere.write("start");  // must not throw or create anything
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
  std::filesystem::remove_all(dir);
}

TEST(EventLog, InTheSharedTemporaryFolderWritesOnlyAFileOfItsOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  const auto dir = std::filesystem::path("/tmp") / ("zelk-shared-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto log_path = dir / "browser-host.log";
  const auto target = dir / "elsewhere";
  // A missing or unreadable file reads as an empty string, which fails the comparisons below
  // instead of throwing.
  const auto read_all = [](const std::filesystem::path& p) {
    std::ifstream f(p);
    return std::string(std::istreambuf_iterator<char>(f), {});
  };

  // The temporary stream is destroyed at the end of the statement, so the text is flushed and the
  // file closed before the log is opened.
  std::ofstream(target) << "kept\n";
  std::filesystem::create_symlink(target, log_path);
  EventLog(log_path.string()).write("start");
  EXPECT_EQ(read_all(target), "kept\n");  // a link is not followed

  // This removes the link itself and leaves its target in place.
  std::filesystem::remove(log_path);
  std::ofstream(log_path) << "theirs\n";
  // The test means something only if the file really belongs to somebody else, hence an assertion
  // that stops here when the change of owner fails.
  ASSERT_EQ(::chown(log_path.c_str(), 65534, 65534), 0);
  EventLog(log_path.string()).write("start");
  EXPECT_EQ(read_all(log_path), "theirs\n");  // nor a file of another user written to

  // The counterpart to the two refusals: with the name free again the same call does write, so the
  // unchanged files above were not due to a folder that cannot be written.
  std::filesystem::remove(log_path);
  EventLog(log_path.string()).write("start");
  EXPECT_TRUE(read_all(log_path).ends_with(" start\n"));
  std::filesystem::remove_all(dir);
}

}  // namespace
