// Presence through polkit: the person proves they are the logged-in owner of
// the session by authenticating to the polkit agent (their own password).
#pragma once

#include <string>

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
