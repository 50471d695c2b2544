#include "breach.hpp"

#include <mutex>

#include "zelk/proto/json.hpp"

namespace orvanta::breach {
namespace {

struct Last {
  std::mutex mutex;
  BreachSnapshot snapshot;
};

Last& LAST() {
  static Last l;
  return l;
}

}  // namespace

void record(const std::vector<FindingRow>& rows, std::string checked_at) {
  auto& l = LAST();
  std::lock_guard lock(l.mutex);
  std::map<std::string, std::uint64_t> highest;
  for (const auto& r : rows) {
    auto [it, inserted] = highest.try_emplace(r.name, r.pwned_count);
    if (!inserted && r.pwned_count > it->second) it->second = r.pwned_count;
  }
  for (const auto& [name, count] : highest) {
    if (count > 0) {
      l.snapshot.pwned[name] = count;
    } else {
      l.snapshot.pwned.erase(name);
    }
  }
  l.snapshot.checked_at = std::move(checked_at);
}

void reset() {
  auto& l = LAST();
  std::lock_guard lock(l.mutex);
  l.snapshot = BreachSnapshot{};
}

BreachSnapshot last() {
  auto& l = LAST();
  std::lock_guard lock(l.mutex);
  return l.snapshot;
}

std::string snapshot_json(const BreachSnapshot& s) {
  std::string out = "{\"checked_at\":";
  if (s.checked_at) {
    zelk::proto::json::write_string(out, *s.checked_at);
  } else {
    out += "null";
  }
  out += ",\"pwned\":{";
  bool first = true;
  for (const auto& [name, count] : s.pwned) {
    if (!first) out += ',';
    first = false;
    zelk::proto::json::write_string(out, name);
    out += ':';
    out += std::to_string(count);
  }
  out += "}}";
  return out;
}

}  // namespace orvanta::breach
