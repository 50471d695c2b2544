#include "otp_live.hpp"

#include <time.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <vector>

namespace orvanta::otp_live {
namespace {

struct Cache {
  std::mutex mutex;
  std::vector<Grant> grants;
};

Cache& cache() {
  static Cache c;
  return c;
}

bool same_pair(const Grant& g, std::string_view secret, std::string_view field) {
  return g.secret == secret && g.field == field;
}

}  // namespace

UptimeClock::time_point UptimeClock::now() noexcept {
  timespec ts{};
  // CLOCK_MONOTONIC does not advance during suspend on Linux.
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

void grant(std::string_view secret, std::string_view field, std::chrono::nanoseconds duration) {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  const auto now = UptimeClock::now();
  std::erase_if(c.grants, [&](const Grant& g) { return same_pair(g, secret, field) || g.deadline <= now; });
  if (duration.count() != 0) c.grants.push_back(Grant{std::string(secret), std::string(field), now + duration});
}

std::optional<std::chrono::nanoseconds> remaining(std::string_view secret, std::string_view field) {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  const auto now = UptimeClock::now();
  std::erase_if(c.grants, [&](const Grant& g) { return g.deadline <= now; });
  for (const auto& g : c.grants) {
    if (same_pair(g, secret, field)) return g.deadline - now;
  }
  return std::nullopt;
}

void revoke(std::string_view secret, std::string_view field) {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  std::erase_if(c.grants, [&](const Grant& g) { return same_pair(g, secret, field); });
}

void clear() {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  c.grants.clear();
}

std::uint64_t expires_at_unix(std::uint64_t seconds) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  const std::uint64_t now = ts.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(ts.tv_sec);
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  return seconds > max - now ? max : now + seconds;
}

std::size_t size_for_tests() {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  return c.grants.size();
}

}  // namespace orvanta::otp_live
