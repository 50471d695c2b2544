// The two trust checks made at start-up: the extension origin given on the
// command line, and the browser that started the host.
#pragma once

#include <sys/types.h>

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/browser_host/error.hpp"

namespace zelk::browser_host::trust {

// "chrome-extension://" + the product extension identifier + "/".
std::string_view allowed_origin() noexcept;

// Counts the arguments that begin with "chrome-extension://"; exactly one
// must be given and it must be the allowed origin, byte for byte.
std::expected<void, HostError> check_origin(std::span<const std::string> args, std::string_view allowed);

// A browser executable that may start the host: its installed path.
struct KnownBrowser {
  std::string_view browser;  // which browser, for people reading the table
  std::string_view path;     // absolute path of the browser's main executable
};

// The install paths of the supported Chromium-family browsers on Linux.
std::span<const KnownBrowser> known_browsers() noexcept;

class ParentVerifier {
 public:
  virtual ~ParentVerifier() = default;
  virtual std::expected<void, HostError> verify_parent() = 0;
};

// Checks the process `ppid` (the host's parent): its running executable must
// be one of `table`'s paths, be the very file now installed there, be a
// regular file owned by root and writable by nobody else, in folders that are
// owned by root and writable by nobody else. `still_parent` is asked after
// the executable has been read, so that a parent that exits during the check
// (and whose pid may be reused) is refused.
std::expected<void, HostError> check_parent(pid_t ppid, std::span<const KnownBrowser> table,
                                            bool (*still_parent)(pid_t));

// Whether a uid_map text (as /proc/<pid>/uid_map shows it) is the initial
// user namespace's: the one line "0 0 4294967295", blanks aside.
bool is_initial_uid_map(std::string_view uid_map) noexcept;

// Refuses when the process runs in a user namespace of its own. Inside one, an
// ordinary user is "root" and can mount any program at a browser's path, so
// ownership and path prove nothing. `uid_map_path` is read in full.
std::expected<void, HostError> check_user_namespace(const char* uid_map_path = "/proc/self/uid_map");

// The check the program makes: the user namespace, then the real parent
// against known_browsers().
class SystemParent final : public ParentVerifier {
 public:
  std::expected<void, HostError> verify_parent() override;
};

}  // namespace zelk::browser_host::trust
