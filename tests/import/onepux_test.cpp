/*
 * Feeds small JSON exports, built as text and zipped in memory, through the OnePux parser and
 * compares the items and skipped entries with exact expectations. The string helpers nest: sfield
 * gives one field, section wraps fields, export_data wraps items in one account and vault, and
 * parse_doc zips the text as export.data and parses it. The tests go from whole items to single
 * section values, limits, malformed documents and finally the role lookup, which is called
 * directly without an archive. Field order is part of the expectations, so a change in how the
 * parser collects fields shows up here.
 */
#include <gtest/gtest.h>

#include "helpers.hpp"
#include "zelk/import/onepux.hpp"
#include "zip_writer.hpp"

namespace {

using namespace zelk::import;
using namespace zelk::import::testing;
using Role = onepux::Role;

// Both arguments are pasted in as raw JSON without escaping. items is a comma-separated list of
// array elements, so a test can also pass elements that are not objects.
std::string export_data(const std::string& items, const std::string& vault_attrs = R"({"name":"Personal"})") {
  return R"({"accounts":[{"attrs":{},"vaults":[{"attrs":)" + vault_attrs + R"(,"items":[)" + items + "]}]}]}";
}

// method is the zip compression method, 0 for stored or 8 for deflated. A parse failure is
// recorded without ending the test and yields an empty batch, so tests that index into items
// assert its size first.
ImportBatch parse_doc(const std::string& json, std::uint16_t method = 8) {
  auto b = parse_text(make_zip({{"export.data", json, method}}), Format::OnePux);
  EXPECT_TRUE(b) << b.error().message();
  return b ? std::move(*b) : ImportBatch{};
}

// Returns a bare "sections" member, not a whole object, so it has to be placed inside the braces
// of a details object.
std::string section(const std::string& fields) {
  return R"("sections":[{"title":"s","fields":[)" + fields + "]}]";
}

// id and title get their quotes here, but value must already be JSON: an object whose key names
// the kind of value, such as {"concealed":"123"}.
std::string sfield(const std::string& id, const std::string& title, const std::string& value) {
  return R"({"id":")" + id + R"(","title":")" + title + R"(","value":)" + value + "}";
}

TEST(OnePux, StoredAndDeflatedGiveTheSameRecords) {
  const std::string json = export_data(
      R"({"categoryUuid":"001","overview":{"title":"Mail","url":"https://a.example","tags":["Work"]},
          "details":{"loginFields":[{"value":"me","designation":"username"},{"value":"pw","designation":"password"}],
                     "notesPlain":"n"}})");
  const auto stored = parse_doc(json, 0);
  const auto deflated = parse_doc(json, 8);
  ASSERT_EQ(stored.items.size(), 1u);
  ASSERT_EQ(deflated.items.size(), 1u);
  for (const auto* b : {&stored, &deflated}) {
    const auto& it = b->items[0];
    // The name is the title in capitals, while the purpose checked below keeps the title as it was
    // written.
    EXPECT_EQ(it.name, "MAIL");
    EXPECT_EQ(it.kind, SecretKind::login);
    EXPECT_EQ(it.value(), "pw");
    EXPECT_EQ(it.folder(), "Personal");
    EXPECT_EQ(it.tags(), std::vector<std::string>{"work"});
    // The password was taken as the item's value, so it must not appear a second time among the
    // fields.
    EXPECT_EQ(fields_of(it), (Pairs{{"username", "me"}, {"url", "https://a.example"}}));
    EXPECT_EQ(*it.notes(), "n");
    // The escapes are the UTF-8 bytes of an em dash. The space after \x94 also ends the escape,
    // since a hex escape runs on for as long as hex digits follow.
    EXPECT_EQ(it.purpose(), "Mail \xE2\x80\x94 imported from 1Password");
  }
}

