// The stand-in daemon through the real socket client: the envelope checks,
// the locked state and passphrase, and the methods that read the vault
// (list, describe, reveal, audit).

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.hpp"
#include "zelk/proto/request.hpp"

namespace {

using namespace standin_test;
namespace m = proto::method;


// Each method against the small vault: the reply kind it gives, or the
// daemon's error code.
TEST(StandinAnswers, PerMethod) {
  // `locked` is the state the daemon starts in for the case. A `want` of "err:locked" makes
  // expect_answer cut the four-character prefix and compare the error code with "locked"; without
  // the prefix the text is compared with the reply's kind.
  struct Case {
    const char* what;
    bool locked;
    proto::Method method;
    std::string want;  // a reply kind, or "err:<code>"
  };
  // The two status methods answer while the vault is locked, but list, describe and reveal are
  // refused with "locked". A trashed secret gets the same "not_found" as an unknown name, while a
  // view-protected one gives "forbidden".
  const std::vector<Case> cases = {
      {"status while locked", true, m::Status{}, "status"},
      {"unlock_method_status while locked", true, m::UnlockMethodStatus{}, "unlock_method_status"},
      {"unlock with the wrong passphrase", true, m::Unlock{.passphrase = "nope"}, "err:bad_passphrase"},
      {"unlock", true, m::Unlock{.passphrase = kPassphrase}, "ok"},
      {"lock", false, m::Lock{}, "ok"},
      {"list while locked", true, m::List{}, "err:locked"},
      {"list", false, m::List{}, "list"},
      {"list_deleted", false, m::ListDeleted{}, "list"},
      {"describe", false, m::Describe{.name = "gh"}, "describe"},
      {"describe while locked", true, m::Describe{.name = "gh"}, "err:locked"},
      {"describe of an unknown name", false, m::Describe{.name = "nope"}, "err:not_found"},
      {"describe of a trashed secret", false, m::Describe{.name = "old"}, "err:not_found"},
      {"reveal", false, m::Reveal{.name = "gh"}, "resolved"},
      {"reveal of a field", false, m::Reveal{.name = "gh", .field = "user"}, "resolved"},
      {"reveal while locked", true, m::Reveal{.name = "gh"}, "err:locked"},
      {"reveal of an unknown field", false, m::Reveal{.name = "gh", .field = "nope"}, "err:not_found"},
      {"reveal of a trashed secret", false, m::Reveal{.name = "old"}, "err:not_found"},
      {"reveal of a view-protected secret", false, m::Reveal{.name = "db"}, "err:forbidden"},
      {"audit", false, m::Audit{.limit = 10, .offset = 0}, "audit"},
      {"a method it does not serve", false, m::TaintCheck{.path = "/x"}, "err:bad_request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new daemon for each case, because unlock and lock change its state and would otherwise
    // decide the outcome of the cases after them.
    StandinDaemon d(options_at(kNoon, c.locked));
    seed_small_vault(d);
    // A failed ASSERT inside expect_answer returns from that helper only, so the loop still goes
    // on to the remaining cases.
    expect_answer(call(d, c.method), c.want);
  }
}

// The requests are hand-written JSON sent through raw_exchange, since a typed proto::Method could
// not leave out a parameter, repeat it or give it the wrong type. Nothing is seeded: the describe
// case must fail on its missing role, with "bad_request", before the name matters.
TEST(StandinProtocol, EnvelopeChecks) {
  StandinDaemon d;
  struct Case {
    const char* what;
    std::string request;
    std::string want_code;  // "" for an ok reply
  };
  // The version is written out in the requests instead of being taken from
  // proto::PROTOCOL_VERSION, so a change of that constant has to be carried over here by hand. A
  // request with no version counts as a version mismatch, not as a malformed request.
  const std::vector<Case> cases = {
      {"the current version", R"({"id":"a-1","protocol_version":13,"method":{"method":"status"}})", ""},
      {"an older version", R"({"id":"a-1","protocol_version":12,"method":{"method":"status"}})", "version_mismatch"},
      {"no version", R"({"id":"a-1","method":{"method":"status"}})", "version_mismatch"},
      {"an unknown method", R"({"id":"a-1","protocol_version":13,"method":{"method":"frobnicate"}})", "bad_request"},
      {"a missing parameter", R"({"id":"a-1","protocol_version":13,"method":{"method":"unlock"}})", "bad_request"},
      {"a missing role", R"({"id":"a-1","protocol_version":13,"method":{"method":"describe","name":"gh"}})",
       "bad_request"},
      {"a repeated parameter",
       R"({"id":"a-1","protocol_version":13,"method":{"method":"unlock","passphrase":"a","passphrase":"b"}})",
       "bad_request"},
      {"a parameter of the wrong type",
       R"({"id":"a-1","protocol_version":13,"method":{"method":"audit","limit":"ten","offset":0}})", "bad_request"},
      {"no method", R"({"id":"a-1","protocol_version":13})", "bad_request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const proto::Response r = raw_exchange(d, c.request);
    // The id must come back on refusals too, so that a caller can match them to its request. This
    // also catches a reply that could not be parsed, for which raw_exchange puts "<unreadable>" in
    // the id.
    EXPECT_EQ(r.id, "a-1") << "the reply answers the request's id";
    if (c.want_code.empty()) {
      EXPECT_TRUE(r.outcome.has_value());
    } else {
      // This has to be an ASSERT: the next line reads the error, which an outcome holding a value
      // does not have.
      ASSERT_FALSE(r.outcome.has_value());
      EXPECT_EQ(proto::wire_name(r.outcome.error().code), c.want_code) << r.outcome.error().message;
    }
  }
}

TEST(StandinVault, LockAndUnlock) {
  // The vault is seeded while locked. Seeding goes straight to the daemon object and not through
  // the socket, so it needs no unlock first.
  StandinDaemon d(options_at(kNoon, /*locked=*/true));
  seed_small_vault(d);

  auto status = [&] {
    const CallResult r = call(d, m::Status{});
    EXPECT_TRUE(r);
    // EXPECT_TRUE does not stop the lambda, and ASSERT_TRUE cannot be used in one that returns a
    // value. A failed call therefore yields a default Status instead of a dereferenced error.
    return r ? *r->get<proto::body::Status>() : proto::body::Status{};
  };
  EXPECT_FALSE(status().unlocked);
  EXPECT_EQ(status().protocol_version, proto::PROTOCOL_VERSION);

  // The trailing space is the only difference from kPassphrase, so this shows that the passphrase
  // is compared exactly, without trimming.
  EXPECT_EQ(code_of(call(d, m::Unlock{.passphrase = "open sesame "})), "bad_passphrase");
  EXPECT_TRUE(d.locked());
  EXPECT_TRUE(call(d, m::Unlock{.passphrase = kPassphrase}));
  EXPECT_TRUE(status().unlocked);
  EXPECT_TRUE(call(d, m::List{}));

  EXPECT_TRUE(call(d, m::Lock{}));
  EXPECT_TRUE(d.locked());
  EXPECT_EQ(code_of(call(d, m::List{})), "locked");

  // The change is made while the vault is locked and leaves it locked. From here on the old
  // passphrase is refused and only the new one opens the vault.
  d.set_passphrase("changed");
  EXPECT_EQ(code_of(call(d, m::Unlock{.passphrase = kPassphrase})), "bad_passphrase");
  EXPECT_TRUE(call(d, m::Unlock{.passphrase = "changed"}));

  std::vector<std::string> rows;
  for (const auto& e : d.audit()) rows.push_back(e.tool + ":" + e.outcome + ":" + e.actor);
  // The rows come oldest first. Refused unlocks are recorded as "denied", but the status calls,
  // the list calls (the one refused as locked included) and set_passphrase leave no row, which
  // makes five in total.
  EXPECT_EQ(rows, (std::vector<std::string>{"unlock:denied:user", "unlock:ok:user", "lock:ok:user", "unlock:denied:user",
                                            "unlock:ok:user"}));
}

TEST(StandinReading, ListAndDescribe) {
  StandinDaemon d(options_at(kNoon));
  seed_small_vault(d);

  auto names = [&](m::List list) {
    std::vector<std::string> out;
    const CallResult r = call(d, std::move(list));
    EXPECT_TRUE(r) << r.error().display();
    if (r) {
      for (const auto& s : r->get<proto::body::List>()->secrets) out.push_back(s.name);
    }
    return out;
  };
  using V = std::vector<std::string>;
  // seed_small_vault adds gh before db, so this order comes from the daemon's sorting and not from
  // the order of seeding.
  EXPECT_EQ(names({}), (V{"db", "gh"})) << "live secrets in name order, the trash left out";
  EXPECT_EQ(names({.scope = "work"}), V{"gh"});
  EXPECT_EQ(names({.filter = {.env = proto::SecretEnv::dev}}), V{"db"});
  EXPECT_EQ(names({.filter = {.provider = "github"}}), V{"gh"});
  // A filter that matches nothing gives a successful reply with an empty list, not "not_found".
  EXPECT_EQ(names({.filter = {.provider = "gitlab"}}), V{});

  const CallResult trash = call(d, m::ListDeleted{});
  ASSERT_TRUE(trash);
  const auto& deleted = trash->get<proto::body::List>()->secrets;
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(deleted[0].name, "old");
  EXPECT_EQ(deleted[0].purge_after, "2026-02-02T00:00:00Z");

  const CallResult described = call(d, m::Describe{.name = "gh"});
  ASSERT_TRUE(described);
  const auto& secret = described->get<proto::body::Describe>()->secret;
  EXPECT_EQ(secret.created_at, "2026-01-02T03:04:05Z");
  ASSERT_EQ(secret.field_list.size(), 2u);
  // The fields keep the order they were seeded in, with the position as the last member: "user" is
  // 0 and "otp" is 1, although "otp" sorts first by name. A field without a label reports none
  // instead of falling back to its name.
  EXPECT_EQ(secret.field_list[0], (proto::SecretFieldMeta{"user", proto::FieldKind::text, "User", 0}));
  EXPECT_EQ(secret.field_list[1], (proto::SecretFieldMeta{"otp", proto::FieldKind::totp, std::nullopt, 1}));
}

// Turns a failed call, a reply of another kind or bad base64 into a marker text, so a comparison
// with the expected value fails with a readable message instead of dereferencing null.
std::string decoded(const CallResult& r) {
  const auto* resolved = r ? r->get<proto::body::Resolved>() : nullptr;
  if (resolved == nullptr) return "<no resolved reply>";
  return unb64(resolved->value_b64).value_or("<bad base64>");
}

TEST(StandinReading, RevealValuesAndFields) {
  StandinDaemon d(options_at(kNoon));
  seed_small_vault(d);

  const CallResult main = call(d, m::Reveal{.name = "gh", .purpose = proto::RevealPurpose::clipboard});
  EXPECT_EQ(decoded(main), "ghp_live_value");
  EXPECT_FALSE(main->get<proto::body::Resolved>()->totp_period);
  EXPECT_EQ(decoded(call(d, m::Reveal{.name = "gh", .field = "user"})), "octocat");

  // Each successful reveal is an audit row with its destination, and counts
  // in the secret's statistics; a refused one is a denied row.
  EXPECT_EQ(code_of(call(d, m::Reveal{.name = "db"})), "forbidden");
  const auto rows = d.audit();
  // Two reveals that went through and one refusal. Unlike the reply to the audit method, d.audit()
  // gives the oldest row first, so the indexes below follow the order of the calls above.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].tool, "reveal");
  EXPECT_EQ(rows[0].secret_name, "gh");
  EXPECT_EQ(rows[0].destination, proto::Destination::clipboard);
  EXPECT_EQ(rows[0].actor, "ui");
  EXPECT_EQ(rows[0].outcome, "ok");
  EXPECT_EQ(rows[0].ts, "2026-01-02T12:00:00Z");
  // This reveal named no purpose, and it is recorded as going to the display.
  EXPECT_EQ(rows[1].destination, proto::Destination::display);
  EXPECT_EQ(rows[2].secret_name, "db");
  EXPECT_EQ(rows[2].outcome, "denied");
  EXPECT_FALSE(rows[2].destination) << "no value left the vault";

  const CallResult described = call(d, m::Describe{.name = "gh"});
  ASSERT_TRUE(described);
  const auto& stats = described->get<proto::body::Describe>()->stats;
  // The reveal of the main value and that of the "user" field both count towards gh. The fixed
  // clock puts them inside both the 7-day and the 30-day window.
  EXPECT_EQ(stats.last_7d.ok, 2u);
  EXPECT_EQ(stats.last_30d.ok, 2u);
  EXPECT_EQ(stats.last_revealed_at, "2026-01-02T12:00:00Z");
  // The count is kept under the audit row's actor, "ui", and not under its tool, "reveal".
  EXPECT_EQ(stats.by_tool_30d, (std::vector<proto::ToolCount>{{"ui", 2}}));
  EXPECT_EQ(d.secret("db")->stats.last_7d.denied, 1u);
}

// RFC 6238's test vectors, through a `totp` field holding a bare secret or an
// otpauth URI.
TEST(StandinReading, RevealTimeBasedCode) {
  struct Case {
    std::string secret;
    long long at;
    std::string code;
    std::uint32_t period;
    std::uint64_t expires_at;
  };
  // A code expires at the next multiple of its period: at 59 with period 30 the step is 59 / 30 =
  // 1, which ends at 60. 1234567890 is itself a multiple of 30, so that code has the full 30
  // seconds left. With period 60, time 119 also falls in step 1, hence the same code as in the
  // first case. Codes are text because a leading zero, as in "081804", must survive.
  const std::vector<Case> cases = {
      {kRfcTotp, 59, "287082", 30, 60},
      {kRfcTotp, 1111111109, "081804", 30, 1111111110},
      {std::string("otpauth://totp/x?secret=") + kRfcTotp + "&digits=8", 1234567890, "89005924", 30, 1234567920},
      {std::string("otpauth://totp/x?secret=") + kRfcTotp + "&digits=8", 2000000000, "69279037", 30, 2000000010},
      {"otpauth://totp/x?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZA&algorithm=SHA256&digits=8", 59,
       "46119246", 30, 60},
      {std::string("otpauth://totp/x?secret=") + kRfcTotp + "&period=60", 119, "287082", 60, 120},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.secret + " at " + std::to_string(c.at));
    // The daemon's clock is fixed at the case's time, so the code and its expiry do not depend on
    // when the test runs.
    StandinDaemon d(options_at(unix_time(c.at)));
    auto s = make_secret("site", proto::SecretKind::login, "pw");
    s.fields = {{"otp", proto::FieldKind::totp, c.secret, std::nullopt}};
    d.seed_secret(std::move(s));
    const CallResult r = call(d, m::Reveal{.name = "site", .field = "otp"});
    ASSERT_TRUE(r) << r.error().display();
    const auto* resolved = r->get<proto::body::Resolved>();
    EXPECT_EQ(decoded(r), c.code);
    EXPECT_EQ(resolved->totp_period, c.period);
    EXPECT_EQ(resolved->totp_expires_at, c.expires_at);
  }

  StandinDaemon d(options_at(kNoon));
  auto s = make_secret("site", proto::SecretKind::login, "pw");
  // The space and the "!" are outside the base32 alphabet. Seeding accepts such a secret, and the
  // error only appears when a code has to be computed from it.
  s.fields = {{"otp", proto::FieldKind::totp, "not base32 !", std::nullopt},
              {"static", proto::FieldKind::otp, "123456", std::nullopt}};
  d.seed_secret(std::move(s));
  EXPECT_EQ(code_of(call(d, m::Reveal{.name = "site", .field = "otp"})), "internal");
  const CallResult fixed = call(d, m::Reveal{.name = "site", .field = "static"});
  EXPECT_EQ(decoded(fixed), "123456") << "a static one-time code is revealed as stored";
  EXPECT_FALSE(fixed->get<proto::body::Resolved>()->totp_period);
}

TEST(StandinReading, AuditPagesNewestFirst) {
  StandinDaemon d(options_at(kNoon));
  for (int i = 0; i < 5; ++i) {
    proto::AuditEntry e;
    // The "0" is put before a single digit, so the loop must stay below ten entries for the dates
    // to remain well formed.
    e.ts = "2026-01-0" + std::to_string(i + 1) + "T00:00:00Z";
    e.tool = "resolve";
    e.actor = "mcp";
    e.outcome = "ok";
    d.seed_audit(e);
  }
  auto page = [&](std::uint64_t limit, std::uint64_t offset) {
    std::vector<std::string> out;
    const CallResult r = call(d, m::Audit{.limit = limit, .offset = offset});
    EXPECT_TRUE(r);
    if (r) {
      // Characters 8 and 9 of the timestamp are the day, which is enough to tell the entries
      // apart: "2026-01-05T00:00:00Z" becomes "05".
      for (const auto& e : r->get<proto::body::Audit>()->entries) out.push_back(e.ts.substr(8, 2));
    }
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(page(2, 0), (V{"05", "04"}));
  // The offset skips 05, 04 and 03. It also shows that reading the audit adds no row of its own: a
  // row from the call before would shift this page to 03 and 02.
  EXPECT_EQ(page(2, 3), (V{"02", "01"}));
  // An offset equal to the number of entries is past the end and gives an empty page, not an
  // error.
  EXPECT_EQ(page(10, 5), V{});
}

}  // namespace
