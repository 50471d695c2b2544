#include "biometric.hpp"

#include <array>
#include <exception>
#include <utility>

#include "presence_service.hpp"
#include "runtime.hpp"

namespace orvanta::biometric {

asio::awaitable<PromptOutcome> prompt(std::string reason) {
  auto body = [reason = std::move(reason)]() -> PromptOutcome {
    try {
      auto r = presence::current().authenticate_detailed(reason);
      if (r) return true;
      return PromptFailed{std::move(r.error().message)};
    } catch (const std::exception& e) {
      return PromptPanicked{e.what()};
    }
  };
  auto outcome = co_await runtime::run_blocking(std::move(body));
  if (!outcome) co_return PromptPanicked{"the prompt job failed"};
  co_return std::move(*outcome);
}

// A probe whose job fails reports presence as not available, with the
// failure as its reason, rather than ending the application.
asio::awaitable<zelk::presence::PresenceCapability> probe_capability() {
  auto unavailable = [](std::string why) {
    return zelk::presence::PresenceCapability{
        false, zelk::presence::PresenceKind::none,
        "local authentication not available: the presence check failed: " + std::move(why)};
  };
  auto cap = co_await runtime::run_blocking([unavailable] {
    try {
      return presence::current().capability();
    } catch (const std::exception& e) {
      return unavailable(e.what());
    }
  });
  if (!cap) co_return unavailable("the probe job failed");
  co_return std::move(*cap);
}

ipc::UiIpcError panicked_error(const PromptPanicked& p) {
  return ipc::UiIpcError::NotReachable{"<local>", "biometrics task panicked: " + p.message};
}

std::expected<void, ipc::UiIpcError> gate_result(PromptOutcome outcome) {
  if (auto* verified = std::get_if<bool>(&outcome)) {
    if (*verified) return {};
    return std::unexpected(ipc::UiIpcError::Daemon{"biometrics_denied", "biometric authentication was denied"});
  }
  if (auto* panicked = std::get_if<PromptPanicked>(&outcome)) return std::unexpected(panicked_error(*panicked));
  return std::unexpected(
      ipc::UiIpcError::Daemon{"biometrics_failed", std::move(std::get<PromptFailed>(outcome).message)});
}

asio::awaitable<std::expected<void, ipc::UiIpcError>> require_biometric(std::string reason) {
  PromptOutcome outcome = co_await prompt(std::move(reason));
  co_return gate_result(std::move(outcome));
}

std::string_view classify_biometric_error(std::string_view message) {
  std::string lowered(message);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // First hit decides: a cancel outranks everything, unavailability outranks
  // a refusal.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kWords{{
      {"cancel", "cancelled"},
      {"cancelled", "cancelled"},
      {"unavailable", "unavailable"},
      {"not enrolled", "unavailable"},
      {"not available", "unavailable"},
      {"framework unavailable", "unavailable"},
      {"passcode not set", "unavailable"},
      {"denied", "denied"},
      {"lockout", "denied"},
  }};
  for (const auto& [word, code] : kWords) {
    if (lowered.find(word) != std::string::npos) return code;
  }
  return "failed";
}

}  // namespace orvanta::biometric
