// The JSON layer and the table-driven record codec, checked through small
// records of their own so that every rule is seen in isolation.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "zelk/proto/codec.hpp"
#include "zelk/proto/json.hpp"
#include "zelk/proto/records/secret.hpp"
#include "read_text.hpp"

namespace zelk::proto {

// The enumerators have no explicit values, so they count from 0, and the name tables below follow
// the same order. A new enumerator needs its name inserted at the same place.
enum class Mode : std::uint8_t { always, ask, never };
enum class Env : std::uint8_t { dev, staging, prod };
enum class Pair : std::uint8_t { left, right };

template <>
struct EnumTraits<Mode> {
  static constexpr std::array<std::string_view, 3> names{"always", "ask", "never"};
};
template <>
struct EnumTraits<Env> {
  // Position ties a name to its value: Env::staging is 1 and names[1] is "staging", the text that
  // the enum test expects from to_json. Swapping two entries would change the wire form without a
  // compile error.
  static constexpr std::array<std::string_view, 3> names{"dev", "staging", "prod"};
};
template <>
struct EnumTraits<Pair> {
  // Two names only, because the error for an unknown variant is worded differently for two choices
  // ("expected `left` or `right`") than for three ("expected one of ...").
  static constexpr std::array<std::string_view, 2> names{"left", "right"};
};

namespace {

struct Item {
  std::string name;
  // Absent, this key is left out of the written object instead of appearing as null, and a short
  // array may stop before it. Sample::scope has neither option and shows the opposite behaviour.
  std::optional<std::string> label;
  std::uint32_t order = 0;
  static constexpr std::string_view record_name = "Item";
  static constexpr auto fields() {
    // The tuple order matters: it gives the positions of the array form and the order of keys in
    // written objects.
    return std::tuple{
        required("name", &Item::name),
        optional("label", &Item::label).omit_if_absent().array_default(),
        defaulted("order", &Item::order),
    };
  }
  // Lets the array test compare a whole Item with EXPECT_EQ.
  friend bool operator==(const Item&, const Item&) = default;
};

// name, kind-like enum, optional texts that must hold their positions, then
// defaults: the shape of the larger records of the protocol.
struct Sample {
  std::string name;
  Mode mode{};
  std::optional<std::string> scope;
  std::optional<Env> env;
  std::vector<std::string> tags;
  bool flag = false;
  // Deliberately different from the default given in fields(), which is Mode::never. A fresh
  // Sample therefore writes "always", while one read from text without the key ends up with never,
  // so the two sources of a default can be told apart.
  Mode approval = Mode::always;
  std::vector<Item> items;
  std::int64_t delta = 0;
  std::uint64_t big = 0;
  bool pinned = false;

