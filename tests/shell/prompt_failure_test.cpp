// A presence prompt (or another short blocking job) whose job fails must give
// the command an error, never end the application.
#include <gtest/gtest.h>

#include <stdexcept>

#include "biometric.hpp"
#include "command_fixture.hpp"
#include "zelk/testing/run.hpp"

namespace orvanta::testing {
namespace {

using platform::AnswerKind;

// A prompt double whose prompt throws, as a broken presence helper would.
class ThrowingPresence final : public zelk::presence::Presence {
 public:
  zelk::presence::PresenceCapability capability() override {
    return {true, zelk::presence::PresenceKind::passcode, std::nullopt};
  }
  std::expected<void, zelk::presence::PresenceError> authenticate_detailed(std::string_view) override {
    throw std::runtime_error("the prompt helper crashed");
  }
};

// A probe double whose availability check throws.
class ThrowingProbe final : public zelk::presence::Presence {
 public:
  zelk::presence::PresenceCapability capability() override { throw std::runtime_error("the probe crashed"); }
  std::expected<void, zelk::presence::PresenceError> authenticate_detailed(std::string_view) override {
    return std::unexpected(zelk::presence::PresenceError{std::nullopt, "not asked"});
  }
};

class ThrowingClipboard final : public clipboard::Backend {
 public:
  std::expected<std::int64_t, std::string> write_secret(std::string_view) override { return 1; }
  std::expected<std::int64_t, std::string> write_text(std::string_view) override { return 1; }
  std::expected<void, std::string> clear_if_matches(std::int64_t) override {
    throw std::runtime_error("the display went away");
  }
};

struct FailingJobs : ::testing::Test {
  CommandEnv env;
  ThrowingPresence prompt;
  ThrowingClipboard clip;
  void SetUp() override {
    presence::install(&prompt);
    clipboard::install(&clip);
  }
};

constexpr std::string_view kPanicked =
    R"({"code":"daemon_unreachable","kind":"not_reachable","message":"daemon not reachable at <local>: biometrics task panicked: the prompt helper crashed"})";

TEST_F(FailingJobs, APanickedPromptIsTheNotReachableError) {
  auto gate = zelk::testing::run(biometric::require_biometric("Approve gh"));
  ASSERT_FALSE(gate);
  EXPECT_EQ(gate.error().to_json(), kPanicked);

  // The same error through the commands that prompt, and nothing reaches the
  // daemon.
  for (const auto& [command, args] : std::vector<std::pair<std::string_view, std::string_view>>{
           {"authenticate_with_touchid", R"({"reason":"Confirm it is you"})"},
           {"vault_unlock", R"({"passphrase":null,"useTouchid":true})"},
       }) {
    SCOPED_TRACE(command);
    auto a = env.invoke(command, args);
    EXPECT_EQ(a.kind, AnswerKind::error_object);
    EXPECT_EQ(a.body, kPanicked);
  }
  EXPECT_TRUE(env.daemon.requests().empty());
}

TEST_F(FailingJobs, AFailedClipboardJobIsARejection) {
  auto a = env.invoke("clear_clipboard_if_ours", R"({"expectedChangeCount":1})");
  EXPECT_EQ(a.kind, AnswerKind::text);
  EXPECT_EQ(a.body, "the clipboard task failed");
}

TEST_F(FailingJobs, AFailedProbeIsUnavailablePresence) {
  ThrowingProbe probe;
  presence::install(&probe);
  auto a = env.invoke("biometrics_capability", "{}");
  EXPECT_EQ(a.kind, AnswerKind::ok);
  EXPECT_NE(a.body.find(R"("available":false)"), std::string::npos) << a.body;
  EXPECT_NE(a.body.find("the presence check failed: the probe crashed"), std::string::npos) << a.body;
  presence::install(&prompt);
}

}  // namespace
}  // namespace orvanta::testing
