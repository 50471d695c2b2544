// Runs the built zelk-browser-host the way a browser does: a child process
// whose standard input and output are pipes to us, native-messaging frames
// each way.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace zelk::browser_host::test {

class HostProcess {
 public:
  // Starts `argv[0]` with `argv` and the environment changed by `env` (an
  // empty value unsets).
  HostProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) {
      const std::string entry(*e);
      const auto name = entry.substr(0, entry.find('='));
      if (!env.contains(name)) env_strings.push_back(entry);
    }
    for (const auto& [k, v] : env)
      if (!v.empty()) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp, args;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (auto& a : argv_copy) args.push_back(a.data());
    args.push_back(nullptr);
    if (::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~HostProcess() {
    close_input();
    if (from_ >= 0) ::close(from_);
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  bool started() const { return pid_ > 0; }

  bool send_raw(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(to_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  bool send(std::string_view body) {
    const auto n = static_cast<std::uint32_t>(body.size());
    char prefix[4];
    std::memcpy(prefix, &n, 4);
    return send_raw(std::string_view(prefix, 4)) && send_raw(body);
  }

  // The next reply frame's body, or nothing at end of output.
  std::optional<std::string> receive() {
    char prefix[4];
    if (!read_exact(prefix, 4)) return std::nullopt;
    std::uint32_t n = 0;
    std::memcpy(&n, prefix, 4);
    std::string body(n, '\0');
    if (n && !read_exact(body.data(), n)) return std::nullopt;
    return body;
  }

  // Whether the host closed its output with nothing more written.
  bool output_ended() {
    char c;
    for (;;) {
      const ssize_t n = ::read(from_, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      return n == 0;
    }
  }

  void close_input() {
    if (to_ >= 0) ::close(to_);
    to_ = -1;
  }

  // Closes our end of its input and waits; the exit code (128 + signal when
  // killed).
  int wait() {
    close_input();
    if (!status_) {
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return *status_;
  }

 private:
  bool read_exact(char* p, std::size_t n) {
    while (n) {
      const ssize_t got = ::read(from_, p, n);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      p += got;
      n -= static_cast<std::size_t>(got);
    }
    return true;
  }

  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::optional<int> status_;
};

}  // namespace zelk::browser_host::test
