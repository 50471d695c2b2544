/*
 * Feeds small Bitwarden JSON exports to the importer and checks the batch that comes out: item
 * kinds, values, extra fields, folders, skipped entries and whole-file errors. Most tests wrap
 * their items with one helper and parse them with another that expects success, then compare
 * fields in order. The last test sends the same items through both JSON readers and requires equal
 * results.
 */
#include <gtest/gtest.h>

#include <tuple>

#include "helpers.hpp"

namespace {

using namespace zelk::import;
using namespace zelk::import::testing;

// A failed parse is recorded but does not stop the test. The caller then gets an empty batch, so
// its assertion on the item count must come before it indexes any item.
ImportBatch parse_ok(const std::string& json) {
  auto b = parse_text(json, Format::BitwardenJson);
  EXPECT_TRUE(b) << b.error().message();
  return b ? std::move(*b) : ImportBatch{};
}

// Items are passed without their brackets, folders with them. The last test relies on the text
// starting with the opening brace, which it cuts off to add a member in front.
std::string doc(const std::string& items, const std::string& folders = "[]") {
  return R"({"encrypted":false,"folders":)" + folders + R"(,"items":[)" + items + "]}";
}

// When a folder id occurs twice the later name wins, so f1 is "Work", and the folder with a
// numeric id does no harm. Entries in uris without a text uri are passed over and use up no
// number: the two good ones become url and url_2. Custom fields come before the urls, and their
// keys are the names in lower case.
TEST(BitwardenJson, Login) {
  const auto b = parse_ok(doc(
      R"({"name":"Mail","type":1,"folderId":"f1","notes":"n","login":{"username":"me","password":"pw",
          "totp":"jbsw y3dp","uris":[{"uri":"https://a.example"},{"uri":"https://b.example"},{"match":null},7]},
          "fields":[{"type":1,"name":"Recovery","value":"hidden"}]})",
      R"([{"id":"f1","name":"Old"},{"id":"f1","name":"Work"},{"id":2,"name":"x"}])"));
  ASSERT_EQ(b.items.size(), 1u);
  const auto& it = b.items[0];
  EXPECT_EQ(it.kind, SecretKind::login);
  EXPECT_EQ(it.value(), "pw");
  EXPECT_EQ(it.folder(), "Work");
  EXPECT_EQ(fields_of(it), (Pairs{{"username", "me"},
                                  {"otp", "jbsw y3dp"},
                                  {"recovery", "hidden"},
                                  {"url", "https://a.example"},
                                  {"url_2", "https://b.example"}}));
  EXPECT_EQ(it.field(2).kind, FieldKind::password);  // a login never takes a hidden field as its value
  EXPECT_EQ(*it.notes(), "n");
  EXPECT_EQ(it.purpose(), "Mail \xE2\x80\x94 imported from Bitwarden");
}

