#include "screen_capture.hpp"

#include <atomic>

namespace orvanta::screen_capture {
namespace {
std::atomic<Probe> g_probe{nullptr};
}  // namespace

std::string_view to_string(CaptureState state) noexcept {
  switch (state) {
    case CaptureState::capturing:
      return "capturing";
    case CaptureState::idle:
      return "idle";
    case CaptureState::unknown:
      break;
  }
  return "unknown";
}

CaptureState probe() noexcept {
  if (Probe p = g_probe.load(std::memory_order_acquire)) return p();
  return CaptureState::unknown;
}

void install_probe(Probe probe) noexcept { g_probe.store(probe, std::memory_order_release); }

}  // namespace orvanta::screen_capture
