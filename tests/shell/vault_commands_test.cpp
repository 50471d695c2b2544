// vault_status, vault_unlock, vault_lock and unlock_method_status through the
// command bridge, against a scripted daemon.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "command_fixture.hpp"
#include "keystore.hpp"
#include "secret_wipe.hpp"

namespace orvanta::testing {
namespace {

using platform::AnswerKind;
using zelk::presence::PresenceError;
using zelk::testing::Reply;

// Sends vault commands through CommandEnv, with replies queued in its fake daemon and presence
// prompt, then checks both the answer handed back and the JSON that reached the daemon. The
// keyring is replaced by a function that answers according to g_keyring, and a wipe observer
// copies released buffers into g_released under its mutex. These are globals because the hooks are
// plain functions with no object to carry state. Prompt, reply and keyring state must be in place
// before a command is invoked. The fixture installs both hooks and removes them after each test.
constexpr const char* kOk = R"({"kind":"ok","detail":null})";

// What the keyring double answers.
enum class Keyring { found, not_found, error };
// Atomic, so it can be read from whichever thread runs the reader. It keeps its value between
// tests.
std::atomic<Keyring> g_keyring{Keyring::found};
// At 54 characters this is past the inline buffer of the common std::string implementations. It
// has no quotes or backslashes, so the expected request can be built by plain concatenation.
constexpr std::string_view kStored = "correct horse battery staple, long enough for the heap";

// Builds a new SecretBuffer on every found answer. The error case leaves the switch for the final
// return, whose text reappears word for word in the "keyring unreachable" answer.
keystore::KeystoreRead keyring_double() {
  switch (g_keyring.load()) {
    case Keyring::found:
      return keystore::Found{zelk::vault::SecretBuffer(kStored)};
    case Keyring::not_found:
      return keystore::NotFound{};
    case Keyring::error:
      break;
  }
  return keystore::Error{"reading the Secret Service: no provider"};
}

// Every buffer released through the wipe, as its bytes looked at release.
std::mutex g_released_mu;
std::vector<std::string> g_released;
// Takes the capacity, not the length, so bytes beyond the text are recorded too. The explicit
// count keeps zero bytes; building from a bare char pointer would stop at the first one.
void record_release(const char* data, std::size_t capacity) {
  std::lock_guard lock(g_released_mu);
  g_released.emplace_back(data, capacity);
}

struct VaultCommands : ::testing::Test {
  CommandEnv env;
  VaultCommands() {
    keystore::install_reader(keyring_double);
    secret_wipe::observe_for_tests(record_release);
    // Cleared once the observer is in place, so buffers released during set-up or by earlier tests
    // do not count.
    std::lock_guard lock(g_released_mu);
    g_released.clear();
  }
  ~VaultCommands() override {
    keystore::install_reader(nullptr);
    secret_wipe::observe_for_tests(nullptr);
  }
};

// An unlock with Touch ID goes through arguments, prompt, keyring and daemon in that order. A
// failure at one step stops the later ones, which is why rows with a failed prompt or keyring have
// an empty sent.
TEST_F(VaultCommands, UnlockErrorsAndWhatReachesTheDaemon) {
  using O = std::expected<void, PresenceError>;
  struct Case {
    const char* name;
    const char* args;
    std::optional<O> prompt;     // the prompt's answer, none when no prompt is expected
    Keyring keyring;
    std::optional<Reply> reply;  // the daemon's answer, none when nothing may be sent
    AnswerKind kind;
    std::string body;
    std::string sent;            // the unlock method the daemon received
  };
  const std::string typed = R"({"method":"unlock","passphrase":"typed pw"})";
  const std::string stored = std::string(R"({"method":"unlock","passphrase":")") + std::string(kStored) + "\"}";
  // In the prompt column {} means no prompt may appear, while O{} is a prompt that succeeds. Of
  // the prompt errors, code -2 becomes "cancelled", -1 becomes "failed" and a missing code becomes
  // "unavailable". An empty, null or absent passphrase without Touch ID gives one and the same
  // answer and sends nothing.
  const Case cases[] = {
      {"typed passphrase", R"({"passphrase":"typed pw","useTouchid":false})", {}, Keyring::found, Reply::ok(kOk),
       AnswerKind::ok, "null", typed},
      {"empty passphrase", R"({"passphrase":"","useTouchid":false})", {}, Keyring::found, {}, AnswerKind::error_object,
       R"({"code":"auto_unlock_unavailable","kind":"daemon","message":"no auto-unlock is configured — enter your passphrase below to unlock the vault"})",
       ""},
      {"null passphrase", R"({"passphrase":null,"useTouchid":false})", {}, Keyring::found, {},
       AnswerKind::error_object,
       R"({"code":"auto_unlock_unavailable","kind":"daemon","message":"no auto-unlock is configured — enter your passphrase below to unlock the vault"})",
       ""},
      {"no passphrase key", R"({"useTouchid":false})", {}, Keyring::found, {}, AnswerKind::error_object,
       R"({"code":"auto_unlock_unavailable","kind":"daemon","message":"no auto-unlock is configured — enter your passphrase below to unlock the vault"})",
       ""},
      {"wrong passphrase", R"({"passphrase":"typed pw","useTouchid":false})", {}, Keyring::found,
       Reply::err("bad_passphrase", "wrong passphrase"), AnswerKind::error_object,
       R"({"code":"bad_passphrase","kind":"daemon","message":"wrong passphrase"})", typed},
      {"another reply kind", R"({"passphrase":"typed pw","useTouchid":false})", {}, Keyring::found,
       Reply::ok(R"({"kind":"status","protocol_version":13,"unlocked":true,"vault_path":"/v"})"),
       AnswerKind::error_object,
       R"({"code":"unexpected_response","kind":"unexpected_response","message":"daemon returned an unexpected response"})",
       typed},
      // With Touch ID a typed passphrase is never sent: only the keyring's.
      {"touch id and keyring", R"({"passphrase":"typed pw","useTouchid":true})", O{}, Keyring::found, Reply::ok(kOk),
       AnswerKind::ok, "null", stored},
      {"touch id cancelled", R"({"useTouchid":true})", O(std::unexpected(PresenceError{-2, "Canceled by user"})),
       Keyring::found, {}, AnswerKind::error_object,
       R"({"code":"cancelled","kind":"biometrics","message":"Canceled by user"})", ""},
      {"touch id unavailable", R"({"useTouchid":true})",
       O(std::unexpected(PresenceError{std::nullopt, "Biometry is not enrolled"})), Keyring::found, {},
       AnswerKind::error_object, R"({"code":"unavailable","kind":"biometrics","message":"Biometry is not enrolled"})",
       ""},
      {"touch id failed", R"({"useTouchid":true})", O(std::unexpected(PresenceError{-1, "pkcheck: not authorized"})),
       Keyring::found, {}, AnswerKind::error_object,
       R"({"code":"failed","kind":"biometrics","message":"pkcheck: not authorized"})", ""},
      {"keyring empty", R"({"useTouchid":true})", O{}, Keyring::not_found, {}, AnswerKind::error_object,
       R"({"code":"empty","kind":"keystore","message":"no passphrase stored in the OS keystore — enter your passphrase below to unlock"})",
       ""},
      {"keyring unreachable", R"({"useTouchid":true})", O{}, Keyring::error, {}, AnswerKind::error_object,
       R"({"code":"unavailable","kind":"keystore","message":"reading the Secret Service: no provider"})", ""},
      {"keyring passphrase refused", R"({"useTouchid":true})", O{}, Keyring::found,
       Reply::err("bad_passphrase", "wrong passphrase"), AnswerKind::error_object,
       R"({"code":"bad_passphrase","kind":"daemon","message":"wrong passphrase"})", stored},
      {"argument error", R"({"passphrase":"x","use_touchid":true})", {}, Keyring::found, {}, AnswerKind::text,
       "invalid args `useTouchid` for command `vault_unlock`: command vault_unlock missing required key useTouchid",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one environment whose lists keep growing, so only the difference shows what
    // this row caused.
    const std::size_t sent_before = env.daemon.requests().size();
    const std::size_t prompts_before = env.presence.reasons().size();
    // Queued before the call because the command uses the answers while it runs. Rows that expect
    // no prompt or request queue none, so nothing is left over for the next row.
    if (c.prompt) env.presence.push(*c.prompt);
    g_keyring = c.keyring;
    if (c.reply) env.daemon.push(*c.reply);

    auto a = env.invoke("vault_unlock", c.args);
    EXPECT_EQ(a.kind, c.kind);
    EXPECT_EQ(a.body, c.body);

    auto requests = env.daemon.requests();
    // Asserted rather than expected: with a wrong count, back() could read an earlier row's
    // request or an empty list.
    ASSERT_EQ(requests.size() - sent_before, c.sent.empty() ? 0u : 1u);
    if (!c.sent.empty()) {
      EXPECT_EQ(requests.back().method_json, c.sent);
    }
    auto reasons = env.presence.reasons();
    ASSERT_EQ(reasons.size() - prompts_before, c.prompt ? 1u : 0u);
    if (c.prompt) {
      EXPECT_EQ(reasons.back(), "unlock your Orvanta vault");
    }
  }
}

TEST_F(VaultCommands, KeyringPassphraseIsZeroAtRelease) {
  for (Reply reply : {Reply::ok(kOk), Reply::err("bad_passphrase", "wrong passphrase"), Reply::hang_up()}) {
    {
      // This lock has its own scope because record_release takes the same non-recursive mutex
      // during the invoke below; holding it there would deadlock.
      std::lock_guard lock(g_released_mu);
      g_released.clear();
    }
    env.presence.push({});
    g_keyring = Keyring::found;
    env.daemon.push(reply);
    env.invoke("vault_unlock", R"({"useTouchid":true})");
    std::lock_guard lock(g_released_mu);
    ASSERT_EQ(g_released.size(), 1u);
    // Keeps the next check from passing on nothing, since all_of is true for an empty range. The
    // capacity may exceed the 54 characters stored, hence "at least".
    EXPECT_GE(g_released[0].size(), kStored.size());
    EXPECT_TRUE(std::ranges::all_of(g_released[0], [](char ch) { return ch == 0; }));
  }
}

// vault_status answers ok in every row, even when the daemon fails, and shows the failure in its
// fields. Only a reply that says unlocked keeps the live codes; a locked vault, an error, a
// dropped connection or a reply of another kind clears them.
TEST_F(VaultCommands, StatusAndLockClearLiveCodes) {
  const std::string empty_status =
      R"({"protocol_version":0,"unlocked":false,"vault_path":"","daemon_reachable":false,"outdated_daemon":false})";
  struct Case {
    const char* name;
    Reply reply;
    std::string body;
    bool live_codes_kept;
  };
  const Case cases[] = {
      {"unlocked", Reply::ok(R"({"kind":"status","protocol_version":13,"unlocked":true,"vault_path":"/v/vault.zelk"})"),
       R"({"protocol_version":13,"unlocked":true,"vault_path":"/v/vault.zelk","daemon_reachable":true,"outdated_daemon":false})",
       true},
      {"locked", Reply::ok(R"({"kind":"status","protocol_version":13,"unlocked":false,"vault_path":"/v"})"),
       R"({"protocol_version":13,"unlocked":false,"vault_path":"/v","daemon_reachable":true,"outdated_daemon":false})",
       false},
      {"outdated", Reply::err("version_mismatch", "protocol 12"),
       R"({"protocol_version":0,"unlocked":false,"vault_path":"","daemon_reachable":false,"outdated_daemon":true})",
       false},
      {"other error", Reply::err("internal", "boom"), empty_status, false},
      {"down", Reply::hang_up_unread(), empty_status, false},
      {"another kind", Reply::ok(kOk), empty_status, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Granted anew for each row, since the row before may have cleared it. Sixty seconds is far
    // longer than a row should take, so a missing code means cleared, not expired.
    otp_live::grant("gh", "otp", std::chrono::seconds(60));
    env.daemon.push(c.reply);
    auto a = env.invoke("vault_status");
    EXPECT_EQ(a.kind, AnswerKind::ok);
    EXPECT_EQ(a.body, c.body);
    EXPECT_EQ(env.last_method_json(), R"({"method":"status"})");
    EXPECT_EQ(otp_live::remaining("gh", "otp").has_value(), c.live_codes_kept);
  }

  otp_live::grant("gh", "otp", std::chrono::seconds(60));
  env.daemon.push(Reply::ok(kOk));
  auto locked = env.invoke("vault_lock");
  EXPECT_EQ(locked.body, "null");
  EXPECT_EQ(env.last_method_json(), R"({"method":"lock"})");
  EXPECT_FALSE(otp_live::remaining("gh", "otp"));

  // The daemon down: live codes are gone before the lock fails.
  otp_live::grant("gh", "otp", std::chrono::seconds(60));
  zelk::testing::ScopedEnv nowhere("ZELK_SOCKET", "/nonexistent/zelk.sock");
  auto down = env.invoke("vault_lock");
  EXPECT_EQ(down.kind, AnswerKind::error_object);
  // Matches only up to "io: ", so the wording of the underlying I/O error is left open.
  EXPECT_NE(down.body.find(R"("code":"daemon_unreachable","kind":"not_reachable","message":"daemon not reachable at /nonexistent/zelk.sock: io: )"),
            std::string::npos)
      << down.body;
  EXPECT_FALSE(otp_live::remaining("gh", "otp"));
}

// The reply's fields pass through with only kind removed, and a null stays null. The caller gives
// no arguments; the command itself adds the role to the request.
TEST_F(VaultCommands, UnlockMethodStatus) {
  env.daemon.push(Reply::ok(
      R"({"kind":"unlock_method_status","configured_mode":"keystore","configured_biometric":null,"keystore_entry_present":true,"biometric_available":false,"os":"linux"})"));
  auto a = env.invoke("unlock_method_status");
  EXPECT_EQ(a.body,
            R"({"configured_mode":"keystore","configured_biometric":null,"keystore_entry_present":true,"biometric_available":false,"os":"linux"})");
  EXPECT_EQ(env.last_method_json(), R"({"method":"unlock_method_status","role":"ui"})");

  // A valid reply of the wrong kind. Where vault_status would answer with an empty status, this
  // command returns an error, and the daemon's own errors keep their code and message.
  env.daemon.push(Reply::ok(kOk));
  EXPECT_EQ(env.invoke("unlock_method_status").body,
            R"({"code":"unexpected_response","kind":"unexpected_response","message":"daemon returned an unexpected response"})");
  env.daemon.push(Reply::err("locked", "vault is locked"));
  EXPECT_EQ(env.invoke("unlock_method_status").body, R"({"code":"locked","kind":"daemon","message":"vault is locked"})");
}

}  // namespace
}  // namespace orvanta::testing
