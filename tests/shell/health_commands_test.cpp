// The vault health commands through the real command table: the scan over
// the stand-in daemon's secrets, and repairs with the exact requests they
// send, their refusals, and a repair cut short by the daemon.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bridge/dispatch.hpp"
#include "support.hpp"
#include "zelk/proto/completeness.hpp"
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
using zelk::testing::make_secret;

// The text stops right after the filter key, so tests match it with starts_with and leave the
// filter value itself unchecked.
constexpr std::string_view kListRequest =
    R"({"method":"list","role":"ui","scope":null,"cwd":null,"project_only":false,"filter":)";

// Builds a secret whose kind, field names and purpose text are what the expected findings turn on.
// Every added field is a text field holding "x", even one named cvv, because the tests here depend
// on which fields exist and not on what they hold.
zelk::testing::StandinSecret shaped(std::string name, proto::SecretKind kind, std::vector<std::string> fields,
                                    std::optional<std::string> purpose) {
  auto s = make_secret(std::move(name), kind, "value-1234");
  s.meta.purpose = std::move(purpose);
  for (auto& f : fields) s.fields.push_back({std::move(f), proto::FieldKind::text, "x", std::nullopt});
  return s;
}

// Seeds six secrets that together give five findings. Changing a seeded kind, field or purpose
// shifts the expected list in the scan test and the exact requests in the repair test.
class HealthCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The address sits inside a longer purpose, so the repair has text left to keep: "prod"
    // survives and is written back as "Prod".
    d.seed_secret(shaped("mail", proto::SecretKind::password, {}, "Login as ana@example.com, prod"));
    // Here the address is the whole purpose and the secret is already a login with a username
    // field. Its repair is therefore a single request that clears the purpose.
    d.seed_secret(shaped("site", proto::SecretKind::login, {"username"}, "ana@example.com"));
    // This secret and DB_PASSWORD form one pair. The finding is reported under DB_USER alone,
    // which is why six secrets give five findings.
    d.seed_secret(shaped("DB_USER", proto::SecretKind::generic, {}, std::nullopt));
    d.seed_secret(shaped("DB_PASSWORD", proto::SecretKind::password, {}, std::nullopt));
    d.seed_secret(shaped("aws", proto::SecretKind::generic, {"access_key_id"}, std::nullopt));
    d.seed_secret(shaped("visa", proto::SecretKind::credit_card, {"cardholder", "cvv"}, std::nullopt));
  }

  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. A reply that
  // does not parse fails the test and yields an empty scan, so callers can go on without
  // dereferencing nothing.
  proto::HealthScan scan() {
    auto a = invoke_headless("secret_health_scan", "{}");
    EXPECT_EQ(a.kind, AnswerKind::ok) << a.body;
    auto r = proto::from_reply_text<proto::HealthScan>(a.body);
    EXPECT_TRUE(r) << a.body;
    return r ? *r : proto::HealthScan{};
  }

  // Runs a fresh scan on each call, which adds a list request to the daemon's log. Tests that
  // count requests must call this before they record their starting index.
  proto::Finding finding(std::string_view secret, proto::Detector detector) {
    // The loop binds to a data member of the temporary scan, which keeps the whole scan alive
    // until the loop ends. The match is returned as a copy.
    for (auto& f : scan().findings)
      if (f.secret == secret && f.detector == detector) return f;
    ADD_FAILURE() << "no finding for " << secret;
    return {};
  }

  platform::Answer apply(const proto::Finding& f) {
    return invoke_headless("secret_health_apply", R"({"finding":)" + proto::to_json(f) + "}");
  }

  // The methods received since `from`, by their JSON.
  std::vector<std::string> sent_since(std::size_t from) {
    std::vector<std::string> out;
    const auto all = d.requests();
    for (std::size_t i = from; i < all.size(); ++i) out.push_back(all[i].method_json);
    return out;
  }

  // Declaration order matters: the socket variable reads its path from the daemon, so the daemon
  // must be built first. Destruction runs in reverse, so the variable goes before the daemon does.
  testing::TempHome home;
  StandinDaemon d;
  zelk::testing::ScopedEnv socket{"ZELK_SOCKET", d.socket_path().c_str()};
};

TEST_F(HealthCommands, ScanListsEverySecretAndReportsItsFindings) {
  const auto s = scan();
  EXPECT_EQ(s.checked, 6u);
  std::vector<std::string> got;
  for (const auto& f : s.findings)
    got.push_back(f.secret + ":" + std::string(proto::EnumTraits<proto::Detector>::names[std::size_t(f.detector)]));
  // The comparison is order-sensitive. Names come in byte order, with capitals ahead of lower
  // case, so DB_USER precedes aws.
  EXPECT_EQ(got, (std::vector<std::string>{"DB_USER:orphan_pair", "aws:kind_mismatch", "mail:identity_in_purpose",
                                           "site:pii_in_purpose", "visa:template_gap"}));
  EXPECT_TRUE(d.requests().back().method_json.starts_with(kListRequest)) << d.requests().back().method_json;

  // Asked again with nothing changed, the scan says the same; a secret added
  // meanwhile is in the next one: the vault is listed every time.
  const std::size_t before = d.requests().size();
  EXPECT_EQ(proto::to_json(scan()), proto::to_json(s));
  d.seed_secret(shaped("card", proto::SecretKind::credit_card, {"cvv"}, std::nullopt));
  const auto after = scan();
  EXPECT_EQ(after.checked, 7u);
  EXPECT_TRUE(std::ranges::any_of(after.findings, [](const proto::Finding& f) { return f.secret == "card"; }));
  // Two scans ran since the count was taken, each costing exactly one list request. A cached
  // result would make this smaller.
  EXPECT_EQ(d.requests().size() - before, 2u);
}