  static constexpr std::string_view record_name = "Sample";
  static constexpr auto fields() {
    using R = Sample;
    // Eleven fields, a number that the expected length errors quote. The first four have no array
    // default, so the shortest array accepted is four elements long, such as
    // ["n","ask",null,null]. Adding, removing or moving a field means changing those messages, the
    // array texts and the expected written objects.
    return std::tuple{
        required("name", &R::name),
        required("mode", &R::mode),
        optional("scope", &R::scope),
        optional("env", &R::env),
        defaulted("tags", &R::tags),
        defaulted("flag", &R::flag),
        defaulted("approval", &R::approval, +[] { return Mode::never; }),
        defaulted("items", &R::items).omit_if_empty(),
        defaulted("delta", &R::delta),
        defaulted("big", &R::big),
        defaulted("pinned", &R::pinned).omit_if_false(),
    };
  }
};

// A record whose defaulted field sits between two positions without default.
struct Gap {
  std::string a;
  // When the array is only ["a"], this position is filled by its default and reading fails at c,
  // which is why the error speaks of length 2 and not 1.
  std::vector<std::string> b;
  std::string c;
  static constexpr std::string_view record_name = "Gap";
  static constexpr auto fields() {
    return std::tuple{required("a", &Gap::a), defaulted("b", &Gap::b), required("c", &Gap::c)};
  }
};

template <class T>
Read<T> reply(std::string_view text) {
  // Shorthand for the tests that need only the reply rules. Tests where replies and arguments
  // differ choose between from_reply_text and from_argument_text themselves.
  return from_reply_text<T>(text);
}

TEST(JsonParse, KeepsMembersInOrderWithRepeatsInReplies) {
  // All three members survive, including both values of b, so that the record reader can still see
  // a repeated key and report a duplicate field.
  auto v = json::parse_reply(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(v);
  ASSERT_EQ(v->as_object().size(), 3u);
  EXPECT_EQ(v->as_object()[0].first, "b");
  EXPECT_EQ(v->as_object()[2].second.as_unsigned(), 3u);

  // An argument's repeats are collapsed at each level, not just the outermost. The outer object
  // goes from three members to two, a and then b with 3, and the inner one to y and then z with 3.
  auto a = json::parse_argument(R"({"b":1,"a":{"z":1,"y":2,"z":3},"b":3})");
  ASSERT_TRUE(a);
  const auto& o = a->as_object();
  ASSERT_EQ(o.size(), 2u);
  EXPECT_EQ(o[0].first, "a");
  EXPECT_EQ(o[1].second.as_unsigned(), 3u);  // last repeat wins
  ASSERT_EQ(o[0].second.as_object().size(), 2u);
  EXPECT_EQ(o[0].second.as_object()[0].first, "y");
  EXPECT_EQ(o[0].second.as_object()[1].second.as_unsigned(), 3u);
}

TEST(JsonParse, ClassifiesNumbers) {
  struct Case {
    const char* text;
    json::Value::Type type;
  };
  // The edges are those of 64-bit integers: 18446744073709551615 is the largest unsigned value and
  // -9223372036854775808 the smallest signed one, and one step beyond either becomes floating. -0
  // is floating because an integer can't keep the sign, and a fraction or exponent makes a number
  // floating even when its value is whole.
  const Case cases[] = {
      {"0", json::Value::Type::unsigned_int},
      {"18446744073709551615", json::Value::Type::unsigned_int},
      {"18446744073709551616", json::Value::Type::floating},
      {"-1", json::Value::Type::negative_int},
      {"-9223372036854775808", json::Value::Type::negative_int},
      {"-9223372036854775809", json::Value::Type::floating},
      {"-0", json::Value::Type::floating},
      {"1.0", json::Value::Type::floating},
      {"1e2", json::Value::Type::floating},
  };
  for (const auto& c : cases) {
    auto v = json::parse_reply(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(v->type(), c.type) << c.text;
  }
}

TEST(JsonParse, RefusesMalformedTextWithPosition) {
  // Besides broken structure, the list covers text after a complete value, bytes that aren't valid
  // UTF-8 (a stray 0xff, a two-byte sequence cut after 0xc3), a lone surrogate escape, a leading
  // zero, a number too large for a double, a raw control character inside a string and a key that
  // isn't a string.
  const char* bad[] = {
      "",          "{",           "[1,]",          "{\"a\" 1}",       "tru",         "\"abc",
      "{} x",      "[1] [2]",     "\"\xff\"",      "\"\xc3\"",        "\"\\ud800\"", "01",
      "1e999",     "{\"a\":}",    "[\"a\"\n,\n}",  "\"\x01\"",        "nul",         "{1:2}",
  };
  for (const char* text : bad) {
    auto v = json::parse_reply(text);
    ASSERT_FALSE(v) << text;
    EXPECT_EQ(v.error().kind, json::ErrorKind::syntax) << text;
    // A position is required for every entry, the empty text included.
    EXPECT_TRUE(v.error().has_position()) << text;
    EXPECT_EQ(v.error().message.find("last read"), std::string::npos) << text;
  }
  auto v = json::parse_reply("[1,\n  2,\n  x]");
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().line, 3u);
  EXPECT_EQ(v.error().column, 3u);
}

TEST(JsonParse, LimitsNesting) {
  // 128 open arrays are the deepest nesting accepted, and 129 is the first depth refused. Both
  // texts are properly closed, so depth is the only difference between them.
  std::string ok(128, '['), too_deep(129, '[');
  ok += std::string(128, ']');
  too_deep += std::string(129, ']');
  EXPECT_TRUE(json::parse_reply(ok));
  auto v = json::parse_reply(too_deep);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message, "recursion limit exceeded");
  // A very deep text fails the same way, without exhausting the stack.
  std::string huge(1'000'000, '[');
  EXPECT_FALSE(json::parse_reply(huge));
  std::string objects;
  // These 200 objects are opened and left unclosed, so only the refusal is checked here and not
  // its message.
  for (int i = 0; i < 200; ++i) objects += "{\"a\":";
  EXPECT_FALSE(json::parse_argument(objects));
}

TEST(JsonParse, RecordsMemberEnds) {
  // Offsets count bytes from the start of the text. Each member end lies just past the member's
  // value, before any space or comma: 9 for id and 17 for n.
  json::ObjectOffsets off;
  std::string text = R"({"id":"x", "n":12 ,"o":{"a":[1]}} )";
  auto v = json::parse_reply(text, off);
  ASSERT_TRUE(v);
  // Three entries for three outer members; the member a inside o adds none.
  ASSERT_EQ(off.member_ends.size(), 3u);
  EXPECT_EQ(text.substr(0, off.member_ends[0]), R"({"id":"x")");
  EXPECT_EQ(text.substr(0, off.member_ends[1]), R"({"id":"x", "n":12)");
  // The end lies just past the closing brace, so the trailing space is not part of it.
  EXPECT_EQ(text.substr(0, off.end), R"({"id":"x", "n":12 ,"o":{"a":[1]}})");
}

TEST(JsonWrite, EscapesAsSpecified) {
  std::string out;
  json::write_string(out, "q\"b\\n\nc\x01/\x7f\xc3\xa9\b\t\f\r\x1f");
  EXPECT_EQ(out, "\"q\\\"b\\\\n\\nc\\u0001/\x7f\xc3\xa9\\b\\t\\f\\r\\u001f\"");
}

TEST(JsonWrite, RoundTripsValues) {
  // The text has no spaces and its numbers are already in the writer's form, so the output can be
  // compared with the input byte for byte.
  const char* text = R"({"a":[1,-2,1.5,"x",null,true,{}],"b":{"c":[]}})";
  auto v = json::parse_reply(text);
  ASSERT_TRUE(v);
  EXPECT_EQ(json::to_string(*v), text);
}

TEST(Describe, NamesWhatWasFound) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // These phrases are the "found" half of the type errors expected in the tests below. Floating
  // values are shown in a normalised form, not as typed: 2.5e3 becomes 2500.0 and -0 becomes -0.0.
  // Arrays and objects are named by kind, without their content.
  const Case cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"7", "integer `7`"},
      {"-7", "integer `-7`"},
      {"1.0", "floating point `1.0`"},
      {"-0", "floating point `-0.0`"},
      {"2.5e3", "floating point `2500.0`"},
      {R"("a\"b")", R"(string "a\"b")"},
      {"[]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& c : cases) {
    auto v = json::parse_reply(c.text);
    ASSERT_TRUE(v);
    EXPECT_EQ(json::describe(*v), c.expected) << c.text;
  }
}

