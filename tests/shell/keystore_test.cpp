// The keyring read against a real Secret Service: gnome-keyring-daemon with
// an unlocked login keyring on a private session bus, items stored with
// secret-tool. Each read runs in a child process of its own, because the
// process keeps its first session-bus connection for good.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "keystore.hpp"

namespace orvanta::keystore {
namespace {

namespace fs = std::filesystem;

using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

void apply(const Env& env) {
  for (const auto& [k, v] : env) {
    if (v) ::setenv(k.c_str(), v->c_str(), 1);
    else ::unsetenv(k.c_str());
  }
}

// Runs `fn` in a child with `env` applied; returns what it wrote.
std::string in_child(const Env& env, const std::function<std::string()>& fn) {
  int p[2];
  if (::pipe(p) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(p[0]);
    apply(env);
    const std::string out = fn();
    (void)!::write(p[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(p[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(p[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

// Starts `argv` with `env` applied and `input` on its standard input.
pid_t start(const std::vector<std::string>& argv, const Env& env, const std::string& input = "") {
  int p[2];
  if (::pipe(p) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(p[0], 0);
    ::close(p[0]);
    ::close(p[1]);
    const int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    apply(env);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(p[0]);
  (void)!::write(p[1], input.data(), input.size());
  ::close(p[1]);
  return pid;
}

int run(const std::vector<std::string>& argv, const Env& env, const std::string& input = "") {
  const pid_t pid = start(argv, env, input);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string describe(const KeystoreRead& r) {
  if (const auto* f = std::get_if<Found>(&r)) return "found:" + std::string(f->passphrase.view());
  if (std::holds_alternative<NotFound>(r)) return "not found";
  return "error:" + std::get<Error>(r).message;
}

// A session bus with no services to start, optionally with the keyring on it.
class PrivateBus {
 public:
  explicit PrivateBus(bool with_keyring) {
    char tmpl[] = "/tmp/orvanta-keyring-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    fs::create_directories(dir_ / "data");
    fs::create_directories(dir_ / "run");
    fs::permissions(dir_ / "run", fs::perms::owner_all);
    const fs::path socket = dir_ / "bus";
    std::ofstream(dir_ / "bus.conf") << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                                        "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                        "<busconfig><type>session</type><listen>unix:path="
                                     << socket.string()
                                     << "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                        "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    env_ = {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket.string()},
            {"HOME", dir_.string()},
            {"XDG_DATA_HOME", (dir_ / "data").string()},
            {"XDG_RUNTIME_DIR", (dir_ / "run").string()},
            {"DISPLAY", std::nullopt},
            {"USER", "tester"},
            {"LOGNAME", "logger"}};
    pids_.push_back(start({"dbus-daemon", "--nofork", "--config-file=" + (dir_ / "bus.conf").string()}, env_));
    wait_for([&] { return fs::exists(socket); });
    if (with_keyring) {
      pids_.push_back(
          start({"gnome-keyring-daemon", "--unlock", "--components=secrets", "--foreground"}, env_, "login-pw"));
      run({"gdbus", "wait", "--session", "--timeout", "10", "org.freedesktop.secrets"}, env_);
    }
  }
  ~PrivateBus() {
    for (auto it = pids_.rbegin(); it != pids_.rend(); ++it) {
      ::kill(*it, SIGTERM);
      ::waitpid(*it, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const Env& env() const { return env_; }

  // Stores `secret` (bytes as given) for `account` the way other tools do.
  int store(const std::string& account, const std::string& secret) {
    return run({"secret-tool", "store", "--label=Orvanta", "service", "orvanta-passphrase", "account", account}, env_,
               secret);
  }
  int clear(const std::string& account) {
    return run({"secret-tool", "clear", "service", "orvanta-passphrase", "account", account}, env_);
  }

  std::string read(const Env& extra = {}) {
    Env env = env_;
    env.insert(env.end(), extra.begin(), extra.end());
    return in_child(env, [] { return describe(read_passphrase()); });
  }

 private:
  template <class Pred>
  static void wait_for(Pred ready) {
    for (int i = 0; i < 200 && !ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }

  fs::path dir_;
  Env env_;
  std::vector<pid_t> pids_;
};

TEST(Keystore, ReadsTheSecretServiceItem) {
  PrivateBus bus(true);
  EXPECT_EQ(bus.read(), "not found");

  struct Case {
    const char* name;
    std::string stored;
    std::string read;
  };
  const Case cases[] = {
      {"plain", "hunter2", "found:hunter2"},
      {"trailing line feed dropped, trailing space kept", "hunter2 \n", "found:hunter2 "},
      {"several line feeds", "hunter2\n\n\n", "found:hunter2"},
      {"carriage return kept", "hunter2\r\n", "found:hunter2\r"},
      {"only line feeds", "\n\n", "not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(bus.store("tester", c.stored), 0);
    EXPECT_EQ(bus.read(), c.read);
  }

  // The account is USER, else LOGNAME; another account's item is not ours.
  ASSERT_EQ(bus.store("tester", "for tester"), 0);
  ASSERT_EQ(bus.store("logger", "for logger"), 0);
  EXPECT_EQ(bus.read(), "found:for tester");
  EXPECT_EQ(bus.read({{"USER", std::nullopt}}), "found:for logger");
  EXPECT_EQ(bus.read({{"USER", "nobody-here"}}), "not found");
  EXPECT_EQ(bus.read({{"USER", std::nullopt}, {"LOGNAME", std::nullopt}}), "error:$USER / $LOGNAME not set");
  EXPECT_EQ(bus.read({{"USER", "\xff"}}), "found:for logger");

  ASSERT_EQ(bus.clear("tester"), 0);
  EXPECT_EQ(bus.read(), "not found");
}

TEST(Keystore, NoSecretServiceIsAnError) {
  PrivateBus bus(false);
  const std::string no_provider = bus.read();
  EXPECT_EQ(no_provider.rfind("error:reading the Secret Service: ", 0), 0u) << no_provider;

  const std::string no_bus = bus.read({{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}});
  EXPECT_EQ(no_bus.rfind("error:reading the Secret Service: ", 0), 0u) << no_bus;
}

}  // namespace
}  // namespace orvanta::keystore
