/*
 * Decides whether the host was started by a listed browser and for the one allowed extension.
 * verify_parent first makes sure that user numbers have their system-wide meaning, then
 * check_parent ties the parent's running executable to a table row and to a root-owned file on
 * disk. check_origin is independent of both and looks only at the arguments. Each check returns an
 * empty result on success and a HostError on the first rule that fails.
 */
#include "zelk/browser_host/trust.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <string>

#ifndef ZELK_EXTENSION_ID
#error "ZELK_EXTENSION_ID (32 letters a-p) must be set by the build"
#endif

namespace zelk::browser_host::trust {
namespace {

constexpr std::string_view kScheme = "chrome-extension://";
constexpr std::string_view kAllowedOrigin = "chrome-extension://" ZELK_EXTENSION_ID "/";

constexpr bool valid_extension_id(std::string_view id) {
  if (id.size() != 32) return false;
  for (char c : id)
    if (c < 'a' || c > 'p') return false;
  return true;
}
static_assert(valid_extension_id(ZELK_EXTENSION_ID), "the extension identifier is 32 letters from a to p");
// 19 characters of scheme, 32 of identifier and the closing "/".
static_assert(kAllowedOrigin.size() == 52);

// Paths are compared byte for byte with the target of /proc/<pid>/exe, which the kernel gives with
// links resolved, so a row must hold the real location and not a link to it. One browser name may
// have several rows.
constexpr std::array<KnownBrowser, 7> kKnownBrowsers{{
    {"Google Chrome", "/opt/google/chrome/chrome"},
    {"Google Chrome Beta", "/opt/google/chrome-beta/chrome"},
    {"Chromium", "/usr/lib/chromium/chromium"},
    {"Chromium", "/usr/lib/chromium-browser/chromium-browser"},
    {"Chromium", "/usr/lib64/chromium-browser/chromium-browser"},
    {"Microsoft Edge", "/opt/microsoft/msedge/msedge"},
    {"Brave", "/opt/brave.com/brave/brave"},
}};

HostError refuse(std::string message) { return HostError{"untrusted_parent", std::move(message)}; }

// Mode 0755 passes; 0775 fails on the group write bit.
bool safe_owner_and_mode(const struct stat& st) {
  return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Every folder from `path`'s parent up to "/" is owned by root and writable
// by nobody else, so nobody but root can put another file at `path`.
bool safe_folders(std::string_view path) {
  // For "/opt/google/chrome/chrome" this checks /opt/google/chrome, /opt/google, /opt and "/" in
  // turn. A path with no slash left is refused.
  std::string dir(path);
  for (;;) {
    const auto slash = dir.find_last_of('/');
    if (slash == std::string::npos) return false;
    // A slash at index 0 is kept, so the last step is "/" and not an empty path.
    dir.resize(slash == 0 ? 1 : slash);
    struct stat st {};
    // lstat does not follow links, so a folder that is a symbolic link fails S_ISDIR.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !safe_owner_and_mode(st)) return false;
    if (dir == "/") return true;
  }
}

bool real_still_parent(pid_t ppid) { return ::getppid() == ppid; }

}  // namespace

std::string_view allowed_origin() noexcept { return kAllowedOrigin; }

std::span<const KnownBrowser> known_browsers() noexcept { return kKnownBrowsers; }

std::expected<void, HostError> check_origin(std::span<const std::string> args, std::string_view allowed) {
  std::size_t count = 0;
  const std::string* origin = nullptr;
  for (const auto& a : args) {
    if (a.starts_with(kScheme)) {
      ++count;
      origin = &a;
    }
  }
  // Two origins are refused even when one of them is the allowed one. The comparison that follows
  // covers the whole argument, with its final "/".
  if (count != 1)
    return std::unexpected(HostError{
        "untrusted_extension",
        "expected exactly one chrome-extension:// origin argument, got " + std::to_string(count)});
  if (*origin != allowed)
    return std::unexpected(HostError{"untrusted_extension", "this extension is not allowed to use Orvanta"});
  return {};
}

std::expected<void, HostError> check_parent(pid_t ppid, std::span<const KnownBrowser> table,
                                            bool (*still_parent)(pid_t)) {
  // A parent id of 1 means the host was handed over to init after its parent ended; 0 means the
  // parent is outside this process namespace.
  if (ppid == 0 || ppid == 1) return std::unexpected(refuse("the process that started the host has exited"));
  if (ppid < 0) return std::unexpected(refuse("parent pid out of range"));

  const std::string link = "/proc/" + std::to_string(ppid) + "/exe";
  char target[PATH_MAX];
  // readlink adds no terminating NUL and cuts a long target silently, so a result that fills the
  // buffer counts as a failure.
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
  struct stat running {};
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target || ::stat(link.c_str(), &running) != 0)
    return std::unexpected(refuse("could not read the parent's code signature"));
  // Must come after the link and the file have been read: if the parent had ended, its number
  // could belong to another process by then. Still being the parent now shows that both reads were
  // about it. A null callback skips this step.
  if (still_parent && !still_parent(ppid))
    return std::unexpected(refuse("the process that started the host has exited"));

  const std::string_view path(target, static_cast<std::size_t>(n));
  bool known = false;
  for (const auto& b : table) known = known || b.path == path;
  struct stat installed {};
  // stat on the /proc link describes the file that is really running. Equal device and inode
  // numbers show that the path still names that file; a browser replaced on disk while it runs is
  // refused.
  const bool trusted = known && S_ISREG(running.st_mode) && safe_owner_and_mode(running) &&
                       ::stat(std::string(path).c_str(), &installed) == 0 && installed.st_dev == running.st_dev &&
                       installed.st_ino == running.st_ino && safe_folders(path);
  if (!trusted) return std::unexpected(refuse("the parent process is not a supported, signed browser"));
  return {};
}

// Accepts exactly one line that maps every user number to itself. "0 1000 1" fails on the second
// field: there, user 0 inside is user 1000 outside.
bool is_initial_uid_map(std::string_view map) noexcept {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
  std::string_view fields[4];
  std::size_t count = 0;
  for (std::size_t p = 0; p < map.size();) {
    if (blank(map[p])) {
      ++p;
      continue;
    }
    const std::size_t start = p;
    while (p < map.size() && !blank(map[p])) ++p;
    if (count == 3) return false;  // a second line, or anything more
    fields[count++] = map.substr(start, p - start);
  }
  return count == 3 && fields[0] == "0" && fields[1] == "0" && fields[2] == "4294967295";
}

std::expected<void, HostError> check_user_namespace(const char* uid_map_path) {
  std::string map;
  const int fd = ::open(uid_map_path, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char buf[512];
    ssize_t n = 0;
    // An interrupted read is repeated without adding anything. Reading ends at the end of the
    // file, at another error, or once 4096 bytes are held; whatever was read must still pass the
    // map check.
    while (map.size() < 4096 && ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)))
      if (n > 0) map.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
  }
  if (fd < 0 || !is_initial_uid_map(map))
    return std::unexpected(refuse("the host runs in a separate user namespace, where its parent cannot be checked"));
  return {};
}

std::expected<void, HostError> SystemParent::verify_parent() {
  // Comes first because the st_uid == 0 tests in check_parent mean the system's root only under
  // the initial user map.
  if (auto ns = check_user_namespace(); !ns) return ns;
  return check_parent(::getppid(), known_browsers(), &real_still_parent);
}

}  // namespace zelk::browser_host::trust
