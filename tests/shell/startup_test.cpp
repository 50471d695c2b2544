// The onboarding check, the panic log, the embedded front end's lookup and
// the default folder of saved files.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <zlib.h>

#include <regex>
#include <thread>

#include "app_paths.hpp"
#include "assets.hpp"
#include "onboarding.hpp"
#include "panic.hpp"
#include "support.hpp"

namespace orvanta {
namespace {

// Checks what the program decides or sets up around its start: whether onboarding is due, where
// saved files go by default, what a panic writes before the process dies, and how the packed front
// end is unpacked and looked up. Most tests build a small folder tree under a temporary home and
// call one function on it. A panic ends its process, so those tests fork a child for each one and
// read the signal and the shared log from the parent.
TEST(Onboarding, DueOnlyWithoutMarkersOrWhenAsked) {
  testing::TempHome home;
  const std::vector<std::string> plain{"/usr/bin/orvanta-ui"};
  EXPECT_TRUE(should_launch_onboarding(plain)) << "fresh account without .zelk";

  struct Case {
    std::vector<std::string> args;
    bool expected;
  };
  testing::write_file(home.zelk() / "install.json", "{}");
  // With the install marker present, only the exact argument forces onboarding, wherever it stands
  // after the program name. A value added with "=", other letter case or a trailing space does not
  // count, and bytes that are not UTF-8 must do no harm.
  const Case with_marker[] = {
      {plain, false},
      {{"orvanta-ui", "--launch-onboarding"}, true},
      {{"orvanta-ui", "x", "--launch-onboarding"}, true},
      {{"orvanta-ui", "--launch-onboarding=1"}, false},
      {{"orvanta-ui", "--Launch-Onboarding"}, false},
      {{"orvanta-ui", "--launch-onboarding "}, false},
      {{"orvanta-ui", "\xff\xfe"}, false},
  };
  for (const auto& c : with_marker) {
    SCOPED_TRACE(c.args.back());
    EXPECT_EQ(should_launch_onboarding(c.args), c.expected);
  }

  std::filesystem::remove(home.zelk() / "install.json");
  testing::write_file(home.zelk() / "vault.zelk", "");
  // The vault file alone is marker enough, even with no content: only its existence counts.
  EXPECT_FALSE(should_launch_onboarding(plain));

  // ZELK_VAULT_PATH moves the vault file but not the install marker.
  std::filesystem::remove_all(home.zelk());
  testing::write_file(home.path() / "elsewhere" / "v.zelk", "");
  ::setenv("ZELK_VAULT_PATH", (home.path() / "elsewhere" / "v.zelk").c_str(), 1);
  // The folder with both default markers is gone, so only the file named by the variable can make
  // this false.
  EXPECT_FALSE(should_launch_onboarding(plain));
  ::setenv("ZELK_VAULT_PATH", (home.path() / "missing").c_str(), 1);
  EXPECT_TRUE(should_launch_onboarding(plain));
  // A dangling link counts as missing.
  std::filesystem::create_symlink(home.path() / "nowhere", home.path() / "link");
  ::setenv("ZELK_VAULT_PATH", (home.path() / "link").c_str(), 1);
  EXPECT_TRUE(should_launch_onboarding(plain));
  ::unsetenv("ZELK_VAULT_PATH");
}

TEST(DefaultSaveFolder, TheDownloadFolderOnlyWhenItExistsElseHome) {
  testing::TempHome home;
  const auto downloads = home.path() / "Downloads";
  std::filesystem::create_directories(downloads);
  testing::write_file(home.path() / "a-file", "x");
  // The table below keeps bare pointers into these strings, so they have to be named variables
  // that outlive it.
  const std::string existing = downloads.string();
  const std::string missing = (home.path() / "Téléchargements").string();
  const std::string file = (home.path() / "a-file").string();
  struct Case {
    const char* download;
    std::filesystem::path expected;
  };
  const Case cases[] = {
      {existing.c_str(), downloads},
      {missing.c_str(), home.path()},  // set up, but not there
      {file.c_str(), home.path()},     // not a folder
      {"", home.path()},
      {nullptr, home.path()},  // no XDG user folders set up
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.download ? c.download : "(none)");
    EXPECT_EQ(app_paths::default_save_folder(c.download, home.path()), c.expected);
  }
}

TEST(PanicLog, LineFormat) {
  const std::string msg = "index 7 out of range";
  // PanicInfo holds a pointer to the message, so msg must live as long as info is used.
  const PanicInfo info{&msg, std::source_location::current()};
  const std::string line = panic_log_line("2026-12-13T19:24:51.5Z", "orvanta-task", info);
  // The expected text is built from the same location object, so moving this code to another line
  // does not break the test.
  EXPECT_EQ(line, "[2026-12-13T19:24:51.5Z] panic on thread 'orvanta-task' at " + std::string(info.location.file_name()) +
                      ":" + std::to_string(info.location.line()) + ":" + std::to_string(info.location.column()) +
                      ": index 7 out of range\n");
  // A null message stands for a payload that is not text; the line is still written, with a fixed
  // placeholder.
  const PanicInfo opaque{nullptr, info.location};
  EXPECT_TRUE(panic_log_line("t", "main", opaque).ends_with(": <non-string panic payload>\n"));
}

// Runs `body` in a child process and returns its panic log and stderr.
struct ChildResult {
  // Stays 0 when the child ends without being killed by a signal.
  int signal = 0;
  std::string log;
};

template <class Body>
ChildResult panic_in_child(const testing::TempHome& home, Body body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    // Keep the child's report off the test's output (if /dev/null cannot be
    // opened, the report shows; nothing else changes).
    [[maybe_unused]] std::FILE* quiet = std::freopen("/dev/null", "w", stderr);
    // Installed after the fork, so the hook exists only in the child and the test process keeps
    // its normal handling.
    install_panic_evidence_hook();
    body();
    // Reached only if body returns. _Exit runs no destructors or exit handlers, so the child does
    // not carry out the parent's cleanup on its copies of the test's objects.
    std::_Exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ChildResult r;
  r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  // The check leaves the log empty when the file is missing or a folder stands in its place. The
  // log is never cleared between children, so the text includes the lines of earlier calls with
  // the same home.
  if (std::filesystem::is_regular_file(home.zelk() / "ui-panic.log")) r.log = testing::read_file(home.zelk() / "ui-panic.log");
  return r;
}

TEST(PanicLog, EveryPanicLeavesOneLineThenAborts) {
  testing::TempHome home;
  // Group 1 is the optional fraction of a second, group 2 the thread name and group 3 the message.
  // The dot does not match a newline, so one match can cover only one entry.
  const std::regex line_re(
      R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z\] panic on thread '([^']*)' at [^:]+:\d+:\d+: (.*)\n)");

  auto main_thread = panic_in_child(home, [] { panic("boom 42"); });
  EXPECT_EQ(main_thread.signal, SIGABRT);
  std::smatch m;
  // regex_match has to cover the whole log, which proves that the first panic wrote exactly one
  // line.
  ASSERT_TRUE(std::regex_match(main_thread.log, m, line_re)) << main_thread.log;
  EXPECT_EQ(m[2], "main");
  EXPECT_EQ(m[3], "boom 42");

  // A named worker thread, appended to the same file.
  panic_in_child(home, [] {
    std::thread t([] {
      set_thread_name("orvanta-task");
      panic("from a task");
    });
    t.join();
  });
  // An unnamed thread, an exception nobody caught and a non-text payload.
  panic_in_child(home, [] { std::thread([] { panic("x"); }).join(); });
  // Nothing here calls panic: the exception escapes the thread, which leads to std::terminate, and
  // the hook is expected to log its text.
  panic_in_child(home, [] { std::thread([] { throw std::runtime_error("uncaught"); }).join(); });
  panic_in_child(home, [] { panic_opaque(); });

  const std::string all = testing::read_file(home.zelk() / "ui-panic.log");
  std::vector<std::string> threads, messages;
  for (std::sregex_iterator it(all.begin(), all.end(), line_re), end; it != end; ++it) {
    threads.push_back((*it)[2]);
    messages.push_back((*it)[3]);
  }
  // Each child has been waited for before the next starts, so the lines stand in call order.
  // Comparing the full list also catches a second line from the same panic.
  EXPECT_EQ(threads, (std::vector<std::string>{"main", "orvanta-task", "<unnamed>", "<unnamed>", "main"}));
  EXPECT_EQ(messages,
            (std::vector<std::string>{"boom 42", "from a task", "x", "uncaught", "<non-string panic payload>"}));
}

