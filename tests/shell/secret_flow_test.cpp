// A secret's life through the built programs: orvanta-invoke runs each
// command against the zelk-standin daemon program. The purge step needs the
// person's presence, which orvanta-invoke cannot be given, so it runs through
// the same command table in this process, with a scripted presence check,
// against the same daemon program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bridge/dispatch.hpp"
#include "ipc/ipc.hpp"
#include "presence_service.hpp"
#include "zelk/presence/testing.hpp"
#include "zelk/proto/codec.hpp"
#include "zelk/testing/run.hpp"
#include "zelk/testing/scoped_env.hpp"

extern char** environ;

namespace orvanta {
namespace {

struct Output {
  int status = -1;
  std::string out;
};

// Runs `argv` to its end and gives its exit status and standard output.
Output run_program(std::vector<std::string> argv) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  Output result;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) result.out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  if (spawned != 0) return result;
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (!result.out.empty() && result.out.back() == '\n') result.out.pop_back();
  return result;
}

// The zelk-standin program serving on a socket of its own for one test.
class DaemonProgram {
 public:
  DaemonProgram() {
    char tmpl[] = "/tmp/orvanta-flow-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    socket_ = dir_ / "zelk.sock";
    std::string program = ZELK_STANDIN_PROGRAM, flag = "--socket", path = socket_.native();
    char* argv[] = {program.data(), flag.data(), path.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    for (int i = 0; i < 500 && !std::filesystem::exists(socket_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~DaemonProgram() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::filesystem::path& socket() const { return socket_; }

 private:
  std::filesystem::path dir_, socket_;
  pid_t pid_ = -1;
};

TEST(SecretFlow, CreateDescribeReplaceEditTrashRestorePurgeHistory) {
  DaemonProgram daemon;
  ASSERT_TRUE(std::filesystem::exists(daemon.socket()));
  zelk::testing::ScopedEnv env("ZELK_SOCKET", daemon.socket().c_str());
  auto invoke = [](std::string name, std::string args) {
    return run_program({ORVANTA_INVOKE_PROGRAM, std::move(name), std::move(args)});
  };
  auto describe = [] { return zelk::testing::run(ipc::describe("github")); };

  // Create a login with its fields.
  auto out = invoke("add_secret_with_fields", R"({"name":"github","kind":"login","value":"first-password",
      "fields":[{"slug":"username","kind":"text","value":"me@example.com"},
                {"slug":"site","kind":"url","label":"Site","value":"https://github.com"}],
      "neverReveal":false,"metadata":{"tags":["work"],"env":"prod"}})");
  ASSERT_EQ(out.status, 0) << out.out;
  EXPECT_EQ(out.out, "null");
  auto described = describe();
  ASSERT_TRUE(described.has_value()) << described.error().to_json();
  EXPECT_EQ(described->secret.kind, zelk::proto::SecretKind::login);
  ASSERT_EQ(described->secret.field_list.size(), 2u);
  EXPECT_EQ(described->secret.field_list[1].name, "site");
  EXPECT_EQ(described->secret.tags, std::vector<std::string>{"work"});

  // Replace the value; the old one shows in the history by its length only.
  out = invoke("update_secret_value", R"({"name":"github","value":"second-password"})");
  EXPECT_EQ(out.status, 0) << out.out;
  out = invoke("secret_history_list", R"({"name":"github"})");
  ASSERT_EQ(out.status, 0) << out.out;
  EXPECT_TRUE(out.out.starts_with(R"([{"index":0,"replaced_at":")")) << out.out;
  EXPECT_TRUE(out.out.ends_with(R"(","length":14}])")) << out.out;

  // Rename and retype a field, then set metadata.
  out = invoke("edit_secret_field", R"({"name":"github","field":"site","newName":"url","newKind":"url","clearLabel":true})");
  ASSERT_EQ(out.status, 0) << out.out;
  EXPECT_NE(out.out.find(R"({"name":"url","kind":"url")"), std::string::npos) << out.out;
  out = invoke("update_secret_metadata", R"({"name":"github","addTags":["code"],"removeTags":["work"],
      "notes":"personal account","clearNotes":false,"clearEnv":true,"tier":"paid","clearTier":false})");
  ASSERT_EQ(out.status, 0) << out.out;
  described = describe();
  ASSERT_TRUE(described.has_value());
  EXPECT_EQ(described->secret.tags, std::vector<std::string>{"code"});
  EXPECT_EQ(described->secret.notes, "personal account");
  EXPECT_EQ(described->secret.env, std::nullopt);
  EXPECT_EQ(described->secret.tier, zelk::proto::SecretTier::paid);
  EXPECT_EQ(described->secret.field_list[1].label, std::nullopt);

  // Trash, restore, trash again.
  EXPECT_EQ(invoke("soft_delete_secret", R"({"name":"github"})").out, "null");
  EXPECT_FALSE(describe().has_value());
  EXPECT_EQ(invoke("restore_secret", R"({"name":"github"})").out, "null");
  EXPECT_TRUE(describe().has_value());
  EXPECT_EQ(invoke("soft_delete_secret", R"({"name":"github"})").out, "null");

  // Purge, with the person's presence confirmed.
  zelk::presence::ScriptedPresence presence;
  presence::install(&presence);
  presence.push({});
  const auto purged =
      bridge::invoke_headless("purge_secret", R"({"name":"github","confirmedName":"github","reason":"Purge github"})");
  presence::install(nullptr);
  EXPECT_EQ(purged.body, "null");
  EXPECT_EQ(presence.reasons(), std::vector<std::string>{"Purge github"});

  // The secret and its history are gone.
  out = invoke("secret_history_list", R"({"name":"github"})");
  EXPECT_EQ(out.status, 1);
  EXPECT_TRUE(out.out.starts_with(R"({"code":"not_found","kind":"daemon",)")) << out.out;
  out = invoke("restore_secret", R"({"name":"github"})");
  EXPECT_EQ(out.status, 1) << out.out;
}

}  // namespace
}  // namespace orvanta
