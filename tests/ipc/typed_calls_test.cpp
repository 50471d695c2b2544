// The application's `ipc::call` and typed calls against the fake daemon: the
// request each sends (fixed values included), the reply kind it expects, and
// how failures reach the caller.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/ipc.hpp"
#include "zelk/proto/json.hpp"
#include "zelk/testing/fake_daemon.hpp"
#include "zelk/testing/run.hpp"
#include "zelk/testing/scoped_env.hpp"

namespace {

namespace proto = zelk::proto;
using orvanta::ipc::UiIpcError;
using orvanta::ipc::VaultStatus;
using zelk::testing::FakeDaemon;
using zelk::testing::Reply;
using zelk::testing::ScopedEnv;

constexpr const char* kSecret = R"({"name":"gh","kind":"api_key","created_at":"2026-01-01T00:00:00Z"})";

std::string describe_body() { return std::string(R"({"kind":"describe","secret":)") + kSecret + "}"; }

const UiIpcError unexpected{UiIpcError::UnexpectedResponse{}};

// A fake daemon that the calls reach through ZELK_SOCKET.
struct Daemon {
  FakeDaemon fake;
  ScopedEnv socket{"ZELK_SOCKET", fake.socket_path().c_str()};

  std::string last_method() const { return fake.requests().back().method_json; }
};

template <class T>
T run(asio::awaitable<T> task) {
  return zelk::testing::run(std::move(task));
}

TEST(IpcCall, FailuresBecomeUiErrors) {
  Daemon d;
  d.fake.push(Reply::err("locked", "vault is locked"));
  auto locked = run(orvanta::ipc::call(proto::method::Lock{}));
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().to_json(), R"({"code":"locked","kind":"daemon","message":"vault is locked"})");

  d.fake.push(Reply::ok_with_id("another", R"({"kind":"ok"})"));
  auto other_id = run(orvanta::ipc::call(proto::method::Lock{}));
  ASSERT_FALSE(other_id);
  EXPECT_EQ(other_id.error().to_json(),
            R"({"code":"unexpected_response","kind":"unexpected_response","message":"daemon returned an unexpected response"})");

  d.fake.push(Reply::frame(R"({"id":"{id}","status":"ok","result":{"kind":"brand_new"}})"));
  auto unknown = run(orvanta::ipc::call(proto::method::Lock{}));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code(), "daemon_unreachable");
  EXPECT_TRUE(unknown.error().message().starts_with("daemon not reachable at " + d.fake.socket_path().native() +
                                                    ": json: "))
      << unknown.error().message();
}

TEST(IpcCall, SocketPathProblems) {
  {
    ScopedEnv socket("ZELK_SOCKET", "");
    auto r = run(orvanta::ipc::call(proto::method::Status{}));
    ASSERT_FALSE(r);
    const auto& e = std::get<UiIpcError::NotReachable>(r.error().variant());
    EXPECT_EQ(e.path, "");
    EXPECT_TRUE(e.reason.starts_with("io: ")) << e.reason;
  }
  {
    const std::string too_long = "/tmp/" + std::string(99, 'a');  // 104 bytes
    ScopedEnv socket("ZELK_SOCKET", too_long.c_str());
    auto r = run(orvanta::ipc::call(proto::method::Status{}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "daemon not reachable at " + too_long + ": io: path must be shorter than SUN_LEN");
  }
  {
    const std::string longest = "/tmp/" + std::string(98, 'a');  // 103 bytes: tried, and missing
    ScopedEnv socket("ZELK_SOCKET", longest.c_str());
    auto r = run(orvanta::ipc::call(proto::method::Status{}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "daemon not reachable at " + longest + ": io: No such file or directory");
  }
}

// A daemon that takes the request and never answers: the call ends at its
// limit as not answering, a kind of not reachable.
TEST(IpcCall, ADaemonThatNeverAnswersFailsAtTheLimitAsNotAnswering) {
  Daemon d;
  d.fake.answer_after(std::size_t{1} << 30);
  auto r = run(orvanta::ipc::call(proto::method::Lock{}, proto::ClientRole::ui, std::chrono::milliseconds(300)));
  ASSERT_FALSE(r);
  const std::string path = d.fake.socket_path().native();
  EXPECT_EQ(r.error().to_json(), R"({"code":"daemon_not_answering","kind":"not_reachable","message":"daemon at )" +
                                     path + R"( is not answering: io: no answer within 300 ms"})");
  EXPECT_EQ(d.fake.requests().size(), 1u);

  // A status read given a limit says the daemon cannot be asked.
  EXPECT_FALSE(run(orvanta::ipc::status(std::chrono::milliseconds(300))).daemon_reachable);
}

