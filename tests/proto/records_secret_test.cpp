// A secret's metadata and its field descriptions: reading rules, the array
// form and the exact text the writer produces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zelk/proto/records/records.hpp"
#include "read_text.hpp"

namespace zelk::proto {
namespace {

// Checks how a secret's metadata is read and written, by comparing whole JSON texts and whole
// records. This constant is the exact output for a record with nothing but its three required
// values set, and the first test uses it as its reference. Sixteen keys are written in any case,
// with null or [] where there is no value, while inventory, fields, expires_at and pinned appear
// when they hold something. The later tests fill every field, walk through the error messages and
// cover the looser input forms and lists. Key order matters throughout, because texts are compared
// as strings.
constexpr const char* minimal_written =
    R"({"name":"gh","kind":"token","scope":null,"created_at":"2026-01-02T03:04:05Z","last_used_at":null,)"
    R"("purpose":null,"tags":[],"notes":null,"env":null,"tier":null,"rotation":null,"deleted_at":null,)"
    R"("purge_after":null,"never_reveal":false,"approval":"always","allowed_paths":[]})";

TEST(SecretMeta, MinimalObjectTakesDefaultsAndWritesSixteenKeys) {
  auto m = from_reply_text<SecretMeta>(R"({"name":"gh","kind":"token","created_at":"2026-01-02T03:04:05Z"})");
  ASSERT_TRUE(m) << err(m);
  // All ten optional fields must be empty after a minimal read, including expires_at, which the
  // written text would not reveal because its key is left out.
  EXPECT_FALSE(m->scope || m->last_used_at || m->purpose || m->notes || m->env || m->tier || m->rotation ||
               m->deleted_at || m->purge_after || m->expires_at);
  EXPECT_TRUE(m->tags.empty() && m->allowed_paths.empty() && m->field_list.empty());
  EXPECT_TRUE(m->inventory.is_empty());
  EXPECT_FALSE(m->never_reveal || m->pinned);
  // The approval mode has a real default, always, and it is written out as such.
  EXPECT_EQ(m->approval, ApprovalMode::always);
  EXPECT_EQ(to_json(*m), minimal_written);

  // The six-element array form reads the same.
  auto a = from_reply_text<SecretMeta>(R"(["gh","token",null,"2026-01-02T03:04:05Z",null,null])");
  ASSERT_TRUE(a) << err(a);
  EXPECT_EQ(*a, *m);
}

TEST(SecretMeta, FullRecordWritesEveryKeyInOrder) {
  // Every field gets a value different from its default, so that none of the twenty keys can be
  // skipped by the writer.
  SecretMeta m;
  m.name = "stripe";
  m.kind = SecretKind::api_key;
  m.scope = "vercel:shop";
  m.created_at = "c";
  m.last_used_at = "u";
  m.purpose = "payments \"live\"";
  m.tags = {"pay", "prod"};
  // The field holds a real newline. In the raw string below, the backslash and the n are two
  // separate characters, which is the JSON escape the writer must produce.
  m.notes = "line1\nline2";
  m.env = SecretEnv::prod;
  m.tier = SecretTier::paid;
  // The days remaining are signed: -3 must be written and read back with its sign.
  m.rotation = RotationSchedule{90, "r", "n", -3};
  m.deleted_at = "d";
  m.purge_after = "p";
  m.never_reveal = true;
  m.approval = ApprovalMode::ask;
  m.allowed_paths = {"/src"};
  // An empty provider is still a present one, enough to make the inventory key appear with
  // "provider":"" inside.
  m.inventory.provider = "";
  // The list is stored as field_list but travels under the key "fields". The first entry has no
  // label, so its label key is dropped, while its order of 0 is still written.
  m.field_list = {{"user", FieldKind::email, std::nullopt, 0}, {"pin", FieldKind::password, "PIN", 2}};
  m.expires_at = "e";
  m.pinned = true;
  const std::string expected =
      R"({"name":"stripe","kind":"api_key","scope":"vercel:shop","created_at":"c","last_used_at":"u",)"
      R"("purpose":"payments \"live\"","tags":["pay","prod"],"notes":"line1\nline2","env":"prod","tier":"paid",)"
      R"("rotation":{"interval_days":90,"last_rotated_at":"r","next_due_at":"n","days_remaining":-3},)"
      R"("deleted_at":"d","purge_after":"p","never_reveal":true,"approval":"ask","allowed_paths":["/src"],)"
      R"("inventory":{"provider":""},"fields":[{"name":"user","kind":"email","order":0},)"
      R"({"name":"pin","kind":"password","label":"PIN","order":2}],"expires_at":"e","pinned":true})";
  EXPECT_EQ(to_json(m), expected);
  auto back = from_reply_text<SecretMeta>(expected);
  ASSERT_TRUE(back) << err(back);
  EXPECT_EQ(*back, m);
  // The twenty-element array form of the same record.
  auto arr = from_reply_text<SecretMeta>(
      R"(["stripe","api_key","vercel:shop","c","u","payments \"live\"",["pay","prod"],"line1\nline2","prod","paid",)"
      R"([90,"r","n",-3],"d","p",true,"ask",["/src"],{"provider":""},[["user","email"],["pin","password","PIN",2]],)"
      R"("e",true])");
  ASSERT_TRUE(arr) << err(arr);
  EXPECT_EQ(*arr, m);
}

