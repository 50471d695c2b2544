// Helpers for tests that need the X display: running a short-lived tool such
// as xclip or xdotool, and GTK's main loop on a thread of its own.
#pragma once

#include <fcntl.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zelk::testing {

struct ToolRun {
  int status = -1;  // the exit status; -1 when it did not start, end or exit normally
  std::string out;  // standard output
};

// Runs `argv` (argv[0] an absolute path) with standard input from /dev/null;
// standard output is captured unless `capture` is false (a tool that leaves a
// process behind, such as `xclip -i`, must not keep our pipe open). Killed
// after `limit`.
inline ToolRun run_tool(const std::vector<std::string>& argv, bool capture = true,
                        std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  ToolRun r;
  int out[2] = {-1, -1};
  if (capture && ::pipe2(out, O_CLOEXEC) != 0) return r;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (capture) posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  else posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (capture) ::close(out[1]);
  if (rc != 0) {
    if (capture) ::close(out[0]);
    return r;
  }
  const auto end = std::chrono::steady_clock::now() + limit;
  if (capture) {
    char buf[4096];
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{out[0], POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      const ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      r.out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
  }
  for (;;) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
      return r;
    }
    if (std::chrono::steady_clock::now() >= end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return r;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// GTK initialised and its main loop running on a thread of its own, for the
// whole life of the object. `setup` and `teardown` run on that thread, before
// the loop starts and after it has ended.
class GtkThread {
 public:
  explicit GtkThread(std::function<void()> setup = {}, std::function<void()> teardown = {})
      : teardown_(std::move(teardown)) {
    std::promise<bool> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, setup = std::move(setup), &ready]() mutable {
      if (!gtk_init_check(nullptr, nullptr)) {
        ready.set_value(false);
        return;
      }
      if (setup) setup();
      // Report readiness from inside the loop, so callers find it running.
      g_idle_add_full(
          G_PRIORITY_DEFAULT,
          [](gpointer p) -> gboolean {
            static_cast<std::promise<bool>*>(p)->set_value(true);
            return G_SOURCE_REMOVE;
          },
          &ready, nullptr);
      gtk_main();
      if (teardown_) teardown_();
    });
    ok_ = started.get();
  }
  ~GtkThread() {
    if (ok_) {
      g_main_context_invoke(
          nullptr,
          [](gpointer) -> gboolean {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
          },
          nullptr);
    }
    thread_.join();
  }
  GtkThread(const GtkThread&) = delete;
  GtkThread& operator=(const GtkThread&) = delete;

  // False when GTK could not be initialised (no display).
  bool ok() const { return ok_; }

  // Runs `fn` on the GTK thread and waits for it.
  template <class F>
  auto run(F fn) -> decltype(fn()) {
    std::packaged_task<decltype(fn())()> task(std::move(fn));
    auto result = task.get_future();
    g_main_context_invoke(
        nullptr,
        [](gpointer p) -> gboolean {
          (*static_cast<decltype(&task)>(p))();
          return G_SOURCE_REMOVE;
        },
        &task);
    return result.get();
  }

 private:
  std::function<void()> teardown_;
  std::thread thread_;
  bool ok_ = false;
};

}  // namespace zelk::testing
