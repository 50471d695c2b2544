// The argument records of add_secret_with_fields: how they are read (as part
// of the command's arguments) and how the creating body normalises them.
#include <gtest/gtest.h>

#include <array>

#include "bridge/add_secret_args.hpp"
#include "bridge/dispatch.hpp"

namespace orvanta::bridge {
namespace {

using platform::AnswerKind;

// Reads the command's nine arguments in table order and describes what the
// body would get.
Outcome add_like(Call& c) {
  // Arguments are read one at a time and the first error is returned at once. With several bad
  // arguments, the one earliest in this order is reported.
  auto name = c.args.required<std::string>("name");
  if (!name) return std::unexpected(name.error());
  auto kind = c.args.required<std::string>("kind");
  if (!kind) return std::unexpected(kind.error());
  auto scope = c.args.optional<std::string>("scope");
  if (!scope) return std::unexpected(scope.error());
  auto purpose = c.args.optional<std::string>("purpose");
  if (!purpose) return std::unexpected(purpose.error());
  auto value = c.args.optional<std::string>("value");
  if (!value) return std::unexpected(value.error());
  // The result has two layers: the outer one holds a reading error, the inner one is empty when
  // the argument is absent or null. Only the outer layer is checked here.
  auto generate = c.args.optional_record<GenerateSpec>("generate");
  if (!generate) return std::unexpected(generate.error());
  // Unlike the optional records, an absent fields is refused as a missing key and a null one as a
  // wrong type.
  auto fields = c.args.required_record<std::vector<NewFieldInput>>("fields");
  if (!fields) return std::unexpected(fields.error());
  auto never = c.args.required<bool>("neverReveal");
  if (!never) return std::unexpected(never.error());
  auto metadata = c.args.optional_record<CreateMetadata>("metadata");
  if (!metadata) return std::unexpected(metadata.error());
  std::string out = "fields=" + std::to_string(fields->size());
  // Tests the inner layer, so an empty object counts as a generate request though it sets nothing.
  out += *generate ? " generate" : "";
  if (*metadata) out += " tags=" + std::to_string((*metadata)->tags.size());
  std::string json;
  // The answer's body must be JSON, so the description is written as a quoted string; that is why
  // the expected bodies below have quotes inside them.
  zelk::proto::json::write_string(json, out);
  return json;
}

// A table of one command, handed to invoke_headless so that the call reaches add_like above.
constexpr std::array<Command, 1> kTable{{{"add_secret_with_fields", add_like, nullptr}}};

// The text in rest is pasted after the arguments that are always given, so it must be empty or
// begin with a comma.
std::string call(const std::string& rest) {
  auto a = invoke_headless("add_secret_with_fields", R"({"name":"n","kind":"password","neverReveal":false)" + rest + "}",
                           kTable);
  // Every kind of answer other than ok is shown as refused; the body tells the cases apart.
  return (a.kind == AnswerKind::ok ? "ok " : "refused ") + a.body;
}

// Inside a record a repeated key is an error, as with slug and tier, whereas at the top level the
// last value wins. A field's label may be left out or null in the object form, but the array form
// goes by position and needs all four elements: ["u","text","x"] is refused with length 3.
TEST(AddSecretArgs, ReadingFollowsTheRecordRules) {
  // Ends inside an open backquote; each row goes on with the argument's name and closes it.
  const std::string prefix = "refused invalid args `";
  struct Case {
    const char* rest;
    std::string expected;
  };
  const Case cases[] = {
      {R"(,"fields":[])", R"(ok "fields=0")"},
      {R"(,"fields":[],"metadata":null,"generate":null)", R"(ok "fields=0")"},
      {"", prefix + "fields` for command `add_secret_with_fields`: command add_secret_with_fields missing required key fields"},
      {R"(,"fields":null)", prefix + "fields` for command `add_secret_with_fields`: invalid type: null, expected a sequence"},
      {R"(,"fields":[{"slug":"u","kind":"text","value":"x"},{"slug":"p","kind":"password","label":null,"value":"y"}])",
       R"(ok "fields=2")"},
      {R"(,"fields":[["u","text",null,"x"]])", R"(ok "fields=1")"},
      {R"(,"fields":[["u","text","x"]])",
       prefix + "fields` for command `add_secret_with_fields`: invalid length 3, expected struct NewFieldInput with 4 elements"},
      {R"(,"fields":[{"slug":"u","kind":"text"}])",
       prefix + "fields` for command `add_secret_with_fields`: missing field `value`"},
      {R"(,"fields":[{"slug":"u","kind":"secret","value":"x"}])",
       prefix + "fields` for command `add_secret_with_fields`: unknown variant `secret`, expected one of `text`, "
                "`password`, `otp`, `url`, `note`, `totp`, `email`, `phone`, `date`"},
      {R"(,"fields":[{"slug":"u","slug":"v","kind":"text","value":"x"}])",
       prefix + "fields` for command `add_secret_with_fields`: duplicate field `slug`"},
      {R"(,"fields":[{"slug":"u","kind":"text","value":5}])",
       prefix + "fields` for command `add_secret_with_fields`: invalid type: integer `5`, expected a string"},
      {R"(,"fields":[],"generate":{})", R"(ok "fields=0 generate")"},
      {R"(,"fields":[],"generate":{"length":-1})",
       prefix + "generate` for command `add_secret_with_fields`: invalid value: integer `-1`, expected u32"},
      {R"(,"fields":[],"generate":"chars")",
       prefix + "generate` for command `add_secret_with_fields`: invalid type: string \"chars\", expected struct GenerateSpec"},
      // generate is read before fields.
      {R"(,"generate":{"symbols":"yes"})",
       prefix + "generate` for command `add_secret_with_fields`: invalid type: string \"yes\", expected a boolean"},
      {R"(,"fields":[],"metadata":{})", R"(ok "fields=0 tags=0")"},
      {R"(,"fields":[],"metadata":{"tags":["a","b"],"env":"prod","tier":"paid","rotation_days":0})",
       R"(ok "fields=0 tags=2")"},
      {R"(,"fields":[],"metadata":{"tags":null})",
       prefix + "metadata` for command `add_secret_with_fields`: invalid type: null, expected a sequence"},
      {R"(,"fields":[],"metadata":{"env":"production"})",
       prefix + "metadata` for command `add_secret_with_fields`: unknown variant `production`, expected one of `dev`, "
                "`staging`, `prod`"},
      {R"(,"fields":[],"metadata":{"tier":"free","tier":"paid"})",
       prefix + "metadata` for command `add_secret_with_fields`: duplicate field `tier`"},
      {R"(,"fields":[],"metadata":[[],null,null,null,null,null,null,null,null,null])",
       prefix + "metadata` for command `add_secret_with_fields`: invalid length 10, expected fewer elements in array"},
      // A repeated top-level key still takes its last value.
      {R"(,"fields":null,"fields":[])", R"(ok "fields=0")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rest);
    EXPECT_EQ(call(c.rest), c.expected);
  }
}

// The value goes into the buffer untouched, so blanks given by a test reach the encoding step.
NewFieldInput row(std::string slug, zelk::proto::FieldKind kind, std::optional<std::string> label, std::string value) {
  return NewFieldInput{std::move(slug), kind, std::move(label), zelk::vault::SecretBuffer(value)};
}

// The slug and the label are trimmed, the value never is. A row is dropped when its slug is blank
// or its value is empty, so four rows leave two.
TEST(AddSecretArgs, FieldRowsAreTrimmedDroppedAndEncoded) {
  using zelk::proto::FieldKind;
  std::vector<NewFieldInput> rows;
  rows.push_back(row("  user ", FieldKind::text, "  Login name ", " alice "));
  rows.push_back(row("   ", FieldKind::text, std::nullopt, "dropped: blank slug"));
  rows.push_back(row("pin", FieldKind::password, "   ", ""));  // dropped: empty value
  rows.push_back(row("otp", FieldKind::totp, "   ", "JBSWY3DP"));
  // Both functions must apply the same dropping rule: the slugs listed here match the specs below
  // in number and order.
  EXPECT_EQ(kept_slugs(rows), (std::vector<std::string>{"user", "otp"}));
  const auto specs = kept_field_specs(rows);
  ASSERT_EQ(specs.specs.size(), 2u);
  EXPECT_EQ(specs.specs[0].slug, "user");
  EXPECT_EQ(specs.specs[0].label, "Login name");
  EXPECT_EQ(specs.specs[0].value_b64, "IGFsaWNlIA==");  // " alice " with its blanks
  EXPECT_EQ(specs.specs[1].kind, FieldKind::totp);
  // A label of blanks only becomes no label, not an empty one.
  EXPECT_EQ(specs.specs[1].label, std::nullopt);
  // The characters of the value are encoded as they stand, even for a totp field: 8 bytes give 12
  // characters, the last one padding.
  EXPECT_EQ(specs.specs[1].value_b64, "SkJTV1kzRFA=");
}

TEST(AddSecretArgs, MetadataPlan) {
  CreateMetadata empty;
  // With nothing filled in, the plan equals a default one, so no field may be set merely because a
  // record was passed.
  auto p = plan_metadata(empty);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(*p, MetadataPlan{});

  CreateMetadata m;
  m.tags = {" work ", "  ", "db"};
  // Notes and provider hold only blanks and must end up as not given, just as if they had been
  // left out.
  m.notes = "   ";
  m.provider = "  ";
  m.client = " Acme ";
  m.space_id = "  sp_1 ";
  m.rotation_days = 90;
  p = plan_metadata(m);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->tags, (std::vector<std::string>{"work", "db"}));
  EXPECT_EQ(p->notes, std::nullopt);
  EXPECT_TRUE(p->metadata_change);
  // The blank provider shows up as no value rather than as empty text, next to the trimmed client.
  EXPECT_EQ(p->inventory, (InventoryChange{std::nullopt, "Acme", std::nullopt}));
  EXPECT_EQ(p->space_id, "sp_1");

  CreateMetadata notes_only;
  notes_only.notes = " n ";
  // Notes alone are enough to call for a metadata change.
  EXPECT_TRUE(plan_metadata(notes_only)->metadata_change);
  CreateMetadata blank_tags;
  blank_tags.tags = {"  "};
  // The only tag is blank and is dropped, which leaves nothing to change. The flag must therefore
  // be worked out after trimming, not from the raw list.
  EXPECT_FALSE(plan_metadata(blank_tags)->metadata_change);

  // Both ends of the allowed range are included.
  for (std::uint32_t days : {1u, 3650u}) {
    CreateMetadata r;
    r.rotation_days = days;
    EXPECT_EQ(plan_metadata(r)->rotation_days, days);
  }
  // One step outside each end, then the largest u32. The range is enforced by plan_metadata, not
  // by reading: the reading test above accepts a rotation_days of 0.
  for (std::uint32_t days : {0u, 3651u, 4294967295u}) {
    CreateMetadata r;
    r.rotation_days = days;
    auto refused = plan_metadata(r);
    // Must hold before error() is used, which is only valid on a result without a value.
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().body,
              R"({"code":"bad_argument","kind":"local","message":"rotation interval must be between 1 and 3650 days"})");
  }
}

}  // namespace
}  // namespace orvanta::bridge