TEST(Scalars, IntegerRangesAndTypes) {
  // Each text is read as both types, because the wording depends on the target. An integer outside
  // the range is an "invalid value", while anything that isn't an integer, 1.0 included, is an
  // "invalid type". 4294967296 is one more than a u32 can hold, yet fits an i64.
  struct Case {
    const char* text;
    const char* u32;
    const char* i64;
  };
  // "<ok>" where the value is taken.
  const Case cases[] = {
      {"4294967295", "<ok>", "<ok>"},
      {"4294967296", "invalid value: integer `4294967296`, expected u32", "<ok>"},
      {"-1", "invalid value: integer `-1`, expected u32", "<ok>"},
      {"1.0", "invalid type: floating point `1.0`, expected u32", "invalid type: floating point `1.0`, expected i64"},
      {"\"1\"", "invalid type: string \"1\", expected u32", "invalid type: string \"1\", expected i64"},
      {"-9223372036854775808", "invalid value: integer `-9223372036854775808`, expected u32", "<ok>"},
      {"9223372036854775807", "invalid value: integer `9223372036854775807`, expected u32", "<ok>"},
      {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected u32",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"true", "invalid type: boolean `true`, expected u32", "invalid type: boolean `true`, expected i64"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(err(reply<std::uint32_t>(c.text)), c.u32) << c.text;
    EXPECT_EQ(err(reply<std::int64_t>(c.text)), c.i64) << c.text;
  }
  // The extreme values must come back exactly. A detour through a double would lose the unsigned
  // one, since 2^64 - 1 has no exact double.
  EXPECT_EQ(*reply<std::int64_t>("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(*reply<std::uint64_t>("18446744073709551615"), UINT64_MAX);
  // Nothing is coerced: 1 is not true, and null is neither an empty string nor an empty list.
  EXPECT_EQ(err(reply<bool>("1")), "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(err(reply<std::string>("null")), "invalid type: null, expected a string");
  EXPECT_EQ(err(reply<std::vector<std::string>>("null")), "invalid type: null, expected a sequence");
  // The element's own error comes back as it is, without the index at which it occurred.
  EXPECT_EQ(err(reply<std::vector<std::string>>(R"(["a",1])")), "invalid type: integer `1`, expected a string");
}

TEST(Enums, FormsAndErrors) {
  struct Case {
    const char* text;
    // The source matters for the map form: {"staging":{}} is read from a reply but refused in an
    // argument.
    Source source;
    const char* result;  // the wire name read, or the error
  };
  const Case cases[] = {
      {R"("prod")", Source::reply, "prod"},
      {R"("Prod")", Source::reply, "unknown variant `Prod`, expected one of `dev`, `staging`, `prod`"},
      {R"(" prod")", Source::reply, "unknown variant ` prod`, expected one of `dev`, `staging`, `prod`"},
      {R"("")", Source::reply, "unknown variant ``, expected one of `dev`, `staging`, `prod`"},
      {R"({"staging":null})", Source::argument, "staging"},
      {R"({"staging":{}})", Source::reply, "staging"},
      {R"({"staging":{}})", Source::argument, "invalid type: map, expected unit"},
      {R"({"staging":1})", Source::reply, "invalid type: integer `1`, expected unit"},
      {R"({"staging":"x"})", Source::reply, "invalid type: string \"x\", expected unit"},
      {R"({"staging":[]})", Source::reply, "invalid type: sequence, expected unit"},
      {R"({"nope":null})", Source::reply, "unknown variant `nope`, expected one of `dev`, `staging`, `prod`"},
      {R"({})", Source::reply, "invalid value: map, expected map with a single key"},
      {R"({"dev":null,"prod":null})", Source::reply, "invalid value: map, expected map with a single key"},
      {"2", Source::reply, "invalid type: integer `2`, expected string or map"},
      {"null", Source::reply, "invalid type: null, expected string or map"},
  };
  for (const auto& c : cases) {
    auto r = c.source == Source::reply ? from_reply_text<Env>(c.text) : from_argument_text<Env>(c.text);
    // Success and failure are folded into one string, so a single column of the table can hold
    // either. Turning the value back into its wire name also checks that it was the right
    // enumerator.
    std::string got = r ? std::string(wire_name(*r)) : r.error().message;
    EXPECT_EQ(got, c.result) << c.text;
  }
  EXPECT_EQ(err(reply<Pair>(R"("up")")), "unknown variant `up`, expected `left` or `right`");
  EXPECT_EQ(to_json(Env::staging), R"("staging")");
  // An empty optional written by itself is null; leaving something out is a choice made by a
  // record's field, as with Item::label.
  EXPECT_EQ(to_json(std::optional<Env>{}), "null");
}

TEST(Records, ObjectFormRules) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: reads
  };
  // Missing fields are reported in declared order, so {} names `name` and not `mode`. A repeated
  // key counts as a duplicate even if both values are null, so having seen the key must be tracked
  // apart from whether the optional holds a value.
  const Case cases[] = {
      // Unknown keys of any type, repeated, are skipped.
      {R"({"x":[1,{"y":2}],"name":"n","x":null,"mode":"ask","x":3})", nullptr},
      {R"({"name":"n","mode":"ask","name":"n"})", "duplicate field `name`"},
      {R"({"name":"n","mode":"ask","scope":null,"scope":null})", "duplicate field `scope`"},
      {R"({})", "missing field `name`"},
      {R"({"tags":[]})", "missing field `name`"},
      {R"({"name":"n"})", "missing field `mode`"},
      // Values are checked as they are met, missing keys only at the end.
      {R"({"tags":7})", "invalid type: integer `7`, expected a sequence"},
      {R"({"name":null,"mode":"ask"})", "invalid type: null, expected a string"},
      {R"({"name":"n","mode":"ask","tags":null})", "invalid type: null, expected a sequence"},
      {R"({"name":"n","mode":"ask","flag":null})", "invalid type: null, expected a boolean"},
      {R"({"name":"n","mode":"ask","items":[{"label":"x"}]})", "missing field `name`"},
      {R"("n")", "invalid type: string \"n\", expected struct Sample"},
      {R"(null)", "invalid type: null, expected struct Sample"},
  };
  for (const auto& c : cases) {
    auto r = reply<Sample>(c.text);
    if (c.error) EXPECT_EQ(err(r), c.error) << c.text;
    else EXPECT_TRUE(r) << c.text << ": " << err(r);
  }
  // Null is accepted for an optional field and leaves it empty, whereas for a defaulted field such
  // as tags it is an error in the table above.
  auto r = reply<Sample>(R"({"name":"n","mode":"ask","scope":null})");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->scope);
  EXPECT_EQ(r->approval, Mode::never);  // the stated default, not the first value
  EXPECT_TRUE(r->tags.empty());
}

TEST(Records, ArrayFormRules) {
  struct Case {
    const char* text;
    Source source;
    const char* error;
  };
  // A null expected error means that the text must read. Twelve elements are one too many for
  // Sample, and the message differs between a reply and an argument.
  const Case cases[] = {
      {R"(["n","ask",null,null])", Source::reply, nullptr},
      {R"(["n","ask",null,null,["t"],true,"ask",[],-3,5,true])", Source::reply, nullptr},
      {R"(["n","ask",null])", Source::reply, "invalid length 3, expected struct Sample with 11 elements"},
      {R"(["n"])", Source::reply, "invalid length 1, expected struct Sample with 11 elements"},
      {R"([])", Source::reply, "invalid length 0, expected struct Sample with 11 elements"},
      {R"(["n","ask",null,null,[],false,"ask",[],0,0,false,1])", Source::reply,
       "invalid length 12, expected 11 elements in sequence"},
      {R"(["n","ask",null,null,[],false,"ask",[],0,0,false,1])", Source::argument,
       "invalid length 12, expected fewer elements in array"},
      // Element errors come before the length check.
      {R"(["n",1,null,null,[],false,"ask",[],0,0,false,1])", Source::reply,
       "invalid type: integer `1`, expected string or map"},
  };
  for (const auto& c : cases) {
    auto r = c.source == Source::reply ? from_reply_text<Sample>(c.text) : from_argument_text<Sample>(c.text);
    if (c.error) EXPECT_EQ(err(r), c.error) << c.text;
    else EXPECT_TRUE(r) << c.text << ": " << err(r);
  }
  // The count names the first missing position without a default.
  EXPECT_EQ(err(reply<Gap>(R"(["a"])")), "invalid length 2, expected struct Gap with 3 elements");
  // Giving b explicitly changes nothing: c, at position 2, is still the first one missing.
  EXPECT_EQ(err(reply<Gap>(R"(["a",[]])")), "invalid length 2, expected struct Gap with 3 elements");
  EXPECT_EQ(err(reply<Item>(R"([])")), "invalid length 0, expected struct Item with 3 elements");
  EXPECT_EQ(err(reply<Item>(R"(["a",null,1,2])")), "invalid length 4, expected 3 elements in sequence");
  // One element is enough for Item, because label has an array default and order is a defaulted
  // field.
  auto item = reply<Item>(R"(["a"])");
  ASSERT_TRUE(item);
  // The extra parentheses keep the commas inside the braces from being taken as separate macro
  // arguments.
  EXPECT_EQ(*item, (Item{"a", std::nullopt, 0}));
}

TEST(Records, WriterKeyOrderAndOmissions) {
  Sample s;
  s.name = "n";
  s.mode = Mode::ask;
  // Empty items and a false pinned are omitted, but empty tags, a false flag and zero numbers are
  // written, since only the first two fields ask for omission. The empty scope and env appear as
  // null.
  EXPECT_EQ(to_json(s),
            R"({"name":"n","mode":"ask","scope":null,"env":null,"tags":[],"flag":false,"approval":"always",)"
            R"("delta":0,"big":0})");
  s.scope = "a\"b";
  s.env = Env::prod;
  // The first item has no label and so writes only name and order, even though order is 0; the
  // second writes all three keys.
  s.items = {Item{"f", std::nullopt, 0}, Item{"g", "G", 2}};
  s.delta = -5;
  s.pinned = true;
  EXPECT_EQ(to_json(s),
            R"({"name":"n","mode":"ask","scope":"a\"b","env":"prod","tags":[],"flag":false,"approval":"always",)"
            R"("items":[{"name":"f","order":0},{"name":"g","label":"G","order":2}],"delta":-5,"big":0,"pinned":true})");
  // What is written reads back the same.
  auto back = reply<Sample>(to_json(s));
  ASSERT_TRUE(back);
  // Sample has no equality operator, so the two values are compared through their written text.
  EXPECT_EQ(to_json(*back), to_json(s));
}

