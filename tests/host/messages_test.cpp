#include <optional>
#include <string>
#include <variant>

#include <gtest/gtest.h>
#include <sodium.h>

#include "zelk/browser_host/messages.hpp"
#include "zelk/browser_host/replies.hpp"

using namespace zelk::browser_host;

namespace {

TEST(Messages, MalformedMessagesAndTheirProbedIds) {
  struct Case {
    std::string text;
    std::optional<std::string> probed;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"[]", std::nullopt},
      {"\"x\"", std::nullopt},
      {"{\"type\":\"hello\"}", std::nullopt},
      {"{\"id\":7,\"type\":\"hello\"}", std::nullopt},
      {"{\"id\":null,\"type\":\"hello\"}", std::nullopt},
      {"{\"id\":\"a\",\"id\":\"b\",\"type\":\"pending\"}", std::nullopt},
      {"{\"id\":\"x\",\"type\":\"Hello\"}", "x"},
      {"{\"id\":\"x\",\"type\":\"nope\"}", "x"},
      {"{\"id\":\"x\",\"type\":8}", "x"},
      {"{\"id\":\"x\",\"type\":-1}", "x"},
      {"{\"id\":\"x\",\"type\":5.0}", "x"},
      {"{\"id\":\"x\",\"type\":[\"hello\"]}", "x"},
      {"{\"id\":\"x\"}", "x"},
      {"{\"id\":\"x\",\"type\":\"pending\",\"type\":\"pending\"}", "x"},
      {"{\"id\":\"1\",\"type\":\"pending\"} x", std::nullopt},
      {"{\"id\":\"1\",\"type\":\"pending\"", std::nullopt},
      {"{\"id\":\"v\",\"type\":\"hello\",\"version\":-1}", "v"},
      {"{\"id\":\"v\",\"type\":\"hello\",\"version\":1.5}", "v"},
      {"{\"id\":\"v\",\"type\":\"hello\",\"version\":\"2\"}", "v"},
      {"{\"id\":\"v\",\"type\":\"hello\",\"version\":4294967296}", "v"},
      {"{\"id\":\"c\",\"type\":\"candidates\"}", "c"},
      {"{\"id\":\"c\",\"type\":\"candidates\",\"origin\":null}", "c"},
      {"{\"id\":\"c\",\"type\":\"candidates\",\"origin\":\"a\",\"origin\":\"b\"}", "c"},
      {"{\"id\":\"f\",\"type\":\"fill\",\"name\":\"n\",\"origin\":\"o\",\"fields\":[\"OTP\"]}", "f"},
      {"{\"id\":\"f\",\"type\":\"fill\",\"name\":\"n\",\"origin\":\"o\",\"fields\":[2]}", "f"},
      {"{\"id\":\"f\",\"type\":\"fill\",\"name\":\"n\",\"origin\":\"o\",\"fields\":null}", "f"},
      {"{\"id\":\"f\",\"type\":\"fill\",\"name\":\"n\",\"origin\":\"o\",\"fields\":[{\"otp\":1}]}", "f"},
      {"{\"id\":\"f\",\"type\":\"fill\",\"name\":\"n\",\"origin\":\"o\",\"fields\":[],\"link_origin\":null}", "f"},
      {"{\"id\":\"f\",\"type\":\"fill\",\"name\":\"n\",\"origin\":\"o\",\"fields\":[],\"tab_id\":9223372036854775808}",
       "f"},
      {"{\"id\":\"f\",\"type\":\"fill\",\"name\":\"n\",\"origin\":\"o\",\"fields\":[],\"tab_id\":1.0}", "f"},
      {"{\"id\":\"f\",\"type\":\"fill\",\"name\":\"n\",\"origin\":\"o\",\"fields\":[],\"initiator\":1}", "f"},
      {"{\"id\":\"s\",\"type\":\"save\",\"origin\":\"o\",\"username\":\"u\"}", "s"},
      {"{\"id\":\"t\",\"type\":\"tab_event\",\"tab_id\":1}", "t"},
      {"{\"id\":\"d\",\"type\":\"dismiss\"}", "d"},
      {"{\"id\":\"bad\\ud800\",\"type\":\"pending\"}", std::nullopt},
      {"[\"only\"]", "only"},
      {"[\"a\",\"b\"]", std::nullopt},
      {"\xEF\xBB\xBF{\"id\":\"b\",\"type\":\"pending\"}", std::nullopt},  // a byte-order mark is no white space
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(parse_message(c.text)) << c.text;
    EXPECT_EQ(probe_id(c.text), c.probed) << c.text;
  }
}

