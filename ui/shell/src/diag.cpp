/*
 * Passes each event to one process-wide sink, or drops it.
 */
#include "diag.hpp"

#include <mutex>

namespace orvanta::diag {
namespace {
std::mutex g_mutex;
Sink g_sink;
}  // namespace

void set_sink(Sink sink) {
  std::lock_guard lock(g_mutex);
  g_sink = std::move(sink);
}

void emit(Level level, std::string_view message, const Fields& fields) {
  Sink sink;
  {
    // Copied so the sink runs unlocked and may call emit itself.
    std::lock_guard lock(g_mutex);
    sink = g_sink;
  }
  if (sink) sink(level, message, fields);
}

}  // namespace orvanta::diag
