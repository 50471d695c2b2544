// The writer's primitives held against a plain one-byte-at-a-time form of the
// escaping rules, and the record writer's joining of keys, separators and
// values, where a slip shows as a missing comma or brace.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "zelk/proto/codec.hpp"
#include "zelk/proto/json.hpp"

namespace zelk::proto {

enum class Shade : std::uint8_t { light, dark };
template <>
struct EnumTraits<Shade> {
  static constexpr std::array<std::string_view, 2> names{"light", "dark"};
};

// A value with a codec of its own that has no member writer.
struct Boxed {
  int v = 0;
  friend bool operator==(const Boxed&, const Boxed&) = default;
};
template <>
struct Codec<Boxed> {
  static Read<Boxed> read(Value&, const ReadCtx&) { return Boxed{}; }
  static void write(std::string& out, const Boxed& b) {
    out += "{\"box\":";
    json::write_int(out, b.v);
    out += '}';
  }
};

namespace {

// The escaping rules, one byte at a time.
std::string reference_string(std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xf];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

void expect_same(std::string_view s) {
  std::string out = "x";  // appends after what is there
  json::write_string(out, s);
  ASSERT_EQ(out, "x" + reference_string(s)) << "input of " << s.size() << " bytes";
}

TEST(JsonWriterString, MatchesTheRulesAtEveryPosition) {
  // Bytes that need an escape, and their neighbours that must pass unchanged
  // (with the high bit set, just above and below the boundaries, U+2028).
  const std::vector<std::string> marks = {"\"", "\\", std::string(1, '\0'), "\x01", "\b", "\t", "\n", "\f", "\r",
                                          "\x1f", " ", "!", "#", "[", "]", "/", "\x7f", "\x80", "\xff", "\xa2", "\xdc",
                                          "\x9f", "\xa0", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xc3\x28", "\xed\xa0\x80"};
  for (std::size_t len : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 24u, 33u})
    for (const auto& m : marks)
      for (std::size_t at = 0; at <= len; ++at) {
        std::string s(len, 'a');
        s.insert(at, m);
        expect_same(s);
      }
  expect_same(std::string(1000, 'z') + "\n" + std::string(999, 'y') + "\"");
  expect_same("\"\"\\\\\n\n\x01\x02\x03\x04\x05\x06\x07\x08\x09");
}

TEST(JsonWriterString, MatchesTheRulesOnRandomBytes) {
  std::mt19937 rng(20240611);
  // Mostly printable text with a sprinkling of every byte value.
  std::uniform_int_distribution<int> pick(0, 99), any(0, 255), printable(0x20, 0x7e), len(0, 70);
  for (int n = 0; n < 5000; ++n) {
    std::string s(static_cast<std::size_t>(len(rng)), ' ');
    for (auto& c : s) c = static_cast<char>(pick(rng) < 85 ? printable(rng) : any(rng));
    expect_same(s);
  }
}

TEST(JsonWriterNumbers, Extremes) {
  const std::pair<std::uint64_t, const char*> unsigned_cases[] = {
      {0, "0"}, {7, "7"}, {4294967295u, "4294967295"}, {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"}};
  for (const auto& [v, text] : unsigned_cases) {
    std::string out = ",";
    json::write_uint(out, v);
    EXPECT_EQ(out, std::string(",") + text);
  }
  const std::pair<std::int64_t, const char*> signed_cases[] = {
      {0, "0"}, {-1, "-1"}, {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"}};
  for (const auto& [v, text] : signed_cases) {
    std::string out = ",";
    json::write_int(out, v);
    EXPECT_EQ(out, std::string(",") + text);
  }
}

// Every member may be left out; values of each kind the member writer joins.
struct Sparse {
  std::optional<std::string> a;
  std::optional<Shade> b;
  std::vector<std::string> c;
  std::optional<Boxed> d;
  bool e = false;
  std::optional<std::uint32_t> f;
  std::vector<std::optional<std::int64_t>> g;

  static constexpr std::string_view record_name = "Sparse";
  static constexpr auto fields() {
    using R = Sparse;
    return std::tuple{
        optional("a", &R::a).omit_if_absent(),    optional("b", &R::b).omit_if_absent(),
        defaulted("c", &R::c).omit_if_empty(),    optional("d", &R::d).omit_if_absent(),
        defaulted("e", &R::e).omit_if_false(),    optional("f", &R::f).omit_if_absent(),
        defaulted("g", &R::g).omit_if_empty(),
    };
  }
};

struct Holder {
  std::vector<Sparse> rows;
  std::optional<Boxed> box;
  std::optional<Shade> shade;
  static constexpr std::string_view record_name = "Holder";
  static constexpr auto fields() {
    using R = Holder;
    return std::tuple{defaulted("rows", &R::rows), optional("box", &R::box), optional("shade", &R::shade)};
  }
};

TEST(JsonWriterRecords, JoinsMembersWhicheverAreLeftOut) {
  Sparse none;
  EXPECT_EQ(to_json(none), "{}");

  Sparse last_only;
  last_only.g = {std::nullopt, -3};
  EXPECT_EQ(to_json(last_only), R"({"g":[null,-3]})");

  Sparse middle;
  middle.d = Boxed{4};
  middle.e = true;
  EXPECT_EQ(to_json(middle), R"({"d":{"box":4},"e":true})");

  Sparse all;
  all.a = "x\ny";
  all.b = Shade::dark;
  all.c = {"", "q\"", "plain"};
  all.d = Boxed{-1};
  all.e = true;
  all.f = 4294967295u;
  all.g = {0};
  EXPECT_EQ(to_json(all),
            R"({"a":"x\ny","b":"dark","c":["","q\"","plain"],"d":{"box":-1},"e":true,"f":4294967295,"g":[0]})");

  Holder h;
  EXPECT_EQ(to_json(h), R"({"rows":[],"box":null,"shade":null})");
  h.rows = {none, middle};
  h.box = Boxed{9};
  h.shade = Shade::light;
  EXPECT_EQ(to_json(h), R"({"rows":[{},{"d":{"box":4},"e":true}],"box":{"box":9},"shade":"light"})");
}

struct Row {
  std::string a;
  std::optional<std::string> b;
  std::uint64_t n = 0;
  static constexpr std::string_view record_name = "Row";
  static constexpr auto fields() {
    return std::tuple{required("a", &Row::a), optional("b", &Row::b), defaulted("n", &Row::n)};
  }
};

// Long lists and long texts pass the writer's block boundaries at every
// offset: texts around the length that goes straight to the output, with and
// without escapes.
TEST(JsonWriterRecords, LongListsAndTextsKeepEveryByte) {
  std::vector<Row> rows;
  std::string expected = "[";
  for (std::size_t i = 0; i < 400; ++i) {
    Row r;
    r.a = std::string(i * 7 % 1100, static_cast<char>('a' + i % 26));
    if (i % 3 == 0) r.a += "\"\n";
    if (i % 2 == 0) r.b = std::string(500 + i % 30, 'b');
    r.n = i * 1000003;
    if (i != 0) expected += ',';
    expected += "{\"a\":" + reference_string(r.a) + ",\"b\":" + (r.b ? reference_string(*r.b) : "null") +
                ",\"n\":" + std::to_string(r.n) + "}";
    rows.push_back(std::move(r));
  }
  expected += ']';
  std::string out = "prefix:";
  write_json(out, rows);
  EXPECT_EQ(out, "prefix:" + expected);
}


// The writer's block lives on the writing thread's stack, which outlives the
// request: whatever went through it is gone once the buffer ends, whether it
// was flushed once, many times over, or given up unflushed.
TEST(JsonWriterBuffer, LeavesNoPieceInItsBlock) {
  const std::string secret = "c2VjcmV0LXZhbHVlLW9mLWEtZmllbGQ=";
  struct Case {
    const char* name;
    std::size_t rows;  // rows of the secret written
    bool flush;
  };
  for (const Case c : {Case{"one row, flushed", 1, true}, Case{"past the block's end", 200, true},
                       Case{"given up unflushed", 3, false}}) {
    SCOPED_TRACE(c.name);
    alignas(json::detail::Buffer) unsigned char storage[sizeof(json::detail::Buffer)];
    std::memset(storage, 0, sizeof storage);
    std::string out;
    {
      auto* b = new (storage) json::detail::Buffer(out);
      for (std::size_t i = 0; i < c.rows; ++i) {
        Row r;
        r.a = secret;
        r.b = secret;
        write_member(*b, i == 0 ? "[" : ",", r);
      }
      if (c.flush) b->flush();
      b->~Buffer();
    }
    EXPECT_EQ(out.find(secret) != std::string::npos, c.flush);
    const std::string_view left(reinterpret_cast<const char*>(storage), sizeof storage);
    EXPECT_EQ(left.find(secret.substr(0, 12)), std::string_view::npos);
  }
}

}  // namespace
}  // namespace zelk::proto