// A long array's elements agree with an element-by-element read, and a
// failure to make one comes back to the caller.
struct Counted {
  // Shared by all instances and starting at 0, so a test must set it before it makes any Counted.
  // Being atomic, the count stays exact even if elements are made on several threads.
  static inline std::atomic<long> room{0};  // elements that may still be made
  std::uint32_t n = 0;
  std::string label;
  Counted() {
    // fetch_sub returns the value before the subtraction. With room at 10, ten constructions see
    // 10 down to 1 and succeed, and the eleventh sees 0 and throws. A throwing call still
    // subtracts, so later ones keep failing. Copies and moves don't run this constructor and use
    // no room.
    if (room.fetch_sub(1) <= 0) throw std::runtime_error("no room");
  }
  static constexpr std::string_view record_name = "Counted";
  static constexpr auto fields() { return std::tuple{required("n", &Counted::n), defaulted("label", &Counted::label)}; }
};

TEST(Records, LongArraysRead) {
  std::string text = "[";
  const std::uint32_t count = 9000;
  // Every third element leaves label out and the others carry a long one, so defaulted and
  // heap-held strings are mixed throughout the array.
  for (std::uint32_t i = 0; i < count; ++i) {
    text += i == 0 ? "" : ",";
    text += i % 3 == 0 ? R"({"n":)" + std::to_string(i) + "}"
                       : R"({"n":)" + std::to_string(i) + R"(,"label":"a label long enough for the heap )" +
                             std::to_string(i) + R"("})";
  }
  text += "]";

  // Far more room than 9000 elements need, so this read can't run out even if extra elements are
  // constructed on the way.
  Counted::room = 1L << 40;
  auto all = reply<std::vector<Counted>>(text);
  ASSERT_TRUE(all.has_value()) << all.error().message;
  ASSERT_EQ(all->size(), count);
  for (std::uint32_t i = 0; i < count; ++i) {
    // ASSERT stops at the first mismatch, which avoids thousands of failure lines when one error
    // shifts all later elements.
    ASSERT_EQ((*all)[i].n, i);
    ASSERT_EQ((*all)[i].label.empty(), i % 3 == 0) << i;
  }

  // Making runs out early, midway and near the end.
  for (const long room : {10L, long{count} / 2, long{count} - 3}) {
    SCOPED_TRACE(room);
    // The three rooms are 10, 4500 and 8997, each fewer than the 9000 elements required, so the
    // constructor is bound to throw at some point.
    Counted::room = room;
    // The exception must reach the caller with its own type instead of being turned into a read
    // error or lost on the way.
    EXPECT_THROW(reply<std::vector<Counted>>(text), std::runtime_error);
  }
  // The failed reads leave the count used up, so it is raised again for whatever makes a Counted
  // next.
  Counted::room = 1L << 40;
}

