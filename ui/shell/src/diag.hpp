// Diagnostic events: failures nobody waits for, reported with a fixed message
// and named fields. No sink is installed by the application, so they are
// recorded nowhere; tests and the GUI harness install one.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvanta::diag {

enum class Level { info, warning };

using Fields = std::vector<std::pair<std::string, std::string>>;
using Sink = std::function<void(Level, std::string_view message, const Fields& fields)>;

void set_sink(Sink sink);
void emit(Level level, std::string_view message, const Fields& fields = {});
inline void warn(std::string_view message, const Fields& fields = {}) { emit(Level::warning, message, fields); }
inline void info(std::string_view message, const Fields& fields = {}) { emit(Level::info, message, fields); }

}  // namespace orvanta::diag
