// Use statistics, history entries and rotation schedules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zelk/proto/records/records.hpp"
#include "read_text.hpp"

namespace zelk::proto {
namespace {

// The compact JSON of a default SecretStats. Comparing text pins what comparing values can't: the
// key order, the lack of blanks, and that an unset timestamp is written as null, not left out.
constexpr const char* empty_stats_written =
    R"({"last_7d":{"ok":0,"denied":0,"error":0},"last_30d":{"ok":0,"denied":0,"error":0},"by_tool_30d":[],)"
    R"("last_resolved_at":null,"last_revealed_at":null})";

// At the top level every field may be left out, in the object form and in the array form alike.
// Counts then read as zero, the tool list as empty and the timestamps as null.
TEST(SecretStats, EmptyFormsGiveEmptyStatistics) {
  for (const char* text : {"{}", "[]"}) {
    auto s = from_reply_text<SecretStats>(text);
    // An assertion, not an expectation, since the next lines dereference s; a failed read ends the
    // test here.
    ASSERT_TRUE(s) << text << ": " << err(s);
    EXPECT_EQ(*s, SecretStats{}) << text;
    EXPECT_EQ(to_json(*s), empty_stats_written);
  }
}

// The input mixes the two accepted forms: last_7d is an object and last_30d an array, and the tool
// list holds one entry of each kind. Writing turns them all into objects, so [4,5,6] comes back as
// ok 4, denied 5, error 6. The count 4294967295 is the largest u32 and must come back unchanged.
TEST(SecretStats, ReadsAndWritesBack) {
  const char* text =
      R"({"last_7d":{"ok":1,"denied":2,"error":3},"last_30d":[4,5,6],"by_tool_30d":[{"tool":"exec","count":4294967295},)"
      R"(["mcp",2]],"last_resolved_at":"r","last_revealed_at":null})";
  auto s = from_reply_text<SecretStats>(text);
  ASSERT_TRUE(s) << err(s);
  EXPECT_EQ(s->last_30d, (UsageBucket{4, 5, 6}));
  EXPECT_EQ(to_json(*s),
            R"({"last_7d":{"ok":1,"denied":2,"error":3},"last_30d":{"ok":4,"denied":5,"error":6},)"
            R"("by_tool_30d":[{"tool":"exec","count":4294967295},{"tool":"mcp","count":2}],)"
            R"("last_resolved_at":"r","last_revealed_at":null})");
}

// Leaving a field out is allowed only at the top level: {} reads, but a bucket without denied is
// refused. Null suits the timestamps, not the buckets or the list. Arrays of the wrong length have
// two wordings: [1,2] is told the struct needs 3 elements, [1,2,3,4] that 3 were expected in the
// sequence. A repeated field is refused even when its first value was null.
TEST(SecretStats, ReadingErrors) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"([[0,0,0],[0,0,0],[],null,null,null])", "invalid length 6, expected 5 elements in sequence"},
      {R"({"last_7d":null})", "invalid type: null, expected struct UsageBucket"},
      {R"({"by_tool_30d":null})", "invalid type: null, expected a sequence"},
      {R"({"last_7d":{"ok":1,"error":3}})", "missing field `denied`"},
      {R"({"last_7d":[1,2]})", "invalid length 2, expected struct UsageBucket with 3 elements"},
      {R"({"last_7d":[1,2,3,4]})", "invalid length 4, expected 3 elements in sequence"},
      {R"({"by_tool_30d":[{"tool":"exec","count":4294967296}]})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"by_tool_30d":[{"tool":null,"count":1}]})", "invalid type: null, expected a string"},
      {R"({"by_tool_30d":[["exec"]]})", "invalid length 1, expected struct ToolCount with 2 elements"},
      {R"({"last_30d":[0,0,0],"last_30d":[0,0,0]})", "duplicate field `last_30d`"},
      {R"({"last_resolved_at":null,"last_resolved_at":"x"})", "duplicate field `last_resolved_at`"},
      {R"({"last_30d":{"ok":1.0,"denied":0,"error":0}})", "invalid type: floating point `1.0`, expected u32"},
      {"0", "invalid type: integer `0`, expected struct SecretStats"},
  };
  for (const auto& c : cases) EXPECT_EQ(err(from_reply_text<SecretStats>(c.text)), c.error) << c.text;
}

