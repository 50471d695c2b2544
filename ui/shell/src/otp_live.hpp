// Live one-time-code windows: after a Touch ID reveal of a one-time-code field
// the same field may be revealed again without a prompt until its deadline.
// Kept in memory only.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta::otp_live {

// The system's uptime clock: it stands still while the machine sleeps.
struct UptimeClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<UptimeClock>;
  static constexpr bool is_steady = true;
  static time_point now() noexcept;
};

struct Grant {
  std::string secret;
  std::string field;
  UptimeClock::time_point deadline;
};

// Opens or renews the pair's window until now + duration; a zero duration
// closes it without opening a new one. Drops expired windows.
void grant(std::string_view secret, std::string_view field, std::chrono::nanoseconds duration);
// Time left on the pair's open window, none when there is none.
std::optional<std::chrono::nanoseconds> remaining(std::string_view secret, std::string_view field);
// Closes the pair's window.
void revoke(std::string_view secret, std::string_view field);
// Closes every window.
void clear();
// Wall-clock Unix seconds at which a window of `seconds`, opened now, closes
// (saturating).
std::uint64_t expires_at_unix(std::uint64_t seconds);

// Number of grants held, expired ones included (for tests).
std::size_t size_for_tests();

}  // namespace orvanta::otp_live
