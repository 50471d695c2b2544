// reveal_secret through the command bridge: the screen-recording guard, the
// Touch ID gate, live one-time-code windows, decoding, the clipboard and its
// clearing, and the wiping of the plaintext.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <future>
#include <thread>

#include "bridge/reveal.hpp"
#include "command_fixture.hpp"
#include "diag.hpp"
#include "secret_wipe.hpp"

namespace orvanta::testing {
namespace {

using platform::AnswerKind;
using screen_capture::CaptureState;
using zelk::presence::PresenceError;
using zelk::testing::Reply;

// `extra` is spliced in raw after the value, so it has to be empty or begin with its own comma, as
// in `,"totp_period":30`.
Reply resolved(std::string_view b64, std::string_view extra = "") {
  return Reply::ok(std::string(R"({"kind":"resolved","value_b64":")") + std::string(b64) + "\"" + std::string(extra) +
                   "}");
}
// The one field is named `otp`, the name the window tests ask for; only its kind varies. A reveal
// inside an open window asks for this description before it asks for the value.
Reply described(std::string_view field_kind) {
  return Reply::ok(
      std::string(R"({"kind":"describe","secret":{"name":"gh","kind":"login","created_at":"2026-01-01T00:00:00Z",)") +
      R"("fields":[{"name":"otp","kind":")" + std::string(field_kind) + R"(","label":null,"order":0}]}})");
}
// The tail of an answer for a plain reveal, closing brace included: a body is written as
// `{"value":"hello",` followed by this.
const std::string kNothing =
    R"("clipboard_change_count":null,"totp_period":null,"totp_expires_at":null,"otp_live_until":null})";

// Guards `g_released`, which the wipe hook fills and the tests read.
std::mutex g_mu;
std::vector<std::string> g_released;
// Copies the whole capacity and not just the text's length, so plaintext left behind the end of a
// shortened string would show up too.
void record_release(const char* data, std::size_t capacity) {
  std::lock_guard lock(g_mu);
  g_released.emplace_back(data, capacity);
}

// `env` is a member, so it is built before the hook is installed and destroyed after the hook is
// removed. The list is emptied for each test, which lets a test count the releases of its own
// reveals.
struct Reveal : ::testing::Test {
  CommandEnv env;
  Reveal() {
    secret_wipe::observe_for_tests(record_release);
    std::lock_guard lock(g_mu);
    g_released.clear();
  }
  // Both settings outlive a test: the hook would go on recording, and the delays of 50 and 20
  // milliseconds set below would carry over into later tests.
  ~Reveal() override {
    secret_wipe::observe_for_tests(nullptr);
    bridge::reveal::set_auto_clear_delay(bridge::reveal::kAutoClearDelay);
  }
};

// Each row runs one reveal through the stages in turn: arguments, capture guard, prompt, daemon,
// decoding. A row that stops early leaves the later stages empty, and the loop checks that they
// were not reached.
TEST_F(Reveal, GuardGateDecodingAndDaemonErrors) {
  using O = std::expected<void, PresenceError>;
  struct Case {
    const char* name;
    CaptureState capture;
    const char* config;
    const char* args;
    // Three cases: an empty optional expects no prompt, `O{}` is a prompt that is approved, and an
    // `O` holding an error is a prompt that fails with it.
    std::optional<O> prompt;     // none: no prompt may be shown
    std::optional<Reply> reply;  // none: nothing may reach the daemon
    AnswerKind kind;
    std::string body;
  };
  const char* plain = R"({"name":"gh","reason":"Reveal gh","copyToClipboard":false})";
  const char* acked = R"({"name":"gh","reason":"Reveal gh","copyToClipboard":false,"acknowledgedScreenCapture":true})";
  const std::string active =
      R"({"code":"screen_recording_active","kind":"daemon","message":"A screen recording or screen-share is currently active. Revealing this secret may expose its value to the recording app."})";
  const std::string blocked =
      R"({"code":"screen_recording_blocked","kind":"daemon","message":"Screen recording is active and the hard-block policy is enabled in Settings → Security. Stop the recording or disable the policy to reveal this secret."})";
  // The acknowledgement lifts the ordinary recording guard but not the hard block, and an unknown
  // capture state blocks nothing even with the hard block on. `aGVsbG8` lacks its padding and is
  // refused as base64. `aGn/` decodes to the bytes 68 69 ff, so the first invalid UTF-8 byte is at
  // index 2.
  const Case cases[] = {
      {"shown", CaptureState::idle, "{}", plain, O{}, resolved("aGVsbG8="), AnswerKind::ok,
       R"({"value":"hello",)" + kNothing},
      {"capture state unknown", CaptureState::unknown, R"({"screen_record_block":true})", plain, O{},
       resolved("aGVsbG8="), AnswerKind::ok, R"({"value":"hello",)" + kNothing},
      {"recording, not acknowledged", CaptureState::capturing, "{}", plain, {}, {}, AnswerKind::error_object, active},
      {"recording, acknowledged", CaptureState::capturing, "{}", acked, O{}, resolved("aGVsbG8="), AnswerKind::ok,
       R"({"value":"hello",)" + kNothing},
      {"recording, hard block", CaptureState::capturing, R"({"screen_record_block":true})", acked, {}, {},
       AnswerKind::error_object, blocked},
      {"prompt cancelled", CaptureState::idle, "{}", plain, O(std::unexpected(PresenceError{-2, "Canceled by user"})),
       {}, AnswerKind::error_object, R"({"code":"biometrics_failed","kind":"daemon","message":"Canceled by user"})"},
      {"live only without a window", CaptureState::idle, "{}",
       R"({"name":"gh","reason":"r","copyToClipboard":false,"field":"otp","liveOnly":true})", {}, {},
       AnswerKind::error_object,
       R"({"code":"otp_live_expired","kind":"daemon","message":"the live code window has closed; reveal it again with Touch ID"})"},
      {"bad base64", CaptureState::idle, "{}", plain, O{}, resolved("aGVsbG8"), AnswerKind::error_object,
       R"({"code":"bad_base64","kind":"daemon","message":"invalid base64 text"})"},
      {"not utf-8", CaptureState::idle, "{}", plain, O{}, resolved("aGn/"), AnswerKind::error_object,
       R"({"code":"non_utf8_secret","kind":"daemon","message":"invalid utf-8 sequence from index 2"})"},
      {"never reveal", CaptureState::idle, "{}", plain, O{}, Reply::err("forbidden", "secret is view-protected"),
       AnswerKind::error_object, R"({"code":"forbidden","kind":"daemon","message":"secret is view-protected"})"},
      {"another reply kind", CaptureState::idle, "{}", plain, O{}, Reply::ok(R"({"kind":"ok"})"),
       AnswerKind::error_object,
       R"({"code":"unexpected_response","kind":"unexpected_response","message":"daemon returned an unexpected response"})"},
      {"argument error", CaptureState::idle, "{}", R"({"name":"gh","reason":"r","copyToClipboard":"yes"})", {}, {},
       AnswerKind::text,
       "invalid args `copyToClipboard` for command `reveal_secret`: invalid type: string \"yes\", expected a boolean"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_capture_state = c.capture;
    // Written for every row, so that a hard block set by one row does not reach the next.
    env.write_config(c.config);
    // The environment is shared by all rows and its logs keep growing, so each row is judged by
    // the difference from these counts.
    const std::size_t sent_before = env.daemon.requests().size();
    const std::size_t prompts_before = env.presence.reasons().size();
    if (c.prompt) env.presence.push(*c.prompt);
    if (c.reply) env.daemon.push(*c.reply);

    auto a = env.invoke("reveal_secret", c.args);
    EXPECT_EQ(a.kind, c.kind);
    EXPECT_EQ(a.body, c.body);
    EXPECT_EQ(env.presence.reasons().size() - prompts_before, c.prompt ? 1u : 0u);
    // A request is expected only when a reply was queued and the prompt, if there was one, was
    // approved.
    const bool sent = c.reply && (!c.prompt || c.prompt->has_value());
    // Fatal, because with a wrong count the check below would read the request of another row.
    ASSERT_EQ(env.daemon.requests().size() - sent_before, sent ? 1u : 0u);
    if (sent) {
      EXPECT_EQ(env.last_method_json(), R"({"method":"reveal","name":"gh","role":"ui","purpose":"display"})");
    }
  }
  // The plaintext was wiped whether it was shown or refused as not UTF-8.
  std::lock_guard lock(g_mu);
  // Four rows get as far as decoded bytes: the three that show "hello" and the one that is not
  // UTF-8. The bad base64 row and the daemon's refusals add none.
  EXPECT_EQ(g_released.size(), 4u);
  for (const auto& bytes : g_released) EXPECT_TRUE(std::ranges::all_of(bytes, [](char ch) { return ch == 0; }));
}

// The window belongs to another secret than the one revealed, so an empty table shows that a
// `locked` error drops all windows and not just that of `gh`.
TEST_F(Reveal, LockedDaemonClosesEveryLiveWindow) {
  otp_live::grant("other", "otp", std::chrono::seconds(60));
  env.presence.push({});
  env.daemon.push(Reply::err("locked", "vault is locked"));
  auto a = env.invoke("reveal_secret", R"({"name":"gh","reason":"r","copyToClipboard":false})");
  EXPECT_EQ(a.body, R"({"code":"locked","kind":"daemon","message":"vault is locked"})");
  EXPECT_EQ(otp_live::size_for_tests(), 0u);
}

// Follows one window from its opening through a reuse to its closing, then a second one granted by
// hand. Replies are queued in the order the daemon is asked, and the running count of prompts
// shows which reveals needed Touch ID.
TEST_F(Reveal, LiveWindowSparesThePrompt) {
  const auto now = static_cast<std::uint64_t>(std::time(nullptr));
  const char* field_args = R"({"name":"gh","reason":"Reveal gh otp","copyToClipboard":false,"field":"otp"})";
  const char* live_only = R"({"name":"gh","reason":"r","copyToClipboard":false,"field":"otp","liveOnly":true})";
  const char* totp = R"(,"totp_period":30,"totp_expires_at":1700000030)";
  // 17 is the length of `"otp_live_until":` with quotes and colon. A missing key gives 0, while a
  // `null` makes `stoull` throw, so a window that did not open fails the test either way.
  auto live_until = [](const platform::Answer& a) -> std::uint64_t {
    auto at = a.body.find(R"("otp_live_until":)");
    return at == std::string::npos ? 0 : std::stoull(a.body.substr(at + 17));
  };

  // A Touch ID reveal of a time-based code field opens a window.
  env.presence.push({});
  env.daemon.push(resolved("MTIzNDU2", totp));
  auto first = env.invoke("reveal_secret", field_args);
  const std::string shown =
      R"({"value":"123456","clipboard_change_count":null,"totp_period":30,"totp_expires_at":1700000030,)";
  // Only the beginning is compared, since the end of the window that follows depends on the clock.
  EXPECT_EQ(first.body.substr(0, shown.size()), shown);
  // With no setting written the window lasts 90 seconds. The tolerance covers a clock that ticks
  // between `now` and the reveal.
  EXPECT_NEAR(static_cast<double>(live_until(first)), static_cast<double>(now + 90), 2.0);
  EXPECT_EQ(env.last_method_json(),
            R"({"method":"reveal","name":"gh","role":"ui","purpose":"display","field":"otp"})");

  // Within the window: describe, then reveal, no prompt; live only works too.
  env.daemon.push(described("totp"));
  env.daemon.push(resolved("NjU0MzIx", totp));
  auto second = env.invoke("reveal_secret", live_only);
  EXPECT_EQ(second.kind, AnswerKind::ok) << second.body;
  // Using a window must not extend it: the end may not move later, and the next line lets it come
  // out at most 2 seconds earlier. Adding there instead of subtracting keeps the unsigned numbers
  // from wrapping.
  EXPECT_LE(live_until(second), live_until(first));
  EXPECT_GE(live_until(second) + 2, live_until(first));
  EXPECT_EQ(env.presence.reasons().size(), 1u);

  // A reply that is no longer a time-based code closes the window.
  env.daemon.push(described("totp"));
  // No period comes with this value, so the answer is the error and "abc" is not shown.
  env.daemon.push(resolved("YWJj"));
  auto changed = env.invoke("reveal_secret", field_args);
  EXPECT_EQ(changed.body,
            R"({"code":"otp_live_expired","kind":"daemon","message":"this field is no longer a one-time code; reveal it again with Touch ID"})");
  EXPECT_FALSE(otp_live::remaining("gh", "otp"));
  EXPECT_EQ(env.presence.reasons().size(), 1u);

  // A field whose kind changed meanwhile: the window is dropped and the
  // prompt comes back; a reply without a period opens no new window.
  otp_live::grant("gh", "otp", std::chrono::seconds(60));
  env.daemon.push(described("text"));
  env.presence.push({});
  env.daemon.push(resolved("YWJj"));
  auto retyped = env.invoke("reveal_secret", field_args);
  EXPECT_EQ(retyped.body, R"({"value":"abc",)" + kNothing);
  EXPECT_EQ(env.presence.reasons().size(), 2u);
  EXPECT_FALSE(otp_live::remaining("gh", "otp"));
  // The first reveal had no window and went straight to `reveal`. The three after it found one and
  // asked for the field's kind first, which makes 1 + 3 × 2 = 7 requests.
  EXPECT_EQ(env.methods(), (std::vector<std::string>{"reveal", "describe", "reveal", "describe", "reveal",
                                                     "describe", "reveal"}));
}

// A setting of 0 opens no window and also drops those already open, here that of `other`. A
// setting of 5000 is cut to 600 seconds.
TEST_F(Reveal, WindowSettingZeroAndCap) {
  const char* field_args = R"({"name":"gh","reason":"r","copyToClipboard":false,"field":"otp"})";
  const char* totp = R"(,"totp_period":30,"totp_expires_at":1700000030)";

  env.write_config(R"({"otp_live_window_secs":0})");
  otp_live::grant("other", "f", std::chrono::seconds(60));
  env.presence.push({});
  env.daemon.push(resolved("MTIzNDU2", totp));
  auto none = env.invoke("reveal_secret", field_args);
  EXPECT_NE(none.body.find(R"("otp_live_until":null)"), std::string::npos) << none.body;
  EXPECT_EQ(otp_live::size_for_tests(), 0u);

  env.write_config(R"({"otp_live_window_secs":5000})");
  env.presence.push({});
  env.daemon.push(resolved("MTIzNDU2", totp));
  env.invoke("reveal_secret", field_args);
  auto left = otp_live::remaining("gh", "otp");
  ASSERT_TRUE(left);
  EXPECT_LE(*left, std::chrono::seconds(600));
  // The lower bound shows that the window was cut to the cap and not to something shorter; it
  // leaves ten seconds for the test itself.
  EXPECT_GT(*left, std::chrono::seconds(590));
}

// The delay is shortened to 50 milliseconds so that the clearing can be waited for. Three copies
// follow: one left alone, one replaced before its clearing, and one the clipboard refuses.
TEST_F(Reveal, CopyAndClearOnlyWhileOurs) {
  bridge::reveal::set_auto_clear_delay(std::chrono::milliseconds(50));
  const char* copy = R"({"name":"gh","reason":"Copy gh","copyToClipboard":true})";

  env.presence.push({});
  env.daemon.push(resolved("aGVsbG8="));
  auto a = env.invoke("reveal_secret", copy);
  // A copy returns no plaintext to the page: `value` is null, and the change count stands for the
  // write.
  EXPECT_EQ(a.body, R"({"value":null,"clipboard_change_count":101,"totp_period":null,"totp_expires_at":null,"otp_live_until":null})");
  EXPECT_EQ(env.last_method_json(), R"({"method":"reveal","name":"gh","role":"ui","purpose":"clipboard"})");
  EXPECT_EQ(env.clip.content(), "hello");
  // Polls for up to 200 × 10 milliseconds, about two seconds, and stops as soon as the clipboard
  // is empty.
  for (int i = 0; i < 200 && env.clip.content(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(env.clip.content()) << "the copy was not cleared";

  // Something copied elsewhere in between stays.
  env.presence.push({});
  env.daemon.push(resolved("aGVsbG8="));
  env.invoke("reveal_secret", copy);
  env.clip.copy_elsewhere("mine");
  // Four times the clearing delay, so the clearing has come due before the content is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(env.clip.content(), "mine");

  // A refused write.
  env.clip.refuse(true);
  env.presence.push({});
  env.daemon.push(resolved("aGVsbG8="));
  EXPECT_EQ(env.invoke("reveal_secret", copy).body,
            R"({"code":"clipboard_write_failed","kind":"daemon","message":"NSPasteboard setString failed"})");
}

// The clearing runs after the command has answered, so its failure can no longer be part of the
// answer. It is reported to the diagnostics sink, which passes it to the test through a promise.
TEST_F(Reveal, FailedAutoClearIsAWarning) {
  bridge::reveal::set_auto_clear_delay(std::chrono::milliseconds(20));
  std::promise<std::string> warned;
  auto seen = warned.get_future();
  diag::set_sink([&](diag::Level level, std::string_view message, const diag::Fields& fields) {
    // Other messages are let through unheeded: the promise can be set only once, and `fields[0]`
    // needs at least one field.
    if (level == diag::Level::warning && message == "backend clipboard auto-clear failed" && !fields.empty())
      warned.set_value(fields[0].first + "=" + fields[0].second);
  });
  env.presence.push({});
  env.daemon.push(resolved("aGVsbG8="));
  env.invoke("reveal_secret", R"({"name":"gh","reason":"r","copyToClipboard":true})");
  clipboard::install(nullptr);  // the clipboard goes away before the clearing
  // Fatal on a timeout, as `get` below would otherwise wait without limit for a warning that never
  // came.
  ASSERT_EQ(seen.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(seen.get(), "error=NSPasteboard unavailable");
  // The sink refers to the local promise, so it has to be removed before that goes out of scope.
  diag::set_sink(nullptr);
}

}  // namespace
}  // namespace orvanta::testing