// Month and year are trimmed, the month is padded to two digits and the year cut to its last two:
// "3" and "2027" give "03/27". A short year is not padded, so " 9 " gives "07/9". Without a year,
// or with a month that is a number instead of a text, the card is still imported but has no
// expiration.
TEST(BitwardenJson, CardExpiration) {
  struct Case {
    std::string card;
    std::optional<std::string> expiration;
  };
  const Case cases[] = {
      {R"("expMonth":"3","expYear":"2027")", "03/27"},
      {R"("expMonth":"12","expYear":"27")", "12/27"},
      {R"("expMonth":" 7 ","expYear":" 9 ")", "07/9"},
      {R"("expMonth":"3")", std::nullopt},
      {R"("expMonth":3,"expYear":"2027")", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto b = parse_ok(doc(R"({"name":"Card","type":3,"card":{"number":"4111","code":"123","brand":"Visa",)" +
                                c.card + "}}"));
    ASSERT_EQ(b.items.size(), 1u) << c.card;
    const auto& it = b.items[0];
    EXPECT_EQ(it.kind, SecretKind::credit_card);
    EXPECT_EQ(it.value(), "4111");
    // A null result means that the item has no such field, which the rows without an expiration
    // expect.
    const auto exp = field(it, "expiration");
    if (c.expiration) {
      ASSERT_NE(exp, nullptr) << c.card;
      EXPECT_EQ(exp->value, *c.expiration) << c.card;
    } else {
      EXPECT_EQ(exp, nullptr) << c.card;
    }
    EXPECT_EQ(field(it, "cvv")->kind, FieldKind::password);
    EXPECT_EQ(field(it, "card_type")->label, "Brand");
  }
}

// Blank name parts are left out, and the others are joined by a space without being trimmed: " Ada
// " and "Lovelace" give " Ada  Lovelace", with two spaces in the middle. Address parts are joined
// by commas, skipping empty ones. An identity with no name at all takes the entry's title as its
// value.
TEST(BitwardenJson, IdentityAndSshKey) {
  const auto b = parse_ok(doc(
      R"({"name":"Me","type":4,"identity":{"firstName":" Ada ","middleName":"  ","lastName":"Lovelace",
          "address1":"1 Road","address2":"","city":"London","country":"UK","ssn":"123"}},
         {"name":"Only last","type":4,"identity":{"lastName":"Byron"}},
         {"name":"Nameless","type":4,"identity":{}},
         {"name":"Key","type":5,"sshKey":{"privateKey":"-----BEGIN-----","publicKey":"ssh-ed25519 AAA",
          "keyFingerprint":"SHA256:x"}})"));
  ASSERT_EQ(b.items.size(), 4u);
  EXPECT_EQ(b.items[0].value(), " Ada  Lovelace");
  EXPECT_EQ(field(b.items[0], "address")->value, "1 Road, London, UK");
  EXPECT_EQ(field(b.items[0], "address")->kind, FieldKind::note);
  EXPECT_EQ(field(b.items[0], "ssn")->label, "Social security number");
  EXPECT_EQ(b.items[1].value(), "Byron");
  EXPECT_EQ(b.items[2].value(), "Nameless");
  EXPECT_EQ(b.items[3].kind, SecretKind::ssh_key);
  EXPECT_EQ(b.items[3].value(), "-----BEGIN-----");
  EXPECT_EQ(fields_of(b.items[3]), (Pairs{{"public_key", "ssh-ed25519 AAA"}, {"fingerprint", "SHA256:x"}}));
}

