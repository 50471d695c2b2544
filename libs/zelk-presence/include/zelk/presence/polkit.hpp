// Presence through polkit: the person proves they are the logged-in owner of
// the session by authenticating to the polkit agent (their own password).
#pragma once

#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "zelk/presence/presence.hpp"

namespace zelk::presence {

// Where the backend finds polkit and our action. The program always uses
// PolkitConfig::system(); other values exist so that the exit-code handling
// can be exercised against a stand-in tool.
struct PolkitConfig {
  std::string pkcheck;      // absolute path of pkcheck
  std::string action_id;    // the polkit action to check
  std::string action_file;  // the installed action definition

  static PolkitConfig system();
};

// The subject "pid,start-time,uid" polkit checks, from the text of
// /proc/<pid>/stat (the start time is its 22nd field, counted past the
// command name in parentheses); none when the text does not have it.
std::optional<std::string> subject_from_stat(std::string_view stat, pid_t pid, uid_t uid);

// What a finished pkcheck run means: its wait status and what it printed on
// standard error (only the first non-blank line counts).
std::expected<void, PresenceError> read_pkcheck_result(int wait_status, std::string_view output,
                                                       std::string_view action_id);

class PolkitPresence final : public Presence {
 public:
  explicit PolkitPresence(PolkitConfig config);

  // Available with kind passcode when pkcheck and our action are installed;
  // otherwise not available, kind none, with the reason.
  PresenceCapability capability() override;

  // Runs pkcheck with user interaction for this process and maps its exit
  // status: 0 verified, 3 cancelled, anything else a failure with pkcheck's
  // own diagnostic. The reason is not shown: polkit shows the action's own
  // message, and only privileged callers may replace it.
  std::expected<void, PresenceError> authenticate_detailed(std::string_view reason) override;

 private:
  PolkitConfig config_;
};

}  // namespace zelk::presence
