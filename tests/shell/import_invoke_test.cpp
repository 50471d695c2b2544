// orvanta-invoke reading several commands from standard input: they run in one
// process, so a preview's registration carries to the commit and the shred
// that follow it, and every line gets one answer line.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support.hpp"
#include "zelk/proto/json.hpp"
#include "zelk/testing/scoped_env.hpp"
#include "zelk/testing/standin.hpp"

extern char** environ;

namespace orvanta {
namespace {

namespace fs = std::filesystem;

struct InvokeRun {
  int status = -1;
  std::vector<std::string> lines;
};

// Runs orvanta-invoke with no arguments, `input` on its standard input.
InvokeRun invoke_lines(const std::string& input) {
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string program = ORVANTA_INVOKE_PROGRAM;
  char* argv[] = {program.data(), nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  std::thread writer([&] {
    for (std::size_t put = 0; put < input.size();) {
      const ssize_t n = ::write(in[1], input.data() + put, input.size() - put);
      if (n <= 0) break;
      put += static_cast<std::size_t>(n);
    }
    ::close(in[1]);
  });
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  writer.join();
  InvokeRun r;
  if (spawned != 0) return r;
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t nl = text.find('\n', at);
    r.lines.push_back(text.substr(at, nl - at));
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return r;
}

std::string quoted(const std::string& s) {
  std::string out;
  zelk::proto::json::write_string(out, s);
  return out;
}

TEST(InvokeLines, PreviewCommitAndShredShareOneProcess) {
  testing::TempHome home;
  zelk::testing::StandinDaemon daemon;
  zelk::testing::ScopedEnv socket("ZELK_SOCKET", daemon.socket_path().c_str());
  const fs::path file = home.path() / "passwords.csv";
  std::ofstream(file) << "name,url,username,password,note\nGitHub,https://github.com,me,gh-pass-1,\n"
                         "Mail,,me@mail,mail-pass-2,\n";
  const std::string path = quoted(file.string());

  const InvokeRun r = invoke_lines(
      "import_commit {\"path\":" + path + ",\"format\":\"chrome_csv\",\"expectedCount\":2,\"plan\":[]}\n"
      "import_preview {\"path\":" + path + ",\"format\":null}\n"
      "\n"
      "import_commit {\"path\":" + path + ",\"format\":\"chrome_csv\",\"expectedCount\":2,"
      "\"plan\":[{\"index\":0,\"action\":\"add\"},{\"index\":1,\"action\":\"skip\"}]}\n"
      "  import_shred_file   {\"path\":" + path + "}  \n"
      "import_shred_file {\"path\":" + path + "}\n"
      "no_such_command\n"
      "import_preview {not json}\n");
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.lines.size(), 7u) << ::testing::PrintToString(r.lines);
  EXPECT_EQ(r.lines[0], R"({"err":{"code":"import_not_previewed","kind":"local","message":"preview this file before importing it"}})");
  EXPECT_TRUE(r.lines[1].starts_with(R"({"ok":{"format_detected":"chrome_csv","source":"browser","items":[)")) << r.lines[1];
  EXPECT_EQ(r.lines[1].find("gh-pass-1"), std::string::npos);
  EXPECT_TRUE(r.lines[2].starts_with(R"({"ok":{"added":1,"updated":0,"skipped":1,"failed":[],"tag":"imported-)"))
      << r.lines[2];
  EXPECT_EQ(r.lines[3], R"({"ok":null})");
  EXPECT_EQ(r.lines[4], R"({"err":{"code":"import_io","kind":"local","message":"cannot open the file: entity not found"}})");
  EXPECT_EQ(r.lines[5], R"({"text":"command no_such_command not found"})");
  EXPECT_TRUE(r.lines[6].starts_with(R"({"text":")")) << r.lines[6];

  EXPECT_FALSE(fs::exists(file));
  ASSERT_TRUE(daemon.secret("GITHUB"));
  EXPECT_EQ(daemon.secret("GITHUB")->value, "gh-pass-1");
  EXPECT_FALSE(daemon.secret("MAIL"));
}

}  // namespace
}  // namespace orvanta
