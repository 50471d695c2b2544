// The Touch ID gate and the classification of prompt failures.
#include <gtest/gtest.h>

#include "biometric.hpp"
#include "presence_service.hpp"
#include "zelk/presence/testing.hpp"
#include "zelk/testing/run.hpp"

namespace orvanta::biometric {
namespace {

using zelk::presence::PresenceError;
using zelk::presence::ScriptedPresence;

struct InstalledPresence {
  ScriptedPresence scripted;
  InstalledPresence() { presence::install(&scripted); }
  ~InstalledPresence() { presence::install(nullptr); }
};

TEST(ClassifyBiometricError, FirstWordInOrderDecides) {
  const std::pair<const char*, const char*> cases[] = {
      {"User CANCELED the prompt", "cancelled"},
      {"Authentication was cancelled by the system", "cancelled"},
      {"cancel: biometry unavailable", "cancelled"},
      {"Biometry is not enrolled.", "unavailable"},
      {"Biometry is not available on this device", "unavailable"},
      {"LocalAuthentication framework unavailable", "unavailable"},
      {"Passcode not set; access denied", "unavailable"},
      {"Request was DENIED", "denied"},
      {"Biometry lockout", "denied"},
      {"the sensor is locked out", "failed"},
      {"Application retry limit exceeded.", "failed"},
      {"", "failed"},
      // Only ASCII letters are lowered.
      {"CANC\xC3\x89L", "failed"},
  };
  for (const auto& [message, code] : cases) {
    SCOPED_TRACE(message);
    EXPECT_EQ(classify_biometric_error(message), code);
  }
}

TEST(RequireBiometric, MapsEveryOutcome) {
  InstalledPresence p;
  p.scripted.push({});
  p.scripted.push(std::unexpected(PresenceError{-2, "Canceled by user."}));
  p.scripted.push(std::unexpected(PresenceError{std::nullopt, "authentication denied"}));

  EXPECT_TRUE(zelk::testing::run(require_biometric("Relax agent approval for gh")).has_value());

  auto cancelled = zelk::testing::run(require_biometric("second"));
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().to_json(),
            R"({"code":"biometrics_failed","kind":"daemon","message":"Canceled by user."})");

  auto failed = zelk::testing::run(require_biometric("third"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), "biometrics_failed");
  EXPECT_EQ(failed.error().message(), "authentication denied");

  EXPECT_EQ(p.scripted.reasons(), (std::vector<std::string>{"Relax agent approval for gh", "second", "third"}));
}

TEST(RequireBiometric, NotVerifiedIsDenied) {
  auto denied = gate_result(false);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().to_json(),
            R"({"code":"biometrics_denied","kind":"daemon","message":"biometric authentication was denied"})");
  EXPECT_TRUE(gate_result(true));
}

}  // namespace
}  // namespace orvanta::biometric
