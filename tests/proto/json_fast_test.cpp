// The fast first pass: which texts it takes, and that the nodes it builds
// give the same values as the exact tokenizer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "zelk/proto/json.hpp"

namespace zelk::proto::json {
namespace {

TEST(FastDocument, TakesWellFormedTextsAndAgreesWithTheExactPath) {
  const char* texts[] = {
      "0",
      "-7",
      "18446744073709551615",
      "1.5e3",
      "-0.0",
      "\"caf\\u00e9\"",
      "true",
      "[]",
      "{}",
      R"({"a":[1,-2,{"b":null,"b":false}],"c":"x\ny","d":[[],[{}]],"e":0})",
      R"(  [ "svc-1-api-key" , 2026 , {"k" : [true, 0.25]} ]  )",
      // "-0" inside strings, beside a real zero, is text and not a number
      R"({"created_at":"2026-03-01T10:15:30Z","order":0,"k":"-0","-0":[0,-0.5,-1]})",
      // ... also where the bytes around it look like a value's place
      R"({"k":"a:-0,b","l":["[-0 ]","x\t-0"],"order":0})",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    Document doc;
    ASSERT_TRUE(doc.parse(text));
    auto exact = exact::parse_reply(text);
    ASSERT_TRUE(exact.has_value());
    EXPECT_EQ(to_value(*doc.root(), false), *exact);
  }
}

TEST(SameText, ComparesEveryByteAtEveryLength) {
  // Lengths around each way of comparing (bytes, two 4-byte and two 8-byte
  // loads, memcmp). The first text has a heap block of its own size, so that
  // a read past its end is reported by the address sanitizer.
  for (std::size_t n = 0; n <= 20; ++n) {
    SCOPED_TRACE(n);
    const auto a = std::make_unique<char[]>(n);
    const auto b = std::make_unique<char[]>(n + 1);
    std::memset(a.get(), 'k', n);
    std::memset(b.get(), 'k', n + 1);
    const std::string_view ka(a.get(), n);
    const std::string_view kb(b.get(), n);
    EXPECT_TRUE(same_text(ka, kb));
    EXPECT_FALSE(same_text(ka, std::string_view(b.get(), n + 1)));
    for (std::size_t at = 0; at < n; ++at) {
      b[at] = 'j';
      EXPECT_FALSE(same_text(ka, kb)) << "differs at " << at;
      EXPECT_FALSE(same_text(kb, ka)) << "differs at " << at;
      b[at] = 'k';
    }
  }
}

TEST(FastDocument, NodesCountMembersElementsAndDepth) {
  Document doc;
  ASSERT_TRUE(doc.parse(R"({"a":[1,[2,3]],"b":{"c":"d"}})"));
  const Node& root = *doc.root();
  EXPECT_EQ(root.type(), Value::Type::object);
  EXPECT_EQ(root.size(), 2u);
  EXPECT_EQ(doc.depth(), 3u);
  const Node& a = (&root)[2];
  EXPECT_EQ(a.type(), Value::Type::array);
  EXPECT_EQ(a.size(), 2u);
  EXPECT_EQ(a.next()->text(), "b");
  const Node& inner = *(&a)[1].next();  // the second element of "a"
  EXPECT_EQ(inner.type(), Value::Type::array);
  EXPECT_EQ(inner.size(), 2u);
  const Node* first = &inner + 1;
  EXPECT_EQ(first->as_unsigned(), 2u);
  EXPECT_EQ(first->next()->as_unsigned(), 3u);
  const Node& b = *a.next()->next();
  EXPECT_EQ(b.type(), Value::Type::object);
  EXPECT_EQ(Document::find(b, "c")->text(), "d");
}

TEST(FastDocument, LeavesUndecidableAndMalformedTextsToTheExactPath) {
  const std::string deep = std::string(max_depth + 1, '[') + std::string(max_depth + 1, ']');
  const std::string at_limit = std::string(max_depth, '[') + std::string(max_depth, ']');
  const std::string refused[] = {"-0", "[1,-0]", "{\"a\":-0}", "[ -0 ]", "{\"a\": -0\n}", "[\"-0\",0,-0]",
                                 "[0,\t-0]", "{\"a\":[0,\r\n-0 ]}",
                                 // the pair across the end of a 16-byte step, and just after it
                                 "[\"aaaaaaaaaaa\",-0]", "[\"aaaaaaaaaaaa\",-0]",
                                 "18446744073709551616", "[1,]", "{\"a\" 1}",
                                 "\"\xff\"", "", "1 2", deep};
  for (const std::string& text : refused) {
    SCOPED_TRACE(text);
    Document doc;
    EXPECT_FALSE(doc.parse(text));
  }
  Document doc;
  EXPECT_TRUE(doc.parse(at_limit));
  EXPECT_EQ(doc.depth(), max_depth);
}

TEST(FastDocument, WipeZeroesTheStringsItRead) {
  Document doc;
  ASSERT_TRUE(doc.parse(R"({"password":"hunter2-\u00e9","n":[1,"second secret"]})"));
  const Node* password = Document::find(*doc.root(), "password");
  const Node* list = Document::find(*doc.root(), "n");
  ASSERT_NE(password, nullptr);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(Document::find(*doc.root(), "missing"), nullptr);
  const std::string_view first = password->text();
  const std::string_view second = list[1].next()->text();
  EXPECT_EQ(first, "hunter2-\xC3\xA9");
  EXPECT_EQ(second, "second secret");
  doc.wipe();
  EXPECT_EQ(doc.root(), nullptr);
  // The document still owns the bytes: they must now be zeros.
  EXPECT_EQ(first.find_first_not_of('\0'), std::string_view::npos);
  EXPECT_EQ(second.find_first_not_of('\0'), std::string_view::npos);
}

TEST(FastDocument, ReadingAValueTreeWipesTheStringsItUsed) {
  // The value tree is read straight from the parser's buffers; once it is
  // built they go back to the thread's pool, and the next document gets the
  // same buffers: past its own short string lie the bytes the secret took.
  // Longer than the blocks the parser copies strings in, which would
  // overwrite a short one by themselves.
  std::string secret;
  for (int i = 0; secret.size() < 400; ++i) secret += "correct horse battery staple " + std::to_string(i) + " ";
  auto tree = parse_reply(R"(["a",")" + secret + R"("])");
  ASSERT_TRUE(tree.has_value());
  EXPECT_EQ(tree->as_array()[1].as_string(), secret);
  Document doc;
  ASSERT_TRUE(doc.parse(R"(["b"])"));
  const Node& b = doc.root()[1];
  ASSERT_EQ(b.text(), "b");
  // The parser copies strings in blocks, so bytes of the new text may follow
  // "b"; no piece of the secret may.
  const std::string_view after(b.text().data(), 8 + secret.size());
  std::string left;
  for (std::size_t at = 0; at + 4 <= secret.size() && left.empty(); ++at)
    if (after.find(secret.substr(at, 4)) != std::string_view::npos) left = secret.substr(at, 4);
  EXPECT_EQ(left, "");
}


// Long arrays and objects (a `list` reply's secrets).
std::string long_array(int count, const std::string& inner) {
  std::string out = "[";
  for (int i = 0; i < count; ++i) {
    if (i > 0) out += ',';
    out += "{\"n\":" + std::to_string(i) + ",\"s\":\"v" + std::to_string(i) + "\",\"a\":[1,-2,0.5,null,true]";
    if (i == count * 2 / 3) out += ",\"deep\":" + inner;
    out += "}";
  }
  return out + "]";
}

TEST(FastDocument, LongArraysAndObjectsAgreeWithTheExactPath) {
  const std::string deep = "[[[[[[{\"x\":[\"bottom\"]}]]]]]]";
  std::string object = "{";
  for (int i = 0; i < 12000; ++i) object += (i > 0 ? ",\"k" : "\"k") + std::to_string(i) + "\":[" + std::to_string(i) + ",\"t\"]";
  object += "}";
  const std::string texts[] = {
      long_array(8000, deep),
      R"({"id":"a","result":{"kind":"x","items":)" + long_array(8000, deep) + R"(},"after":"end"})",
      object,
      "[" + object + "," + long_array(5000, "0") + "]",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 40));
    Document doc;
    ASSERT_TRUE(doc.parse(text));
    auto exact = exact::parse_reply(text);
    ASSERT_TRUE(exact.has_value());
    EXPECT_EQ(to_value(*doc.root(), false), *exact);
  }
  Document doc;
  ASSERT_TRUE(doc.parse(long_array(8000, deep)));
  EXPECT_EQ(doc.depth(), 10u);  // the array, an element, "deep"'s seven levels and "x"'s array
}

