// The vault commands one after another against the stateful stand-in daemon:
// status, unlock, listing, describing, reveal and copy, live one-time codes,
// lock.
#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "zelk/testing/standin.hpp"

namespace orvanta::testing {
namespace {

using platform::AnswerKind;
namespace proto = zelk::proto;

zelk::testing::StandinSecret secret(std::string name, proto::SecretKind kind, std::string value) {
  zelk::testing::StandinSecret s;
  s.meta.name = std::move(name);
  s.meta.kind = kind;
  s.value = std::move(value);
  return s;
}

TEST(StandinRoad, UnlockListRevealCopyLock) {
  CommandEnv env;
  zelk::testing::StandinOptions options;
  options.locked = true;
  zelk::testing::StandinDaemon daemon(options);
  // Declared after the daemon, so it is destroyed first and the variable stops naming the socket
  // before the daemon goes away.
  zelk::testing::ScopedEnv socket("ZELK_SOCKET", daemon.socket_path().c_str());
  daemon.seed_secret(secret("github", proto::SecretKind::api_key, "ghp_value"));
  auto login = secret("mail", proto::SecretKind::login, "pw");
  login.fields.push_back({"otp", proto::FieldKind::totp, "JBSWY3DPEHPK3PXP", std::nullopt});
  daemon.seed_secret(login);

  EXPECT_NE(env.invoke("vault_status").body.find(R"("unlocked":false)"), std::string::npos);
  // Status can be asked while the vault is locked, but listing gives an error.
  EXPECT_EQ(env.invoke("list_secrets").kind, AnswerKind::error_object);

  auto wrong = env.invoke("vault_unlock", R"({"passphrase":"nope","useTouchid":false})");
  EXPECT_NE(wrong.body.find(R"("code":"bad_passphrase","kind":"daemon")"), std::string::npos) << wrong.body;
  EXPECT_EQ(env.invoke("vault_unlock", R"({"passphrase":"correct horse battery staple","useTouchid":false})").body,
            "null");
  EXPECT_FALSE(daemon.locked());

  auto listed = env.invoke("list_secrets", R"({"scope":null})");
  ASSERT_EQ(listed.kind, AnswerKind::ok) << listed.body;
  EXPECT_NE(listed.body.find(R"("name":"github")"), std::string::npos);
  EXPECT_NE(listed.body.find(R"("name":"mail")"), std::string::npos);
  auto described = env.invoke("describe_secret", R"({"name":"mail"})");
  EXPECT_NE(described.body.find(R"("stats":{"last_7d":)"), std::string::npos) << described.body;

  env.presence.push({});
  auto copied = env.invoke("reveal_secret", R"({"name":"github","reason":"Copy github","copyToClipboard":true})");
  // When the secret is copied, the answer holds null instead of the value, and a change count for
  // the clipboard.
  EXPECT_NE(copied.body.find(R"({"value":null,"clipboard_change_count":)"), std::string::npos) << copied.body;
  EXPECT_EQ(env.clip.content(), "ghp_value");

  env.presence.push({});
  auto code = env.invoke("reveal_secret", R"({"name":"mail","reason":"Show code","copyToClipboard":false,"field":"otp"})");
  EXPECT_NE(code.body.find(R"("totp_period":30)"), std::string::npos) << code.body;
  // No presence answer is pushed here. The liveOnly request rides on the window opened by the
  // reveal just before, and the count of two reasons below shows that no third check took place.
  auto again = env.invoke("reveal_secret",
                          R"({"name":"mail","reason":"r","copyToClipboard":false,"field":"otp","liveOnly":true})");
  EXPECT_EQ(again.kind, AnswerKind::ok) << again.body;
  EXPECT_EQ(env.presence.reasons().size(), 2u);

  EXPECT_EQ(env.invoke("vault_lock").body, "null");
  EXPECT_TRUE(daemon.locked());
  EXPECT_FALSE(otp_live::remaining("mail", "otp"));
  // Presence is granted in advance, so the refusal can only come from the locked daemon.
  env.presence.push({});
  auto locked = env.invoke("reveal_secret", R"({"name":"github","reason":"r","copyToClipboard":false})");
  EXPECT_NE(locked.body.find(R"("code":"locked","kind":"daemon")"), std::string::npos) << locked.body;
}

}  // namespace
}  // namespace orvanta::testing
