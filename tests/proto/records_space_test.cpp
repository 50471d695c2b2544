// Spaces with their icons, colours and anchors, and the list filter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zelk/proto/records/records.hpp"
#include "read_text.hpp"

namespace zelk::proto {
namespace {

// Covers list filters and the spaces that use them, from the innermost value outwards: filter,
// anchor, space, short view, and space with its members. This constant is the written form of a
// filter with nothing set, and the filter and anchor tests share it, since an anchor of kind
// filter embeds the same text as its rule. Inputs come as objects or positional arrays and are
// compared with written text, records or exact messages. The anchor test also runs the reply and
// argument readers side by side, because they differ in what they accept for a variant.
constexpr const char* empty_rule = R"({"provider":null,"project":null,"client":null,"env":null,"tier":null})";

TEST(ListFilter, WriterAlwaysWritesFiveKeys) {
  EXPECT_EQ(to_json(ListFilter{}), empty_rule);
  // An empty provider stays "" and is not turned into null, so it remains different from an unset
  // one.
  EXPECT_EQ(to_json(ListFilter{.provider = ""}),
            R"({"provider":"","project":null,"client":null,"env":null,"tier":null})");
  const ListFilter prod{.env = SecretEnv::prod};
  EXPECT_EQ(to_json(prod), R"({"provider":null,"project":null,"client":null,"env":"prod","tier":null})");
  // Reading back text full of nulls must give the same filter, with the four null keys unset
  // again.
  EXPECT_EQ(*from_reply_text<ListFilter>(to_json(prod)), prod);
  EXPECT_EQ(*from_reply_text<ListFilter>(R"({"provider":""})"), ListFilter{.provider = ""});
}

TEST(ListFilter, Reading) {
  struct Case {
    const char* text;
    const char* result;  // the filter written back, or the error
  };
  // All five values are optional, so an empty object, an empty array and a short array are valid;
  // [null,"shop"] sets the second value, the project, and leaves the rest unset. Six elements are
  // one too many. Giving env first as null and then as "dev" is still a duplicate. The tier case
  // shows that a reply may use {} in place of null as the value of a variant key.
  const Case cases[] = {
      {"{}", empty_rule},
      {"[]", empty_rule},
      {R"([null,"shop"])", R"({"provider":null,"project":"shop","client":null,"env":null,"tier":null})"},
      {R"({"scope":"x","tier":{"paid":{}}})", R"({"provider":null,"project":null,"client":null,"env":null,"tier":"paid"})"},
      {R"([null,null,null,null,null,null])", "invalid length 6, expected 5 elements in sequence"},
      {R"({"env":"production"})", "unknown variant `production`, expected one of `dev`, `staging`, `prod`"},
      {R"({"tier":null,"client":3})", "invalid type: integer `3`, expected a string"},
      {R"({"env":null,"env":"dev"})", "duplicate field `env`"},
      {"null", "invalid type: null, expected struct ListFilter"},
  };
  for (const auto& c : cases) {
    auto r = from_reply_text<ListFilter>(c.text);
    EXPECT_EQ(r ? to_json(*r) : r.error().message, c.result) << c.text;
  }
}

// Each kind writes its tag first and then at most one key of its own. The quote in the party id
// checks that the value is escaped.
TEST(SpaceAnchor, Writer) {
  EXPECT_EQ(to_json(SpaceAnchor::manual()), R"({"kind":"manual"})");
  EXPECT_EQ(to_json(SpaceAnchor::party("p\"1")), R"({"kind":"party","party_id":"p\"1"})");
  EXPECT_EQ(to_json(SpaceAnchor::project("j")), R"({"kind":"project","project_id":"j"})");
  EXPECT_EQ(to_json(SpaceAnchor::filter({})), std::string(R"({"kind":"filter","rule":)") + empty_rule + "}");
}

TEST(SpaceAnchor, Reading) {
  struct Case {
    const char* text;
    // Chooses the reader for the case, since some inputs give different results as a reply and as
    // a command argument.
    Source source;
    const char* result;  // the anchor written back, or the error
  };
  constexpr auto reply = Source::reply;
  constexpr auto argument = Source::argument;
  // The table stores pointers into this string through c_str(), so it must be declared before the
  // table and outlive it.
  const std::string filter_empty = std::string(R"({"kind":"filter","rule":)") + empty_rule + "}";
  // The tag may come after the data, so party_id has to be kept until the kind is known. Keys
  // belonging to another kind are then ignored, as with a manual anchor that carries a party_id.
  // In a reply the kind may be a number counted from 0: 3 selects filter, 4 is out of range and -1
  // is refused as a type. An argument refuses the number. In array form the tag is not counted, so
  // ["party"] has length 0 and ["project","a","b"] has length 2.
  const Case cases[] = {
      {R"({"party_id":"p","kind":"party"})", reply, R"({"kind":"party","party_id":"p"})"},
      {R"({"party_id":"p","kind":"party"})", argument, R"({"kind":"party","party_id":"p"})"},
      {R"({"kind":"manual","party_id":"p","x":[1]})", reply, R"({"kind":"manual"})"},
      {R"({"kind":"project","project_id":"j","x":null,"party_id":"p"})", reply,
       R"({"kind":"project","project_id":"j"})"},
      {R"({"kind":"party"})", reply, "missing field `party_id`"},
      {R"({"kind":"party","party_id":null})", reply, "invalid type: null, expected a string"},
      {R"({"kind":"party","party_id":"a","party_id":"b"})", reply, "duplicate field `party_id`"},
      {R"({"kind":"Manual"})", reply,
       "unknown variant `Manual`, expected one of `manual`, `party`, `project`, `filter`"},
      {R"({"kind":3,"rule":{}})", reply, filter_empty.c_str()},
      {R"({"kind":3,"rule":{}})", argument, "invalid type: integer `3`, expected variant identifier"},
      {R"({"kind":4})", reply, "invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {R"({"kind":-1})", reply, "invalid type: integer `-1`, expected variant identifier"},
      {R"({"kind":null})", reply, "invalid type: null, expected variant identifier"},
      {R"("manual")", reply, "invalid type: string \"manual\", expected internally tagged enum SpaceAnchor"},
      {"null", reply, "invalid type: null, expected internally tagged enum SpaceAnchor"},
      {"{}", reply, "missing field `kind`"},
      {"[]", reply, "missing field `kind`"},
      {R"(["party","p"])", reply, R"({"kind":"party","party_id":"p"})"},
      {R"(["filter"])", reply, "invalid length 0, expected struct variant SpaceAnchor::Filter with 1 element"},
      {R"(["party"])", reply, "invalid length 0, expected struct variant SpaceAnchor::Party with 1 element"},
      {R"(["project","a","b"])", reply, "invalid length 2, expected 1 element in sequence"},
      {R"(["manual",1])", reply, "invalid length 1, expected 0 elements in sequence"},
      {R"({"kind":"manual","kind":"manual"})", reply, "duplicate field `kind`"},
      {R"({"kind":"filter","rule":{},"rule":{}})", reply, "duplicate field `rule`"},
      {R"({"kind":"filter","rule":[]})", reply, filter_empty.c_str()},
      {R"({"kind":"filter","rule":null})", reply, "invalid type: null, expected struct ListFilter"},
      // A rule from the front end is read by the rules for replies.
      {R"({"kind":"filter","rule":{"env":{"dev":{}}}})", argument,
       R"({"kind":"filter","rule":{"provider":null,"project":null,"client":null,"env":"dev","tier":null}})"},
  };
  for (const auto& c : cases) {
    // Both readers return the same kind of result, so one comparison below serves either source.
    auto r = c.source == reply ? from_reply_text<SpaceAnchor>(c.text) : from_argument_text<SpaceAnchor>(c.text);
    EXPECT_EQ(r ? to_json(*r) : r.error().message, c.result) << c.text;
  }
}

TEST(Space, MinimalObjectTakesDefaults) {
  auto s = from_reply_text<Space>(R"({"id":"s1","name":"Work","slug":"work","created_at":"c","updated_at":null})");
  ASSERT_TRUE(s) << err(s);
  // Fields left out of the initializer take the defaults of the struct, so this checks that the
  // reader's defaults agree with them.
  EXPECT_EQ(*s, (Space{.id = "s1", .name = "Work", .slug = "work", .created_at = "c"}));
  // Icon, colour, order, anchor and the confidential flag are written with their defaults. The
  // empty include list and the null updated_at leave no key behind.
  EXPECT_EQ(to_json(*s),
            R"({"id":"s1","name":"Work","slug":"work","icon":"box","color":"neutral","order":0,)"
            R"("anchor":{"kind":"manual"},"confidential":false,"created_at":"c"})");
  // Ten elements reach as far as created_at, the last one required. The anchor is itself an array
  // holding nothing but its tag.
  auto arr = from_reply_text<Space>(R"(["s1","Work","work","box","neutral",0,["manual"],[],false,"c"])");
  ASSERT_TRUE(arr) << err(arr);
  EXPECT_EQ(*arr, *s);
}

TEST(Space, FullRecordWritesEveryKeyInOrder) {
  // All thirteen fields differ from their defaults, so a field dropped in either direction shows
  // up in the comparisons below.
  Space s{.id = "s1",
          .name = "Acme",
          .slug = "acme",
          .icon = SpaceIcon::moon,
          .color = SpaceColor::iris,
          .order = 4294967295u,
          .anchor = SpaceAnchor::party("p"),
          .include = {"gh"},
          .confidential = true,
          .created_at = "c",
          .updated_at = "u",
          .device_id = "d",
          .deleted_at = "x"};
  const std::string text =
      R"({"id":"s1","name":"Acme","slug":"acme","icon":"moon","color":"iris","order":4294967295,)"
      R"("anchor":{"kind":"party","party_id":"p"},"include":["gh"],"confidential":true,"created_at":"c",)"
      R"("updated_at":"u","device_id":"d","deleted_at":"x"})";
  EXPECT_EQ(to_json(s), text);
  auto back = from_reply_text<Space>(text);
  ASSERT_TRUE(back) << err(back);
  EXPECT_EQ(*back, s);
}

TEST(Space, ReadingErrors) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Defaults fill positions 3 to 8 of an array, so ["s","n","s"] reports 9, the place of
  // created_at, just as the array that really has nine elements does. For the order, integers
  // outside the range are an invalid value, while 1.5 and "1" are an invalid type. An icon may be
  // a plain string or an object with exactly one key, so {} fails. An anchor has no plain string
  // form, which is why "manual" on its own is refused.
  const Case cases[] = {
      {R"({"id":"s","name":"n","created_at":"c"})", "missing field `slug`"},
      {R"({"id":"s","slug":"s"})", "missing field `name`"},
      {R"({"id":"s","name":"n","slug":"s","created_at":"c","confidential":null})",
       "invalid type: null, expected a boolean"},
      {R"({"id":"s","name":"n","slug":"s","created_at":"c","include":null})", "invalid type: null, expected a sequence"},
      {R"({"id":"s","name":"n","slug":"s","created_at":"c","icon":null})", "invalid type: null, expected string or map"},
      {R"({"id":"s","name":"n","slug":"s","created_at":"c","order":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"id":"s","name":"n","slug":"s","created_at":"c","order":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"id":"s","name":"n","slug":"s","created_at":"c","order":1.5})",
       "invalid type: floating point `1.5`, expected u32"},
      {R"({"id":"s","name":"n","slug":"s","created_at":"c","order":"1"})", "invalid type: string \"1\", expected u32"},
      {R"({"id":"s","name":"n","name":"n","slug":"s","created_at":"c"})", "duplicate field `name`"},
      {R"({"id":"s","name":"n","slug":"s","created_at":"c","anchor":"manual"})",
       "invalid type: string \"manual\", expected internally tagged enum SpaceAnchor"},
      {R"({"id":"s","name":"n","slug":"s","created_at":"c","icon":"Moon"})",
       "unknown variant `Moon`, expected one of `box`, `building`, `person`, `code`, `server`, `wallet`, `flask`, "
       "`moon`"},
      {R"({"id":"s","name":"n","slug":"s","created_at":"c","icon":{"moon":1}})",
       "invalid type: integer `1`, expected unit"},
      {R"({"id":"s","name":"n","slug":"s","created_at":"c","icon":{}})",
       "invalid value: map, expected map with a single key"},
      {R"({"id":"s","name":"n","slug":"s","created_at":"c","icon":7})",
       "invalid type: integer `7`, expected string or map"},
      {R"({"id":"s","name":"n","slug":"s","created_at":"c","color":"Gold"})",
       "unknown variant `Gold`, expected one of `neutral`, `sky`, `moss`, `amber`, `rust`, `iris`"},
      {R"(["s","n","s"])", "invalid length 9, expected struct Space with 13 elements"},
      {R"(["s","n","s","box","neutral",0,["manual"],[],false])", "invalid length 9, expected struct Space with 13 elements"},
      {R"(["s","n"])", "invalid length 2, expected struct Space with 13 elements"},
      {R"(["s","n","s","box","neutral",0,["manual"],[],false,"c",null,null,null,null])",
       "invalid length 14, expected 13 elements in sequence"},
      {"1", "invalid type: integer `1`, expected struct Space"},
  };
  for (const auto& c : cases) EXPECT_EQ(err(from_reply_text<Space>(c.text)), c.error) << c.text;
  // In a reply the value under the icon's key may be an empty object, whereas the 1 in the table
  // above is refused.
  auto moon = from_reply_text<Space>(R"({"id":"s","name":"n","slug":"s","created_at":"c","icon":{"moon":{}}})");
  ASSERT_TRUE(moon) << err(moon);
  EXPECT_EQ(moon->icon, SpaceIcon::moon);
  // Icons and colours from a command argument refuse the empty object.
  EXPECT_EQ(err(from_argument_text<SpaceIcon>(R"({"moon":{}})")), "invalid type: map, expected unit");
}

TEST(SpaceView, Reading) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The order is required and stands at position 2, after the optional name. Both ["s"] and
  // ["s","n"] therefore report length 2: the first skips over the missing name, the second really
  // ends there.
  const Case cases[] = {
      {R"({"id":"s","order":2})", nullptr},
      {R"(["s",null,2])", nullptr},
      {R"({"id":"s","name":"n"})", "missing field `order`"},
      {R"([])", "invalid length 0, expected struct SpaceView with 4 elements"},
      {R"(["s"])", "invalid length 2, expected struct SpaceView with 4 elements"},
      {R"(["s","n"])", "invalid length 2, expected struct SpaceView with 4 elements"},
      {R"(["s","n",2,false,0])", "invalid length 5, expected 4 elements in sequence"},
      {R"("s")", "invalid type: string \"s\", expected struct SpaceView"},
  };
  for (const auto& c : cases) {
    auto r = from_reply_text<SpaceView>(c.text);
    if (c.error) {
      EXPECT_EQ(err(r), c.error) << c.text;
    } else {
      ASSERT_TRUE(r) << c.text << ": " << err(r);
      // Both accepted inputs describe the same view, once as an object and once as an array, so a
      // single expected value fits. The last member is the confidential flag, false when it is not
      // given.
      EXPECT_EQ(*r, (SpaceView{"s", std::nullopt, 2, false})) << c.text;
    }
  }
}