TEST(FastDocument, LongTextsWithAFaultInAPieceGoToTheExactPath) {
  // A "-0" late in the text, beside zeros elsewhere.
  EXPECT_FALSE(Document().parse(long_array(8000, "[0,-0]")));
  EXPECT_TRUE(Document().parse(long_array(8000, "[0,\"-0\"]")));
}

TEST(FastDocument, WipeReachesTheStringsOfTheLastPiece) {
  Document doc;
  ASSERT_TRUE(doc.parse(R"({"items":)" + long_array(8000, R"("last secret")") + R"(,"after":"tail secret"})"));
  const Node* after = Document::find(*doc.root(), "after");
  ASSERT_NE(after, nullptr);
  const std::string_view tail = after->text();
  EXPECT_EQ(tail, "tail secret");
  doc.wipe();
  EXPECT_EQ(tail.find_first_not_of('\0'), std::string_view::npos);
}

TEST(FastDocument, NulAndNegativeZeroAreFoundAtEveryPlaceOfABlock) {
  // Both are looked for in blocks of 16 or 32 bytes: move them across the
  // block edges, and put the text's end at each place of a block.
  for (std::size_t pad = 0; pad < 70; ++pad) {
    SCOPED_TRACE(pad);
    const std::string lead = "[\"" + std::string(pad, 'a') + "\"";
    EXPECT_TRUE(Document().parse(lead + ",0]"));
    EXPECT_FALSE(Document().parse(lead + ",-0]"));
    EXPECT_FALSE(Document().parse(lead + ",0]" + std::string(1, '\0')));
    EXPECT_FALSE(Document().parse(lead + std::string(1, '\0') + ",0]"));
    EXPECT_TRUE(Document().parse(lead + ",\"-0\",0,-1]"));
  }
}

