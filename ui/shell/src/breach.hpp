// The last known breach counts, kept in memory.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvanta::breach {

struct BreachSnapshot {
  std::optional<std::string> checked_at;
  std::map<std::string, std::uint64_t> pwned;  // never 0
};

struct FindingRow {
  std::string name;
  std::optional<std::string> field;
  std::uint64_t pwned_count = 0;
};

// Merges one check into the snapshot: per name the highest count of its
// rows; 0 removes the name; other names keep theirs; checked_at is replaced.
void record(const std::vector<FindingRow>& rows, std::string checked_at);

// Empties the snapshot (no check time, no counts).
void reset();

BreachSnapshot last();

// {"checked_at": text or null, "pwned": {name: count, ...}}
std::string snapshot_json(const BreachSnapshot& s);

}  // namespace orvanta::breach
