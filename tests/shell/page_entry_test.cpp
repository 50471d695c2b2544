// The page's invoke entry and its channel: a call sealed by the page (as its
// bridge script does with WebCrypto) reaches the command as its exact
// argument text, and an answer marked secret goes back sealed; anything that does not open on the
// page load's channel, once, is refused in clear and reaches no command.
#include <gtest/gtest.h>

#include <jsc/jsc.h>
#include <sodium.h>

#include <cstring>
#include <optional>
#include <string>

#include "platform/page_entry.hpp"
#include "sealing_page.hpp"

namespace orvanta::platform::gtk {
namespace {

// One context for the program, never released: the sanitizer's check of
// dynamic types trips over the engine's own teardown.
JSCContext* context() {
  static JSCContext* const ctx = jsc_context_new();
  return ctx;
}

using Page = orvanta::testing::SealingPage;
using orvanta::testing::b64;
using orvanta::testing::unb64;

struct Call {
  std::optional<std::string> args;  // what the command got, if it was called
  std::string answer;               // what the page got back
};

// Posts the message given as a JavaScript expression to the channel's entry,
// where the command answers {"seen": <its argument text>}, marked secret or not.
Call post(const std::shared_ptr<PageChannel>& channel, const std::string& message_js, bool secret = true) {
  JSCValue* message = jsc_context_evaluate(context(), ("(" + message_js + ")").c_str(), -1);
  Call call;
  page_invoke(
      channel, message, [&](const char* answer) { call.answer = answer; },
      [&](Invocation inv) {
        call.args = inv.args_json;
        Answer a = Answer::ok("{\"seen\":" + inv.args_json + "}");
        a.secret = secret;
        inv.respond(std::move(a));
      });
  while (call.answer.empty()) g_main_context_iteration(nullptr, TRUE);
  g_object_unref(message);
  return call;
}

std::string message(const std::string& cmd, const std::string& n, const std::string& args) {
  return "{cmd: '" + cmd + "', n: " + n + ", args: '" + args + "'}";
}

TEST(PageEntry, SealedCallsArriveAsTheirTextAndTheirAnswersComeBackSealed) {
  const std::string texts[] = {
      R"({"name":"gh"})",
      "{\"v\":\"\x7f\xc2\x80\xc3\xa9\xe2\x82\xac\xef\xbf\xbf\xf0\x9f\x98\x80\"}",
      "{\"v\":\"" + std::string(100000, 'x') + "\"}",
  };
  Page page;
  std::uint64_t n = 0;
  for (const std::string& text : texts) {
    ++n;
    const Call call = post(page.channel, message("echo", std::to_string(n), page.seal(0, n, "echo", text)));
    ASSERT_TRUE(call.args.has_value()) << call.answer;
    EXPECT_EQ(*call.args, text);
    // The answer opens under the call's own nonce and command, and no other.
    EXPECT_EQ(page.open(1, n, "echo", call.answer), "{\"ok\":{\"seen\":" + text + "}}");
    EXPECT_FALSE(page.open(0, n, "echo", call.answer).has_value());
    EXPECT_FALSE(page.open(1, n, "echo2", call.answer).has_value());
    EXPECT_FALSE(page.open(1, n + 1, "echo", call.answer).has_value());
  }
  // An answer that holds no secret comes back in clear, as ASCII JSON.
  const std::string text = "{\"v\":\"caf\xc3\xa9\"}";
  const Call call = post(page.channel, message("echo", "9", page.seal(0, 9, "echo", text)), false);
  EXPECT_EQ(call.args, text);
  EXPECT_EQ(call.answer, R"({"ok":{"seen":{"v":"caf\u00e9"}}})");
}

TEST(PageEntry, WhatDoesNotOpenOnTheChannelOnceIsRefusedInClear) {
  Page page, other;
  const std::string good = page.seal(0, 5, "echo", "{}");
  std::string tampered = unb64(good);
  tampered[3] ^= 1;
  struct Case {
    const char* what;
    std::string js;
  };
  const Case cases[] = {
      {"another page's key", message("echo", "5", other.seal(0, 5, "echo", "{}"))},
      {"a flipped bit", message("echo", "5", b64(tampered))},
      {"another command", message("reveal_secret", "5", good)},
      {"another counter", message("echo", "6", good)},
      {"the answer's direction", message("echo", "5", page.seal(1, 5, "echo", "{}"))},
      {"malformed Base64", message("echo", "5", good.substr(1))},
      {"too short for a tag", message("echo", "5", "AAAA")},
      {"no counter", "{cmd: 'echo', args: '" + good + "'}"},
      {"counter 0", message("echo", "0", page.seal(0, 0, "echo", "{}"))},
      {"a fractional counter", message("echo", "5.5", good)},
      {"a counter past 2^53", message("echo", "2 ** 53", page.seal(0, std::uint64_t{1} << 53, "echo", "{}"))},
      {"a counter as text", "{cmd: 'echo', n: '5', args: '" + good + "'}"},
      {"an object", R"({cmd: 'echo', n: 5, args: {name: 'gh'}})"},
      {"no command", "{n: 5, args: '" + good + "'}"},
      {"not an object", "'" + good + "'"},
  };
  for (const Case& c : cases) {
    const Call call = post(page.channel, c.js);
    EXPECT_FALSE(call.args.has_value()) << c.what;
    EXPECT_TRUE(call.answer.starts_with(R"({"text":"malformed invocation)")) << c.what << ": " << call.answer;
  }
  // None of them took counter 5 from the page.
  EXPECT_TRUE(post(page.channel, message("echo", "5", good)).args.has_value());
}

TEST(PageEntry, EachCounterIsTakenOnceAndOnlyAboveTheLast) {
  Page page;
  const std::string first = message("echo", "3", page.seal(0, 3, "echo", R"({"a":1})"));
  ASSERT_TRUE(post(page.channel, first).args.has_value());
  struct Case {
    const char* what;
    std::string js;
  };
  const Case cases[] = {
      {"the same call again", first},
      {"another text under a used counter", message("echo", "3", page.seal(0, 3, "echo", R"({"a":2})"))},
      {"a lower counter", message("echo", "2", page.seal(0, 2, "echo", R"({"a":3})"))},
  };
  for (const Case& c : cases) {
    const Call call = post(page.channel, c.js);
    EXPECT_FALSE(call.args.has_value()) << c.what;
    EXPECT_TRUE(call.answer.starts_with(R"({"text":"malformed invocation)")) << c.what;
  }
  // A gap is no fault: the page may have given up a call before it was sealed.
  EXPECT_TRUE(post(page.channel, message("echo", "9", page.seal(0, 9, "echo", "{}"))).args.has_value());
}

TEST(PageEntry, NoCallIsTakenBeforeTheChannelIsAgreed) {
  Page page;
  const Call call = post(nullptr, message("echo", "1", page.seal(0, 1, "echo", "{}")));
  EXPECT_FALSE(call.args.has_value());
  EXPECT_TRUE(call.answer.starts_with(R"({"text":"malformed invocation)")) << call.answer;
}

// One agreement per page load, made by whoever claimed the load first (the
// bridge, before the page's own scripts run): a later claim or a second
// agreement, from a subframe or another script, is refused and the channel in
// use keeps working; a new load starts afresh.
TEST(PageChannelGate, OneAgreementPerLoadWithTheLoadsClaim) {
  const std::string claim = b64(std::string(32, 'c'));
  const std::string other = b64(std::string(32, 'o'));
  PageChannelGate gate;
  EXPECT_FALSE(Page(gate, claim).refused == std::nullopt) << "no agreement before a claim";
  ASSERT_TRUE(gate.claim(claim).has_value());
  EXPECT_EQ(gate.claim(other).error(), "the page channel: this page load is already claimed");
  EXPECT_EQ(gate.claim(claim).error(), "the page channel: this page load is already claimed");
  EXPECT_EQ(Page(gate, other).refused, "the page channel: the agreement does not carry this page load's claim");

  const Page page(gate, claim);
  ASSERT_FALSE(page.refused) << *page.refused;
  ASSERT_EQ(gate.channel(), page.channel);
  EXPECT_EQ(post(gate.channel(), message("c", "1", page.seal(0, 1, "c", "{}"))).args, "{}");

  // A second agreement, even with the claim, changes nothing.
  const Page second(gate, claim);
  EXPECT_EQ(second.refused, "the page channel: this page load has agreed its channel already");
  EXPECT_EQ(gate.channel(), page.channel);
  const Call theirs = post(gate.channel(), message("c", "2", second.seal(0, 2, "c", "{}")));
  EXPECT_FALSE(theirs.args.has_value());
  const Call mine = post(gate.channel(), message("c", "2", page.seal(0, 2, "c", R"({"still":true})")));
  EXPECT_EQ(mine.args, R"({"still":true})");
  EXPECT_EQ(page.open(1, 2, "c", mine.answer), R"({"ok":{"seen":{"still":true}}})");

  // The next load: no channel until its own claim and agreement.
  gate.new_load();
  EXPECT_EQ(gate.channel(), nullptr);
  EXPECT_EQ(post(gate.channel(), message("c", "3", page.seal(0, 3, "c", "{}"))).answer,
            R"({"text":"malformed invocation: the page has agreed no channel"})");
  ASSERT_TRUE(gate.claim(other).has_value());
  const Page next(gate, other);
  ASSERT_FALSE(next.refused) << *next.refused;
  EXPECT_EQ(post(gate.channel(), message("c", "1", next.seal(0, 1, "c", "{}"))).args, "{}");
}

TEST(PageChannelGate, RefusesMalformedClaims) {
  for (const std::string& claim : {std::string(), std::string("short"), b64(std::string(64, 'x')) + "AAAA",
                                   std::string(44, ' '), std::string("'; alert(1)//") + std::string(30, 'a')}) {
    PageChannelGate gate;
    EXPECT_EQ(gate.claim(claim).error(), "the page channel: malformed claim") << claim;
    EXPECT_TRUE(gate.claim(b64(std::string(32, 'c'))).has_value()) << "a refused claim takes no load";
  }
}

TEST(PageChannel, RefusesMalformedAndWeakPageKeys) {
  for (const std::string& key : {std::string(), std::string("not base64 at all, not base64 at all, not b!"),
                                 b64(std::string(16, '\0')), b64(std::string(33, '\0')), b64(std::string(32, '\0'))}) {
    EXPECT_FALSE(PageChannel::agree(key).has_value()) << key;
  }
}

// RFC 5869, test case 1 (the first 32 bytes of its output).
TEST(PageChannel, HkdfSha256) {
  unsigned char ikm[22], out[32];
  std::memset(ikm, 0x0b, sizeof ikm);
  const std::string salt("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c", 13);
  const std::string info("\xf0\xf1\xf2\xf3\xf4\xf5\xf6\xf7\xf8\xf9", 10);
  hkdf_sha256(out, salt, ikm, sizeof ikm, info);
  char hex[65];
  sodium_bin2hex(hex, sizeof hex, out, sizeof out);
  EXPECT_STREQ(hex, "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf");
}

std::string unhex(std::string_view hex) {
  std::string out(hex.size() / 2, '\0');
  std::size_t size = 0;
  EXPECT_EQ(sodium_hex2bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), hex.data(), hex.size(), nullptr,
                           &size, nullptr),
            0)
      << hex;
  out.resize(size);
  return out;
}

std::string hex(std::string_view bin) {
  std::string out(bin.size() * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bin.data()), bin.size());
  out.pop_back();
  return out;
}

// AES-256 cases 13, 15 and 16 of the GCM specification (McGrew and Viega):
// what the page's WebCrypto makes of them is the ciphertext then the tag.
TEST(PageChannel, SealsAndOpensPublishedAes256GcmVectors) {
  struct Case {
    const char *key, *iv, *aad;
    std::string text, sealed;
  };
  const char* k = "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308";
  const char* p = "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
                  "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39";
  const char* c = "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
                  "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662";
  const Case cases[] = {
      {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "", "",
       "530f8afbc74536b9a963b4f1c4cb738b"},
      {k, "cafebabefacedbaddecaf888", "", "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
                                          "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255",
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
       "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad"
       "b094dac5d93471bdec1a502270e3cc6c"},
      {k, "cafebabefacedbaddecaf888", "feedfacedeadbeeffeedfacedeadbeefabaddad2", p,
       std::string(c) + "76fc6ece0f4e1768cddf8853bb2d551b"},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.sealed);
    const std::string key = unhex(t.key), iv = unhex(t.iv), aad = unhex(t.aad), text = unhex(t.text);
    const auto* key_bytes = reinterpret_cast<const unsigned char*>(key.data());
    const auto* iv_bytes = reinterpret_cast<const unsigned char*>(iv.data());
    auto sealed = aes256gcm_seal(key_bytes, iv_bytes, aad, text);
    ASSERT_TRUE(sealed.has_value()) << sealed.error();
    EXPECT_EQ(hex(*sealed), t.sealed);
    EXPECT_EQ(aes256gcm_open(key_bytes, iv_bytes, aad, unhex(t.sealed)), text);
    // A changed tag, text or associated data does not open.
    std::string bad = unhex(t.sealed);
    bad.back() ^= 1;
    EXPECT_FALSE(aes256gcm_open(key_bytes, iv_bytes, aad, bad).has_value());
    bad = unhex(t.sealed);
    bad.front() ^= 1;
    EXPECT_FALSE(aes256gcm_open(key_bytes, iv_bytes, aad, bad).has_value());
    EXPECT_FALSE(aes256gcm_open(key_bytes, iv_bytes, aad + "x", unhex(t.sealed)).has_value());
    EXPECT_FALSE(aes256gcm_open(key_bytes, iv_bytes, aad, unhex(t.sealed).substr(1)).has_value());
  }
  const unsigned char zero[32] = {};
  EXPECT_FALSE(aes256gcm_open(zero, zero, "", std::string(15, '\0')).has_value());
}

// The direction byte, three zero bytes, the counter as 64-bit big-endian.
TEST(PageChannel, NonceLayout) {
  struct Case {
    unsigned char direction;
    std::uint64_t n;
    const char* nonce;
  };
  const Case cases[] = {
      {0, 1, "000000000000000000000001"},
      {1, 1, "010000000000000000000001"},
      {1, 0x0102030405060708, "010000000102030405060708"},
      {0, kPageChannelMaxCounter, "00000000001fffffffffffff"},
  };
  for (const Case& c : cases) {
    unsigned char iv[kPageChannelNonceBytes];
    page_channel_nonce(iv, c.direction, c.n);
    EXPECT_EQ(hex(std::string_view(reinterpret_cast<const char*>(iv), sizeof iv)), c.nonce) << c.n;
  }
}

TEST(PageEntry, ClearAnswersAreAsciiAndMeanWhatTheyHold) {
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

// The whole text a stream serves.
std::string drain(GInputStream* stream) {
  std::string out;
  char buf[4096];
  for (gssize got; (got = g_input_stream_read(stream, buf, sizeof buf, nullptr, nullptr)) > 0;) out.append(buf, got);
  return out;
}

// A large answer that holds nothing secret waits on the page load's channel
// under a random name, and the reply says where to fetch it; the scheme
// hands it over once, as the JSON text a reply would have held. A secret one
// still goes sealed, whatever its size.
TEST(PageEntry, LargeClearAnswersWaitToBeFetchedOnce) {
  Page page, other;
  const std::string big = "{\"rows\":\"" + std::string(kFetchedAnswerBytes, 'r') + "\xc3\xa9\"}";
  const Call call = post(page.channel, message("preview", "1", page.seal(0, 1, "preview", big)), false);
  ASSERT_EQ(call.args, big);
  const std::string head = R"({"fetch":"orvanta://app/.answer/)";
  ASSERT_TRUE(call.answer.starts_with(head)) << call.answer.substr(0, 200);
  ASSERT_EQ(call.answer.size(), head.size() + 64 + 2) << call.answer;
  const std::string name = call.answer.substr(head.size(), 64);
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), std::string::npos) << name;

