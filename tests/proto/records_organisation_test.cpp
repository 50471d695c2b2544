// Parties, projects and merge plans: what is written (never null), what a
// missing or null key gives, and the array forms with their counts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zelk/proto/records/records.hpp"
#include "read_text.hpp"

namespace zelk::proto {
namespace {

// Feeds JSON text through the reply and argument readers and compares the outcome with exact
// written text, a filled record or an exact error message. Parties, projects and their shorter
// views are read from objects and from positional arrays, and most results are written back so
// that one comparison covers both reader and writer. Merge plans are only read. Object keys may
// come in varying order, while an array depends on the element order of its record, so moving a
// record's fields changes the array cases and the key order of the written text. The tests share
// no state and can run in any order.
TEST(Party, WriterLeavesOutAbsentAndEmpty) {
  Party p{.id = "p1", .kind = PartyKind::organization, .name = "Acme", .created_at = "c"};
  // Neither the unset optional fields nor the two empty lists leave a trace: no null and no [] is
  // written.
  EXPECT_EQ(to_json(p), R"({"id":"p1","kind":"organization","name":"Acme","created_at":"c"})");
  // An empty string in an optional field counts as present, so it is written as "" and must
  // survive the round trip.
  p.legal_name = "";
  p.phone = "+1";
  p.deleted_at = "d";
  p.aliases = {"ACME"};
  p.merged_into = "p0";
  p.merged_ids = {"p2", "p3"};
  const std::string full =
      R"({"id":"p1","kind":"organization","name":"Acme","legal_name":"","phone":"+1","created_at":"c",)"
      R"("deleted_at":"d","aliases":["ACME"],"merged_into":"p0","merged_ids":["p2","p3"]})";
  EXPECT_EQ(to_json(p), full);
  // Reading the written text back checks that the two directions agree. The assertion stops the
  // test on failure, before the result is dereferenced.
  auto back = from_reply_text<Party>(full);
  ASSERT_TRUE(back) << err(back);
  EXPECT_EQ(*back, p);  // the empty legal name stays present
}

// Successful reads are compared through the writer, so a null and a missing optional key look the
// same here: both vanish from the output.
TEST(Party, Reading) {
  struct Case {
    const char* text;
    const char* result;  // the party written back, or the error
  };
  // In array form the length in an error is the position of the first absent element that has no
  // default, not the size of the input. With three elements, positions 3 to 7 (legal name to
  // phone) may be absent, but created_at at position 8 may not, hence "invalid length 8". With one
  // element the kind at position 1 is already missing, hence 1. Surplus elements are counted, so
  // sixteen give 16. Null is accepted for optional strings but not for the two lists.
  const Case cases[] = {
      {R"({"legal_name":null,"x":[{}],"id":"p","kind":{"person":null},"name":"Ann","created_at":"c","x":1})",
       R"({"id":"p","kind":"person","name":"Ann","created_at":"c"})"},
      {R"(["p","person","Ann",null,null,null,null,null,"c"])", R"({"id":"p","kind":"person","name":"Ann","created_at":"c"})"},
      {R"(["p","person","Ann","L","d.io","CTO","a@b","1","c","u","dev","del",["A"],"m",["x"]])",
       R"({"id":"p","kind":"person","name":"Ann","legal_name":"L","domain":"d.io","title":"CTO","email":"a@b",)"
       R"("phone":"1","created_at":"c","updated_at":"u","device_id":"dev","deleted_at":"del","aliases":["A"],)"
       R"("merged_into":"m","merged_ids":["x"]})"},
      {R"({"id":"p","kind":"person"})", "missing field `name`"},
      {R"({"id":"p","kind":"person","name":"n"})", "missing field `created_at`"},
      {R"({"id":"p","kind":"Organization","name":"n","created_at":"c"})",
       "unknown variant `Organization`, expected `organization` or `person`"},
      {R"({"id":"p","kind":"person","name":"n","created_at":"c","aliases":null})",
       "invalid type: null, expected a sequence"},
      {R"({"id":"p","kind":"person","name":"n","created_at":"c","merged_ids":[1]})",
       "invalid type: integer `1`, expected a string"},
      {R"({"id":"p","kind":"person","name":"n","created_at":"c","email":false})",
       "invalid type: boolean `false`, expected a string"},
      {R"({"id":"p","id":"p","kind":"person","name":"n","created_at":"c"})", "duplicate field `id`"},
      {R"(["p","person","Ann"])", "invalid length 8, expected struct Party with 15 elements"},
      {R"(["p"])", "invalid length 1, expected struct Party with 15 elements"},
      {R"(["p","person","Ann",null,null,null,null,null,"c",null,null,null,[],null,[],null])",
       "invalid length 16, expected 15 elements in sequence"},
      {R"("p")", "invalid type: string \"p\", expected struct Party"},
  };
  for (const auto& c : cases) {
    auto r = from_reply_text<Party>(c.text);
    // One column serves both outcomes: the written party on success, the message on failure. An
    // unexpected error therefore shows its text in the test output.
    EXPECT_EQ(r ? to_json(*r) : r.error().message, c.result) << c.text;
  }
  // The first party is complete and the second has no id. The whole list fails, and the message
  // does not say which element was at fault.
  auto list = from_reply_text<std::vector<Party>>(
      R"([{"id":"a","kind":"person","name":"n","created_at":"c"},{"kind":"person","name":"n","created_at":"c"}])");
  EXPECT_EQ(err(list), "missing field `id`");
}

TEST(PartyView, Reading) {
  struct Case {
    const char* text;
    const char* error;
  };
  // A null error marks input that must be read. The view needs id, kind and name, and its fourth
  // element, the title, may be null or left off the end.
  const Case cases[] = {
      {R"({"id":"p","kind":"person","name":"Ann"})", nullptr},
      {R"(["p","organization","Acme"])", nullptr},
      {R"(["p","organization","Acme",null])", nullptr},
      {R"({"id":"p","name":"Ann"})", "missing field `kind`"},
      {R"(["p","person"])", "invalid length 2, expected struct PartyView with 4 elements"},
      {R"(["p","person","n","t",1])", "invalid length 5, expected 4 elements in sequence"},
      {"null", "invalid type: null, expected struct PartyView"},
  };
  for (const auto& c : cases) {
    auto r = from_reply_text<PartyView>(c.text);
    if (c.error) {
      EXPECT_EQ(err(r), c.error) << c.text;
    } else {
      ASSERT_TRUE(r) << c.text << ": " << err(r);
      // The accepted cases either omit the title or give null, so a single check fits them all.
      EXPECT_FALSE(r->title) << c.text;
    }
  }
  // A party kind taken straight from a command argument refuses the empty
  // object in place of null.
  EXPECT_EQ(err(from_argument_text<PartyKind>(R"({"person":{}})")), "invalid type: map, expected unit");
}

TEST(Project, WriterAndDefaults) {
  auto p = from_reply_text<Project>(R"({"id":"j","name":"Shop","slug":"shop","created_at":"c","repo_path":null})");
  ASSERT_TRUE(p) << err(p);
  EXPECT_EQ(p->status, ProjectStatus::active);
  EXPECT_FALSE(p->confidential || p->repo_path);
  // The status and the confidential flag are written even though the input lacked them, while the
  // null repo_path disappears. Reading and rewriting a record can thus add keys as well as drop
  // them.
  EXPECT_EQ(to_json(*p), R"({"id":"j","name":"Shop","slug":"shop","status":"active","confidential":false,"created_at":"c"})");

  // All fourteen fields are set to something other than their default, so a field lost by the
  // writer or the reader breaks a comparison below. Designated initializers must follow the
  // declaration order of the struct.
  Project full{.id = "j",
               .name = "Shop",
               .slug = "shop",
               .aliases = {"store"},
               .party_id = "p",
               .repo_path = "/src/shop",
               .status = ProjectStatus::archived,
               .confidential = true,
               .created_at = "c",
               .updated_at = "u",
               .device_id = "d",
               .deleted_at = "x",
               .merged_into = "m",
               .merged_ids = {"k"}};
  const std::string text =
      R"({"id":"j","name":"Shop","slug":"shop","aliases":["store"],"party_id":"p","repo_path":"/src/shop",)"
      R"("status":"archived","confidential":true,"created_at":"c","updated_at":"u","device_id":"d","deleted_at":"x",)"
      R"("merged_into":"m","merged_ids":["k"]})";
  EXPECT_EQ(to_json(full), text);
  auto back = from_reply_text<Project>(text);
  ASSERT_TRUE(back) << err(back);
  EXPECT_EQ(*back, full);
}

TEST(Project, ReadingErrors) {
  struct Case {
    const char* text;
    const char* error;
  };
  // A default covers a missing key, not a null one: confidential and status may be left out, yet
  // null is a type error for both. The array ["j","n","s"] reports 8 because positions 3 to 7 have
  // defaults or are optional and created_at sits at position 8. With two elements the slug at
  // position 2 is the first gap.
  const Case cases[] = {
      {R"({"id":"j","name":"n","slug":"s","created_at":"c","confidential":null})",
       "invalid type: null, expected a boolean"},
      {R"({"id":"j","name":"n","slug":"s","created_at":"c","status":"Archived"})",
       "unknown variant `Archived`, expected `active` or `archived`"},
      {R"({"id":"j","name":"n","slug":"s","created_at":"c","status":null})",
       "invalid type: null, expected string or map"},
      {R"({"id":"j","name":"n","created_at":"c"})", "missing field `slug`"},
      {R"({"id":"j","slug":"s","created_at":"c"})", "missing field `name`"},
      {R"(["j","n","s"])", "invalid length 8, expected struct Project with 14 elements"},
      {R"(["j","n"])", "invalid length 2, expected struct Project with 14 elements"},
      {R"(["j","n","s",[],null,null,"active",false,"c",null,null,null,null,[],0])",
       "invalid length 15, expected 14 elements in sequence"},
      {"[[]]", "invalid type: sequence, expected a string"},
      {"7", "invalid type: integer `7`, expected struct Project"},
  };
  for (const auto& c : cases) EXPECT_EQ(err(from_reply_text<Project>(c.text)), c.error) << c.text;
  // Nine elements are the shortest array that reads, since created_at is the ninth. The status
  // uses the object form of a variant, one key with null as its value.
  auto archived = from_reply_text<Project>(R"(["j","n","s",[],null,null,{"archived":null},false,"c"])");
  ASSERT_TRUE(archived) << err(archived);
  EXPECT_EQ(archived->status, ProjectStatus::archived);
}

TEST(ProjectView, Reading) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The status stands at position 3 and is required, while name and slug before it may be absent.
  // That is why ["j"] reports length 3 and not 1.
  const Case cases[] = {
      {R"({"id":"j","status":"active"})", nullptr},
      {R"({"id":"j","name":null,"slug":null,"status":"archived"})", nullptr},
      {R"([ "j",null,null,"active"])", nullptr},
      {R"({"id":"j","name":"n"})", "missing field `status`"},
      {R"({"status":"active"})", "missing field `id`"},
      {R"([])", "invalid length 0, expected struct ProjectView with 5 elements"},
      {R"(["j"])", "invalid length 3, expected struct ProjectView with 5 elements"},
      {R"(["j",null,null,"active",false,1])", "invalid length 6, expected 5 elements in sequence"},
      {R"("j")", "invalid type: string \"j\", expected struct ProjectView"},
  };
  for (const auto& c : cases) {
    auto r = from_reply_text<ProjectView>(c.text);
    if (c.error) {
      EXPECT_EQ(err(r), c.error) << c.text;
    } else {
      ASSERT_TRUE(r) << c.text << ": " << err(r);
      EXPECT_FALSE(r->name || r->slug || r->confidential) << c.text;
    }
  }
}

TEST(ProjectStatus, ArgumentReaderIsOptional) {
  using Status = std::optional<ProjectStatus>;
  // Two layers are checked: the outer result says that reading succeeded, the inner optional that
  // no status was given. Null is a valid argument here, not an error.
  auto absent = from_argument_text<Status>("null");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
  EXPECT_EQ(*from_argument_text<Status>(R"({"archived":null})"), ProjectStatus::archived);
  // Wrapping the status in an optional does not loosen the argument rules: null is accepted as the
  // value of the variant key, an empty object is not.
  EXPECT_EQ(err(from_argument_text<Status>(R"({"archived":{}})")), "invalid type: map, expected unit");
}

TEST(MergePlan, Reading) {
  // Seven of the eight keys are given. The eighth, discarded_fields, is the one that may be
  // missing and then reads as an empty list.
  const char* seven = R"({"survivor_id":"s","survivor_name":"S","absorbed_ids":["a"],"absorbed_names":["A"],)"
                      R"("affected_secrets":[],"kept_aliases":[],"already_merged":[]})";
  auto plan = from_reply_text<MergePlan>(seven);
  ASSERT_TRUE(plan) << err(plan);
  EXPECT_TRUE(plan->discarded_fields.empty());
  // The same plan by position, with the last element left off. It must equal the object form,
  // default included.
  auto arr = from_reply_text<MergePlan>(R"(["s","S",["a"],["A"],[],[],[]])");
  ASSERT_TRUE(arr) << err(arr);
  EXPECT_EQ(*arr, *plan);

  struct Case {
    const char* text;
    const char* error;
  };
  // Values are checked as they are met and missing keys only afterwards. The input holding nothing
  // but a null discarded_fields therefore reports the null, although the required keys are missing
  // too.
  const Case cases[] = {
      {R"({"survivor_id":"s","survivor_name":"S","absorbed_ids":[],"absorbed_names":[],"affected_secrets":[],)"
       R"("kept_aliases":[]})",
       "missing field `already_merged`"},
      {R"({"survivor_id":"s","survivor_name":"S","absorbed_ids":[],"absorbed_names":[],"affected_secrets":null})",
       "invalid type: null, expected a sequence"},
      {R"({"discarded_fields":null})", "invalid type: null, expected a sequence"},
      {R"(["s","S",[],[],[],[]])", "invalid length 6, expected struct MergePlan with 8 elements"},
      {R"(["s","S",[],[],[],[],[],[],[]])", "invalid length 9, expected 8 elements in sequence"},
      {"false", "invalid type: boolean `false`, expected struct MergePlan"},
  };
  for (const auto& c : cases) EXPECT_EQ(err(from_reply_text<MergePlan>(c.text)), c.error) << c.text;
}

}  // namespace
}  // namespace zelk::proto
