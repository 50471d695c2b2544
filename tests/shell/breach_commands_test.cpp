// Breach checks and the strength report through the real command table:
// against the stateful stand-in daemon for what the daemon finds, and against
// a scripted daemon for replies the stand-in never gives.
#include <gtest/gtest.h>

#include <string>

#include "bridge/dispatch.hpp"
#include "support.hpp"
#include "zelk/proto/json.hpp"
#include "zelk/testing/fake_daemon.hpp"
#include "zelk/testing/scoped_env.hpp"
#include "zelk/testing/standin.hpp"

namespace orvanta::bridge {
namespace {

namespace proto = zelk::proto;
using platform::AnswerKind;
using zelk::testing::FakeDaemon;
using zelk::testing::Reply;
using zelk::testing::StandinDaemon;
using zelk::testing::StandinSecret;
using zelk::testing::make_secret;

// A text between `"checked_at":"` and the next quote.
std::string checked_at_of(const std::string& json) {
  const std::string key = R"("checked_at":")";
  const auto at = json.find(key);
  if (at == std::string::npos) return {};
  const auto start = at + key.size();
  return json.substr(start, json.find('"', start) - start);
}

class BreachCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // Turning checks off also empties the process-wide snapshot.
    ASSERT_EQ(invoke_headless("set_breach_check_enabled", R"({"value":false})").body, "null");
  }
  void enable() { ASSERT_EQ(invoke_headless("set_breach_check_enabled", R"({"value":true})").body, "null"); }

  testing::TempHome home;
};

TEST_F(BreachCommands, SnapshotKeepsTheHighestCountPerSecretAndMergesLaterChecks) {
  StandinDaemon d;
  zelk::testing::ScopedEnv socket{"ZELK_SOCKET", d.socket_path().c_str()};
  // ROUTER: a strong main value and a breached password field; WIFI: breached.
  auto router = make_secret("ROUTER", proto::SecretKind::login, "Tr0ub4dor&3-xyzzy-unlisted");
  router.fields = {{"admin", proto::FieldKind::password, "hunter2", std::nullopt}};
  d.seed_secret(std::move(router));
  d.seed_secret(make_secret("WIFI", proto::SecretKind::wifi, "letmein"));
  enable();

  EXPECT_EQ(invoke_headless("breach_last", "{}").body, R"({"checked_at":null,"pwned":{}})");

  auto all = invoke_headless("breach_check", R"({"names":null})");
  ASSERT_EQ(all.kind, AnswerKind::ok) << all.body;
  const std::string first_at = checked_at_of(all.body);
  EXPECT_EQ(all.body, R"({"results":[{"name":"ROUTER","field":null,"pwned_count":0},)"
                      R"({"name":"ROUTER","field":"admin","pwned_count":17000},)"
                      R"({"name":"WIFI","field":null,"pwned_count":1200000}],"failed":0,"checked_at":")" +
                          first_at + "\"}");
  EXPECT_EQ(invoke_headless("breach_last", "{}").body,
            R"({"checked_at":")" + first_at + R"(","pwned":{"ROUTER":17000,"WIFI":1200000}})");
  EXPECT_EQ(d.requests().back().method_json, R"({"method":"breach_check","names":null,"role":"ui"})");

  // WIFI gets a value nobody has seen: a check of WIFI alone drops it and
  // leaves ROUTER's count, and the check time moves on.
  ASSERT_EQ(invoke_headless("update_secret_value", R"({"name":"WIFI","value":"q8#Zr!w2-never-breached"})").kind,
            AnswerKind::ok);
  auto one = invoke_headless("breach_check", R"({"names":["WIFI"]})");
  ASSERT_EQ(one.kind, AnswerKind::ok) << one.body;
  EXPECT_EQ(d.requests().back().method_json, R"({"method":"breach_check","names":["WIFI"],"role":"ui"})");
  const std::string second_at = checked_at_of(one.body);
  EXPECT_GE(second_at, first_at);
  EXPECT_EQ(invoke_headless("breach_last", "{}").body,
            R"({"checked_at":")" + second_at + R"(","pwned":{"ROUTER":17000}})");
}

