// The page's invoke entry: the argument text reaches the command as the exact
// UTF-8 bytes of the page's string (the page script's JSON.stringify writes
// no lone surrogate), and answers written in ASCII mean what the command
// wrote, whatever characters they hold.
#include <gtest/gtest.h>

#include <jsc/jsc.h>

#include <optional>
#include <string>

#include "platform/page_entry.hpp"

namespace orvanta::platform::gtk {
namespace {

// One context for the program, never released: the sanitizer's check of
// dynamic types trips over the engine's own teardown.
JSCContext* context() {
  static JSCContext* const ctx = jsc_context_new();
  return ctx;
}

struct Call {
  std::optional<std::string> args;  // what the command got, if it was called
  std::string answer;               // the page's answer otherwise
};

// Invokes `echo` with the argument given as the JavaScript expression `args`.
Call invoke(const std::string& args) {
  JSCValue* message = jsc_context_evaluate(context(), ("({cmd: 'echo', args: " + args + "})").c_str(), -1);
  Call call;
  page_invoke(
      message,
      [&](const char* answer) { call.answer = answer; },
      [&](Invocation inv) {
        call.args = inv.args_json;
        inv.respond(Answer::ok("null"));
      });
  while (call.answer.empty()) g_main_context_iteration(nullptr, TRUE);
  g_object_unref(message);
  return call;
}

TEST(PageEntry, ArgumentTextArrivesAsItsUtf8Bytes) {
  struct Case {
    const char* js;        // the page's string, as a JavaScript literal
    std::string expected;  // the bytes the command gets
  };
  const Case cases[] = {
      {R"('{"name":"gh"}')", R"({"name":"gh"})"},
      {R"('{"v":"\u007f\u0080\u00e9\u07ff"}')", "{\"v\":\"\x7f\xc2\x80\xc3\xa9\xdf\xbf\"}"},
      {R"('{"v":"\u0800\u20ac\uffff"}')", "{\"v\":\"\xe0\xa0\x80\xe2\x82\xac\xef\xbf\xbf\"}"},
      {R"('{"v":"\ud83d\ude00\udbff\udfff"}')", "{\"v\":\"\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf\"}"},
      {"'x'.repeat(100000)", std::string(100000, 'x')},
  };
  for (const Case& c : cases) {
    const Call call = invoke(c.js);
    ASSERT_TRUE(call.args.has_value()) << c.js << ": " << call.answer;
    EXPECT_EQ(*call.args, c.expected) << c.js;
    EXPECT_EQ(call.answer, R"({"ok":null})");
  }
}

TEST(PageEntry, AnythingButAnArgumentTextIsRefused) {
  for (const char* js : {"{name: 'gh'}", "42", "null", "undefined", "new Uint8Array([123, 125])", "''"}) {
    const Call call = invoke(js);
    EXPECT_FALSE(call.args.has_value()) << js;
    EXPECT_TRUE(call.answer.starts_with(R"({"text":"malformed invocation)")) << js << ": " << call.answer;
  }
}

TEST(PageEntry, AnswersAreAsciiAndMeanWhatTheCommandWrote) {
  struct Case {
    Answer answer;
    std::string expected;  // the page's answer, as its JSON text reads back
  };
  const Case cases[] = {
      {Answer::ok(R"({"value":"plain"})"), R"({"ok":{"value":"plain"}})"},
      {Answer::ok("{\"value\":\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"}"),
       "{\"ok\":{\"value\":\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"}}"},
      {Answer::error_object("{\"code\":\"x\",\"message\":\"na\xc3\xafve\"}"),
       "{\"err\":{\"code\":\"x\",\"message\":\"na\xc3\xafve\"}}"},
      {Answer::text("caf\xc3\xa9 \"quoted\""), "{\"text\":\"caf\xc3\xa9 \\\"quoted\\\"\"}"},
      // Bytes that are no UTF-8 (a stray continuation, a cut sequence, an
      // overlong form, an encoded surrogate) each read as U+FFFD.
      {Answer::ok("[\"a\x80" "b\xe2\x82\",\"\xc0\xaf\xed\xa0\x80\"]"),
       "{\"ok\":[\"a\xef\xbf\xbd" "b\xef\xbf\xbd\xef\xbf\xbd\",\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"]}"},
  };
  for (const Case& c : cases) {
    const std::string text = page_answer_text(c.answer);
    for (char ch : text) ASSERT_LT(static_cast<unsigned char>(ch), 0x80) << text;
    JSCValue* parsed = jsc_value_new_from_json(context(), text.c_str());
    ASSERT_TRUE(jsc_value_is_object(parsed)) << text;
    char* again = jsc_value_to_json(parsed, 0);
    EXPECT_EQ(std::string(again), c.expected) << text;
    g_free(again);
    g_object_unref(parsed);
  }
}

}  // namespace
}  // namespace orvanta::platform::gtk