TEST(HealthScan, EmptyVaultAndUnreachableDaemon) {
  testing::TempHome home;
  {
    // The inner scope ends the daemon and its socket setting before the unreachable case below
    // points at a path where nothing listens.
    StandinDaemon d;
    zelk::testing::ScopedEnv socket{"ZELK_SOCKET", d.socket_path().c_str()};
    EXPECT_EQ(invoke_headless("secret_health_scan", "{}").body, R"({"checked":0,"findings":[]})");
    d.set_locked(true);
    auto locked = invoke_headless("secret_health_scan", "{}");
    EXPECT_EQ(locked.kind, AnswerKind::error_object);
    EXPECT_NE(locked.body.find(R"("code":"locked")"), std::string::npos) << locked.body;
  }
  zelk::testing::ScopedEnv socket{"ZELK_SOCKET", (home.path() / "nobody.sock").c_str()};
  auto gone = invoke_headless("secret_health_scan", "{}");
  EXPECT_EQ(gone.kind, AnswerKind::error_object);
  EXPECT_NE(gone.body.find(R"("code":"daemon_unreachable")"), std::string::npos) << gone.body;
}

// The cases share one vault and run in sequence, so each finding is looked up again after the
// repairs before it.
TEST_F(HealthCommands, RepairsSendTheirStepsInOrder) {
  struct Case {
    std::string secret;
    proto::Detector detector;
    std::vector<std::string> requests;
  };
  const Case cases[] = {
      {"mail",
       proto::Detector::identity_in_purpose,
       {R"({"method":"secret_set_field","name":"mail","field":"username","kind":"text","value_b64":"YW5hQGV4YW1wbGUuY29t","role":"ui"})",
        R"({"method":"update_basics","name":"mail","purpose":"Prod","clear_purpose":false,"scope":null,"clear_scope":false})",
        R"({"method":"secret_retype","name":"mail","kind":"login","role":"ui"})"}},
      {"site",
       proto::Detector::pii_in_purpose,
       {R"({"method":"update_basics","name":"site","purpose":null,"clear_purpose":true,"scope":null,"clear_scope":false})"}},
      {"DB_USER",
       proto::Detector::orphan_pair,
       {R"({"method":"secret_merge_field","source":"DB_USER","target":"DB_PASSWORD","field":"username","kind":"text","consume":false,"role":"ui"})"}},
  };
  for (const auto& c : cases) {
    const auto f = finding(c.secret, c.detector);
    // Taken after the lookup, so that scan's own list request is left out and only what apply
    // sends is compared.
    const std::size_t from = d.requests().size();
    auto a = apply(f);
    ASSERT_EQ(a.kind, AnswerKind::ok) << c.secret << ": " << a.body;
    // The reply body is the number of repair steps, without the list request: "3" for mail, "1"
    // for site and DB_USER.
    EXPECT_EQ(a.body, std::to_string(c.requests.size()));
    auto sent = sent_since(from);
    // Guards the front and erase calls below, which are undefined on an empty vector.
    ASSERT_FALSE(sent.empty());
    EXPECT_TRUE(sent.front().starts_with(kListRequest));
    // Apply lists the vault again before it repairs anything. With that entry removed, mail's four
    // requests become the three expected steps.
    sent.erase(sent.begin());
    EXPECT_EQ(sent, c.requests) << c.secret;
  }
  // The repaired secrets no longer show those findings.
  const auto mail = d.secret("mail");
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->meta.kind, proto::SecretKind::login);
  EXPECT_EQ(mail->meta.purpose, "Prod");
  // Any finding on mail or site fails here, whichever detector gives it, so a repair must not
  // leave a new problem behind.
  for (const auto& f : scan().findings) {
    EXPECT_NE(f.secret, "mail");
    EXPECT_NE(f.secret, "site");
  }
  EXPECT_TRUE(d.secret("DB_USER")) << "the merge keeps its source";
}