  EXPECT_FALSE(other.channel->take(name).has_value()) << "another page load's channel has nothing under it";
  std::optional<Answer> taken = page.channel->take(name);
  ASSERT_TRUE(taken.has_value());
  EXPECT_FALSE(page.channel->take(name).has_value()) << "handed over once";
  EXPECT_EQ(taken->kind, AnswerKind::ok);
  EXPECT_EQ(taken->body, "{\"seen\":" + big + "}");
  EXPECT_FALSE(taken->secret);

  // Each answer gets a name of its own.
  const Call second = post(page.channel, message("preview", "2", page.seal(0, 2, "preview", big)), false);
  ASSERT_TRUE(second.answer.starts_with(head));
  EXPECT_NE(second.answer, call.answer);

  const Call sealed = post(page.channel, message("preview", "3", page.seal(0, 3, "preview", big)), true);
  EXPECT_EQ(page.open(1, 3, "preview", sealed.answer), "{\"ok\":{\"seen\":" + big + "}}");
}

// What the scheme serves for a waiting answer is the text a reply carries
// (in UTF-8, as it stands), of the length it announces.
TEST(PageEntry, AWaitingAnswerIsServedAsItsReplysText) {
  const Answer answers[] = {
      Answer::ok("{\"rows\":\"caf\xc3\xa9\\tx\\n\"}"),
      Answer::error_object(R"({"code":"io_error","kind":"io","message":"gone"})"),
      Answer::text("caf\xc3\xa9 \"quoted\""),
      Answer::ok("[]"),
  };
  for (const Answer& a : answers) {
    gint64 size = -1;
    GInputStream* stream = answer_stream(a, &size);
    const std::string served = drain(stream);
    g_object_unref(stream);
    EXPECT_EQ(served, page_answer_json(a));
    EXPECT_EQ(size, static_cast<gint64>(served.size())) << served;
  }
}

}  // namespace
}  // namespace orvanta::platform::gtk
