#include "secret_wipe.hpp"

#include <atomic>

namespace orvanta::secret_wipe {
namespace {
std::atomic<Observer> g_observer{nullptr};
}  // namespace

void release(zelk::vault::SecretBuffer& buffer) noexcept {
  // clear() zeroes the whole capacity, which covers the length.
  buffer.clear();
  if (Observer o = g_observer.load(std::memory_order_acquire)) o(buffer.data(), buffer.capacity());
  zelk::vault::SecretBuffer released = std::move(buffer);
}

void observe_for_tests(Observer observer) noexcept { g_observer.store(observer, std::memory_order_release); }

}  // namespace orvanta::secret_wipe
