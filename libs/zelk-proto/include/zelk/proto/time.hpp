// Timestamps the application writes itself (panic log, breach-check
// snapshot, diagnostics), as RFC 3339 text.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace zelk::proto {

// A date-time with an offset from UTC. The date is the year and the day of
// the year (1 = 1 January); month and day are derived when formatting.
struct OffsetDateTime {
  std::int32_t year = 1970;
  std::uint16_t ordinal = 1;  // 1 ..= 365 or 366
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
  std::uint32_t nanosecond = 0;  // 0 ..= 999'999'999
  std::int8_t offset_hours = 0;
  std::int8_t offset_minutes = 0;
  std::int8_t offset_seconds = 0;

  // The UTC date-time of a point in time.
  static OffsetDateTime utc(std::chrono::system_clock::time_point t);
  // From a calendar date (month 1 ..= 12, day 1 ..= 31); the caller passes a
  // valid date.
  static OffsetDateTime from_calendar(std::int32_t year, unsigned month, unsigned day, unsigned hour = 0,
                                      unsigned minute = 0, unsigned second = 0, std::uint32_t nanosecond = 0);
};

// The RFC 3339 text: YYYY-MM-DDTHH:MM:SS, a fraction of up to nine digits
// without trailing zeros when the nanoseconds are not zero, then Z for a zero
// offset or ±HH:MM. A year outside 0 ..= 9999, offset hours outside
// -23 ..= 23 or non-zero offset seconds are a broken invariant (panic).
std::string format_ts(const OffsetDateTime& t);

// format_ts of the current UTC time.
std::string now_ts();

}  // namespace zelk::proto
