/*
 * Exercises the checks that decide whether the host may serve whoever started it: the extension
 * origin among its arguments, the parent process, and the user namespace it runs in. Simple
 * refusals use fixed inputs. The rest fork a child that enters a new namespace, runs the check
 * there and reports a short text over a pipe, because the test process itself could not return to
 * its old state. Where root or namespaces are unavailable, these tests skip.
 */
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zelk/browser_host/trust.hpp"

// POSIX leaves it to the program to declare this variable; posix_spawn below hands it on to the
// started browser.
extern char** environ;

using namespace zelk::browser_host;
using namespace zelk::browser_host::trust;
namespace fs = std::filesystem;

namespace {

TEST(Origin, ExactlyOneAllowedOrigin) {
  const std::string ok(allowed_origin());
  // 19 characters of scheme, a 32-letter extension id and a closing slash make 52. The row with
  // substr(0, 51) therefore lacks just the last character.
  ASSERT_EQ(ok.size(), 52u);
  const std::string count0 = "expected exactly one chrome-extension:// origin argument, got 0";
  const std::string count2 = "expected exactly one chrome-extension:// origin argument, got 2";
  const std::string not_allowed = "this extension is not allowed to use Orvanta";
  std::string upper = ok;
  // Index 20 lies inside the id, which starts at 19. Ids consist of lower-case letters, so the
  // subtraction gives the matching capital and the row shows that case matters.
  upper[20] = static_cast<char>(upper[20] - 'a' + 'A');
  struct Case {
    std::vector<std::string> args;
    std::string message;  // empty: accepted
  };
  const Case cases[] = {
      {{}, count0},
      {{"--parent-window=0", "https://example.com/"}, count0},
      {{ok}, ""},
      {{"--parent-window=0", ok}, ""},
      {{ok, ok}, count2},
      {{ok, "chrome-extension://"}, count2},
      {{"chrome-extension://"}, not_allowed},
      {{ok.substr(0, 51)}, not_allowed},
      {{upper}, not_allowed},
      {{ok + "x"}, not_allowed},
      {{std::string("chrome-extension://\xff\xfe")}, not_allowed},
  };
  for (const auto& c : cases) {
    auto r = check_origin(c.args, allowed_origin());
    if (c.message.empty()) {
      EXPECT_TRUE(r) << (c.args.empty() ? "" : c.args.back());
    } else {
      ASSERT_FALSE(r) << c.message;
      EXPECT_EQ(r.error().code, "untrusted_extension");
      EXPECT_EQ(r.error().message, c.message);
    }
  }
}

// When a parent exits, its child can be handed to pid 1, so 1 means that the real parent is gone,
// and 0 is treated alike. 0x3FFFFFFF is positive but above the highest pid Linux gives out, so it
// passes the range check and fails when the process is looked up.
TEST(Parent, GoneOrUnreadableParentIsRefused) {
  const auto table = known_browsers();
  struct Case {
    pid_t pid;
    std::string message;
  };
  const Case cases[] = {
      {0, "the process that started the host has exited"},
      {1, "the process that started the host has exited"},
      {-5, "parent pid out of range"},
      {0x3FFFFFFF, "could not read the parent's code signature"},
  };
  for (const auto& c : cases) {
    auto r = check_parent(c.pid, table, nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (HostError{"untrusted_parent", c.message}));
  }
  // A parent that is replaced while the check runs.
  auto r = check_parent(::getpid(), table, [](pid_t) { return false; });
  ASSERT_FALSE(r);
  // The next test checks the same pid without a callback and gets the unsupported-browser message,
  // so the callback's false takes precedence over the verdict on the executable.
  EXPECT_EQ(r.error().message, "the process that started the host has exited");
}

TEST(Parent, UnknownExecutableIsRefused) {
  // This test program is no browser.
  auto r = check_parent(::getpid(), known_browsers(), nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "the parent process is not a supported, signed browser");
}

// A map line holds the first id inside, the first id outside and the length. The initial namespace
// maps 0 to 0 for 4294967295 ids, which is 2^32 - 1. Padding and the final newline do not matter,
// but a length one short, a second line or an empty map is refused.
TEST(UserNamespace, OnlyTheInitialIdentityMapIsTrusted) {
  const auto dir = fs::temp_directory_path() / ("zelk-uidmap-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string refused = "the host runs in a separate user namespace, where its parent cannot be checked";
  const std::pair<std::string, bool> cases[] = {
      {"         0          0 4294967295\n", true},
      {"0 0 4294967295", true},
      {"         0          0          1\n", false},  // what `unshare -Ur` gives root
      {"         0       1000          1\n", false},  // and an ordinary user
      {"0 0 4294967295\n0 0 1\n", false},
      {"0 0 4294967294\n", false},
      {"", false},
  };
  int i = 0;
  for (const auto& [map, trusted] : cases) {
    EXPECT_EQ(is_initial_uid_map(map), trusted) << map;
    const auto file = dir / std::to_string(i++);
    std::ofstream(file) << map;
    auto r = check_user_namespace(file.c_str());
    EXPECT_EQ(r.has_value(), trusted) << map;
    if (!r) {
      EXPECT_EQ(r.error(), (HostError{"untrusted_parent", refused}));
    }
  }
  // A map that cannot be read counts as a refusal, not as the initial namespace.
  EXPECT_FALSE(check_user_namespace((dir / "missing").c_str()));
  fs::remove_all(dir);
}

TEST(UserNamespace, RefusedInsideANewUserNamespace) {
  // The check below expects the current process to be accepted, which holds only where its own map
  // is the initial one.
  if (!is_initial_uid_map([] {
        std::ifstream f("/proc/self/uid_map");
        return std::string(std::istreambuf_iterator<char>(f), {});
      }()))
    GTEST_SKIP() << "the tests already run in a user namespace";
  EXPECT_TRUE(check_user_namespace());
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Taken before the fork because inside the new namespace, until a map is written, geteuid
  // returns the overflow id instead of the real one.
  const uid_t uid = ::geteuid();
  const pid_t child = ::fork();
  if (child == 0) {
    // What `unshare -Ur` does: a new namespace in which we are root.
    ::close(fds[0]);
    // Stays "skip" when unshare fails, which the parent turns into a skipped test.
    const char* got = "skip";
    if (::unshare(CLONE_NEWUSER) == 0) {
      std::ofstream("/proc/self/setgroups") << "deny";
      // Maps root inside to the test's own user outside, for one id. For user 1000 this gives the
      // "0 1000 1" map refused in the table above.
      std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
      got = check_user_namespace() ? "trusted" : "refused";
    }
    // The child leaves through _exit, so the forked copy of the test runner neither goes on to
    // other tests nor runs exit handlers.
    [[maybe_unused]] auto n = ::write(fds[1], got, std::strlen(got));
    ::_exit(0);
  }
  ::close(fds[1]);
  char buf[16] = {};
  // If the child dies without a report, the read meets end of file and the zeroed buffer stays
  // empty, which fails the final comparison.
  [[maybe_unused]] auto n = ::read(fds[0], buf, sizeof buf - 1);
  ::close(fds[0]);
  ::waitpid(child, nullptr, 0);
  if (std::string(buf) == "skip") GTEST_SKIP() << "unprivileged user namespaces are not available";
  EXPECT_STREQ(buf, "refused");
}

// Runs the checks against a "browser" (a copy of sleep) installed under a
// private /opt in a mount namespace of a child process, so that the folders
// and the file can be made root-owned and changed freely. Needs root.
class InstalledBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
  }

