// Audit log entries and the destination of a secret's value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zelk/proto/records/records.hpp"
#include "read_text.hpp"

namespace zelk::proto {
namespace {

TEST(AuditEntry, MinimalAndFullForms) {
  // The nested unknown key x is skipped, and the members left out compare equal to an entry built
  // without them.
  auto e = from_reply_text<AuditEntry>(R"({"ts":"t","tool":"resolve","actor":"mcp","outcome":"ok","x":[{"y":1}]})");
  ASSERT_TRUE(e) << err(e);
  EXPECT_EQ(*e, (AuditEntry{.ts = "t", .tool = "resolve", .actor = "mcp", .outcome = "ok"}));

  auto nulls = from_reply_text<AuditEntry>(
      R"({"ts":"t","tool":"resolve","secret_name":null,"destination":null,"actor":"mcp","outcome":"ok","peer_pid":null})");
  ASSERT_TRUE(nulls) << err(nulls);
  EXPECT_EQ(*nulls, *e);

  // The array form goes by position: secret_name and destination must be held by nulls, while the
  // three members after outcome may be cut off, so six elements are enough.
  auto arr = from_reply_text<AuditEntry>(R"(["t","resolve",null,null,"mcp","ok"])");
  ASSERT_TRUE(arr) << err(arr);
  EXPECT_EQ(*arr, *e);

  auto full = from_reply_text<AuditEntry>(
      R"(["t","reveal","gh",{"kind":"clipboard"},"ui","denied",4294967295,"/usr/bin/x","ab12"])");
  ASSERT_TRUE(full) << err(full);
  // Built without designators, so the nine values pair with the members in declaration order, the
  // same order the array uses.
  EXPECT_EQ(*full, (AuditEntry{"t", "reveal", "gh", Destination::clipboard, "ui", "denied", 4294967295u, "/usr/bin/x",
                               "ab12"}));
}

TEST(AuditEntry, ReadingErrors) {
  struct Case {
    const char* text;
    const char* error;
  };
  // When several fields are missing, the first in record order is named: the second text lacks
  // both ts and outcome and reports ts. 4294967296 is one past the largest u32, so it fails where
  // 4294967295 is read above. A key given twice is refused even when its first value was null.
  // Five array elements stop short of outcome, the sixth and last required one, while ten exceed
  // the nine members; the two length errors are worded differently.
  const Case cases[] = {
      {R"({"ts":"t","actor":"a","outcome":"ok"})", "missing field `tool`"},
      {R"({"tool":"r","actor":"a"})", "missing field `ts`"},
      {R"({"ts":null,"tool":"r","actor":"a","outcome":"ok"})", "invalid type: null, expected a string"},
      {R"({"ts":"t","tool":"r","actor":"a","outcome":"ok","peer_pid":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"ts":"t","tool":"r","actor":"a","outcome":"ok","peer_pid":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"ts":"t","tool":"r","actor":"a","outcome":"ok","peer_pid":1.5})",
       "invalid type: floating point `1.5`, expected u32"},
      {R"({"ts":"t","tool":"r","actor":"a","outcome":"ok","peer_pid":"1"})", "invalid type: string \"1\", expected u32"},
      {R"({"ts":"t","tool":"r","secret_name":null,"secret_name":"s","actor":"a","outcome":"ok"})",
       "duplicate field `secret_name`"},
      {R"(["t","r",null,null,"a"])", "invalid length 5, expected struct AuditEntry with 9 elements"},
      {R"(["t","r",null,null,"a","ok",null,null,null,null])", "invalid length 10, expected 9 elements in sequence"},
      {R"("t")", "invalid type: string \"t\", expected struct AuditEntry"},
  };
  for (const auto& c : cases) EXPECT_EQ(err(from_reply_text<AuditEntry>(c.text)), c.error) << c.text;
}

TEST(Destination, Forms) {
  struct Case {
    const char* text;
    const char* result;  // the wire text read, or the error
  };
  // A numeric kind is a zero-based index into the six variants: 2 gives clipboard, 5 gives browser
  // and 6 is out of range, while -2 and 2.0 are refused by type. In the array form the tag comes
  // first and the length error counts only what follows it, so two elements report length 1
  // against 0 expected.
  const Case cases[] = {
      {R"({"kind":"clipboard","extra":[1]})", "clipboard"},
      {R"({"x":null,"kind":"command_placeholder"})", "command_placeholder"},
      {R"({"kind":2})", "clipboard"},
      {R"({"kind":5})", "browser"},
      {R"({"kind":6})", "invalid value: integer `6`, expected variant index 0 <= i < 6"},
      {R"({"kind":-2})", "invalid type: integer `-2`, expected variant identifier"},
      {R"({"kind":2.0})", "invalid type: floating point `2.0`, expected variant identifier"},
      {R"({"kind":true})", "invalid type: boolean `true`, expected variant identifier"},
      {R"({"kind":"Clipboard"})",
       "unknown variant `Clipboard`, expected one of `env`, `file`, `clipboard`, `command_placeholder`, `display`, "
       "`browser`"},
      {R"({})", "missing field `kind`"},
      {R"({"kind":"env","kind":"env"})", "duplicate field `kind`"},
      {R"("clipboard")", "invalid type: string \"clipboard\", expected internally tagged enum Destination"},
      {R"(1)", "invalid type: integer `1`, expected internally tagged enum Destination"},
      {R"(["display"])", "display"},
      {R"(["display","x"])", "invalid length 1, expected 0 elements in sequence"},
      {R"([])", "missing field `kind`"},
  };
  for (const auto& c : cases) {
    auto r = from_reply_text<Destination>(c.text);
    EXPECT_EQ(r ? std::string(wire_name(*r)) : r.error().message, c.result) << c.text;
    // Inside an entry the error comes through unchanged.
    auto e = from_reply_text<AuditEntry>(std::string(R"({"ts":"t","tool":"r","actor":"a","outcome":"o","destination":)") +
                                         c.text + "}");
    // destination is dereferenced only when the entry was read; otherwise the message must equal
    // the one from the bare read, with no field name or position added.
    EXPECT_EQ(e ? std::string(wire_name(*e->destination)) : e.error().message, c.result) << c.text;
  }
  EXPECT_EQ(to_json(Destination::command_placeholder), R"({"kind":"command_placeholder"})");
}

TEST(AuditEntry, ListFailsAsAWhole) {
  using Entries = std::vector<AuditEntry>;
  const char* ok = R"({"ts":"t","tool":"r","actor":"a","outcome":"ok"})";
  // Two good entries come before one without actor, and the read gives that element's error
  // instead of the two.
  auto r = from_reply_text<Entries>(std::string("[") + ok + "," + ok + R"(,{"ts":"t","tool":"r","outcome":"ok"}])");
  EXPECT_EQ(err(r), "missing field `actor`");
  EXPECT_TRUE(from_reply_text<Entries>("[]")->empty());
  EXPECT_EQ(err(from_reply_text<Entries>(ok)), "invalid type: map, expected a sequence");
}

}  // namespace
}  // namespace zelk::proto