// A list written for another reader is the writer's text, after what the
// output held, for lists of every length and element size.
TEST(Records, ListTextIsTheWritersText) {
  // Set here as well, because the test must also pass when run alone, and list_of
  // default-constructs every element of its vector.
  Counted::room = 1L << 40;
  auto list_of = [](std::size_t count, std::size_t label_size) {
    std::vector<Counted> out(count);
    for (std::size_t i = 0; i < count; ++i) {
      out[i].n = static_cast<std::uint32_t>(i);
      // The letter changes with the index, so elements out of order would show. Every fifth label
      // ends in a quote and a newline, which take two characters each when written, so the output
      // is longer than the raw labels.
      out[i].label = std::string(label_size, static_cast<char>('a' + i % 26)) + (i % 5 == 0 ? "\"\n" : "");
    }
    return out;
  };
  // From an empty list through many small elements to a few large ones; 2000 labels of 600
  // characters come to about 1.2 million characters.
  const struct {
    std::size_t count;
    std::size_t label_size;
  } cases[] = {{0, 0}, {1, 3}, {3000, 2}, {2000, 600}, {10, 5000}, {4000, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " x " << c.label_size);
    const auto list = list_of(c.count, c.label_size);
    // Text already in the output must remain in front of the list, so the string doesn't start
    // empty.
    std::string written = "prefix:";
    write_json_list(written, std::span<const Counted>(list));
    EXPECT_EQ(written, "prefix:" + to_json(list));
  }
}