TEST(PanicLog, UnwritableLogStillAborts) {
  testing::TempHome home;
  std::filesystem::create_directories(home.zelk() / "ui-panic.log");  // a folder in the file's place
  auto r = panic_in_child(home, [] { panic("still aborts"); });
  // Failing to write the log must not stop the abort.
  EXPECT_EQ(r.signal, SIGABRT);
  EXPECT_TRUE(std::filesystem::is_directory(home.zelk() / "ui-panic.log"));
}

TEST(EmbeddedFiles, UnpackAndServeByPath) {
  // A tiny bundle packed the way the build packs the front end.
  auto pack = [](std::string_view text) {
    // compressBound gives the largest size the packed text can need. compress2 then overwrites len
    // with the size used, and the buffer is cut to that.
    std::vector<unsigned char> out(compressBound(text.size()));
    uLongf len = out.size();
    compress2(out.data(), &len, reinterpret_cast<const Bytef*>(text.data()), text.size(), 9);
    out.resize(len);
    return out;
  };
  const auto index = pack("<!doctype html><title>Orvanta</title>");
  const auto empty = pack("");
  // The third field is the unpacked length: the page is 37 characters long. The entries point into
  // index and empty, which must stay alive while the table is read. Even the empty file has packed
  // bytes, since a zlib stream has a header and a checksum.
  const assets::PackedFile files[] = {
      {"/index.html", "text/html; charset=utf-8", 37, index.data(), index.size()},
      {"/fonts/OFL.txt", "text/plain; charset=utf-8", 0, empty.data(), empty.size()},
  };
  auto bundle = assets::Bundle::unpack(files);
  ASSERT_TRUE(bundle.has_value()) << bundle.error();
  ASSERT_NE(bundle->find("/"), nullptr);
  // The bare root path leads to the index page. Other lookups need the exact path: a shortened
  // name finds nothing, and ".." is not resolved.
  EXPECT_EQ(bundle->find("/")->path, "/index.html");
  EXPECT_EQ(bundle->find("/fonts/OFL.txt")->body.size(), 0u);
  EXPECT_EQ(bundle->find("/index.htm"), nullptr);
  EXPECT_EQ(bundle->find("/../index.html"), nullptr);

  // The same packed page, but with 99 given as its length. It unpacks to 37 bytes, and the
  // mismatch must make the whole unpack fail.
  const assets::PackedFile damaged[] = {{"/a.js", "text/javascript", 99, index.data(), index.size()}};
  EXPECT_FALSE(assets::Bundle::unpack(damaged).has_value());
}

TEST(EmbeddedFiles, TheProgramCarriesAStartPageWhenTheFrontEndIsBuilt) {
  auto bundle = assets::Bundle::unpack(assets::kPackedFiles);
  ASSERT_TRUE(bundle.has_value());
  // An empty table is a valid build, so the test is skipped instead of failing.
  if (bundle->files().empty()) GTEST_SKIP() << "built without a front end";
  const auto* index = bundle->find("/index.html");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->content_type, "text/html; charset=utf-8");
  // This is the generic type for unknown binary data; a front-end file carrying it would not tell
  // the page what it is.
  for (const auto& f : bundle->files()) EXPECT_NE(f.content_type, "application/octet-stream") << f.path;
}

}  // namespace
}  // namespace orvanta
