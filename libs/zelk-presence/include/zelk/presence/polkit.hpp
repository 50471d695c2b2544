// Presence through polkit: the person proves they are the logged-in owner of
// the session by authenticating to the polkit agent (their own password).
#pragma once

#include <sys/types.h>

#include <chrono>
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
  // How long the probe waits for polkit's answer.
  std::chrono::milliseconds probe_deadline{5000};

  static PolkitConfig system();
};

// The subject "pid,start-time,uid" polkit checks, from the text of
// /proc/<pid>/stat (the start time is its 22nd field, counted past the
// command name in parentheses); none when the text does not have it.
std::optional<std::string> subject_from_stat(std::string_view stat, pid_t pid, uid_t uid);

// What a finished pkcheck run with user interaction means: its wait status
// and what it printed on standard error (only the first non-blank line
// counts). Polkit out of reach, an action it does not know and no agent to
// ask the person are failures whose message says "not available".
std::expected<void, PresenceError> read_pkcheck_result(int wait_status, std::string_view output,
                                                       std::string_view action_id);

// What a finished pkcheck run without user interaction (the probe) means:
// available when polkit answered for the action (authorised, refused or a
// challenge), otherwise not available with the reason.
PresenceCapability read_probe_result(int wait_status, std::string_view output, std::string_view action_id);

class PolkitPresence final : public Presence {
 public:
  explicit PolkitPresence(PolkitConfig config);

  // Available with kind passcode when pkcheck and our action are installed
  // and polkit answers a check for the action without user interaction (at
  // most a few seconds); otherwise not available, kind none, with the reason.
  PresenceCapability capability() override;

  // Runs pkcheck with user interaction for this process and maps its exit
  // status: 0 verified, 2 no agent, 3 cancelled, anything else a failure with
  // pkcheck's own diagnostic. The reason is not shown: polkit shows the action's own
  // message, and only privileged callers may replace it.
  std::expected<void, PresenceError> authenticate_detailed(std::string_view reason) override;

 private:
  // Why the check cannot run at all (pkcheck or the action file missing).
  std::optional<std::string> missing_part() const;
  // This process as polkit's subject.
  static std::expected<std::string, PresenceError> subject();

  PolkitConfig config_;
};

}  // namespace zelk::presence
