#include "presence_service.hpp"

#include <array>
#include <atomic>

#include "biometric.hpp"

namespace orvanta::presence {
namespace {
std::atomic<zelk::presence::Presence*> g_presence{nullptr};
}  // namespace

zelk::presence::Presence& current() noexcept {
  zelk::presence::Presence* p = g_presence.load(std::memory_order_acquire);
  return p != nullptr ? *p : zelk::presence::system_presence();
}

void install(zelk::presence::Presence* presence) noexcept {
  g_presence.store(presence, std::memory_order_release);
}

std::string spanish_reason(std::string_view reason) {
  if (reason == biometric::kUnlockReason) return "desbloquear tu bóveda de Orvanta";
  // The reasons the commands write around a secret's name: {English before,
  // English after, Spanish before, Spanish after}.
  struct Around {
    std::string_view before, after, es_before, es_after;
  };
  static constexpr std::array<Around, 4> kAround{{
      {"Relax agent approval for ", "", "Relajar la aprobación de los agentes para ", ""},
      {"Widen where ", " can be used", "Ampliar dónde se puede usar ", ""},
      {"Mark ", " as view-protected", "Proteger ", " contra la vista"},
      {"Remove view-protection from ", "", "Quitar la protección contra la vista de ", ""},
  }};
  for (const Around& a : kAround) {
    if (reason.size() > a.before.size() + a.after.size() && reason.starts_with(a.before) && reason.ends_with(a.after)) {
      const std::string_view name = reason.substr(a.before.size(), reason.size() - a.before.size() - a.after.size());
      return std::string(a.es_before).append(name).append(a.es_after);
    }
  }
  return std::string(reason);
}

}  // namespace orvanta::presence