TEST_F(BreachCommands, CheckIsRefusedWithoutContactingTheDaemonWhenTurnedOffOrSettingsUnreadable) {
  FakeDaemon d;
  zelk::testing::ScopedEnv socket{"ZELK_SOCKET", d.socket_path().c_str()};
  const std::string refusal =
      R"x({"code":"breach_check_disabled","kind":"local","message":"breach checking is turned off (Settings → Security)"})x";
  auto off = invoke_headless("breach_check", "{}");
  EXPECT_EQ(off.kind, AnswerKind::error_object);
  EXPECT_EQ(off.body, refusal);

  testing::write_file(home.zelk() / "config.json", "{not json");
  EXPECT_EQ(invoke_headless("breach_check", "{}").body, refusal);
  EXPECT_TRUE(d.requests().empty());

  // The argument is read before the settings.
  auto bad = invoke_headless("breach_check", R"({"names":"WIFI"})");
  EXPECT_EQ(bad.kind, AnswerKind::text);
}

TEST_F(BreachCommands, FailedChecksLeaveTheSnapshotAlone) {
  enable();
  FakeDaemon d;
  zelk::testing::ScopedEnv socket{"ZELK_SOCKET", d.socket_path().c_str()};
  d.push(Reply::ok(R"({"kind":"breach_report","results":[{"name":"A","field":null,"pwned_count":3}],"failed":2})"));
  auto ok = invoke_headless("breach_check", "{}");
  ASSERT_EQ(ok.kind, AnswerKind::ok) << ok.body;
  EXPECT_NE(ok.body.find(R"("failed":2)"), std::string::npos);
  const std::string before = invoke_headless("breach_last", "{}").body;

  struct Case {
    Reply reply;
    std::string code;
  };
  const Case cases[] = {
      {Reply::ok(R"({"kind":"ok","detail":null})"), "unexpected_response"},
      {Reply::err("locked", "vault is locked"), "locked"},
  };
  for (const auto& c : cases) {
    d.push(c.reply);
    auto a = invoke_headless("breach_check", R"({"names":["A"]})");
    EXPECT_EQ(a.kind, AnswerKind::error_object);
    EXPECT_NE(a.body.find("\"code\":\"" + c.code + "\""), std::string::npos) << a.body;
    EXPECT_EQ(invoke_headless("breach_last", "{}").body, before);
  }
}

TEST(StrengthReport, RelaysTheDaemonsGradesWithNullsKept) {
  StandinDaemon d;
  zelk::testing::ScopedEnv socket{"ZELK_SOCKET", d.socket_path().c_str()};
  auto a = invoke_headless("secret_strength_report", "{}");
  EXPECT_EQ(a.body, R"({"checked":0,"entries":[]})");

  d.seed_secret(make_secret("DB", proto::SecretKind::database, "password"));
  d.seed_secret(make_secret("MAIL", proto::SecretKind::password, "password"));
  auto graded = invoke_headless("secret_strength_report", "{}");
  EXPECT_EQ(graded.body,
            R"({"checked":2,"entries":[)"
            R"({"name":"DB","field":null,"bucket":"weak","entropy_bits":37,"reuse_group":"reuse-1","length":8},)"
            R"({"name":"MAIL","field":null,"bucket":"weak","entropy_bits":37,"reuse_group":"reuse-1","length":8}]})");
  EXPECT_EQ(d.requests().back().method_json, R"({"method":"secret_strength_report","role":"ui"})");

  FakeDaemon scripted;
  zelk::testing::ScopedEnv other{"ZELK_SOCKET", scripted.socket_path().c_str()};
  scripted.push(Reply::ok(
      R"({"kind":"strength_report","checked":1,"entries":[{"name":"X","field":null,"bucket":"strong","entropy_bits":90,"reuse_group":null,"length":20}]})"));
  EXPECT_EQ(invoke_headless("secret_strength_report", "{}").body,
            R"({"checked":1,"entries":[{"name":"X","field":null,"bucket":"strong","entropy_bits":90,"reuse_group":null,"length":20}]})");
  scripted.push(Reply::ok(R"({"kind":"ok","detail":null})"));
  auto wrong = invoke_headless("secret_strength_report", "{}");
  EXPECT_EQ(wrong.kind, AnswerKind::error_object);
  EXPECT_NE(wrong.body.find(R"("code":"unexpected_response")"), std::string::npos) << wrong.body;
}

}  // namespace
}  // namespace orvanta::bridge
