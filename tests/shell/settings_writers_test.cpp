// Two orvanta-invoke processes changing settings at the same time: each
// runs its commands in one process, and the settings file's writer lock is
// all that keeps them apart.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config.hpp"
#include "support.hpp"

// Runs two orvanta-invoke processes side by side on one settings file and checks that neither
// undoes the other's change. Each process reads a prepared list of commands from a file and writes
// its answers to another. The children inherit this process's environment, and with it the
// temporary home, so TempHome must be set up before they start. Once both have ended, the test
// compares the answers, the final settings and the files left in the folder.
extern char** environ;

namespace orvanta {
namespace {

// Starts orvanta-invoke in its several-commands mode with `input` as its
// standard input and `output` as its standard output.
pid_t start_invoke(const std::filesystem::path& input, const std::filesystem::path& output) {
  // posix_spawn wants a writable, null-ended argument array, so the path is copied into a local
  // string that lives until the call returns.
  std::string program = ORVANTA_INVOKE_PROGRAM;
  char* argv[] = {program.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  // posix_spawn returns an error number and leaves pid unspecified on failure, so -1 is put back
  // for the caller to test.
  if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

TEST(SettingsWriters, TwoProcessesInALoopLoseNoChange) {
  struct Writer {
    const char* command;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    std::string (*args)(int i);
  };
  struct Case {
    Writer a, b;
    config::UserConfig (*expected)(int last);
  };
  constexpr int kEach = 60;
  // The two writers of a row change different fields, so the final file must hold the last value
  // of each. With 60 rounds the last i is 59: the first row ends at 60 + 59 = 119 and 59 seconds,
  // and the second ends with both switches false because 59 is odd.
  const Case cases[] = {
      {{"set_idle_lock_timeout", [](int i) { return "{\"seconds\":" + std::to_string(60 + i) + "}"; }},
       {"set_otp_live_window", [](int i) { return "{\"seconds\":" + std::to_string(i) + "}"; }},
       [](int last) { return config::UserConfig{false, static_cast<std::uint32_t>(60 + last),
                                                static_cast<std::uint32_t>(last), false}; }},
      {{"set_screen_record_block", [](int i) { return std::string(i % 2 ? "{\"value\":false}" : "{\"value\":true}"); }},
       {"set_breach_check_enabled", [](int i) { return std::string(i % 2 ? "{\"value\":false}" : "{\"value\":true}"); }},
       [](int last) { return config::UserConfig{last % 2 == 0, 900, 90, last % 2 == 0}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a.command) + " and " + c.b.command);
    testing::TempHome home;
    std::vector<pid_t> pids;
    // Both processes are started before either is waited for; waiting inside this loop would run
    // them one after the other and test nothing.
    for (const Writer* w : {&c.a, &c.b}) {
      const auto input = home.path() / (std::string(w->command) + ".in");
      std::string lines;
      for (int i = 0; i < kEach; ++i) lines += std::string(w->command) + " " + w->args(i) + "\n";
      testing::write_file(input, lines);
      pids.push_back(start_invoke(input, home.path() / (std::string(w->command) + ".out")));
      ASSERT_GT(pids.back(), 0);
    }
    for (pid_t pid : pids) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status)) << status;
    }
    for (const Writer* w : {&c.a, &c.b}) {
      const std::string out = testing::read_file(home.path() / (std::string(w->command) + ".out"));
      std::string expected;
      // One success line is due per command, so a command that failed or went unanswered shows up
      // here even if the final settings happen to match.
      for (int i = 0; i < kEach; ++i) expected += "{\"ok\":null}\n";
      EXPECT_EQ(out, expected) << w->command;
    }
    EXPECT_EQ(testing::read_file(home.zelk() / "config.json"), config::serialise(c.expected(kEach - 1)));
    for (const auto& e : std::filesystem::directory_iterator(home.zelk())) {
      EXPECT_FALSE(e.path().filename().string().starts_with("config.json.tmp")) << e.path();
    }
  }
}

}  // namespace
}  // namespace orvanta
