// The Touch ID gate shared by the commands that must not act before the
// person at the machine has proved presence, and the blocking prompt bodies
// behind it. Prompts run on the blocking pool and may wait for minutes; the
// awaiting task yields meanwhile.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include <asio/awaitable.hpp>

#include "ipc/error.hpp"
#include "zelk/presence/presence.hpp"

namespace orvanta::biometric {

// The outcome of one prompt: verified (true), not verified (false), a
// failure with the prompt's message, or the prompt's job itself failing.
struct PromptFailed {
  std::string message;
  friend bool operator==(const PromptFailed&, const PromptFailed&) = default;
};
struct PromptPanicked {
  std::string message;
  friend bool operator==(const PromptPanicked&, const PromptPanicked&) = default;
};
using PromptOutcome = std::variant<bool, PromptFailed, PromptPanicked>;

// The reason the vault unlock shows.
inline constexpr std::string_view kUnlockReason = "unlock your Orvanta vault";

// Runs the presence prompt with `reason` on the blocking pool.
asio::awaitable<PromptOutcome> prompt(std::string reason);

// Runs the capability probe on the blocking pool.
asio::awaitable<zelk::presence::PresenceCapability> probe_capability();

// The gate's errors for an outcome that is not verified: "biometrics_denied"
// or "biometrics_failed", both with kind daemon, or for a failed job
// panicked_error. Success when verified.
std::expected<void, ipc::UiIpcError> gate_result(PromptOutcome outcome);

// The error of a prompt whose job failed: not reachable at "<local>", with
// the reason "biometrics task panicked: " and the failure.
ipc::UiIpcError panicked_error(const PromptPanicked& p);

// Prompts with `reason`; success only when the person was verified.
asio::awaitable<std::expected<void, ipc::UiIpcError>> require_biometric(std::string reason);

// A prompt failure's message as a short code: "cancelled", "unavailable",
// "denied" or "failed".
std::string_view classify_biometric_error(std::string_view message);

}  // namespace orvanta::biometric
