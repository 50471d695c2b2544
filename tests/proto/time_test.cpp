/*
 * Checks how a date-time becomes timestamp text: the calendar fields, a fraction without trailing
 * zeros that is left out when zero, and a Z or a signed offset. Values are built by from_calendar,
 * where parts left out count as zero, or taken from the system clock through utc, and then go to
 * format_ts. Values outside its bounds end the process, so those checks run as death tests.
 */
#include <gtest/gtest.h>

#include "zelk/proto/time.hpp"

namespace zelk::proto {
namespace {

TEST(FormatTs, Formats) {
  struct Case {
    OffsetDateTime t;
    const char* text;
  };
  // Changes only the offset of its own copy; the clock fields are written as they stand, not
  // shifted. With 0 hours and -30 minutes the sign can come only from the minutes, giving -00:30.
  auto with_offset = [](OffsetDateTime t, int h, int m) {
    t.offset_hours = static_cast<std::int8_t>(h);
    t.offset_minutes = static_cast<std::int8_t>(m);
    return t;
  };
  const Case cases[] = {
      {OffsetDateTime::from_calendar(2024, 2, 29), "2024-02-29T00:00:00Z"},
      {OffsetDateTime::from_calendar(2023, 3, 1, 1, 2, 3), "2023-03-01T01:02:03Z"},
      {OffsetDateTime::from_calendar(2024, 12, 31, 23, 59, 59), "2024-12-31T23:59:59Z"},
      {OffsetDateTime::from_calendar(9999, 12, 31, 23, 59, 59), "9999-12-31T23:59:59Z"},
      {OffsetDateTime::from_calendar(0, 1, 1), "0000-01-01T00:00:00Z"},
      {OffsetDateTime::from_calendar(2026, 12, 13, 19, 24, 51, 500000000), "2026-12-13T19:24:51.5Z"},
      {OffsetDateTime::from_calendar(2026, 12, 13, 19, 24, 51, 120000), "2026-12-13T19:24:51.00012Z"},
      {OffsetDateTime::from_calendar(2026, 12, 13, 19, 24, 51, 1), "2026-12-13T19:24:51.000000001Z"},
      {OffsetDateTime::from_calendar(2026, 12, 13, 19, 24, 51, 123456789), "2026-12-13T19:24:51.123456789Z"},
      {with_offset(OffsetDateTime::from_calendar(2026, 1, 1), 0, -30), "2026-01-01T00:00:00-00:30"},
      {with_offset(OffsetDateTime::from_calendar(2026, 1, 1), 5, 30), "2026-01-01T00:00:00+05:30"},
      {with_offset(OffsetDateTime::from_calendar(2026, 1, 1), -23, 0), "2026-01-01T00:00:00-23:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_ts(c.t), c.text);
}

TEST(FormatTs, FromSystemClock) {
  using namespace std::chrono;
  const sys_days d = year{2024} / February / 29;
  // The 250 milliseconds come out as .25, the last zero dropped.
  const auto tp = time_point_cast<system_clock::duration>(d + hours{13} + minutes{7} + seconds{9} + milliseconds{250});
  EXPECT_EQ(format_ts(OffsetDateTime::utc(tp)), "2024-02-29T13:07:09.25Z");
  EXPECT_EQ(now_ts().back(), 'Z');
}

TEST(FormatTsDeathTest, RefusesValuesOutsideItsBounds) {
  auto t = OffsetDateTime::from_calendar(2026, 1, 1);
  auto year = t;
  // Each copy has one field pushed out of range, so the message matched below can only come from
  // that field.
  year.year = 10000;
  EXPECT_DEATH(format_ts(year), "cannot fail for a valid date-time: year");
  year.year = -1;
  EXPECT_DEATH(format_ts(year), "year");
  auto hours = t;
  hours.offset_hours = 24;
  EXPECT_DEATH(format_ts(hours), "offset hours");
  auto secs = t;
  secs.offset_seconds = 1;
  EXPECT_DEATH(format_ts(secs), "offset has seconds");
}

}  // namespace
}  // namespace zelk::proto