// An entry of unknown type becomes generic and takes its first hidden field as the value; later
// hidden fields stay fields of kind password. Linked fields (type 3) and entries that are not
// objects are left out, and a blank name becomes "field". A deletedDate of null does not mark an
// entry as trashed, and an unknown folder id leaves the item without a folder.
TEST(BitwardenJson, NotesCustomFieldsAndSkips) {
  const auto b = parse_ok(doc(
      R"({"name":"Empty note","type":2,"notes":""},
         {"name":"Note","type":2,"notes":"  body  "},
         {"name":"Generic","type":9,"fields":[{"type":1,"name":"k1","value":"first"},{"type":1,"name":"k2","value":"second"},
           {"type":3,"name":"linked","value":"x"},{"name":"  ","value":"unnamed"},{"type":2,"name":"flag","value":"true"},
           "junk"]},
         {"name":"Trashed","type":1,"deletedDate":"2024-01-01T00:00:00Z","login":{"password":"pw"}},
         {"name":"Live","type":1,"deletedDate":null,"folderId":"missing","login":{"password":"pw"}},
         42)"));
  // Skipped entries keep the order of the file. The bare 42 has no name to report, so its title is
  // empty.
  EXPECT_EQ(b.skipped, (std::vector<SkippedEntry>{{"Empty note", SkipReason::no_value},
                                                  {"Trashed", SkipReason::archived},
                                                  {"", SkipReason::no_value}}));
  ASSERT_EQ(b.items.size(), 3u);
  EXPECT_EQ(b.items[0].kind, SecretKind::secure_note);
  EXPECT_EQ(b.items[0].value(), "body");
  EXPECT_EQ(b.items[1].kind, SecretKind::generic);
  EXPECT_EQ(b.items[1].value(), "first");
  EXPECT_EQ(fields_of(b.items[1]), (Pairs{{"k2", "second"}, {"field", "unnamed"}, {"flag", "true"}}));
  EXPECT_EQ(b.items[1].field(0).kind, FieldKind::password);
  EXPECT_EQ(b.items[1].field(1).label, "field");
  EXPECT_EQ(b.items[1].field(2).kind, FieldKind::text);
  EXPECT_EQ(b.items[2].title(), "Live");
  EXPECT_FALSE(b.items[2].folder());
}

TEST(BitwardenJson, WholeFileOutcomes) {
  struct Case {
    std::string json;
    std::optional<ImportError> error;
  };
  // Only a boolean true marks the file as encrypted; the text "yes" does not. Positions count from
  // 1: in the second line the bracket is at column 12 and the stray comma at 13. The nested arrays
  // fail at column 129, so 128 levels are accepted and one more is not. A leading byte order mark
  // is ignored.
  const Case cases[] = {
      {R"({"encrypted":true,"items":[{"name":"x","type":2,"notes":"n"}]})", ImportError::encrypted()},
      {R"({"encrypted":"yes","items":[]})", std::nullopt},
      {R"({})", ImportError::malformed("Bitwarden export has no items")},
      {R"([])", ImportError::malformed("Bitwarden export has no items")},
      {R"({"items":{}})", ImportError::malformed("Bitwarden export has no items")},
      {"{\n  \"items\": [,]\n}", ImportError::malformed("invalid JSON at line 2 column 13")},
      {std::string(200, '[') + std::string(200, ']'), ImportError::malformed("invalid JSON at line 1 column 129")},
      {"\xEF\xBB\xBF{\"items\":[]}", std::nullopt},
  };
  for (const auto& c : cases) {
    auto b = parse_text(c.json, Format::BitwardenJson);
    if (c.error) {
      ASSERT_FALSE(b) << c.json;
      EXPECT_EQ(b.error(), *c.error) << c.json << " gave " << b.error().message();
    } else {
      ASSERT_TRUE(b) << c.json << ": " << b.error().message();
      EXPECT_TRUE(b->items.empty());
    }
  }
}

TEST(BitwardenJson, FastAndExactReadingGiveTheSameBatch) {
  // A "-0" anywhere sends the text down the exact path; the batch must not change.
  const std::string items =
      R"({"name":"Mail","type":1,"folderId":"f1","notes":"n","login":{"username":"me","password":"pw","totp":"x",
          "uris":[{"uri":"https://a.example"},{"uri":"mail.example"},7]},"fields":[{"type":1,"name":"Recovery","value":"h"}]},
         {"name":"Card","type":3,"card":{"number":"4111","code":"123","expMonth":"3","expYear":"2031","brand":"Visa"}},
         {"name":"Ann","type":4,"identity":{"firstName":"Ann","lastName":"Lee","email":"a@example.com","city":"Oslo"}},
         {"name":"Key","type":5,"sshKey":{"privateKey":"-----BEGIN-----","publicKey":"ssh-ed25519 AAAA"}},
         {"name":"Generic","type":9,"fields":[{"type":1,"name":"k1","value":"first"},{"type":3,"name":"l","value":"x"},"junk"]},
         {"name":"Trashed","type":1,"deletedDate":"2024-01-01T00:00:00Z","login":{"password":"pw"}},
         {"name":"Empty","type":2,"notes":""},
         {"name":"Mail","type":1,"login":{"password":"pw2"},"name":"Second name"})";
  // The repeated folder id, like the second "name" in the last item, checks that both readers
  // settle duplicates the same way.
  const std::string folders = R"([{"id":"f1","name":"Old"},{"id":"f1","name":"Work"}])";
  const auto fast = parse_ok(doc(items, folders));
  // Dropping the opening brace and putting the new one with "revision" before the rest leaves a
  // single valid object, with the items themselves unchanged.
  const auto exact = parse_ok(R"({"revision":-0,)" + doc(items, folders).substr(1));
  // Of the eight entries the trashed login and the empty note are skipped, which leaves six. The
  // fixed number also keeps two empty batches from passing as equal.
  ASSERT_EQ(fast.items.size(), 6u);
  ASSERT_EQ(exact.items.size(), fast.items.size());
  for (std::size_t i = 0; i < fast.items.size(); ++i) EXPECT_EQ(contents(exact.items[i]), contents(fast.items[i])) << i;
  EXPECT_EQ(exact.skipped, fast.skipped);
}

}  // namespace
