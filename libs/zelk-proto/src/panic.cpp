/*
 * Reports a fatal message through a replaceable process-wide hook or stderr, then aborts.
 */
#include "zelk/proto/panic.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace zelk {
namespace {
std::atomic<PanicHook> g_hook{nullptr};
}

PanicHook set_panic_hook(PanicHook hook) noexcept { return g_hook.exchange(hook); }

void panic(std::string_view message) noexcept {
  if (auto hook = g_hook.load()) hook(message);
  else std::fprintf(stderr, "panicked: %.*s\n", static_cast<int>(message.size()), message.data());
  // Also reached when the hook returns, so panic never does.
  std::abort();
}

}  // namespace zelk
