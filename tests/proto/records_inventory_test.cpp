// A secret's inventory with its usages, links and party links: emptiness,
// what the writer leaves out, and the readers' rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zelk/proto/records/records.hpp"
#include "read_text.hpp"

namespace zelk::proto {
namespace {

TEST(SecretInventory, EmptinessAndWrittenForm) {
  struct Case {
    const char* text;
    bool empty;
    const char* written;
  };
  // Emptiness is about presence, not content: a provider of "" is a value, so the inventory is
  // non-empty and the key is written. The unknown key zzz may repeat, unlike a known one. A short
  // array fills members from the front, so three elements give provider, provider_account and
  // client, and [] gives none. The last case shows the output following the record's order instead
  // of the input's, with the null url dropped and primary written as false though the text lacked
  // it.
  const Case cases[] = {
      {"{}", true, "{}"},
      {"[]", true, "{}"},
      {R"({"usages":[],"links":[],"party_links":[],"project_ids":[],"provider":null})", true, "{}"},
      {R"({"provider":""})", false, R"({"provider":""})"},
      {R"({"project_ids":["p1"]})", false, R"({"project_ids":["p1"]})"},
      {R"({"zzz":[1,{"a":null}],"owner":"me","zzz":"again"})", false, R"({"owner":"me"})"},
      {R"(["aws","acct","acme"])", false, R"({"provider":"aws","provider_account":"acct","client":"acme"})"},
      {R"({"party_links":[{"party_id":"p","role":"security"}],"client":"c","usages":[{"platform":"fly","url":null}],)"
       R"("links":[["Docs","https://d"]],"provider":"x"})",
       false,
       R"({"provider":"x","client":"c","usages":[{"platform":"fly"}],"links":[{"label":"Docs","url":"https://d"}],)"
       R"("party_links":[{"party_id":"p","role":"security","primary":false}]})"},
  };
  for (const auto& c : cases) {
    auto inv = from_reply_text<SecretInventory>(c.text);
    ASSERT_TRUE(inv) << c.text << ": " << err(inv);
    EXPECT_EQ(inv->is_empty(), c.empty) << c.text;
    EXPECT_EQ(to_json(*inv), c.written) << c.text;
  }
  // The secret's metadata carries the key only for a non-empty inventory.
  SecretMeta m{.name = "n", .created_at = "c"};
  EXPECT_EQ(to_json(m).find("\"inventory\""), std::string::npos);
  // An empty string is the smallest change that makes the inventory non-empty, so the key must now
  // appear.
  m.inventory.provider = "";
  EXPECT_NE(to_json(m).find(R"("inventory":{"provider":""})"), std::string::npos);
}

TEST(SecretInventory, ReadingErrors) {
  struct Case {
    const char* text;
    const char* error;
  };
  // A list may be left out but not null, whereas a null provider is accepted and still uses up its
  // key, so a second provider is a duplicate. An empty array fails for a usage, which needs
  // platform, though the inventory itself accepts one. Too few elements name the record and its
  // full size; too many report only the sequence: 12 against the inventory's 11, 8 against a
  // usage's 7. primary behaves like the lists: absent means false, but null is refused.
  const Case cases[] = {
      {R"({"usages":null})", "invalid type: null, expected a sequence"},
      {R"({"provider":7})", "invalid type: integer `7`, expected a string"},
      {R"({"provider":null,"provider":"x"})", "duplicate field `provider`"},
      {R"({"project_ids":["a",null]})", "invalid type: null, expected a string"},
      {R"(["a","b","c","d","e","f","g",[],[],[],[],"extra"])", "invalid length 12, expected 11 elements in sequence"},
      {"null", "invalid type: null, expected struct SecretInventory"},
      {R"({"usages":[{"url":"u"}]})", "missing field `platform`"},
      {R"({"usages":[{"platform":null}]})", "invalid type: null, expected a string"},
      {R"({"usages":[[]]})", "invalid length 0, expected struct UsageRef with 7 elements"},
      {R"({"usages":[["p",null,null,null,null,null,null,null]]})", "invalid length 8, expected 7 elements in sequence"},
      {R"({"usages":["fly"]})", "invalid type: string \"fly\", expected struct UsageRef"},
      {R"({"links":[{}]})", "missing field `label`"},
      {R"({"links":[{"label":"l"}]})", "missing field `url`"},
      {R"({"links":[["l"]]})", "invalid length 1, expected struct NamedLink with 2 elements"},
      {R"({"links":[["l","u","x"]]})", "invalid length 3, expected 2 elements in sequence"},
      {R"({"links":[3]})", "invalid type: integer `3`, expected struct NamedLink"},
      {R"({"party_links":[{"party_id":"p"}]})", "missing field `role`"},
      {R"({"party_links":[{"role":"owner"}]})", "missing field `party_id`"},
      {R"({"party_links":[{"party_id":"p","role":"owner","primary":null}]})",
       "invalid type: null, expected a boolean"},
      {R"({"party_links":[{"party_id":"p","role":"owner","primary":"yes"}]})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"party_links":[{"party_id":"p","role":"Owner"}]})",
       "unknown variant `Owner`, expected one of `account`, `owner`, `billing`, `technical`, `security`, `contact`"},
      {R"({"party_links":[["p"]]})", "invalid length 1, expected struct SecretPartyLink with 4 elements"},
      {R"({"party_links":[["p","owner",true,null,1]]})", "invalid length 5, expected 4 elements in sequence"},
      {R"({"party_links":[null]})", "invalid type: null, expected struct SecretPartyLink"},
  };
  for (const auto& c : cases) EXPECT_EQ(err(from_reply_text<SecretInventory>(c.text)), c.error) << c.text;
}

TEST(InventoryLists, ElementsReadAndWriteBack) {
  // platform is written even when empty, while the absent optional members and the unknown key x
  // leave no trace.
  auto usage = from_reply_text<UsageRef>(R"({"platform":"","x":{"y":[]}})");
  ASSERT_TRUE(usage) << err(usage);
  EXPECT_EQ(to_json(*usage), R"({"platform":""})");
  auto full = from_reply_text<UsageRef>(R"(["vercel","shop","prj_1","https://s","production","f","l"])");
  ASSERT_TRUE(full) << err(full);
  EXPECT_EQ(to_json(*full),
            R"({"platform":"vercel","project_name":"shop","project_id":"prj_1","url":"https://s",)"
            R"("env":"production","first_seen":"f","last_seen":"l"})");

  // Two elements suffice because only party_id and role are required; primary falls back to false
  // and linked_at to nothing. Writing then keeps primary but drops linked_at.
  auto link = from_reply_text<SecretPartyLink>(R"(["p","owner"])");
  ASSERT_TRUE(link) << err(link);
  EXPECT_EQ(*link, (SecretPartyLink{"p", SecretPartyRole::owner, false, std::nullopt}));
  EXPECT_EQ(to_json(*link), R"({"party_id":"p","role":"owner","primary":false})");
  EXPECT_EQ(to_json(SecretPartyLink{"p", SecretPartyRole::billing, true, "t"}),
            R"({"party_id":"p","role":"billing","primary":true,"linked_at":"t"})");

  // The lists of an inventory patch come as command arguments: the role's
  // one-key form with an empty object is refused there.
  using Links = std::vector<SecretPartyLink>;
  // The null form passes as an argument, so the refusal below is due to the empty object and not
  // to the one-key form.
  EXPECT_TRUE(from_argument_text<Links>(R"([{"party_id":"p","role":{"owner":null}}])"));
  EXPECT_EQ(err(from_argument_text<Links>(R"([{"party_id":"p","role":{"owner":{}}}])")),
            "invalid type: map, expected unit");
  // The text refused above is accepted from a reply, so the difference lies in the source, which
  // reaches the role through the list and the record.
  EXPECT_TRUE(from_reply_text<Links>(R"([{"party_id":"p","role":{"owner":{}}}])"));
}

}  // namespace
}  // namespace zelk::proto
