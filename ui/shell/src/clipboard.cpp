/*
 * Forwards each clipboard call to the backend that install last stored in one atomic pointer, or
 * returns a fixed error text while that pointer is null.
 */
#include "clipboard.hpp"

#include <atomic>

namespace orvanta::clipboard {
namespace {

std::atomic<Backend*> g_backend{nullptr};
constexpr std::string_view kUnavailable = "NSPasteboard unavailable";

}  // namespace

// The release store pairs with the acquire loads below: a thread that sees the pointer also sees
// everything written to the backend before it was installed.
void install(Backend* backend) noexcept { g_backend.store(backend, std::memory_order_release); }

std::expected<std::int64_t, std::string> write_secret(std::string_view text) {
  Backend* b = g_backend.load(std::memory_order_acquire);
  // Tests the loaded copy, so a concurrent install(nullptr) cannot make it null before the call.
  if (b == nullptr) return std::unexpected(std::string(kUnavailable));
  return b->write_secret(text);
}

std::expected<std::int64_t, std::string> write_text(std::string_view text) {
  Backend* b = g_backend.load(std::memory_order_acquire);
  if (b == nullptr) return std::unexpected(std::string(kUnavailable));
  return b->write_text(text);
}

std::expected<void, std::string> clear_if_matches(std::int64_t expected) {
  Backend* b = g_backend.load(std::memory_order_acquire);
  if (b == nullptr) return std::unexpected(std::string(kUnavailable));
  return b->clear_if_matches(expected);
}

}  // namespace orvanta::clipboard