// Long legitimate work keeps its time: the key-deriving and backup calls wait
// longer than an ordinary one.
TEST(IpcCall, AnswerLimitsLeaveRoomForLongWork) {
  using orvanta::ipc::answer_limit;
  const auto ordinary = answer_limit(proto::method::List{});
  EXPECT_GE(ordinary, std::chrono::seconds(10));
  // The status read has none: its readers say "not answering" themselves.
  EXPECT_EQ(answer_limit(proto::method::Status{}), orvanta::ipc::kNoLimit);
  proto::method::Unlock unlock;
  unlock.passphrase = "p";
  for (const proto::Method& slow : {proto::Method(unlock), proto::Method(proto::method::RotatePassphrase{}),
                                    proto::Method(proto::method::FirstRunCommit{})}) {
    EXPECT_GE(answer_limit(slow), std::chrono::seconds(30));
  }
  for (const proto::Method& longest : {proto::Method(proto::method::BackupExport{}),
                                       proto::Method(proto::method::BackupImport{})}) {
    EXPECT_GE(answer_limit(longest), std::chrono::minutes(5));
  }
}

TEST(TypedCalls, StatusNeverFails) {
  struct Case {
    const char* what;
    std::optional<Reply> reply;  // none: no daemon at all
    VaultStatus want;
  };
  const std::vector<Case> cases = {
      {"status body",
       Reply::ok(R"({"kind":"status","protocol_version":13,"unlocked":true,"vault_path":"/v"})"),
       {13, true, "/v", true, false}},
      {"version mismatch", Reply::err("version_mismatch", "too old"), {0, false, "", false, true}},
      {"locked", Reply::err("locked", "locked"), {}},
      {"internal", Reply::err("internal", "boom"), {}},
      {"another body kind", Reply::ok(R"({"kind":"ok"})"), {}},
      {"unreadable reply", Reply::frame("nonsense"), {}},
      {"no daemon", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.reply) {
      Daemon d;
      d.fake.push(*c.reply);
      EXPECT_EQ(run(orvanta::ipc::status()), c.want);
      EXPECT_EQ(d.last_method(), R"({"method":"status"})");
    } else {
      ScopedEnv socket("ZELK_SOCKET", "/tmp/zelk-test-no-daemon/zelk.sock");
      EXPECT_EQ(run(orvanta::ipc::status()), c.want);
    }
  }
  EXPECT_EQ(proto::to_json(VaultStatus{13, true, "/v", true, false}),
            R"({"protocol_version":13,"unlocked":true,"vault_path":"/v","daemon_reachable":true,"outdated_daemon":false})");
}

