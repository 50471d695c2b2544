// The closed sets of the protocol records: every wire text both ways, the
// accepted forms per source, and the order of approval modes.
#include <gtest/gtest.h>

#include <string>

#include "zelk/proto/records/records.hpp"

namespace zelk::proto {
namespace {

// Texts must be given in enumerator order, since the position in the list is cast to E. The size
// check comes first and returns from this helper on a mismatch, so a short or long list is not
// walked, while the caller goes on with its other sets.
template <class E>
void expect_all_wire_texts_round_trip(std::initializer_list<std::string_view> texts) {
  ASSERT_EQ(EnumTraits<E>::names.size(), texts.size());
  std::size_t i = 0;
  for (auto text : texts) {
    const auto e = static_cast<E>(i++);
    EXPECT_EQ(to_json(e), "\"" + std::string(text) + "\"");
    auto back = from_reply_text<E>(to_json(e));
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, e) << text;
    // The one-key object is tried through the argument reader, which takes null as the value but
    // refuses an empty object in its place.
    auto as_object = from_argument_text<E>("{\"" + std::string(text) + "\":null}");
    ASSERT_TRUE(as_object) << text;
    EXPECT_EQ(*as_object, e) << text;
  }
}

TEST(RecordEnums, EveryWireTextBothWays) {
  // Order matters as much as spelling: otp stands third, so the enumerator with value 2 must write
  // "otp" and read back to itself.
  expect_all_wire_texts_round_trip<FieldKind>(
      {"text", "password", "otp", "url", "note", "totp", "email", "phone", "date"});
  expect_all_wire_texts_round_trip<SecretKind>({"api_key", "password", "token", "env", "ssh_key", "cert", "generic",
                                                "login", "database", "cloud", "credit_card", "identity", "wifi",
                                                "secure_note"});
  expect_all_wire_texts_round_trip<SecretEnv>({"dev", "staging", "prod"});
  expect_all_wire_texts_round_trip<SecretTier>({"free", "test", "paid"});
  expect_all_wire_texts_round_trip<ApprovalMode>({"always", "ask", "never"});
  expect_all_wire_texts_round_trip<SecretPartyRole>(
      {"account", "owner", "billing", "technical", "security", "contact"});
  expect_all_wire_texts_round_trip<PartyKind>({"organization", "person"});
  expect_all_wire_texts_round_trip<ProjectStatus>({"active", "archived"});
  expect_all_wire_texts_round_trip<SpaceIcon>({"box", "building", "person", "code", "server", "wallet", "flask", "moon"});
  expect_all_wire_texts_round_trip<SpaceColor>({"neutral", "sky", "moss", "amber", "rust", "iris"});
}

TEST(RecordEnums, FormsAndErrorsPerSource) {
  struct Case {
    const char* text;
    Source source;
    const char* result;  // the value read, or the error
  };
  constexpr auto reply = Source::reply;
  constexpr auto argument = Source::argument;
  // The sources differ on the one-key object's value: a reply takes an empty object as unit, while
  // an argument refuses it but takes null. The leniency ends there: a reply still refuses an inner
  // object with a member in it, an object with two keys, and a number, unlike the numeric kind of
  // a Destination.
  const Case cases[] = {
      {R"("ask")", argument, "ask"},
      {R"({"ask":{}})", reply, "ask"},
      {R"({"ask":{}})", argument, "invalid type: map, expected unit"},
      {R"({"ask":null})", argument, "ask"},
      {R"("sometimes")", argument, "unknown variant `sometimes`, expected one of `always`, `ask`, `never`"},
      {R"("ASK")", reply, "unknown variant `ASK`, expected one of `always`, `ask`, `never`"},
      {R"({"ask":{"x":1}})", reply, "invalid type: map, expected unit"},
      {"1", reply, "invalid type: integer `1`, expected string or map"},
      {"[\"ask\"]", reply, "invalid type: sequence, expected string or map"},
      {R"({"always":null,"never":null})", reply, "invalid value: map, expected map with a single key"},
  };
  for (const auto& c : cases) {
    // The source picks the entry point; both give the same result type, so one comparison covers
    // value and error.
    auto r = c.source == reply ? from_reply_text<ApprovalMode>(c.text) : from_argument_text<ApprovalMode>(c.text);
    EXPECT_EQ(r ? std::string(wire_name(*r)) : r.error().message, c.result) << c.text;
  }
  // The two-valued sets name their texts joined by "or".
  auto kind = from_reply_text<PartyKind>(R"("Organization")");
  ASSERT_FALSE(kind);
  EXPECT_EQ(kind.error().message, "unknown variant `Organization`, expected `organization` or `person`");
  auto role = from_reply_text<SecretPartyRole>(R"("Owner")");
  ASSERT_FALSE(role);
  EXPECT_EQ(role.error().message,
            "unknown variant `Owner`, expected one of `account`, `owner`, `billing`, `technical`, `security`, "
            "`contact`");
  // A colour's front-end label is not a wire text.
  auto color = from_reply_text<SpaceColor>(R"("Gold")");
  ASSERT_FALSE(color);
  // Only the error kind is compared, so the list of colours can grow without touching this check.
  EXPECT_EQ(color.error().kind, json::ErrorKind::unknown_variant);
  // An optional environment: null is absent, anything else is read as a value.
  auto env = from_reply_text<std::optional<SecretEnv>>("null");
  // Two layers are tested: the read itself succeeded, and the optional it gave is empty.
  ASSERT_TRUE(env);
  EXPECT_FALSE(*env);
  auto bad = from_reply_text<std::optional<SecretEnv>>("2");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "invalid type: integer `2`, expected string or map");
}

TEST(RecordEnums, ApprovalModeRelaxation) {
  using enum ApprovalMode;
  struct Case {
    ApprovalMode from, to;
    bool relaxation;
  };
  // The modes run from never through ask to always, and only a strict step towards always is a
  // relaxation; never to always counts although it skips ask, and staying at the same mode does
  // not.
  const Case cases[] = {
      {never, ask, true},  {ask, always, true},  {never, always, true}, {always, never, false},
      {ask, never, false}, {ask, ask, false},    {always, always, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_relaxation(c.from, c.to), c.relaxation) << wire_name(c.from) << " -> " << wire_name(c.to);
}

}  // namespace
}  // namespace zelk::proto