TEST_F(HealthCommands, RefusalsSendNothingBeyondTheList) {
  auto changed_detail = finding("mail", proto::Detector::identity_in_purpose);
  // The computed text is stored first so that its last character can be overwritten; everything
  // else still matches the current scan.
  changed_detail.detail_text = changed_detail.detail();
  changed_detail.detail_text->back() = '!';
  const auto collect = finding("visa", proto::Detector::template_gap);
  auto gone = collect;
  // Throws, and so fails the test, if visa's fix is not a field to collect.
  std::get<proto::Fix::CollectField>(gone.fix.value).field = "pin";

  struct Case {
    const char* why;
    proto::Finding finding;
    std::string code;
    std::string message;
  };
  // The middle case is a current finding passed unchanged, so it gets past the staleness check and
  // is refused only because its value must come from a person.
  const Case cases[] = {
      {"detail differs in one character", changed_detail, "stale_finding",
       "the vault changed since the scan \u2014 refresh and try again"},
      {"a field only the person has", collect, "needs_human", "only you can supply this value"},
      {"a finding the fresh scan no longer gives", gone, "stale_finding",
       "the vault changed since the scan \u2014 refresh and try again"},
  };
  for (const auto& c : cases) {
    const std::size_t from = d.requests().size();
    auto a = apply(c.finding);
    EXPECT_EQ(a.kind, AnswerKind::error_object) << c.why;
    EXPECT_EQ(a.body, R"({"code":")" + c.code + R"(","kind":"local","message":")" + c.message + R"("})") << c.why;
    // The single request is the fresh list that the finding is checked against; no repair step
    // follows it.
    EXPECT_EQ(sent_since(from).size(), 1u) << c.why;
  }

  // An argument that does not read as a finding is refused before any call.
  const std::size_t from = d.requests().size();
  // These come back as plain text and not as an error object, and the unchanged request count
  // below shows that not even the list is sent.
  for (const char* args : {R"({})", R"({"finding":{"secret":"mail"}})",
                           R"({"finding":{"secret":"m","detector":"kind_mismatch","confidence":"certain","detail":"d","fix":{"fix":"retype","to":"login"}}})"}) {
    auto a = invoke_headless("secret_health_apply", args);
    EXPECT_EQ(a.kind, AnswerKind::text) << args;
  }
  EXPECT_EQ(d.requests().size(), from);
}

TEST_F(HealthCommands, AFailedStepKeepsTheEarlierOnesAndSendsNoLaterOne) {
  const auto f = finding("mail", proto::Detector::identity_in_purpose);
  // Makes the second of mail's three steps fail, leaving one step done before it and one that must
  // never be sent.
  d.fail_next("update_basics", proto::ErrorCode::forbidden, "purpose is locked by policy");
  const std::size_t from = d.requests().size();
  auto a = apply(f);
  EXPECT_EQ(a.kind, AnswerKind::error_object);
  EXPECT_NE(a.body.find(R"("code":"forbidden")"), std::string::npos) << a.body;
  EXPECT_NE(a.body.find("purpose is locked by policy"), std::string::npos) << a.body;
  const auto sent = sent_since(from);
  ASSERT_EQ(sent.size(), 3u);  // list, set field, update basics
  EXPECT_NE(sent[1].find("secret_set_field"), std::string::npos);
  EXPECT_NE(sent[2].find("update_basics"), std::string::npos);
  const auto mail = d.secret("mail");
  // Still a password, because the retype is the last step and was not reached.
  EXPECT_EQ(mail->meta.kind, proto::SecretKind::password);
  // Mail is seeded without fields, so the single one found here was written by the first step and
  // is not rolled back.
  ASSERT_EQ(mail->fields.size(), 1u);
  EXPECT_EQ(mail->fields[0].value, "ana@example.com");
}

// Uses scripted replies, since the test needs a successful reply of the wrong type. Each request
// takes the next pushed reply, so the pushes must follow the order of the calls.
TEST(HealthApply, AStepAnsweredWithAnotherBodyIsUnexpected) {
  testing::TempHome home;
  FakeDaemon d;
  zelk::testing::ScopedEnv socket{"ZELK_SOCKET", d.socket_path().c_str()};
  const std::string list =
      R"({"kind":"list","secrets":[{"name":"aws","kind":"generic","created_at":"2026-01-01T00:00:00Z",)"
      R"("fields":[{"name":"access_key_id","kind":"text"}]}]})";
  d.push(Reply::ok(list));
  const auto scan = proto::from_reply_text<proto::HealthScan>(invoke_headless("secret_health_scan", "{}").body);
  ASSERT_TRUE(scan && scan->findings.size() == 1u);

  // The same list is pushed again for apply's own listing, which keeps the finding current and
  // lets the repair reach its first step.
  d.push(Reply::ok(list));
  // A well-formed success whose body belongs to a different request, so the step must check the
  // reply's kind and not just that it succeeded.
  d.push(Reply::ok(R"({"kind":"strength_report","checked":0,"entries":[]})"));
  auto a = invoke_headless("secret_health_apply", R"({"finding":)" + proto::to_json(scan->findings[0]) + "}");
  EXPECT_EQ(a.kind, AnswerKind::error_object);
  EXPECT_NE(a.body.find(R"("code":"unexpected_response")"), std::string::npos) << a.body;
}

}  // namespace
}  // namespace orvanta::bridge
