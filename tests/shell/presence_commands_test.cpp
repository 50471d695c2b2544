// authenticate_with_touchid, biometrics_capability, clear_clipboard_if_ours
// and screen_capture_state through the command bridge.
#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "presence_service.hpp"

namespace orvanta::testing {
namespace {

using platform::AnswerKind;
using zelk::presence::PresenceCapability;
using zelk::presence::PresenceError;
using zelk::presence::PresenceKind;
using zelk::presence::ScriptedPresence;

TEST(PresenceCommands, AuthenticateRejectsWithPlainText) {
  CommandEnv env;
  env.presence.push({});
  env.presence.push(std::unexpected(PresenceError{-2, "Canceled by user"}));
  auto yes = env.invoke("authenticate_with_touchid", R"({"reason":"Confirm it is you"})");
  EXPECT_EQ(yes.kind, AnswerKind::ok);
  EXPECT_EQ(yes.body, "true");
  auto cancelled = env.invoke("authenticate_with_touchid", R"({"reason":"again"})");
  EXPECT_EQ(cancelled.kind, AnswerKind::text);
  EXPECT_EQ(cancelled.body, "Canceled by user");
  EXPECT_EQ(env.presence.reasons(), (std::vector<std::string>{"Confirm it is you", "again"}));
  EXPECT_EQ(env.invoke("authenticate_with_touchid", "{}").kind, AnswerKind::text);
  EXPECT_TRUE(env.daemon.requests().empty());
}

TEST(PresenceCommands, Capability) {
  struct Case {
    PresenceCapability cap;
    const char* body;
  };
  const Case cases[] = {
      {{true, PresenceKind::passcode, std::nullopt}, R"({"available":true,"kind":"passcode","reason":null})"},
      {{true, PresenceKind::biometrics, std::nullopt}, R"({"available":true,"kind":"biometrics","reason":null})"},
      {{false, PresenceKind::none, "LocalAuthentication framework unavailable"},
       R"({"available":false,"kind":"none","reason":"LocalAuthentication framework unavailable"})"},
  };
  for (const auto& c : cases) {
    ScriptedPresence scripted(c.cap);
    presence::install(&scripted);
    auto a = bridge::invoke_headless("biometrics_capability", "{}");
    presence::install(nullptr);
    EXPECT_EQ(a.kind, AnswerKind::ok);
    EXPECT_EQ(a.body, c.body);
  }
}

TEST(PresenceCommands, ClearClipboardOnlyWhileOurs) {
  CommandEnv env;
  auto count = env.clip.write_secret("s3cret");
  ASSERT_TRUE(count);
  const std::string args = R"({"expectedChangeCount":)" + std::to_string(*count) + "}";

  // Someone else copied meanwhile: their content stays.
  env.clip.copy_elsewhere("theirs");
  EXPECT_EQ(env.invoke("clear_clipboard_if_ours", args).body, "null");
  EXPECT_EQ(env.clip.content(), "theirs");

  count = env.clip.write_secret("s3cret");
  const std::string ours = R"({"expectedChangeCount":)" + std::to_string(*count) + "}";
  EXPECT_EQ(env.invoke("clear_clipboard_if_ours", ours).body, "null");
  EXPECT_FALSE(env.clip.content());
  // Clearing raised the change count: a second call does nothing.
  env.clip.copy_elsewhere("later");
  EXPECT_EQ(env.invoke("clear_clipboard_if_ours", ours).body, "null");
  EXPECT_EQ(env.clip.content(), "later");

  clipboard::install(nullptr);
  auto none = env.invoke("clear_clipboard_if_ours", ours);
  EXPECT_EQ(none.kind, AnswerKind::text);
  EXPECT_EQ(none.body, "NSPasteboard unavailable");
  EXPECT_EQ(env.invoke("clear_clipboard_if_ours", R"({"expectedChangeCount":1.5})").kind, AnswerKind::text);
}

TEST(PresenceCommands, ScreenCaptureState) {
  // The machine's own probe: Linux cannot tell.
  EXPECT_EQ(bridge::invoke_headless("screen_capture_state", "{}").body, R"("unknown")");
  CommandEnv env;
  for (auto [state, text] : {std::pair{screen_capture::CaptureState::capturing, R"("capturing")"},
                             std::pair{screen_capture::CaptureState::idle, R"("idle")"}}) {
    g_capture_state = state;
    EXPECT_EQ(env.invoke("screen_capture_state").body, text);
  }
}

// The reason dialog in Spanish: the application's own reasons translated
// around the secret's name, any other reason (the front end's, already in
// the person's language) as it came.
TEST(SpanishReason, TranslatesTheApplicationsOwnReasons) {
  const std::pair<std::string, std::string> cases[] = {
      {"unlock your Orvanta vault", "desbloquear tu bóveda de Orvanta"},
      {"Relax agent approval for DB_PASS", "Relajar la aprobación de los agentes para DB_PASS"},
      {"Widen where DB_PASS can be used", "Ampliar dónde se puede usar DB_PASS"},
      {"Mark DB_PASS as view-protected", "Proteger DB_PASS contra la vista"},
      {"Remove view-protection from DB_PASS", "Quitar la protección contra la vista de DB_PASS"},
      {"Copiar DB_PASS al portapapeles", "Copiar DB_PASS al portapapeles"},
      {"Widen where  can be used", "Widen where  can be used"},
      {"Mark ", "Mark "},
  };
  for (const auto& [english, spanish] : cases) EXPECT_EQ(presence::spanish_reason(english), spanish) << english;
}

}  // namespace
}  // namespace orvanta::testing
