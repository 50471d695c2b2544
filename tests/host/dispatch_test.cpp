// The host's request handling against the fake daemon and a scripted presence
// check: request -> what reaches the daemon -> reply.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zelk/browser_host/host.hpp"
#include "zelk/browser_host/replies.hpp"
#include "zelk/presence/testing.hpp"
#include "zelk/proto/json.hpp"
#include "zelk/testing/fake_daemon.hpp"

using namespace zelk::browser_host;
using zelk::presence::PresenceError;
using zelk::presence::ScriptedPresence;
using zelk::testing::FakeDaemon;
using zelk::testing::Reply;

namespace {

// Outcome of open_app is set by `fail`, so a test can check both the reply and the number of
// attempts without launching anything.
class ScriptedPlatform final : public Platform {
 public:
  std::expected<void, PlatformError> open_app() override {
    // Counted before the failure check, so a failed attempt still shows in `opened`.
    ++opened;
    if (fail) return std::unexpected(PlatformError{"no session bus"});
    return {};
  }
  int opened = 0;
  bool fail = false;
};

// The `method` object of a recorded request, re-written compactly.
std::string method_of(const std::string& body) {
  auto v = zelk::proto::json::parse_reply(body);
  // Placeholders stand for a body that does not parse or has no method, so it shows up as a
  // mismatch in the compared list instead of ending the test.
  if (!v || !v->is_object()) return "<unreadable>";
  const auto* m = v->find("method");
  return m ? zelk::proto::json::to_string(*m) : "<none>";
}

// The two status bodies differ only in `unlocked`, the value that hello reports as `vault` and
// that decides whether a fill goes on to the prompt.
const std::string kStatusUnlocked = R"({"kind":"status","protocol_version":13,"unlocked":true,"vault_path":"/v"})";
const std::string kStatusLocked = R"({"kind":"status","protocol_version":13,"unlocked":false,"vault_path":"/v"})";
const std::string kStatusMethod = R"({"method":"status"})";

// GoogleTest builds a new fixture for each TEST_F, so scripts and counters start fresh there.
// Within one test the members persist across handle() calls: recorded requests and prompt reasons
// accumulate, which the later counts rely on.
class Dispatch : public ::testing::Test {
 protected:
  // Handles one message text as the loop would (malformed ones aside).
  std::expected<std::string, HostError> handle(const std::string& message) { return handle(daemon, message); }
  // Builds a new IpcDaemon and Host for each message, so only `presence`, `platform` and the given
  // fake daemon carry state from one call to the next.
  std::expected<std::string, HostError> handle(FakeDaemon& at, const std::string& message) {
    auto envelope = parse_message(message);
    // A message that parse_message rejects turns into "test: malformed" through shown(). No test
    // here expects that text, so a typo in a test's JSON fails visibly.
    if (!envelope) return std::unexpected(HostError{"test", "malformed"});
    auto d = IpcDaemon::at(at.socket_path());
    // The language is fixed to English because the expected errors compare whole message texts.
    Host host(**d, platform, presence, Lang::En);
    return host.dispatch(envelope->id, envelope->request);
  }
  std::vector<std::string> methods() const { return methods(daemon); }
  // Takes the daemon as an argument so that table cases can inspect their own one. The list keeps
  // the order of the recorded requests, so comparing it also checks sequence and count.
  static std::vector<std::string> methods(const FakeDaemon& at) {
    std::vector<std::string> out;
    for (const auto& r : at.requests()) out.push_back(method_of(r.body));
    return out;
  }

