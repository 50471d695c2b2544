#include "zelk/browser_host/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "zelk/ipc/home.hpp"

namespace zelk::browser_host {

void EventLog::write(std::string_view event) const noexcept {
  try {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::seconds>(since).count();
    std::string line = std::to_string(secs) + " pid=" + std::to_string(::getpid()) + " ";
    line.append(event);
    line.push_back('\n');
    // Without a home folder the log sits in the shared temporary folder,
    // where anyone may have put a link or a file of their own by that name:
    // never follow a link there, and write only to a file that is ours.
    const bool shared = path_.starts_with("/tmp/");
    const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | (shared ? O_NOFOLLOW : 0), 0666);
    if (fd < 0) return;
    struct stat st {};
    if (shared && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())) {
      ::close(fd);
      return;
    }
    // One write per line: appends from several hosts never interleave.
    [[maybe_unused]] const ssize_t n = ::write(fd, line.data(), line.size());
    ::close(fd);
  } catch (...) {
    // Logging never fails the caller.
  }
}

void log_event(std::string_view event) noexcept {
  try {
    static const EventLog log((ipc::zelk_home() / "browser-host.log").string());
    log.write(event);
  } catch (...) {
  }
}

}  // namespace zelk::browser_host