TEST(Messages, ReadsEveryKind) {
  auto hello = parse_message(" {\"type\":\"hello\",\"id\":\"7\"} \n");
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->id, "7");
  ASSERT_TRUE(std::holds_alternative<HelloRequest>(hello->request));
  EXPECT_FALSE(std::get<HelloRequest>(hello->request).version);
  auto v2 = parse_message("{\"id\":\"7\",\"type\":\"hello\",\"version\":2}");
  ASSERT_TRUE(v2);
  EXPECT_EQ(std::get<HelloRequest>(v2->request).version, 2u);

  auto by_position = parse_message("{\"id\":\"x\",\"type\":5,\"extra\":[1,2],\"extra\":{}}");
  ASSERT_TRUE(by_position);
  EXPECT_TRUE(std::holds_alternative<PendingRequest>(by_position->request));

  auto cand = parse_message("{\"id\":\"\",\"type\":\"candidates\",\"origin\":\"https://A.test\",\"query\":null}");
  ASSERT_TRUE(cand);
  EXPECT_EQ(cand->id, "");
  EXPECT_EQ(std::get<CandidatesRequest>(cand->request).origin, "https://A.test");
  EXPECT_FALSE(std::get<CandidatesRequest>(cand->request).query);

  auto fill = parse_message(
      "{\"id\":\"f\",\"type\":\"fill\",\"name\":\"gh\",\"origin\":\"https://github.com\","
      "\"fields\":[\"otp\",{\"username\":null},{\"password\":{}}],\"tab_id\":-9223372036854775808,"
      "\"initiator\":{\"agent\":null},\"request_id\":\"r\",\"link_origin\":true}");
  ASSERT_TRUE(fill);
  const auto& f = std::get<FillRequest>(fill->request);
  EXPECT_EQ(f.fields_, (std::vector{BrowserField::otp, BrowserField::username, BrowserField::password}));
  EXPECT_EQ(f.tab_id, INT64_MIN);
  EXPECT_EQ(f.initiator, FillInitiator::agent);
  EXPECT_EQ(f.request_id, "r");
  EXPECT_TRUE(f.link_origin);

  auto bare = parse_message("{\"id\":\"f\",\"type\":\"fill\",\"name\":\"\",\"origin\":\"o\",\"fields\":[],\"tab_id\":null}");
  ASSERT_TRUE(bare);
  const auto& b = std::get<FillRequest>(bare->request);
  EXPECT_TRUE(b.fields_.empty());
  EXPECT_FALSE(b.tab_id);
  EXPECT_EQ(b.initiator, FillInitiator::user);
  EXPECT_FALSE(b.link_origin);

  auto save = parse_message(
      "{\"id\":\"s\",\"type\":\"save\",\"origin\":\"o\",\"username\":\"\",\"password\":\"p\\u00e9\\n\"}");
  ASSERT_TRUE(save);
  EXPECT_EQ(std::get<SaveRequest>(save->request).password, "p\xC3\xA9\n");
  EXPECT_FALSE(std::get<SaveRequest>(save->request).name);

  auto tab = parse_message("{\"id\":\"t\",\"type\":\"tab_event\",\"tab_id\":3,\"event\":\"closed\"}");
  ASSERT_TRUE(tab);
  EXPECT_EQ(std::get<TabEventRequest>(tab->request).event, BrowserTabEventKind::closed);
  EXPECT_FALSE(std::get<TabEventRequest>(tab->request).origin);

  auto dismiss = parse_message("{\"id\":\"d\",\"type\":\"dismiss\",\"request_id\":\"\"}");
  ASSERT_TRUE(dismiss);
  EXPECT_EQ(std::get<DismissRequest>(dismiss->request).request_id, "");

  auto open = parse_message("{\"id\":\"o\",\"type\":\"open_app\",\"anything\":null}");
  ASSERT_TRUE(open);
  EXPECT_TRUE(std::holds_alternative<OpenAppRequest>(open->request));
}