TEST(SecretMeta, ReadingErrors) {
  struct Case {
    const char* text;
    const char* error;
  };
  // With several required keys missing, the earliest in record order is named, so {"kind":"token"}
  // reports the name and not created_at. A key counts as seen even when its value was null, which
  // makes the second null for notes a duplicate. Numbers are not turned into booleans, so pinned
  // does not take 0. Errors from nested records arrive without a path: a field entry lacking its
  // name gives the same text as a secret lacking its own.
  const Case cases[] = {
      {R"({})", "missing field `name`"},
      {R"({"kind":"token"})", "missing field `name`"},
      {R"({"name":"a","created_at":"c"})", "missing field `kind`"},
      {R"({"name":"a","kind":"token"})", "missing field `created_at`"},
      {R"({"name":"a","kind":"token","created_at":"c","tags":null})", "invalid type: null, expected a sequence"},
      {R"({"name":"a","kind":"token","created_at":"c","allowed_paths":"x"})",
       "invalid type: string \"x\", expected a sequence"},
      {R"({"name":"a","kind":"token","created_at":"c","fields":{}})", "invalid type: map, expected a sequence"},
      {R"({"name":"a","kind":"token","created_at":"c","inventory":null})",
       "invalid type: null, expected struct SecretInventory"},
      {R"({"name":"a","kind":"token","created_at":"c","never_reveal":null})", "invalid type: null, expected a boolean"},
      {R"({"name":"a","kind":"token","created_at":"c","pinned":0})", "invalid type: integer `0`, expected a boolean"},
      {R"({"name":"a","kind":"token","created_at":"c","approval":null})",
       "invalid type: null, expected string or map"},
      {R"({"name":"a","kind":"token","created_at":"c","approval":"sometimes"})",
       "unknown variant `sometimes`, expected one of `always`, `ask`, `never`"},
      {R"({"name":"a","kind":"token","created_at":"c","env":"production"})",
       "unknown variant `production`, expected one of `dev`, `staging`, `prod`"},
      {R"({"name":"a","kind":"Token","created_at":"c"})", "unknown variant `Token`, expected one of `api_key`, "
       "`password`, `token`, `env`, `ssh_key`, `cert`, `generic`, `login`, `database`, `cloud`, `credit_card`, "
       "`identity`, `wifi`, `secure_note`"},
      {R"({"name":null,"kind":"token","created_at":"c"})", "invalid type: null, expected a string"},
      {R"({"name":"a","kind":"token","created_at":"c","notes":null,"notes":null})", "duplicate field `notes`"},
      {R"({"name":"a","kind":"token","created_at":"c","rotation":{"interval_days":1,"last_rotated_at":"l",)"
       R"("days_remaining":0}})",
       "missing field `next_due_at`"},
      {R"({"name":"a","kind":"token","created_at":"c","fields":[{"name":"f","kind":"text","order":-1}]})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"name":"a","kind":"token","created_at":"c","fields":[{"name":"f","kind":"text","order":null}]})",
       "invalid type: null, expected u32"},
      {R"({"name":"a","kind":"token","created_at":"c","fields":[{"name":"f","kind":"pin"}]})",
       "unknown variant `pin`, expected one of `text`, `password`, `otp`, `url`, `note`, `totp`, `email`, `phone`, "
       "`date`"},
      {R"({"name":"a","kind":"token","created_at":"c","fields":[{"kind":"text"}]})", "missing field `name`"},
      {R"({"name":"a","kind":"token","created_at":"c","fields":[{"name":"f"}]})", "missing field `kind`"},
      {R"(["a","token",null,"c",null])", "invalid length 5, expected struct SecretMeta with 20 elements"},
      {R"(["a","token",null,"c",null,null,[],null,null,null,null,null,null,false,"always",[],{},[],null,false,1])",
       "invalid length 21, expected 20 elements in sequence"},
      {R"("a")", "invalid type: string \"a\", expected struct SecretMeta"},
      {R"({"name":"a","kind":"token","created_at":"c","fields":[["f"]]})",
       "invalid length 1, expected struct SecretFieldMeta with 4 elements"},
      {R"({"name":"a","kind":"token","created_at":"c","fields":[["f","text",null,0,1]]})",
       "invalid length 5, expected 4 elements in sequence"},
      {R"({"name":"a","kind":"token","created_at":"c","fields":[true]})",
       "invalid type: boolean `true`, expected struct SecretFieldMeta"},
  };
  for (const auto& c : cases) EXPECT_EQ(err(from_reply_text<SecretMeta>(c.text)), c.error) << c.text;
}