// A record whose members start from values of their own: a field left out
// keeps that value when it is optional, and becomes T{} when defaulted.
struct Preset {
  std::string name;
  // Neither this 7 nor the true below equals the empty value of its type, so keeping a member's
  // initial value and resetting it give different text when the key is missing.
  std::optional<std::uint32_t> limit = 7;
  bool on = true;
  static constexpr std::string_view record_name = "Preset";
  static constexpr auto fields() {
    return std::tuple{required("name", &Preset::name), optional("limit", &Preset::limit).array_default(),
                      defaulted("on", &Preset::on)};
  }
};

// Reads `text` both ways: into a record and writing it, and straight from the
// nodes to text. Either both refuse it, or both take it and write the same.
template <class T>
void expect_transcoded_as_written(std::string_view text) {
  SCOPED_TRACE(text);
  json::Document doc;
  // The samples must be well-formed JSON; only the record rules may refuse them. A failed ASSERT
  // leaves just this helper, and the caller's loop goes on to the next text.
  ASSERT_TRUE(doc.parse(text));
  T value{};
  // The result is kept and not asserted, since a refusal is a legitimate outcome that the second
  // path has to match.
  const bool read = read_fast(*doc.root(), value, ReadCtx::reply());
  std::string through_record = "<";
  if (read) {
    Buffer b(through_record);
    write_member(b, ",", value);
    // Flushed before the string is looked at, so that the comparison sees the complete output.
    b.flush();
  }
  std::string direct = "<";
  Buffer b(direct);
  // Works from the same nodes as read_fast above, so doc has to stay alive until both paths are
  // done.
  const bool transcoded = transcode_member<T>(b, ",", *doc.root(), ReadCtx::reply());
  b.flush();
  // Only the fact of refusal is compared, not the error. After a refusal, whatever direct holds is
  // ignored.
  ASSERT_EQ(transcoded, read);
  if (read) {
    EXPECT_EQ(direct, through_record);
  }
}

