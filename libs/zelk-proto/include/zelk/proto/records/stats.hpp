// What the daemon reports about one secret besides its metadata: use
// statistics, the history of replaced values and the rotation schedule.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "zelk/proto/codec.hpp"

namespace zelk::proto {

// The use counts of one time window, split by outcome.
struct UsageBucket {
  std::uint32_t ok = 0;
  std::uint32_t denied = 0;
  std::uint32_t error = 0;

  static constexpr std::string_view record_name = "UsageBucket";
  static constexpr auto fields() {
    using R = UsageBucket;
    return std::tuple{
        required("ok", &R::ok),
        required("denied", &R::denied),
        required("error", &R::error),
    };
  }
  friend bool operator==(const UsageBucket&, const UsageBucket&) = default;
};

// The number of uses by one tool.
struct ToolCount {
  std::string tool;
  std::uint32_t count = 0;

  static constexpr std::string_view record_name = "ToolCount";
  static constexpr auto fields() {
    using R = ToolCount;
    return std::tuple{
        required("tool", &R::tool),
        required("count", &R::count),
    };
  }
  friend bool operator==(const ToolCount&, const ToolCount&) = default;
};

// How often a secret was used over the last seven and thirty days, by which
// tools, and when it was last resolved and revealed. Every key may be missing;
// the empty object gives the empty statistics.
struct SecretStats {
  UsageBucket last_7d;
  UsageBucket last_30d;
  std::vector<ToolCount> by_tool_30d;
  std::optional<std::string> last_resolved_at;
  std::optional<std::string> last_revealed_at;

  static constexpr std::string_view record_name = "SecretStats";
  static constexpr auto fields() {
    using R = SecretStats;
    return std::tuple{
        defaulted("last_7d", &R::last_7d),
        defaulted("last_30d", &R::last_30d),
        defaulted("by_tool_30d", &R::by_tool_30d),
        optional("last_resolved_at", &R::last_resolved_at).array_default(),
        optional("last_revealed_at", &R::last_revealed_at).array_default(),
    };
  }
  friend bool operator==(const SecretStats&, const SecretStats&) = default;
};

// One earlier value of a secret (never the value itself). A restore request
// names the entry by its index.
struct SecretHistoryEntry {
  std::uint32_t index = 0;
  std::string replaced_at;
  std::uint32_t length = 0;

  static constexpr std::string_view record_name = "SecretHistoryEntry";
  static constexpr auto fields() {
    using R = SecretHistoryEntry;
    return std::tuple{
        required("index", &R::index),
        required("replaced_at", &R::replaced_at),
        required("length", &R::length),
    };
  }
  friend bool operator==(const SecretHistoryEntry&, const SecretHistoryEntry&) = default;
};

// A secret's rotation reminder. `days_remaining` is 0 on the due day and
// negative when the rotation is overdue by that many days.
struct RotationSchedule {
  std::uint32_t interval_days = 0;
  std::string last_rotated_at;
  std::string next_due_at;
  std::int64_t days_remaining = 0;

  static constexpr std::string_view record_name = "RotationSchedule";
  static constexpr auto fields() {
    using R = RotationSchedule;
    return std::tuple{
        required("interval_days", &R::interval_days),
        required("last_rotated_at", &R::last_rotated_at),
        required("next_due_at", &R::next_due_at),
        required("days_remaining", &R::days_remaining),
    };
  }
  friend bool operator==(const RotationSchedule&, const RotationSchedule&) = default;
};

}  // namespace zelk::proto