// Seven entries go in: four are reported as skipped, two become items, and the bare string leaves
// no trace in either list.
TEST(OnePux, StatesCategoriesAndSkips) {
  const auto b = parse_doc(export_data(
      R"({"state":"archived","categoryUuid":"001","overview":{"title":" Old "},"details":{"password":"x"}},
         {"state":"trashed","overview":{"title":"T"}},
         {"categoryUuid":"006","overview":{"title":"Doc"}},
         {"categoryUuid":"003","overview":{"title":"Empty"},"details":{}},
         {"categoryUuid":"0050","overview":{"title":"Odd"},"details":{"password":"p"}},
         {"categoryUuid":"005","overview":{"title":"Pw"},"details":{"password":"p"}},
         "not an item")"));
  // Trashed entries share the archived reason, and a skipped title keeps its surrounding spaces.
  // "Empty" has a known category but nothing that could serve as a value.
  EXPECT_EQ(b.skipped, (std::vector<SkippedEntry>{{" Old ", SkipReason::archived},
                                                  {"T", SkipReason::archived},
                                                  {"Doc", SkipReason::unsupported},
                                                  {"Empty", SkipReason::no_value}}));
  ASSERT_EQ(b.items.size(), 2u);
  // Category codes are matched as whole strings: "0050" is not "005", so it falls back to generic
  // instead of password.
  EXPECT_EQ(b.items[0].kind, SecretKind::generic);
  EXPECT_EQ(b.items[1].kind, SecretKind::password);
}

TEST(OnePux, LoginFieldsAndValues) {
  const auto b = parse_doc(export_data(
      R"({"categoryUuid":"001","overview":{"title":"L"},
          "details":{"password":"details-pw","loginFields":[
            {"value":"field-pw","designation":"password"},
            {"value":"1234","designation":"","name":"PIN","fieldType":"P"},
            {"value":"https://x.example","name":"","fieldType":"U"},
            {"value":"plain","name":"Note","fieldType":"T"}],)" +
      section(sfield("q1", "Secret question", R"({"concealed":"blue"})") + "," +
              sfield("site", "", R"({"url":"https://y.example"})") + "," +
              sfield("code", "anything", R"({"totp":"JBSWY3DP"})")) +
      "}}"));
  ASSERT_EQ(b.items.size(), 1u);
  const auto& it = b.items[0];
  // A login field designated as password wins over the password held directly in details.
  EXPECT_EQ(it.value(), "field-pw");
  // Slugs come from the lower-cased name or title, with "field" standing in for an empty name. The
  // totp value becomes "otp" whatever its title says, and the url comes last although its section
  // field precedes the code.
  EXPECT_EQ(fields_of(it), (Pairs{{"pin", "1234"},
                                  {"field", "https://x.example"},
                                  {"note", "plain"},
                                  {"secret_question", "blue"},
                                  {"otp", "JBSWY3DP"},
                                  {"url", "https://y.example"}}));
  EXPECT_EQ(it.field(0).kind, FieldKind::password);
  EXPECT_EQ(it.field(1).kind, FieldKind::url);
  EXPECT_EQ(it.field(3).kind, FieldKind::password);  // a login never takes an unknown concealed field as value
  EXPECT_EQ(it.field(3).label, "Secret question");
}

// Section fields are placed by category and field id, so the id can decide the value or the slug
// even where the title says something else.
TEST(OnePux, CategoryRoles) {
  const auto b = parse_doc(export_data(
      R"({"categoryUuid":"002","overview":{"title":"Card"},"details":{)" +
      section(sfield("cvv", "Verification", R"({"concealed":"123"})") + "," +
              sfield("ccnum", "Number", R"({"creditCardNumber":"4111"})") + "," +
              sfield("expiry", "Expiry", R"({"monthYear":202507})") + "," +
              sfield("type", "", R"({"creditCardType":"visa"})")) +
      R"(}},
         {"categoryUuid":"004","overview":{"title":"Person"},"details":{)" +
      section(sfield("firstname", "", R"({"string":"Ada"})") + "," + sfield("lastname", "", R"({"string":"King"})") +
              "," + sfield("address", "Home", R"({"address":{"street":"1 Road","city":" ","zip":"N1","country":"UK"}})") +
              "," + sfield("cellphone", "Mobile", R"({"phone":"555"})") + "," +
              sfield("birth", "Born", R"({"date":0})")) +
      R"(}},
         {"categoryUuid":"004","overview":{"title":"Last only"},"details":{)" +
      section(sfield("lastname", "", R"({"string":"King"})")) + R"(}},
         {"categoryUuid":"004","overview":{"title":"Title only"},"details":{}},
         {"categoryUuid":"114","overview":{"title":"Key"},"details":{)" +
      section(sfield("private_key", "", R"({"sshKey":{"privateKey":"PRIV","metadata":{"publicKey":"PUB"}}})")) + R"(}},
         {"categoryUuid":"109","overview":{"title":"Wifi"},"details":{)" +
      section(sfield("network_name", "Network", R"({"string":"home"})") + "," +
              sfield("wireless_password", "", R"({"concealed":"wpa"})")) + R"(}},
         {"categoryUuid":"999","overview":{"title":"Generic"},"details":{)" +
      section(sfield("x", "Token", R"({"concealed":"tok"})") + "," + sfield("y", "Other", R"({"concealed":"second"})")) +
      "}}"));
  ASSERT_EQ(b.items.size(), 7u);
  const auto& card = b.items[0];
  // The card number becomes the value although the concealed cvv comes before it, so position does
  // not decide here.
  EXPECT_EQ(card.value(), "4111");
  // 202507 splits into year 2025 and month 7 and is written as "07/25". The slugs follow the field
  // ids, not the titles.
  EXPECT_EQ(fields_of(card), (Pairs{{"cvv", "123"}, {"expiration", "07/25"}, {"card_type", "visa"}}));
  EXPECT_EQ(card.field(0).label, "Verification");
  EXPECT_EQ(card.field(0).kind, FieldKind::password);
  // This field has an empty title, so its id serves as the label.
  EXPECT_EQ(card.field(2).label, "type");

  const auto& person = b.items[1];
  EXPECT_EQ(person.value(), "Ada King");
  // The blank city is left out of the address, so no empty part appears between the commas.
  // "birth" has no slug of its own and takes one from its title "Born".
  EXPECT_EQ(fields_of(person), (Pairs{{"address", "1 Road, N1, UK"}, {"phone", "555"}, {"born", "1970-01-01"}}));
  EXPECT_EQ(person.field(0).kind, FieldKind::note);
  // A missing first name leaves no leading space, and with neither name present the title becomes
  // the value.
  EXPECT_EQ(b.items[2].value(), "King");
  EXPECT_EQ(b.items[3].value(), "Title only");

  // One sshKey field supplies two results: the private key as the value and the nested public key
  // as a field.
  EXPECT_EQ(b.items[4].value(), "PRIV");
  EXPECT_EQ(fields_of(b.items[4]), (Pairs{{"public_key", "PUB"}}));
  EXPECT_EQ(b.items[5].value(), "wpa");
  EXPECT_EQ(fields_of(b.items[5]), (Pairs{{"ssid", "home"}}));
  // In an unknown category the first concealed field becomes the value and the second stays an
  // ordinary field.
  EXPECT_EQ(b.items[6].value(), "tok");
  EXPECT_EQ(fields_of(b.items[6]), (Pairs{{"other", "second"}}));
}

// Runs one section value at a time through the whole parser. A case with nullopt expects the field
// to be dropped while its item is still imported.
TEST(OnePux, SectionValues) {
  struct Case {
    std::string value;
    std::optional<std::string> text;
  };
  // Dates are seconds since 1970 rounded down to a day: -86401 lies one second before 1969-12-31
  // and so gives 1969-12-30, where rounding toward zero would give the 31st. 253402300799 is the
  // last second of year 9999, and one more is refused. A monthYear needs a month from 1 to 12, and
  // 99907 fails with its three-digit year 999. With two keys, "menu" is used because it sorts
  // before "zeta", not because of its place in the text.
  const Case cases[] = {
      {R"({"date":0})", "1970-01-01"},
      {R"({"date":-86401})", "1969-12-30"},
      {R"({"date":253402300799})", "9999-12-31"},
      {R"({"date":253402300800})", std::nullopt},
      {R"({"date":1.5})", std::nullopt},
      {R"({"monthYear":202507})", "07/25"},
      {R"({"monthYear":200001})", "01/00"},
      {R"({"monthYear":99907})", std::nullopt},
      {R"({"monthYear":202513})", std::nullopt},
      {R"({"monthYear":202500})", std::nullopt},
      {R"({"email":{"email_address":"a@b"}})", "a@b"},
      {R"({"email":"c@d"})", "c@d"},
      {R"({"email":{"provider":"x"}})", std::nullopt},
      {R"({"string":7})", std::nullopt},
      {R"({"unknownKind":"x"})", std::nullopt},
      {R"({"string":""})", std::nullopt},
      {R"({"zeta":"z","menu":"first in byte order"})", "first in byte order"},
      {R"({})", std::nullopt},
  };
  for (const auto& c : cases) {
    // notesPlain gives the secure note a value of its own. Without it, a case whose field is
    // dropped could leave the item with no value, and it would be skipped.
    const auto b = parse_doc(export_data(R"({"categoryUuid":"003","overview":{"title":"N"},"details":{"notesPlain":"v",)" +
                                         section(sfield("f", "Field", c.value)) + "}}"));
    ASSERT_EQ(b.items.size(), 1u) << c.value;
    // The lookup uses the slug made from the title "Field", not the id "f".
    const auto f = field(b.items[0], "field");
    if (c.text) {
      ASSERT_NE(f, nullptr) << c.value;
      EXPECT_EQ(f->value, *c.text) << c.value;
    } else {
      EXPECT_EQ(f, nullptr) << c.value;
    }
  }
}

TEST(OnePux, TagAndUrlLimits) {
  std::string tags, urls;
  // Builds t0 to t16, one more than the limit of 16. The loop below does the same for URLs with
  // nine entries against a limit of 8.
  for (int i = 0; i < 17; ++i) tags += (i ? "," : "") + ("\"t" + std::to_string(i) + "\"");
  for (int i = 0; i < 9; ++i) urls += (i ? "," : "") + (R"({"url":"https://)" + std::to_string(i) + R"(.example"})");
  const auto b = parse_doc(export_data(R"({"categoryUuid":"001","overview":{"title":"x","tags":[)" + tags +
                                       R"(,5],"urls":[)" + urls + R"(]},"details":{"password":"p"}})"));
  ASSERT_EQ(b.items.size(), 1u);
  EXPECT_EQ(b.items[0].tags().size(), 16u);
  // Checking the last element as well as the count shows that the first entries are kept and the
  // surplus is cut from the end.
  EXPECT_EQ(b.items[0].tags().back(), "t15");
  EXPECT_EQ(b.items[0].urls().size(), 8u);
  EXPECT_EQ(b.items[0].urls().back(), "https://7.example");
}

TEST(OnePux, DocumentErrors) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"accounts":{}})", "export.data has no accounts"},
      {R"([])", "export.data has no accounts"},
      {"{\"accounts\":\n[}", "invalid JSON at line 2 column 2"},
  };
  for (const auto& [json, msg] : cases) {
    auto b = parse_text(make_zip({{"export.data", json}}), Format::OnePux);
    ASSERT_FALSE(b) << json;
    EXPECT_EQ(b.error(), ImportError::malformed(msg)) << json << " gave " << b.error().message();
  }
  // An empty account list is a valid export that gives an empty batch, unlike a list that is
  // missing or of the wrong type.
  const auto empty = parse_doc(R"({"accounts":[]})");
  EXPECT_TRUE(empty.items.empty());
  EXPECT_TRUE(empty.skipped.empty());
  // Below the accounts array, elements of the wrong type are passed over at each level without
  // failing the whole document.
  const auto odd = parse_doc(R"({"accounts":[1,{"vaults":"x"},{"vaults":[2,{"items":{}}]}]})");
  EXPECT_TRUE(odd.items.empty());
}

TEST(OnePux, RoleTable) {
  using K = Role::Kind;
  // Pairs without an entry give Kind::other, and ids are case-sensitive: "url" in 110 has a role
  // but "URL" does not. The same id can differ by category, so "password" is a base station
  // password in 109 and has no role in 001.
  const std::tuple<std::string, std::string, Role> cases[] = {
      {"002", "ccnum", {K::value, {}}},           {"002", "pin", {K::named, "pin"}},
      {"002", "type", {K::named, "card_type"}},   {"004", "busphone", {K::named, "phone"}},
      {"004", "firstname", {K::first_name, {}}},  {"100", "reg_code", {K::value, {}}},
      {"102", "hostname", {K::named, "host"}},    {"102", "database", {K::named, "database"}},
      {"109", "password", {K::named, "base_station_password"}},
      {"110", "url", {K::url, {}}},               {"111", "pop_port", {K::named, "port"}},
      {"112", "credential", {K::value, {}}},      {"001", "password", {K::other, {}}},
      {"110", "URL", {K::other, {}}},
  };
  for (const auto& [cat, id, r] : cases) EXPECT_EQ(onepux::role(cat, id), r) << cat << "/" << id;
}

}  // namespace
