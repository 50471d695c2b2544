// The host's log: one line per event, appended to browser-host.log in the
// product home. Never carries message content, origins, names or values.
#pragma once

#include <string>
#include <string_view>

namespace zelk::browser_host {

class EventLog {
 public:
  explicit EventLog(std::string path) : path_(std::move(path)) {}
  // Appends "{seconds} pid={pid} {event}\n"; every failure is ignored. The
  // folder is never created. Under /tmp/ a link is not followed and a file
  // that is not ours is left alone.
  void write(std::string_view event) const noexcept;
  const std::string& path() const noexcept { return path_; }

 private:
  std::string path_;
};

// Appends to the process's log, whose path is fixed on first use.
void log_event(std::string_view event) noexcept;

}  // namespace zelk::browser_host
