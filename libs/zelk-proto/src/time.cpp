#include "zelk/proto/time.hpp"

#include <cstdlib>

#include "zelk/proto/panic.hpp"

namespace zelk::proto {
namespace {

constexpr bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

constexpr unsigned days_before_month(std::int64_t y, unsigned month) {
  constexpr unsigned cumulative[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  return cumulative[month - 1] + (month > 2 && is_leap(y) ? 1 : 0);
}

void put2(char*& p, unsigned v) {
  *p++ = static_cast<char>('0' + v / 10 % 10);
  *p++ = static_cast<char>('0' + v % 10);
}

}  // namespace

OffsetDateTime OffsetDateTime::from_calendar(std::int32_t year, unsigned month, unsigned day, unsigned hour,
                                             unsigned minute, unsigned second, std::uint32_t nanosecond) {
  OffsetDateTime t;
  t.year = year;
  t.ordinal = static_cast<std::uint16_t>(days_before_month(year, month) + day);
  t.hour = static_cast<std::uint8_t>(hour);
  t.minute = static_cast<std::uint8_t>(minute);
  t.second = static_cast<std::uint8_t>(second);
  t.nanosecond = nanosecond;
  return t;
}

OffsetDateTime OffsetDateTime::utc(std::chrono::system_clock::time_point tp) {
  using namespace std::chrono;
  const auto ns_total = duration_cast<nanoseconds>(tp.time_since_epoch());
  const auto days = floor<std::chrono::days>(ns_total);
  const year_month_day ymd{sys_days{days}};
  const auto rest = ns_total - days;
  const auto h = duration_cast<hours>(rest);
  const auto m = duration_cast<minutes>(rest - h);
  const auto s = duration_cast<seconds>(rest - h - m);
  const auto ns = rest - h - m - s;
  return from_calendar(static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                       static_cast<unsigned>(ymd.day()), static_cast<unsigned>(h.count()),
                       static_cast<unsigned>(m.count()), static_cast<unsigned>(s.count()),
                       static_cast<std::uint32_t>(ns.count()));
}

std::string format_ts(const OffsetDateTime& t) {
  if (t.year < 0 || t.year > 9999)
    panic("RFC 3339 formatting cannot fail for a valid date-time: year out of range");
  if (t.offset_hours < -23 || t.offset_hours > 23)
    panic("RFC 3339 formatting cannot fail for a valid date-time: offset hours out of range");
  if (t.offset_seconds != 0)
    panic("RFC 3339 formatting cannot fail for a valid date-time: offset has seconds");

  // Month and day from the day of the year.
  unsigned month = 12;
  while (month > 1 && t.ordinal <= days_before_month(t.year, month)) --month;
  const unsigned day = t.ordinal - days_before_month(t.year, month);

  std::string out(35, '\0');
  char* p = out.data();
  const auto y = static_cast<unsigned>(t.year);
  put2(p, y / 100);
  put2(p, y % 100);
  *p++ = '-';
  put2(p, month);
  *p++ = '-';
  put2(p, day);
  *p++ = 'T';
  put2(p, t.hour);
  *p++ = ':';
  put2(p, t.minute);
  *p++ = ':';
  put2(p, t.second);
  if (t.nanosecond != 0) {
    char digits[9];
    std::uint32_t n = t.nanosecond;
    for (int i = 8; i >= 0; --i) {
      digits[i] = static_cast<char>('0' + n % 10);
      n /= 10;
    }
    int len = 9;
    while (len > 0 && digits[len - 1] == '0') --len;
    *p++ = '.';
    for (int i = 0; i < len; ++i) *p++ = digits[i];
  }
  if (t.offset_hours == 0 && t.offset_minutes == 0 && t.offset_seconds == 0) {
    *p++ = 'Z';
  } else {
    *p++ = (t.offset_hours < 0 || t.offset_minutes < 0) ? '-' : '+';
    put2(p, static_cast<unsigned>(std::abs(t.offset_hours)));
    *p++ = ':';
    put2(p, static_cast<unsigned>(std::abs(t.offset_minutes)));
  }
  out.resize(static_cast<std::size_t>(p - out.data()));
  return out;
}

std::string now_ts() { return format_ts(OffsetDateTime::utc(std::chrono::system_clock::now())); }

}  // namespace zelk::proto
