// The compact tree: the same values and errors as the buffered reply value,
// whichever of its two readers (its own, or the tokenizer for what that
// refuses) reads the text.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "zelk/proto/json.hpp"

namespace zelk::proto::json {
namespace {

// Both readers must give the reply value's result: the same value (written
// out, so that -0.0 and 0.0 differ) or the same error and position.
void expect_same_as_reply(const std::string& text) {
  SCOPED_TRACE(testing::PrintToString(text));
  auto compact = CompactDocument::parse(text);
  auto reply = exact::parse_reply(text);
  ASSERT_EQ(compact.has_value(), reply.has_value()) << (reply ? compact.error().to_string() : reply.error().to_string());
  if (reply) EXPECT_EQ(to_string(to_value(compact->root())), to_string(*reply));
  else EXPECT_EQ(compact.error(), reply.error());
}

TEST(CompactDocument, ReadsWhatTheReplyReaderReads) {
  const std::string deep = std::string(max_depth, '[') + std::string(max_depth, ']');
  const std::string long_text = "\"" + std::string(300, 'x') + "\\n" + std::string(20000, 'y') + "\"";
  const std::string texts[] = {
      // scalars at the root and in containers
      "0", "-7", "true", "false", "null", " \t\r\n[ 1 , 2 ]\n ", "{}", "[]", "[[],[{}],{}]",
      // integers at the edges of their forms, and "-0"
      "18446744073709551615", "18446744073709551616", "-9223372036854775808", "-9223372036854775809", "-0", "[-0]",
      "0.0", "-0.0", "1.5e3", "1E5", "-1.5e-3", "1e-400", "-1e-400", "[0.000001e-330,1]", "2.2250738585072014e-308", "4.9e-324", "123456789012345678901234567890",
      // strings: escapes, code units and pairs, UTF-8 as it stands, a long one
      R"("a\"b\\c\/d\be\ff\ng\rh\ti")", R"("caf\u00e9 \u20AC \ud83d\ude00")", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"",
      R"("\u0000")", "\"\"", long_text,
      // repeated keys stay, in text order
      R"({"a":1,"b":{"c":[true,null]},"a":"again"})",
      deep,
  };
  for (const std::string& text : texts) expect_same_as_reply(text);
}

TEST(CompactDocument, GivesTheReplyReadersErrorsAndPositions) {
  const std::string too_deep = std::string(max_depth + 1, '[') + std::string(max_depth + 1, ']');
  const std::string texts[] = {
      "", " ", "[1,]", "{\"a\":1,}", "{\"a\" 1}", "{1:2}", "[1 2]", "01", "-", "1.", "1e", "+1", ".5", "tru", "nul",
      "[1]x", "1 2", "\"open", "\"bad \\x escape\"", "\"\\u12\"", "\"\\ud800\"", "\"\\udc00\"", "\"\\ud800\\u0041\"",
      "\"tab\there\"", std::string("\"nul\0byte\"", 10), std::string("[1]\0", 4), "\xEF\xBB\xBF{}",
      // UTF-8 that is not well formed: overlong, surrogate, past U+10FFFF, cut short, a lone continuation byte
      "\"\xC0\x80\"", "\"\xE0\x80\x80\"", "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"", "\"\xE2\x82\"", "\"\x80\"",
      // numbers too large for a double
      "1e400", "[4111111111111111e999]", std::string(400, '9') + ".0", too_deep,
      // errors the value builders raise, after a number (whose end the
      // tokenizer finds by reading one byte on)
      "[1," + too_deep + "]", "[-5,1e999]", "{\"a\":0,\"b\":" + too_deep + "}",
  };
  for (const std::string& text : texts) expect_same_as_reply(text);
}

// Texts long enough (some hundreds of KiB) for the compact form to get a
// mapping of its own instead of the allocator's memory.
std::string long_array(std::string_view last) {
  std::string text = "[";
  for (int i = 0; text.size() < (std::size_t{1} << 20); ++i) {
    text += R"({"id":")" + std::to_string(i) + R"(","login":{"username":"user)" + std::to_string(i) +
            R"(@example.com","uris":[{"uri":"https://example.com/)" + std::to_string(i) + R"("}]},"n":)" +
            std::to_string(i * 7) + "},";
  }
  text += last;
  return text;
}

TEST(CompactDocument, LongTextsReadTheSame) {
  const std::string texts[] = {
      long_array("null]"),
      // refused after its compact form has been written nearly to the end
      long_array("null,]"),
      long_array("\"open]"),
      // a number left to the tokenizer at the end: the text is read again
      // into a second buffer
      long_array("4.9e-324]"),
  };
  for (const std::string& text : texts) expect_same_as_reply(text);
}

TEST(CompactDocument, MovesBetweenLongAndShortDocuments) {
  auto long_doc = CompactDocument::parse(long_array("\"last\"]"));
  auto short_doc = CompactDocument::parse(R"(["short"])");
  ASSERT_TRUE(long_doc.has_value());
  ASSERT_TRUE(short_doc.has_value());
  const std::size_t long_count = long_doc->root().size();

  CompactDocument a = std::move(*long_doc);
  CompactDocument b = std::move(*short_doc);
  std::swap(a, b);  // each kind of buffer is given back by a document that did not make it
  EXPECT_EQ(a.root().size(), 1u);
  EXPECT_EQ(b.root().size(), long_count);
  std::string last;
  b.root().each_element([&](CompactValue e) {
    if (e.is_string()) last = e.as_string();
  });
  EXPECT_EQ(last, "last");
  a = std::move(b);
  EXPECT_EQ(a.root().size(), long_count);
  EXPECT_FALSE(b.root());
}

TEST(CompactDocument, FindsMembersCountsAndIterates) {
  auto doc = CompactDocument::parse(R"({"items":[{"id":"a"},{"id":"b"},3],"id":1,"id":2,"none":{}})");
  ASSERT_TRUE(doc.has_value());
  const CompactValue root = doc->root();
  ASSERT_TRUE(root.is_object());
  EXPECT_EQ(root.size(), 4u);
  EXPECT_EQ(root.find("id").as_unsigned(), 1u);  // the first of a repeated key
  EXPECT_FALSE(root.find("missing"));
  EXPECT_FALSE(root.find("items").find("id"));  // an array has no members
  EXPECT_EQ(root.find("none").size(), 0u);
  std::string ids;
  root.find("items").each_element([&](CompactValue e) { ids += e.find("id").is_string() ? e.find("id").as_string() : "-"; });
  EXPECT_EQ(ids, "ab-");
  std::string keys;
  root.each_member([&](std::string_view k, CompactValue) { keys += std::string(k) + ","; });
  EXPECT_EQ(keys, "items,id,id,none,");
}

}  // namespace
}  // namespace zelk::proto::json