TEST(TypedCalls, RequestsTheyWrite) {
  Daemon d;
  d.fake.set_handler([](const zelk::testing::Request& r) {
    if (r.method == "list") return Reply::ok(std::string(R"({"kind":"list","secrets":[)") + kSecret + "]}");
    if (r.method == "audit") return Reply::ok(R"({"kind":"audit","entries":[]})");
    if (r.method == "space_update")
      return Reply::ok(R"({"kind":"space","space":{"id":"s1","name":"Ops","slug":"ops","created_at":"t"}})");
    if (r.method == "add" || r.method == "add_with_fields") return Reply::ok(R"({"kind":"ok","detail":null})");
    return Reply::ok(describe_body());
  });

  auto listed = run(orvanta::ipc::list(std::nullopt));
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->at(0).name, "gh");
  EXPECT_EQ(d.last_method(),
            R"({"method":"list","role":"ui","scope":null,"cwd":null,"project_only":false,)"
            R"("filter":{"provider":null,"project":null,"client":null,"env":null,"tier":null}})");
  ASSERT_TRUE(run(orvanta::ipc::list("github:web")));
  EXPECT_NE(d.last_method().find(R"("scope":"github:web")"), std::string::npos);

  auto described = run(orvanta::ipc::describe("gh"));
  ASSERT_TRUE(described);
  EXPECT_EQ(described->secret.name, "gh");
  EXPECT_EQ(d.last_method(), R"({"method":"describe","name":"gh","role":"ui"})");

  for (const auto& [limit, sent] : {std::pair{5000u, 1000u}, std::pair{1000u, 1000u}, std::pair{0u, 0u}}) {
    ASSERT_TRUE(run(orvanta::ipc::audit_page(limit, 40)));
    EXPECT_EQ(d.last_method(), R"({"method":"audit","limit":)" + std::to_string(sent) + R"(,"offset":40})");
  }

  ASSERT_TRUE(run(orvanta::ipc::set_rotation("gh", std::nullopt, true)));
  EXPECT_EQ(d.last_method(), R"({"method":"set_rotation","name":"gh","interval_days":null,"clear":true})");
  ASSERT_TRUE(run(orvanta::ipc::set_rotation("gh", 90, false)));
  EXPECT_EQ(d.last_method(), R"({"method":"set_rotation","name":"gh","interval_days":90,"clear":false})");

  proto::SpacePatch patch;
  patch.name = "Ops";
  auto space = run(orvanta::ipc::space_update("s1", patch));
  ASSERT_TRUE(space);
  EXPECT_EQ(space->slug, "ops");
  EXPECT_EQ(d.last_method(), R"({"method":"space_update","id":"s1","patch":{"name":"Ops"},"role":"ui"})");

  ASSERT_TRUE(run(orvanta::ipc::set_never_reveal("gh", true)));
  EXPECT_EQ(d.last_method(), R"({"method":"secret_set_never_reveal","name":"gh","value":true,"role":"ui"})");

  ASSERT_TRUE(run(orvanta::ipc::set_expiry_pinned("gh", std::nullopt, false, std::nullopt)));
  EXPECT_EQ(d.last_method(),
            R"({"method":"update_metadata","name":"gh","add_tags":[],"remove_tags":[],"notes":null,)"
            R"("clear_notes":false,"env":null,"clear_env":false,"tier":null,"clear_tier":false,)"
            R"("clear_expires_at":false,"role":"ui"})");
  ASSERT_TRUE(run(orvanta::ipc::set_expiry_pinned("gh", "2027-01-01", true, false)));
  EXPECT_EQ(d.last_method(),
            R"({"method":"update_metadata","name":"gh","add_tags":[],"remove_tags":[],"notes":null,)"
            R"("clear_notes":false,"env":null,"clear_env":false,"tier":null,"clear_tier":false,)"
            R"("expires_at":"2027-01-01","clear_expires_at":true,"pinned":false,"role":"ui"})");

  ASSERT_TRUE(run(orvanta::ipc::update_metadata({.name = "gh",
                                                 .add_tags = {"a"},
                                                 .remove_tags = {"b"},
                                                 .notes = "n",
                                                 .clear_notes = false,
                                                 .env = proto::SecretEnv::prod,
                                                 .clear_env = false,
                                                 .tier = std::nullopt,
                                                 .clear_tier = true})));
  EXPECT_EQ(d.last_method(),
            R"({"method":"update_metadata","name":"gh","add_tags":["a"],"remove_tags":["b"],"notes":"n",)"
            R"("clear_notes":false,"env":"prod","clear_env":false,"tier":null,"clear_tier":true,)"
            R"("clear_expires_at":false,"role":"ui"})");

  ASSERT_TRUE(run(orvanta::ipc::set_inventory("gh", proto::InventoryPatch{})));
  EXPECT_TRUE(d.last_method().starts_with(R"({"method":"secret_set_inventory","name":"gh","patch":{)"))
      << d.last_method();
  EXPECT_TRUE(d.last_method().ends_with(R"(},"role":"ui"})")) << d.last_method();

  ASSERT_TRUE(run(orvanta::ipc::add("gh", proto::SecretKind::api_key, std::nullopt, "CI", "c2VjcmV0")));
  EXPECT_EQ(d.last_method(),
            R"({"method":"add","name":"gh","kind":"api_key","scope":null,"purpose":"CI","value_b64":"c2VjcmV0"})");

  ASSERT_TRUE(run(orvanta::ipc::add_with_fields("gh", proto::SecretKind::api_key, "s", std::nullopt, "eA==", {})));
  EXPECT_EQ(d.last_method(),
            R"({"method":"add_with_fields","name":"gh","kind":"api_key","scope":"s","purpose":null,)"
            R"("value_b64":"eA==","fields":[]})");
}

TEST(TypedCalls, OtherReplyKindsAreUnexpected) {
  Daemon d;
  d.fake.set_fallback(Reply::ok(R"({"kind":"ok","detail":null})"));
  EXPECT_EQ(run(orvanta::ipc::set_rotation("gh", 30, false)).error(), unexpected);
  EXPECT_EQ(run(orvanta::ipc::describe("gh")).error(), unexpected);
  EXPECT_EQ(run(orvanta::ipc::list(std::nullopt)).error(), unexpected);
  EXPECT_EQ(run(orvanta::ipc::audit_page(10, 0)).error(), unexpected);
  EXPECT_EQ(run(orvanta::ipc::space_update("s", {})).error(), unexpected);

  d.fake.set_fallback(Reply::ok(describe_body()));
  EXPECT_EQ(run(orvanta::ipc::add("gh", proto::SecretKind::api_key, std::nullopt, std::nullopt, "eA==")).error(),
            unexpected);

  // Daemon errors pass through unchanged.
  d.fake.push(Reply::err("not_found", "no secret gh"));
  EXPECT_EQ(run(orvanta::ipc::set_never_reveal("gh", false)).error(),
            UiIpcError(UiIpcError::Daemon{"not_found", "no secret gh"}));
}

}  // namespace