TEST(FastDocument, ParseInPlaceLeavesTheStringAsItWas) {
  for (const std::string& text : {std::string(R"({"a":[1,"two",null]})"), long_array(8000, "1"), std::string("[1,-0]"),
                                  std::string("{\"a\":1}") + std::string(1, '\0')}) {
    SCOPED_TRACE(text.substr(0, 30));
    std::string in_place = text;
    Document doc;
    const bool parsed = doc.parse_in_place(in_place);
    EXPECT_EQ(in_place, text);
    EXPECT_EQ(parsed, Document().parse(text));
    if (parsed) {
      EXPECT_EQ(to_value(*doc.root(), false), *exact::parse_reply(text));
    }
  }
}

// Long texts whose bulk is one array (a `list` reply's secrets).

// `count` elements `element(i)`, for example plain_element: an object
// holding an array of objects (so that "},{" also stands between the objects
// of an element's own array) and a string with brackets and escapes.
template <class Element>
std::string bulk_array(int count, Element element) {
  std::string out = "[";
  for (int i = 0; i < count; ++i) {
    if (i > 0) out += ',';
    out += element(i);
  }
  return out + "]";
}

std::string plain_element(int i) {
  return "{\"n\":" + std::to_string(i) + R"(,"s":"]}\"[{\\","f":[{"a":1},{"b":[2,{"c":3}]},{"d":null}],"x":{}})";
}

// An element whose strings hold brackets, braces and escaped quotes.
std::string element_with_cuts_in_strings(int i) {
  return "{\"n\":" + std::to_string(i) + R"(,"s":"},{\"n\":1},{","t":"\\\"},{\"","f":[{},{"u":"},{"}]})";
}

TEST(FastDocumentLongTexts, LongArraysAgreeWithTheExactPath) {
  const std::string list = bulk_array(6000, plain_element);
  const std::string texts[] = {
      list,
      R"({"id":"x","status":"ok","result":{"kind":"list","secrets":)" + list + R"(},"tail":[1,"-0x",{"k":[]}]})",
      // strings beside the array that the look at its ends must step over
      R"({"a":"]}\"\\","b":[)" + list + R"(,"\\\"[{"]})",
      // elements of very different lengths: long ones each side of the cuts
      bulk_array(3000, [](int i) {
        return i % 500 == 7 ? R"({"big":")" + std::string(20000, 'b') + R"(","f":[{},{}]})" : plain_element(i);
      }),
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 60));
    Document doc;
    ASSERT_TRUE(doc.parse(text));
    auto exact = exact::parse_reply(text);
    ASSERT_TRUE(exact.has_value());
    EXPECT_EQ(to_value(*doc.root(), false), *exact);
  }
  for (const std::string& text : {bulk_array(6000, element_with_cuts_in_strings),
                                  bulk_array(6000, [](int i) {
                                    return i % 2 == 0 ? plain_element(i) : element_with_cuts_in_strings(i);
                                  })}) {
    Document doc;
    ASSERT_TRUE(doc.parse(text));
    EXPECT_EQ(to_value(*doc.root(), false), *exact::parse_reply(text));
  }
  // The depth counts the levels above the array: the root, "result" and the
  // array, then an element, its "f" and the objects in it, and "b"'s array.
  Document doc;
  ASSERT_TRUE(doc.parse(texts[1]));
  EXPECT_EQ(doc.depth(), 8u);
}