  // Forks; the child sets up /opt/zelk-test/browser, starts it, applies
  // `change`, checks it against a table naming that path and reports.
  std::string check_after(void (*change)(const std::string& path)) {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(fds[0]);
      // Never returns: it writes the text and ends the child, so a failed step below needs no
      // further handling.
      auto report = [&](const std::string& s) {
        [[maybe_unused]] auto n = ::write(fds[1], s.data(), s.size());
        ::_exit(0);
      };
      // The order matters. The mounts are made private before /opt is covered, or the tmpfs could
      // propagate to the machine's real /opt. It disappears with the namespace, so no cleanup is
      // needed.
      if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount("tmpfs", "/opt", "tmpfs", 0, "mode=0755") != 0)
        report("skip");
      const std::string dir = "/opt/zelk-test", path = dir + "/browser";
      std::error_code ec;
      fs::create_directory(dir, ec);
      fs::permissions(dir, fs::perms(0755), ec);
      fs::copy_file("/bin/sleep", path, ec);
      // Set explicitly because the umask or the source file's mode could otherwise decide the
      // permissions under test.
      fs::permissions(path, fs::perms(0755), ec);
      if (ec) report("setup failed: " + ec.message());
      pid_t browser = 0;
      char arg0[] = "browser", arg1[] = "30";
      char* argv[] = {arg0, arg1, nullptr};
      if (::posix_spawn(&browser, path.c_str(), nullptr, nullptr, argv, environ) != 0) report("spawn failed");
      ::usleep(20000);  // let it exec
      // Applied only once the browser is running, so the process keeps the file it started from
      // even if the path is changed under it.
      change(path);
      const KnownBrowser table[] = {{"test browser", "/opt/zelk-test/browser"}};
      auto r = check_parent(browser, table, nullptr);
      ::kill(browser, SIGKILL);
      ::waitpid(browser, nullptr, 0);
      report(r ? "trusted" : r.error().message);
    }
    ::close(fds[1]);
    std::string out;
    char buf[256];
    // End of file comes only when no process holds the write end. The browser inherits it too, so
    // the child must kill the browser before reporting, or this loop would wait for the sleep to
    // end.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    ::waitpid(child, nullptr, 0);
    return out;
  }
};

TEST_F(InstalledBrowser, AcceptsOnlyARootOwnedUnwritableInstall) {
  const std::string refused = "the parent process is not a supported, signed browser";
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas can capture nothing; those that change the folder
    // spell out its path.
    void (*change)(const std::string&);
    std::string expected;
  };
  // The refused rows each break one condition: 0775 adds write access for the group alone, 0757
  // for others alone. The folder counts as well, since whoever can write there can swap the file.
  const Case cases[] = {
      {"as installed", [](const std::string&) {}, "trusted"},
      {"group-writable file", [](const std::string& p) { ::chmod(p.c_str(), 0775); }, refused},
      {"world-writable file", [](const std::string& p) { ::chmod(p.c_str(), 0757); }, refused},
      {"file owned by a user", [](const std::string& p) { [[maybe_unused]] int r = ::chown(p.c_str(), 1000, 1000); },
       refused},
      {"folder writable by others", [](const std::string&) { ::chmod("/opt/zelk-test", 0777); }, refused},
      {"folder owned by a user",
       [](const std::string&) { [[maybe_unused]] int r = ::chown("/opt/zelk-test", 1000, 1000); }, refused},
      {"file replaced after start",
       [](const std::string& p) {
         ::unlink(p.c_str());
         // Unlinking first gives the path a new inode; the running one could not be overwritten.
         // The new file is again root's with mode 0755, so what remains to refuse is that it is
         // not the file the process runs.
         std::error_code ec;
         fs::copy_file("/bin/true", p, ec);
         ::chmod(p.c_str(), 0755);
       },
       refused},
  };
  for (const auto& c : cases) {
    const auto got = check_after(c.change);
    if (got == "skip") GTEST_SKIP() << "mount namespaces are not available";
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

}  // namespace