  FakeDaemon daemon;
  ScriptedPresence presence;
  ScriptedPlatform platform;
};

// A case with empty `replies` and empty `sent` describes a message that must be refused before the
// daemon hears of it.
struct Case {
  const char* name;
  std::string message;
  std::vector<std::string> replies;  // the daemon's bodies, in order (ok status)
  std::vector<std::string> sent;     // the method objects the daemon must receive
  std::string reply;                 // the host's reply, or the error as "code: message"
};

// Folds success and failure into one string, so a single comparison covers outcome, code and text.
// A success starts with `{` and so cannot be mistaken for "code: message".
std::string shown(const std::expected<std::string, HostError>& r) {
  return r ? *r : r.error().code + ": " + r.error().message;
}

TEST_F(Dispatch, RequestsReachTheDaemonAndComeBackAsReplies) {
  const std::string cand =
      R"({"name":"gh","purpose":null,"kind":"login","has_username":true,"has_password":true,"has_otp":false,"match_kind":"exact"})";
  // The same candidate as the host writes it back: values unchanged, keys in alphabetical order.
  const std::string cand_out =
      R"({"has_otp":false,"has_password":true,"has_username":true,"kind":"login","match_kind":"exact","name":"gh","purpose":null})";
  const Case cases[] = {
      {"hello", R"({"id":"h","type":"hello","version":2})", {kStatusUnlocked}, {kStatusMethod},
       R"({"host_version":"1.7.1","id":"h","ok":true,"protocol":1,"vault":"unlocked"})"},
      {"hello locked", R"({"id":"h","type":"hello"})", {kStatusLocked}, {kStatusMethod},
       R"({"host_version":"1.7.1","id":"h","ok":true,"protocol":1,"vault":"locked"})"},
      {"candidates keep the origin as sent",
       R"({"id":"c","type":"candidates","origin":"https://Example.COM:8443/x"})",
       {R"({"kind":"browser_candidates","exact":[)" + cand + R"(],"related":[],"others":[)" + cand + "]}"},
       {R"({"method":"browser_candidates","origin":"https://Example.COM:8443/x","query":null,"role":"browser"})"},
       R"({"exact":[)" + cand_out + R"(],"id":"c","ok":true,"others":[)" + cand_out + R"(],"related":[]})"},
      {"candidates with a file origin", R"({"id":"c","type":"candidates","origin":"file:///etc"})", {}, {},
       "bad_request: origin must be an http(s) origin"},
      {"save", R"({"id":"s","type":"save","origin":"https://a.test","username":"","password":"p\u00e9"})",
       {R"({"kind":"browser_saved","name":"a.test"})"},
       {R"({"method":"browser_save_login","origin":"https://a.test","name":null,"username_b64":"","password_b64":"cMOp","role":"browser"})"},
       R"({"id":"s","name":"a.test","ok":true})"},
      {"save with ftp origin and no password",
       R"({"id":"s","type":"save","origin":"ftp://a.test","username":"u","password":""})", {}, {},
       "bad_request: origin must be an http(s) origin"},
      {"save without password", R"({"id":"s","type":"save","origin":"https://a.test","username":"u","password":""})",
       {}, {}, "bad_request: save needs a password"},
      {"tab event is forwarded unchecked",
       R"({"id":"t","type":"tab_event","tab_id":-4,"event":{"closed":null},"origin":"chrome://newtab"})",
       {R"({"kind":"ok","detail":"x"})"},
       {R"({"method":"browser_tab_event","tab_id":-4,"event":"closed","origin":"chrome://newtab","role":"browser"})"},
       R"({"id":"t","ok":true})"},
      {"pending", R"({"id":"p","type":"pending"})",
       {R"({"kind":"browser_requests","requests":[{"request_id":"r1","name":"gh","tab_id":null,"reason":null,"created_at":"2026-12-14T10:00:00Z"},{"request_id":"r2","name":"x","tab_id":7,"reason":"agent asks","created_at":"t"}]})"},
       {R"({"method":"browser_pending_requests","role":"browser"})"},
       R"({"id":"p","ok":true,"requests":[{"created_at":"2026-12-14T10:00:00Z","name":"gh","reason":null,"request_id":"r1","tab_id":null},{"created_at":"t","name":"x","reason":"agent asks","request_id":"r2","tab_id":7}]})"},
      {"dismiss with an empty id", R"({"id":"d","type":"dismiss","request_id":""})", {R"({"kind":"ok"})"},
       {R"({"method":"browser_request_dismiss","request_id":"","role":"browser"})"}, R"({"id":"d","ok":true})"},
      {"wrong body kind", R"({"id":"d","type":"dismiss","request_id":"r"})", {kStatusUnlocked},
       {R"({"method":"browser_request_dismiss","request_id":"r","role":"browser"})"},
       "daemon_unreachable: unexpected reply from the Orvanta daemon"},
  };
  for (const auto& c : cases) {
    // One daemon per case keeps unused replies and recorded requests from leaking into the next
    // row.
    FakeDaemon fresh;
    for (const auto& r : c.replies) fresh.push(Reply::ok(r));
    EXPECT_EQ(shown(handle(fresh, c.message)), c.reply) << c.name;
    EXPECT_EQ(methods(fresh), c.sent) << c.name;
  }
}

TEST_F(Dispatch, FillAsksForPresenceOnlyWhenItCouldSucceed) {
  // The name holds a JSON escape for a newline, and the origin has capitals and a path. The daemon
  // must get both unchanged, while the prompt shows a cleaned form.
  const std::string fill = R"({"id":"f","type":"fill","name":"git\nhub","origin":"https://GitHub.com/login","fields":["password","username"],"tab_id":3})";
  // `initiator`, `request_id` and `link_origin` are absent from the message above, so their values
  // here are the defaults the host fills in.
  const std::string fill_method =
      R"({"method":"browser_fill","name":"git\nhub","origin":"https://GitHub.com/login","tab_id":3,"fields":["password","username"],"initiator":"user","request_id":null,"link_origin":false,"role":"browser"})";

  // Checks that need no daemon come first.
  EXPECT_EQ(shown(handle(R"({"id":"f","type":"fill","name":"","origin":"file:///x","fields":[]})")),
            "bad_request: fill needs a name");
  EXPECT_EQ(shown(handle(R"({"id":"f","type":"fill","name":"n","origin":"file:///x","fields":[]})")),
            "bad_request: fill needs at least one field");
  EXPECT_EQ(shown(handle(R"({"id":"f","type":"fill","name":"n","origin":"file:///x","fields":["otp"]})")),
            "bad_request: origin must be an http(s) origin");
  // Not even a status request may have gone out for the three refused messages.
  EXPECT_TRUE(daemon.requests().empty());

  // Locked: no prompt.
  daemon.push(Reply::ok(kStatusLocked));
  // The lock state comes from a status request that precedes the prompt, so the user is not asked
  // to verify for a fill that cannot work.
  EXPECT_EQ(shown(handle(fill)), "locked: the Orvanta vault is locked");
  EXPECT_TRUE(presence.reasons().empty());

  // Cancelled or failed prompt: no fill request.
  daemon.push(Reply::ok(kStatusUnlocked));
  // The code -2 selects the cancelled error, whose text is the host's own and not "Canceled by
  // user.".
  presence.push(std::unexpected(PresenceError{-2, "Canceled by user."}));
  EXPECT_EQ(shown(handle(fill)), "biometrics_cancelled: Touch ID was cancelled");
  daemon.push(Reply::ok(kStatusUnlocked));
  // Without a code the error counts as failed, and here the message is passed through.
  presence.push(std::unexpected(PresenceError{std::nullopt, "Not authorized."}));
  EXPECT_EQ(shown(handle(fill)), "biometrics_failed: Not authorized.");
  // The locked, cancelled and failed attempts each sent one status request and no browser_fill. In
  // the reason checked below, the newline in the name is gone and an ellipsis follows it, and the
  // origin is cut down to its lowercase host.
  EXPECT_EQ(methods(), std::vector<std::string>(3, kStatusMethod));
  // The prompt names the secret and the site, cleaned for display.
  EXPECT_EQ(presence.reasons().at(0), "fill github\xE2\x80\xA6 on github.com");

  // Verified: the fill goes out as asked and the values come back decoded.
  daemon.push(Reply::ok(kStatusUnlocked));
  // Queued second because the fill follows the status request on the same daemon. The values
  // decode to "pass" and "me".
  daemon.push(Reply::ok(
      R"({"kind":"browser_fill_values","values":[{"field":"password","value_b64":"cGFzcw=="},{"field":"username","value_b64":"bWU="}]})"));
  // An empty value is the success result, so the prompt counts as verified.
  presence.push({});
  // Username comes before password here although the daemon sent them the other way round, so the
  // reply does not follow the daemon's order.
  EXPECT_EQ(shown(handle(fill)), R"({"id":"f","ok":true,"values":{"username":"me","password":"pass"}})");
  const auto sent = methods();
  // Three status requests from the attempts above plus status and fill from this one make five, so
  // index 4 is the fill. The assertion stops the test before a shorter list could be indexed.
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[4], fill_method);

  // The prompt is asked for agent fills too; the daemon's bad data is refused.
  daemon.push(Reply::ok(kStatusUnlocked));
  // This body differs from the accepted one in two ways: the base64 lacks its padding ("cGFzcw"
  // for "cGFzcw=="), and it holds a password where otp was requested.
  daemon.push(Reply::ok(R"({"kind":"browser_fill_values","values":[{"field":"password","value_b64":"cGFzcw"}]})"));
  presence.push({});
  EXPECT_EQ(shown(handle(R"({"id":"f","type":"fill","name":"n","origin":"https://a.test","fields":["otp"],"initiator":"agent","request_id":"q"})")),
            "daemon_unreachable: unexpected reply from the Orvanta daemon");
  // Cancelled, failed, verified and agent fills prompted once each; the locked one and the three
  // early refusals added none.
  EXPECT_EQ(presence.reasons().size(), 4u);
}

TEST_F(Dispatch, DaemonFailuresMapToHostErrors) {
  struct Failure {
    Reply reply;
    std::string error;
  };
  // Two texts share the code daemon_unreachable: this one for a connection that yields no answer,
  // the next for an answer that cannot be used.
  const std::string not_running = "daemon_unreachable: Orvanta is not running \xE2\x80\x94 open the app";
  const std::string unexpected = "daemon_unreachable: unexpected reply from the Orvanta daemon";
  // Mostly the daemon's message is kept and only the code is translated. A forbidden error becomes
  // never_reveal when its message has that word in lowercase; the capitalised row stays forbidden.
  // Only untrusted_peer gets a prefix before the daemon's text. The last rows break the transport
  // instead: a hang-up reads as not running, whereas a foreign id, invalid JSON and an excessive
  // length read as an unexpected reply. The raw bytes 04 00 00 01 are a big-endian length,
  // 67108865.
  const Failure failures[] = {
      {Reply::err("locked", "vault is locked"), "locked: vault is locked"},
      {Reply::err("bad_passphrase", "m"), "forbidden: m"},
      {Reply::err("not_found", "no such secret"), "not_found: no such secret"},
      {Reply::err("already_exists", "m"), "bad_request: m"},
      {Reply::err("forbidden", "secret is never_reveal"), "never_reveal: secret is never_reveal"},
      {Reply::err("forbidden", "secret is NEVER_REVEAL"), "forbidden: secret is NEVER_REVEAL"},
      {Reply::err("approval_required", "m"), "forbidden: m"},
      {Reply::err("bad_request", "m"), "bad_request: m"},
      {Reply::err("version_mismatch", "m"), "daemon_unreachable: m"},
      {Reply::err("internal", "m"), "daemon_unreachable: m"},
      {Reply::err("origin_mismatch", "m"), "origin_mismatch: m"},
      {Reply::err("untrusted_peer", "bad signature"),
       "forbidden: the daemon refused this host's code signature: bad signature"},
      {Reply::err("browser_unsupported_platform", "m"), "browser_unsupported_platform: m"},
      {Reply::hang_up(), not_running},
      {Reply::ok_with_id("another-id", R"({"kind":"ok"})"), unexpected},
      {Reply::frame("{not json"), unexpected},
      {Reply::raw(std::string("\x04\x00\x00\x01", 4)), unexpected},  // announces 64 MiB + 1, over the reply limit
  };
  for (const auto& f : failures) {
    daemon.push(f.reply);
    // Pending serves as the probe because it needs neither an origin nor a prompt, so the daemon's
    // reply alone decides the result.
    EXPECT_EQ(shown(handle(R"({"id":"p","type":"pending"})")), f.error);
  }
}

TEST_F(Dispatch, NoDaemonAndOpenApp) {
  // Creating the client for a missing socket still yields an object, so the failure has to surface
  // in dispatch.
  auto none = IpcDaemon::at("/tmp/zelk-no-such-daemon.sock");
  Host host(**none, platform, presence, Lang::En);
  // The request is built directly, without parse_message, so the id passed to dispatch is the only
  // one there is.
  Request hello{HelloRequest{}};
  auto r = host.dispatch("h", hello);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Orvanta is not running \xE2\x80\x94 open the app");

  // Opening the app must work with the daemon absent, as that is when it is needed; the same
  // unreachable host is used on purpose.
  Request open{OpenAppRequest{}};
  EXPECT_EQ(shown(host.dispatch("o", open)), R"({"id":"o","ok":true})");
  platform.fail = true;
  // The platform's own text, "no session bus", does not reach the reply.
  EXPECT_EQ(shown(host.dispatch("o", open)), "daemon_unreachable: could not open Orvanta");
  EXPECT_EQ(platform.opened, 2);
}

}  // namespace