TEST(FastDocumentLongTexts, AFaultInAnyElementOrAroundTheArraySendsTheTextToTheExactPath) {
  const int count = 6000;
  // A fault in the first, a middle or the last element, and beside the
  // array: malformed text, or a "-0" for the exact path to decide.
  const std::string faults[] = {"{\"n\":-0}", "{\"n\":[1,]}", std::string("{\"n\":\"a\0b\"}", 11), "{\"n\":\"\xff\"}",
                                "{\"n\":01}", "{\"n\" 1}", "{\"n\":1}}"};
  for (const std::string& fault : faults) {
    for (const int at : {0, count / 2, count - 1}) {
      SCOPED_TRACE(fault + " at " + std::to_string(at));
      const std::string text = bulk_array(count, [&](int i) { return i == at ? fault : plain_element(i); });
      EXPECT_FALSE(Document().parse(text));
    }
  }
  const std::string list = bulk_array(count, plain_element);
  for (const std::string& text : {R"({"a":-0,"b":)" + list + "}", R"({"b":)" + list + R"(,"a":[0,-0]})",
                                  R"({"b":)" + list + "} 1", "\xEF\xBB\xBF" + list, list + std::string(1, '\0'),
                                  R"({"b":)" + list + R"(,"b":)" + list + "]"}) {
    SCOPED_TRACE(text.substr(0, 40));
    EXPECT_FALSE(Document().parse(text));
  }
}

TEST(FastDocumentLongTexts, DepthCountsTheLevelsAboveTheArray) {
  // One element nests so deep that, with the two levels above it, the text
  // is one level too deep; one level less is taken.
  for (const std::size_t inner : {max_depth - 2, max_depth - 3}) {
    SCOPED_TRACE(inner);
    const std::string nest = std::string(inner, '[') + std::string(inner, ']');
    const std::string text = R"({"a":)" + bulk_array(6000, [&](int i) {
      return i == 3000 ? "{\"d\":" + nest + "}" : plain_element(i);
    }) + "}";
    Document doc;
    const bool parsed = doc.parse(text);
    EXPECT_EQ(parsed, exact::parse_reply(text).has_value());
    EXPECT_EQ(parsed, inner == max_depth - 3);
    if (parsed) {
      EXPECT_EQ(doc.depth(), max_depth);
    }
  }
}

TEST(FastDocumentLongTexts, WipeReachesEveryString) {
  Document doc;
  const std::string text = R"({"items":)" + bulk_array(8000, [](int i) {
    return "{\"secret\":\"run secret " + std::to_string(i) + "\",\"f\":[{},{}]}";
  }) + R"(,"after":"tail secret"})";
  ASSERT_TRUE(doc.parse(text));
  const Node* items = Document::find(*doc.root(), "items");
  ASSERT_NE(items, nullptr);
  ASSERT_EQ(items->size(), 8000u);
  std::vector<std::string_view> strings;
  const Node* e = items + 1;
  for (std::uint32_t i = 0; i < items->size(); ++i, e = e->next()) strings.push_back(Document::find(*e, "secret")->text());
  EXPECT_EQ(strings[7999], "run secret 7999");
  strings.push_back(Document::find(*doc.root(), "after")->text());
  doc.wipe();
  for (std::size_t i = 0; i < strings.size(); ++i)
    ASSERT_EQ(strings[i].find_first_not_of('\0'), std::string_view::npos) << "string " << i;
}

// A document never shares its parser with another one still in use, on its
// own thread or on others, however many are read at once.
TEST(FastDocumentLongTexts, TextsReadAtOnceEachKeepTheirOwnNodes) {
  std::vector<std::string> texts;
  for (int t = 0; t < 4; ++t) {
    texts.push_back(bulk_array(5000 + t, [t](int i) { return plain_element(i * 4 + t); }));
  }
  texts.push_back(R"({"s":")" + std::string(300000, 's') + R"(","n":1})");  // long, without a bulk: read whole
  std::vector<Value> expected;
  for (const std::string& text : texts) expected.push_back(*exact::parse_reply(text));

  // All alive at once on one thread, twice.
  for (int round = 0; round < 2; ++round) {
    std::vector<std::unique_ptr<Document>> docs;
    for (const std::string& text : texts) {
      docs.push_back(std::make_unique<Document>());
      ASSERT_TRUE(docs.back()->parse(text));
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
      SCOPED_TRACE("round " + std::to_string(round) + ", text " + std::to_string(i));
      EXPECT_EQ(to_value(*docs[i]->root(), false), expected[i]);
    }
  }

  // Read over and over on several threads at once.
  std::vector<int> wrong(texts.size(), 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < texts.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 6; ++round) {
        Document doc;
        if (!doc.parse(texts[t]) || to_value(*doc.root(), false) != expected[t]) ++wrong[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(texts.size(), 0));
}

}  // namespace
}  // namespace zelk::proto::json