TEST(SpaceWithMembers, Lists) {
  using Spaces = std::vector<SpaceWithMembers>;
  using Views = std::vector<SpaceViewWithMembers>;
  const char* space = R"({"id":"s","name":"n","slug":"s","created_at":"c"})";
  // The list mixes both forms: the first entry is an object with two members, the second an array
  // whose members list is empty. The shared space text is spliced into each.
  auto ok = from_reply_text<Spaces>(std::string("[{\"space\":") + space + R"(,"members":["a","b"]},[)" + space +
                                    ",[]]]");
  ASSERT_TRUE(ok) << err(ok);
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_EQ((*ok)[0].members, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(from_reply_text<Spaces>("[]")->empty());

  struct Case {
    // Owns its text, because most inputs are joined at run time; a plain pointer into such a
    // temporary string would dangle once the table is built.
    std::string text;
    const char* error;
  };
  // Members are required even when there are none: a missing key and a null are both errors, and
  // an empty list has to be written as []. Most inputs are wrapped in an outer array, so the
  // messages come from the entry and not from the list; the final {} tests the list itself.
  const Case cases[] = {
      {std::string("[{\"space\":") + space + "}]", "missing field `members`"},
      {std::string("[{\"space\":") + space + R"(,"members":null}])", "invalid type: null, expected a sequence"},
      {std::string("[{\"space\":") + space + R"(,"members":[1]}])", "invalid type: integer `1`, expected a string"},
      {R"([{"members":[]}])", "missing field `space`"},
      {std::string("[[") + space + "]]", "invalid length 1, expected struct SpaceWithMembers with 2 elements"},
      {std::string("[[") + space + ",[],[]]]", "invalid length 3, expected 2 elements in sequence"},
      {R"(["s"])", "invalid type: string \"s\", expected struct SpaceWithMembers"},
      {R"({})", "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) EXPECT_EQ(err(from_reply_text<Spaces>(c.text)), c.error) << c.text;

  // The short view follows the same pattern. In the second entry both the pair and the view inside
  // it are arrays, and the 2 at position 2 must end up as the order.
  auto views = from_reply_text<Views>(R"([{"space":{"id":"s","order":1},"members":["a"]},[["t",null,2],[]]])");
  ASSERT_TRUE(views) << err(views);
  EXPECT_EQ((*views)[1].space.order, 2u);
  // The outer array is a list with one entry. That entry is the empty array, so the length 0
  // belongs to the pair and not to the list.
  EXPECT_EQ(err(from_reply_text<Views>(R"([[]])")),
            "invalid length 0, expected struct SpaceViewWithMembers with 2 elements");
  EXPECT_EQ(err(from_reply_text<Views>(R"([null])")), "invalid type: null, expected struct SpaceViewWithMembers");
}

}  // namespace
}  // namespace zelk::proto
