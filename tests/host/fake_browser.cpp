// Stands in for a browser that starts the native-messaging host: installs a
// copy of itself as /opt/google/chrome/chrome (root-owned, in a private mount
// namespace, so nothing outside this process tree changes) and from there
// starts the host with the given arguments on the caller's standard input and
// output, waits for it and exits with its exit code.
//
// Usage: host_fake_browser <host program> [host arguments...]
// Exits with 77 when the namespace cannot be made (not root, or not allowed).
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr const char* kInstalled = "/opt/google/chrome/chrome";
constexpr const char* kStage2 = "--installed-browser";

int skip(const char* why) {
  std::fprintf(stderr, "host_fake_browser: %s: %s\n", why, std::strerror(errno));
  return 77;
}

int install_and_reexec(int argc, char** argv) {
  if (::geteuid() != 0) return skip("needs root");
  if (::unshare(CLONE_NEWNS) != 0) return skip("unshare");
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return skip("make mounts private");
  if (::mount("tmpfs", "/opt", "tmpfs", 0, "mode=0755") != 0) return skip("mount /opt");
  std::error_code ec;
  std::filesystem::create_directories("/opt/google/chrome", ec);
  std::filesystem::copy_file("/proc/self/exe", kInstalled, ec);
  if (ec) return skip("install");
  ::chmod("/opt/google", 0755);
  ::chmod("/opt/google/chrome", 0755);
  ::chmod(kInstalled, 0755);
  std::vector<char*> args{const_cast<char*>(kInstalled), const_cast<char*>(kStage2)};
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  ::execv(kInstalled, args.data());
  return skip("exec");
}

int start_host(int argc, char** argv) {
  // argv: chrome --installed-browser <host> [args...]
  std::vector<char*> args;
  for (int i = 2; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return 126;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return 125;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], kStage2) == 0) return start_host(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: host_fake_browser <host program> [arguments...]\n");
    return 2;
  }
  return install_and_reexec(argc, argv);
}
