#include "presence_service.hpp"

#include <atomic>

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

}  // namespace orvanta::presence