TEST(Messages, NumbersReadAsFloatingPointKeepTheirMeaning) {
  // "-0" is the integer 0; integers beyond 64 bits are floating-point
  // numbers: accepted where any value is, malformed where an integer is
  // needed; texts that merely look like them are left as they are.
  struct Case {
    std::string text;
    bool parses;
    bool json;  // so the probe finds the id
  };
  const Case cases[] = {
      {R"({"id":"a","type":"pending","x":-0})", true, true},
      {R"({"id":"a","type":"pending","x":[18446744073709551616,-9223372036854775809,-0]})", true, true},
      {R"({"id":"a","type":"pending","x":18446744073709551615,"y":-9223372036854775808})", true, true},
      {R"({"id":"a","type":"tab_event","tab_id":-0,"event":"closed"})", true, true},
      {R"({"id":"a","type":"tab_event","tab_id":9223372036854775808,"event":"closed"})", false, true},
      {R"({"id":"a","type":"hello","version":18446744073709551616})", false, true},
      {R"({"id":"a","type":-0})", true, true},
      {R"({"id":"a","type":"tab_event","tab_id":-0.0,"event":"closed"})", false, true},
      {R"({"id":"a","type":"hello","version":-0e0})", false, true},
      {R"({"id":"a","type":"pending","x":-01})", false, false},
      {R"({"id":"a","type":"pending","x":--0})", false, false},
      {R"({"id":"a","type":"pending","x":-0} x)", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_message(c.text).has_value(), c.parses) << c.text;
    EXPECT_EQ(probe_id(c.text).has_value(), c.json) << c.text;
  }
  auto tab = parse_message(R"({"id":"a","type":"tab_event","tab_id":-0,"event":"closed"})");
  ASSERT_TRUE(tab);
  EXPECT_EQ(std::get<TabEventRequest>(tab->request).tab_id, 0);
  auto hello = parse_message(R"({"id":"a","type":-0,"version":-0})");
  ASSERT_TRUE(hello);
  EXPECT_EQ(std::get<HelloRequest>(hello->request).version, 0u);
  auto save = parse_message(
      R"({"id":"s","type":"save","origin":"https://a.test","username":"-0 \"-0","password":"1e5 -0 18446744073709551616","n":-0})");
  ASSERT_TRUE(save);
  EXPECT_EQ(std::get<SaveRequest>(save->request).username, R"(-0 "-0)");
  EXPECT_EQ(std::get<SaveRequest>(save->request).password, "1e5 -0 18446744073709551616");
}

// Keys that are no field of the kind are ignored whatever they hold, so a
// well-formed message keeps its meaning, and its id, even where the JSON
// layer alone gives up: nesting past its limit, numbers beyond a double.
TEST(Messages, UnknownKeysHoldAnyWellFormedValue) {
  const auto nested = [](int depth, std::string_view inner) {
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
  };
  const std::string deep = nested(300, "1");
  const std::string deep_object = [] {
    std::string o;
    for (int i = 0; i < 200; ++i) o += "{\"k\":";
    o += "null";
    for (int i = 0; i < 200; ++i) o += "}";
    return o;
  }();
  struct Case {
    const char* what;
    std::string text;
    bool parses;
    std::optional<std::string> probed;
  };
  const Case cases[] = {
      {"deep array, unknown key", R"({"id":"d1","type":"pending","x":)" + deep + "}", true, "d1"},
      {"deep object, unknown key", R"({"x":)" + deep_object + R"(,"type":"pending","id":"d2"})", true, "d2"},
      {"deep value before the login", R"({"id":"d3","x":)" + deep +
                                          R"(,"type":"save","origin":"https://a.test","username":"u","password":"p"})",
       true, "d3"},
      {"number beyond a double", R"({"id":"n1","type":"pending","x":1e400,"y":[-1e999]})", true, "n1"},
      {"long integer beyond a double", R"({"id":"n2","type":"pending","x":)" + std::string(400, '9') + "}", true, "n2"},
      {"escaped id key", R"({"\u0069d":"e1","type":"pending","x":)" + deep + "}", true, "e1"},
      {"unknown key of a kind without fields", R"({"id":"o1","type":"open_app","x":)" + deep + "}", true, "o1"},
      // Where a field stands, such values are malformed, the id kept.
      {"deep fields", R"({"id":"f1","type":"fill","name":"n","origin":"o","fields":)" + nested(200, "\"otp\"") + "}",
       false, "f1"},
      {"tab id beyond a double", R"({"id":"t1","type":"tab_event","tab_id":1e400,"event":"closed"})", false, "t1"},
      {"version beyond a double", R"({"id":"v1","type":"hello","version":)" + std::string(400, '9') + "}", false,
       "v1"},
      {"deep type", R"({"id":"y1","type":)" + nested(200, "5") + "}", false, "y1"},
      {"deep id", R"({"id":)" + nested(200, "\"x\"") + R"(,"type":"pending"})", false, std::nullopt},
      {"two ids beside a deep value", R"({"id":"a","id":"b","type":"pending","x":)" + deep + "}", false, std::nullopt},
      // Not well-formed: no id.
      {"unclosed deep value", R"({"id":"u1","type":"pending","x":)" + deep.substr(1) + "}", false, std::nullopt},
      {"bad UTF-8 deep down", R"({"id":"u2","type":"pending","x":)" + nested(200, "\"\xC3\"") + "}", false,
       std::nullopt},
      {"lone surrogate deep down", R"({"id":"u3","type":"pending","x":)" + nested(200, R"("\udc00")") + "}", false,
       std::nullopt},
      {"trailing text", R"({"id":"u4","type":"pending","x":)" + deep + "} x", false, std::nullopt},
      {"deep array at the top", nested(300, "\"x\""), false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto envelope = parse_message(c.text);
    EXPECT_EQ(envelope.has_value(), c.parses);
    if (envelope) {
      EXPECT_EQ(envelope->id, c.probed);
    }
    EXPECT_EQ(probe_id(c.text), c.probed);
  }
  auto save = parse_message(R"({"id":"s","x":)" + deep +
                            R"(,"type":"save","origin":"https://a.test","username":"u","password":"p","y":1e400})");
  ASSERT_TRUE(save);
  EXPECT_EQ(std::get<SaveRequest>(save->request).password, "p");
}

TEST(Replies, FixedFormsAndEscaping) {
  EXPECT_EQ(error_reply(std::nullopt, {"bad_request", "malformed or unknown message"}),
            R"({"code":"bad_request","id":null,"message":"malformed or unknown message","ok":false})");
  EXPECT_EQ(ok_reply("a\"b\xC3\xA9/\x01\n"), "{\"id\":\"a\\\"b\xC3\xA9/\\u0001\\n\",\"ok\":true}");
  EXPECT_EQ(hello_reply("h", true), R"({"host_version":"1.7.1","id":"h","ok":true,"protocol":1,"vault":"unlocked"})");
  EXPECT_EQ(hello_reply("h", false), R"({"host_version":"1.7.1","id":"h","ok":true,"protocol":1,"vault":"locked"})");
  EXPECT_EQ(save_reply("s", "example.com"), R"({"id":"s","name":"example.com","ok":true})");
}

TEST(Replies, FillPicksDecodesAndOrdersValues) {
  using F = BrowserField;
  // "alice" / "s3cret" / "123456" / "bob"
  const std::vector<FillValueRef> values{
      {F::password, "czNjcmV0"}, {F::username, "YWxpY2U="}, {F::otp, "MTIzNDU2"}, {F::username, "Ym9i"}};
  auto r = fill_reply("f1", values, std::string("2026-12-14T10:00:30Z"));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, R"({"id":"f1","ok":true,"values":{"username":"bob","password":"s3cret","otp":"123456"},)"
                R"("otp_expires_at":"2026-12-14T10:00:30Z"})");

  auto empty = fill_reply("f2", {}, std::nullopt);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, R"({"id":"f2","ok":true,"values":{}})");

  const std::vector<FillValueRef> blank{{F::password, ""}};
  EXPECT_EQ(*fill_reply("f3", blank, std::nullopt), R"({"id":"f3","ok":true,"values":{"password":""}})");
}

TEST(Replies, FillRefusesBadBase64AndNonText) {
  const HostError unexpected{"daemon_unreachable", "unexpected reply from the Orvanta daemon"};
  const HostError not_text{"bad_request", "this value is not text and cannot be filled"};
  struct Case {
    std::string b64;
    HostError error;
  };
  const Case cases[] = {
      {"YQ", unexpected},        // fill characters missing
      {"YR==", unexpected},      // leftover bits not zero
      {"YQ== ", unexpected},     // white space
      {"Y Q==", unexpected},
      {"YQ==YQ==", unexpected},  // data after the fill
      {"YW-i", unexpected},      // URL-safe alphabet
      {"Y*==", unexpected},
      {"/w==", not_text},        // 0xFF
      {"7aCA", not_text},        // an encoded surrogate
  };
  for (const auto& c : cases) {
    const std::vector<FillValueRef> values{{BrowserField::username, "YWxpY2U="}, {BrowserField::password, c.b64}};
    auto r = fill_reply("x", values, std::nullopt);
    ASSERT_FALSE(r) << c.b64;
    EXPECT_EQ(r.error(), c.error) << c.b64;
  }
  // Bad Base64 anywhere wins over a value that is not text earlier on.
  const std::vector<FillValueRef> both{{BrowserField::username, "/w=="}, {BrowserField::password, "YQ"}};
  EXPECT_EQ(fill_reply("x", both, std::nullopt).error(), unexpected);
}

TEST(Replies, FillReplyFitsItsReservedBufferInTheWorstCase) {
  const std::string controls(300, '\x01');
  std::vector<unsigned char> raw(controls.begin(), controls.end());
  std::string b64(sodium_base64_ENCODED_LEN(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(b64.data(), b64.size(), raw.data(), raw.size(), sodium_base64_VARIANT_ORIGINAL);
  b64.pop_back();  // the terminating NUL
  const std::string id(10, '\x02');
  const std::vector<FillValueRef> values{{BrowserField::password, b64}};
  auto r = fill_reply(id, values, std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->find("\\u0001"), std::string(R"({"id":")").size() + 60 + std::string(R"(","ok":true,"values":{"password":")").size());
  EXPECT_EQ(r->capacity(), 6 * 300 + 6 * id.size() + 256);  // reserved once, never grown
}

}  // namespace