// Repetition is an error for known keys but not for unknown ones, whose values are skipped
// whatever their type.
TEST(SecretMeta, AcceptedVariations) {
  // An unknown key of any type, repeated; the one-key object form of a mode;
  // a field as a two-element array.
  auto m = from_reply_text<SecretMeta>(
      R"({"x":{"a":[1]},"name":"a","x":null,"kind":"token","created_at":"c","approval":{"never":null},)"
      R"("fields":[["f","totp"]],"x":1.5})");
  ASSERT_TRUE(m) << err(m);
  EXPECT_EQ(m->approval, ApprovalMode::never);
  ASSERT_EQ(m->field_list.size(), 1u);
  // The extra parentheses are needed because the preprocessor would otherwise split the braced
  // list at its commas into several macro arguments.
  EXPECT_EQ(m->field_list[0], (SecretFieldMeta{"f", FieldKind::totp, std::nullopt, 0}));
  EXPECT_EQ(to_json(m->field_list[0]), R"({"name":"f","kind":"totp","order":0})");
}

TEST(SecretMeta, ListFailsAsAWhole) {
  using List = std::vector<SecretMeta>;
  // The first record is complete, yet nothing of it is returned: the faulty second one decides the
  // result of the whole list.
  auto r = from_reply_text<List>(
      R"([{"name":"a","kind":"token","created_at":"c"},{"name":"b","created_at":"c"},{"name":"c"}])");
  EXPECT_EQ(err(r), "missing field `kind`");
  EXPECT_EQ(err(from_reply_text<List>("{}")), "invalid type: map, expected a sequence");
  // An empty array is a successful read with no records, distinct from a failure.
  auto empty = from_reply_text<List>("[]");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace zelk::proto
