// Device-owner presence: a probe that never prompts and a prompt that blocks
// until the person at the machine has answered it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::presence {

// What kind of presence proof the machine can give, in this order.
enum class PresenceKind { biometrics, passcode, none };

// "biometrics", "passcode" or "none".
std::string_view to_string(PresenceKind kind) noexcept;

struct PresenceCapability {
  bool available = false;             // true exactly when kind is not none
  PresenceKind kind = PresenceKind::none;
  std::optional<std::string> reason;  // only when not available: why
};

// A failed presence prompt. `code` is set only when the system reported an
// error object with a numeric code; `message` is never empty.
struct PresenceError {
  std::optional<std::int64_t> code;
  std::string message;

  // True when the person (or the system on their behalf) cancelled the
  // prompt rather than failing it: the codes -2, -3, -4 and -9 when a code is
  // present (the message is then not looked at), else "cancel" anywhere in
  // the message, letters in any case.
  bool is_cancel() const;
};

// The presence service. Callers hold a reference to one; the program uses
// system_presence(), tests hand in a double of their own.
class Presence {
 public:
  virtual ~Presence() = default;

  // Never fails and never shows anything.
  virtual PresenceCapability capability() = 0;

  // Shows the system's authentication prompt with `reason` and blocks the
  // calling thread, with no deadline, until it has been answered.
  virtual std::expected<void, PresenceError> authenticate_detailed(std::string_view reason) = 0;
};

// The machine's own presence check (polkit on Linux). Lives for the whole
// process; safe to use from several threads at once.
Presence& system_presence();

// Shorthands for system_presence().
PresenceCapability capability();
std::expected<void, PresenceError> authenticate_detailed(std::string_view reason);

}  // namespace zelk::presence