TEST(Records, TranscodedFromTheNodesAsTheRecordIsWritten) {
  // No sample states whether it should be read, because the check is agreement between the two
  // paths. The texts with keys out of field order, such as pinned first and name near the end,
  // matter most: the output must follow the field order although the nodes don't.
  const char* const samples[] = {
      R"({"name":"n","mode":"ask"})",
      R"({"name":"n","mode":"ask","approval":"always","items":[],"pinned":false,"flag":true})",
      (R"({"pinned":true,"items":[{"name":"a"},["b"],["c","C",3]],"mode":{"never":{}},"name":"n",)"
       R"("big":18446744073709551615,"delta":-9223372036854775808})"),
      R"({"name":"n","mode":"ask","items":[{"name":"a","order":-1}]})",
      R"({"name":"n","mode":"ask","items":[{"name":"a","order":4294967296}]})",
      R"({"name":"n","mode":"ask","items":[{"label":"x"}]})",
      R"({"name":"n","mode":"ask","items":null})",
      R"({"name":"n","mode":"ask","pinned":null})",
      R"({"name":"n","mode":"ask","pinned":1})",
      R"({"name":"n","mode":{"ask":1}})",
      R"({"name":"n","mode":"ask","mode":"ask"})",
      R"({"x":1,"name":"n","x":[{}],"mode":"ask"})",
      R"(["n","ask",null,null])",
      R"(["n","ask",null,"prod",["t"],true,"ask",[{"name":"i"}],-3,5,true])",
      R"(["n","ask",null])",
      R"(["n","ask",null,null,[],false,"ask",[],0,0,false,1])",
      R"("n")",
      R"(null)",
  };
  for (const char* text : samples) expect_transcoded_as_written<Sample>(text);
  // One element is enough for Preset, as limit has an array default and on is defaulted. The last
  // text has four elements for three fields.
  for (const char* text :
       {R"({"name":"p"})", R"({"name":"p","limit":null,"on":false})", R"(["p"])", R"(["p",3,true])", R"(["p",3,true,1])"})
    expect_transcoded_as_written<Preset>(text);

  // The daemon's secrets: escapes and Unicode, defaults, omissions, nested
  // records, and wrong types at every depth.
  const char* const secrets[] = {
      R"({"name":"a","kind":"api_key","created_at":"t"})",
      (R"({"name":"q\"b\\c\/d\n\t\u0001\u001f\u007f","kind":"password","created_at":"\u2028\u2029",)"
       R"("purpose":"caf\u00e9 \ud83d\ude00 caf\u00c3\u00a9 \u00e9t\u00e9","notes":"na\u00efve\r\n","tags":["\"",""]})"),
      (R"({"name":"a","kind":"api_key","scope":null,"created_at":"t","last_used_at":null,"purpose":null,"tags":[],)"
       R"("notes":null,"env":null,"tier":null,"rotation":null,"deleted_at":null,"purge_after":null,"never_reveal":false,)"
       R"("approval":"always","allowed_paths":[],"inventory":{},"fields":[],"expires_at":null,"pinned":false})"),
      (R"({"name":"a","kind":{"api_key":{}},"created_at":"t","env":{"prod":null},"tier":"paid","approval":"ask",)"
       R"("rotation":{"interval_days":30,"last_rotated_at":"r","next_due_at":"d","days_remaining":-4},)"
       R"("inventory":{"provider":"acme","usages":[{"platform":"github","url":"u"}],"project_ids":["p"]},)"
       R"("fields":[{"name":"user","kind":"text","label":"User"},{"name":"pw","kind":"password","order":2}],)"
       R"("expires_at":"2027-01-01T00:00:00Z","pinned":true,"never_reveal":true,"allowed_paths":["/srv"]})"),
      R"({"unknown":{"deep":[1,2,{"x":null}]},"name":"a","unknown":7,"kind":"api_key","created_at":"t","later":"x"})",
      R"({"name":"a","kind":"api_key","created_at":"t","name":"b"})",
      R"({"name":"a","kind":"api_key"})",
      R"({"name":7,"kind":"api_key","created_at":"t"})",
      R"({"name":"a","kind":"no_such_kind","created_at":"t"})",
      R"({"name":"a","kind":{"api_key":1},"created_at":"t"})",
      R"({"name":"a","kind":"api_key","created_at":"t","tags":null})",
      R"({"name":"a","kind":"api_key","created_at":"t","tags":[7]})",
      R"({"name":"a","kind":"api_key","created_at":"t","env":"qa"})",
      R"({"name":"a","kind":"api_key","created_at":"t","pinned":"true"})",
      R"({"name":"a","kind":"api_key","created_at":"t","fields":null})",
      R"({"name":"a","kind":"api_key","created_at":"t","fields":[{"name":"f"}]})",
      R"({"name":"a","kind":"api_key","created_at":"t","fields":[{"name":"f","kind":"text","order":1.5}]})",
      R"({"name":"a","kind":"api_key","created_at":"t","inventory":null})",
      R"({"name":"a","kind":"api_key","created_at":"t","inventory":{"usages":[{"platform":"github"}]}})",
      R"({"name":"a","kind":"api_key","created_at":"t","rotation":{"interval_days":30}})",
      R"({"name":"a","kind":"api_key","created_at":"t","expires_at":7})",
      R"(["a","api_key",null,"t",null,null])",
      R"(["a","api_key",null,"t",null])",
      R"(["a","api_key","s","t","u","p",["x"],"n","dev","free",null,null,null,true,"never",[],{},[],"e",true])",
      R"(["a","api_key","s","t","u","p",["x"],"n","dev","free",null,null,null,true,"never",[],{},[],"e",true,1])",
      R"([])",
      R"("a")",
  };
  for (const char* text : secrets) expect_transcoded_as_written<SecretMeta>(text);
}

}  // namespace
}  // namespace zelk::proto