// The two numbers have different ranges: interval_days is a u32, so -1 is refused, while
// days_remaining is an i64 and may be negative. Both ends of i64 are read and written back, and
// 9223372036854775808, one past the top, is an invalid value. A fraction such as 1.5 is an invalid
// type instead.
TEST(RotationSchedule, RangesAndErrors) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: reads and writes back unchanged
  };
  const Case cases[] = {
      {R"({"interval_days":30,"last_rotated_at":"l","next_due_at":"n","days_remaining":-3})", nullptr},
      {R"({"interval_days":30,"last_rotated_at":"l","next_due_at":"n","days_remaining":-9223372036854775808})",
       nullptr},
      {R"({"interval_days":30,"last_rotated_at":"l","next_due_at":"n","days_remaining":9223372036854775807})",
       nullptr},
      {R"({"interval_days":30,"last_rotated_at":"l","next_due_at":"n","days_remaining":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"interval_days":30,"last_rotated_at":"l","next_due_at":"n","days_remaining":1.5})",
       "invalid type: floating point `1.5`, expected i64"},
      {R"({"interval_days":-1,"last_rotated_at":"l","next_due_at":"n","days_remaining":0})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"interval_days":1,"last_rotated_at":null,"next_due_at":"n","days_remaining":0})",
       "invalid type: null, expected a string"},
      {R"({"interval_days":1,"last_rotated_at":"l","days_remaining":0})", "missing field `next_due_at`"},
      {R"([1,"l","n"])", "invalid length 3, expected struct RotationSchedule with 4 elements"},
      {R"([1,"l","n",0,0])", "invalid length 5, expected 4 elements in sequence"},
      {R"(true)", "invalid type: boolean `true`, expected struct RotationSchedule"},
  };
  for (const auto& c : cases) {
    auto r = from_reply_text<RotationSchedule>(c.text);
    if (c.error) {
      EXPECT_EQ(err(r), c.error) << c.text;
    } else {
      ASSERT_TRUE(r) << c.text << ": " << err(r);
      // This holds because the accepted rows are typed exactly as the writer puts them, with its
      // key order and no blanks. A new row in another order would read well and still fail here.
      EXPECT_EQ(to_json(*r), c.text);
    }
  }
}

// The list stands at the top level, so an object around it is refused.
TEST(SecretHistory, ListReadsAndWrites) {
  using History = std::vector<SecretHistoryEntry>;
  // Keys of an object entry may come in any order, but an array entry is read by position as
  // index, replaced_at, length: [1,"t1",8] is index 1 with length 8.
  auto h = from_reply_text<History>(R"([{"length":12,"index":0,"replaced_at":"t0"},[1,"t1",8]])");
  ASSERT_TRUE(h) << err(h);
  EXPECT_EQ(to_json(*h), R"([{"index":0,"replaced_at":"t0","length":12},{"index":1,"replaced_at":"t1","length":8}])");
  EXPECT_EQ(to_json(*from_reply_text<History>("[]")), "[]");
  EXPECT_EQ(err(from_reply_text<History>(R"([{"index":0,"replaced_at":null,"length":1}])")),
            "invalid type: null, expected a string");
  EXPECT_EQ(err(from_reply_text<History>(R"([{"index":0,"length":1}])")), "missing field `replaced_at`");
  EXPECT_EQ(err(from_reply_text<History>(R"({"entries":[]})")), "invalid type: map, expected a sequence");
}

}  // namespace
}  // namespace zelk::proto
