#include "zelk/presence/presence.hpp"

#include "zelk/presence/polkit.hpp"

namespace zelk::presence {

std::string_view to_string(PresenceKind kind) noexcept {
  switch (kind) {
    case PresenceKind::biometrics: return "biometrics";
    case PresenceKind::passcode: return "passcode";
    case PresenceKind::none: break;
  }
  return "none";
}

bool PresenceError::is_cancel() const {
  if (code) {
    const auto c = *code;
    return c == -2 || c == -3 || c == -4 || c == -9;
  }
  std::string lowered = message;
  for (char& ch : lowered)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return lowered.find("cancel") != std::string::npos;
}

Presence& system_presence() {
  static PolkitPresence presence(PolkitConfig::system());
  return presence;
}

PresenceCapability capability() { return system_presence().capability(); }

std::expected<void, PresenceError> authenticate_detailed(std::string_view reason) {
  return system_presence().authenticate_detailed(reason);
}

}  // namespace zelk::presence
