// The zelk-standin program: it serves the sample vault on the socket it is
// given, prints the demo passphrase (none without a vault), replaces a stale socket file, and on
// SIGTERM stops cleanly and removes its socket.

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support.hpp"
#include "zelk/testing/scoped_env.hpp"
#include "zelk/testing/temp_dir.hpp"

extern char** environ;

namespace {

using namespace standin_test;
namespace fs = std::filesystem;
namespace m = proto::method;

using zelk::testing::TempDir;

// The program with `args`, its standard output going to `out`.
struct Program {
  pid_t pid = -1;

  Program(std::vector<std::string> args, const fs::path& out) {
    args.insert(args.begin(), ZELK_STANDIN_PROGRAM);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (out.native() + ".err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Program() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  // The exit status once it has ended (waiting up to 10 s), or -1.
  int wait_exit() {
    for (int i = 0; i < 1000; ++i) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
};

// Waits (up to 10 s) until something accepts connections at `path`.
bool wait_for_socket(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  path.native().copy(addr.sun_path, sizeof addr.sun_path - 1);
  for (int i = 0; i < 1000; ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool served = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (served) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

CallResult call_at(const fs::path& socket, proto::Method method) {
  return zelk::testing::run(zelk::ipc::call(socket, std::move(method), proto::ClientRole::ui));
}

TEST(StandinProgram, ServesTheSampleVaultUntilTerminated) {
  TempDir dir("zelk-standin");
  const fs::path socket = dir.path() / "zelk.sock";
  Program program({"--socket", socket.native(), "--sample", "--locked"}, dir.path() / "out");
  ASSERT_GT(program.pid, 0);
  ASSERT_TRUE(wait_for_socket(socket)) << read_file(dir.path() / "out.err");
  EXPECT_EQ(fs::status(socket).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  const CallResult status = call_at(socket, m::Status{});
  ASSERT_TRUE(status) << status.error().display();
  EXPECT_FALSE(status->get<proto::body::Status>()->unlocked);
  // The program prints its lines once the sample vault is loaded, which may
  // be a moment after the socket accepts.
  bool told = false;
  for (int i = 0; i < 1000 && !told; ++i) {
    told = read_file(dir.path() / "out").find("demo passphrase: orvanta-demo") != std::string::npos;
    if (!told) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(told) << read_file(dir.path() / "out");
  ASSERT_TRUE(call_at(socket, m::Unlock{.passphrase = "orvanta-demo"}));

  const CallResult list = call_at(socket, m::List{});
  ASSERT_TRUE(list);
  const auto& secrets = list->get<proto::body::List>()->secrets;
  EXPECT_GE(secrets.size(), 6u);
  const CallResult trash = call_at(socket, m::ListDeleted{});
  ASSERT_TRUE(trash);
  EXPECT_EQ(trash->get<proto::body::List>()->secrets.size(), 1u);
  const CallResult audit = call_at(socket, m::Audit{.limit = 100, .offset = 0});
  ASSERT_TRUE(audit);
  EXPECT_FALSE(audit->get<proto::body::Audit>()->entries.empty());

  // The sample login has a working time-based code field.
  const CallResult code = call_at(socket, m::Reveal{.name = "acme-admin-login", .field = "otp"});
  ASSERT_TRUE(code) << code.error().display();
  const auto digits = unb64(code->get<proto::body::Resolved>()->value_b64);
  ASSERT_TRUE(digits);
  EXPECT_EQ(digits->size(), 6u);
  EXPECT_EQ(code->get<proto::body::Resolved>()->totp_period, 30u);

  ASSERT_EQ(::kill(program.pid, SIGTERM), 0);
  EXPECT_EQ(program.wait_exit(), 0);
  EXPECT_FALSE(fs::exists(socket)) << "the socket is removed on the way out";
}

// With no vault yet (onboarding sets the passphrase) there is no demo
// passphrase to tell.
TEST(StandinProgram, AFreshStartTellsNoPassphrase) {
  TempDir dir("zelk-standin");
  const fs::path socket = dir.path() / "zelk.sock";
  Program program({"--socket", socket.native(), "--fresh", "--vault-path", (dir.path() / "vault").native()},
                  dir.path() / "out");
  ASSERT_GT(program.pid, 0);
  ASSERT_TRUE(wait_for_socket(socket)) << read_file(dir.path() / "out.err");
  bool serving = false;
  for (int i = 0; i < 1000 && !serving; ++i) {
    serving = read_file(dir.path() / "out").find("zelk-standin: serving") != std::string::npos;
    if (!serving) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(serving) << read_file(dir.path() / "out");
  ASSERT_EQ(::kill(program.pid, SIGTERM), 0);
  EXPECT_EQ(program.wait_exit(), 0);
  EXPECT_EQ(read_file(dir.path() / "out").find("passphrase"), std::string::npos) << read_file(dir.path() / "out");
}

TEST(StandinProgram, SocketPathRules) {
  TempDir dir("zelk-standin");
  const fs::path socket = dir.path() / "zelk.sock";

  // A socket file nobody serves any more is replaced.
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    socket.native().copy(addr.sun_path, socket.native().size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  {
    Program program({"--socket", socket.native()}, dir.path() / "out");
    ASSERT_TRUE(wait_for_socket(socket));
    ASSERT_TRUE(call_at(socket, m::Status{})) << read_file(dir.path() / "out.err");

    // While it serves, a second one refuses to take the socket over.
    Program second({"--socket", socket.native()}, dir.path() / "second");
    EXPECT_EQ(second.wait_exit(), 1);
    EXPECT_NE(read_file(dir.path() / "second.err").find("already serving"), std::string::npos);
    EXPECT_TRUE(call_at(socket, m::Status{}));
  }

  // Any other file is left alone.
  const fs::path file = dir.path() / "file";
  std::ofstream(file) << "keep me";
  Program on_file({"--socket", file.native()}, dir.path() / "third");
  EXPECT_EQ(on_file.wait_exit(), 1);
  EXPECT_EQ(read_file(file), "keep me");

  // Without --socket the path comes from ZELK_SOCKET; without either it
  // refuses to start.
  const fs::path from_env = dir.path() / "env.sock";
  {
    zelk::testing::ScopedEnv env("ZELK_SOCKET", from_env.c_str());
    Program program({}, dir.path() / "fourth");
    ASSERT_TRUE(wait_for_socket(from_env));
    EXPECT_TRUE(call_at(from_env, m::Status{}));
  }
  zelk::testing::ScopedEnv unset("ZELK_SOCKET", nullptr);
  Program no_socket({}, dir.path() / "fifth");
  EXPECT_EQ(no_socket.wait_exit(), 2);
}

}  // namespace
