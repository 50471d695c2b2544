// list_secrets, describe_secret and list_deleted_secrets through the command
// bridge: the request each sends and the JSON each answers.
#include <gtest/gtest.h>

#include "command_fixture.hpp"

namespace orvanta::testing {
namespace {

using platform::AnswerKind;
using zelk::testing::Reply;

constexpr const char* kSecret = R"({"name":"gh","kind":"api_key","created_at":"2026-01-01T00:00:00Z"})";
const std::string kUnexpected =
    R"({"code":"unexpected_response","kind":"unexpected_response","message":"daemon returned an unexpected response"})";
const std::string kListRequest =
    R"({"method":"list","role":"ui","scope":null,"cwd":null,"project_only":false,)"
    R"("filter":{"provider":null,"project":null,"client":null,"env":null,"tier":null}})";

struct Case {
  const char* name;
  const char* command;
  const char* args;
  std::optional<Reply> reply;  // none: nothing may be sent
  std::string request;
  AnswerKind kind;
  std::string body;  // exact, or a prefix when `prefix`
  bool prefix = false;
};

TEST(SecretListCommands, RequestsAndAnswers) {
  CommandEnv env;
  const std::string list_reply = std::string(R"({"kind":"list","secrets":[)") + kSecret + "," +
                                 R"({"name":"aws","kind":"password","created_at":"2026-01-02T00:00:00Z"}]})";
  const Case cases[] = {
      {"list, no scope key", "list_secrets", "{}", Reply::ok(list_reply), kListRequest, AnswerKind::ok, "[", true},
      {"list, null scope and extra key", "list_secrets", R"({"scope":null,"x":1})",
       Reply::ok(R"({"kind":"list","secrets":[]})"), kListRequest, AnswerKind::ok, "[]"},
      {"list, scope", "list_secrets", R"({"scope":"github:web"})", Reply::ok(R"({"kind":"list","secrets":[]})"),
       R"({"method":"list","role":"ui","scope":"github:web","cwd":null,"project_only":false,)"
       R"("filter":{"provider":null,"project":null,"client":null,"env":null,"tier":null}})",
       AnswerKind::ok, "[]"},
      {"list, locked", "list_secrets", "{}", Reply::err("locked", "vault is locked"), kListRequest,
       AnswerKind::error_object, R"({"code":"locked","kind":"daemon","message":"vault is locked"})"},
      {"list, other kind", "list_secrets", "{}", Reply::ok(R"({"kind":"ok"})"), kListRequest,
       AnswerKind::error_object, kUnexpected},
      {"deleted", "list_deleted_secrets", "{}", Reply::ok(R"({"kind":"list","secrets":[]})"),
       R"({"method":"list_deleted"})", AnswerKind::ok, "[]"},
      {"deleted, other kind", "list_deleted_secrets", "{}", Reply::ok(R"({"kind":"ok"})"),
       R"({"method":"list_deleted"})", AnswerKind::error_object, kUnexpected},
      {"describe, no statistics", "describe_secret", R"({"name":"gh"})",
       Reply::ok(std::string(R"({"kind":"describe","secret":)") + kSecret + "}"),
       R"({"method":"describe","name":"gh","role":"ui"})", AnswerKind::ok,
       R"(,"stats":{"last_7d":{"ok":0,"denied":0,"error":0},"last_30d":{"ok":0,"denied":0,"error":0},)"
       R"("by_tool_30d":[],"last_resolved_at":null,"last_revealed_at":null}})"},
      {"describe, statistics", "describe_secret", R"({"name":"gh"})",
       Reply::ok(std::string(R"({"kind":"describe","secret":)") + kSecret +
                 R"(,"stats":{"last_30d":{"error":3,"ok":1,"denied":2},"last_7d":{"ok":4,"denied":5,"error":6},)"
                 R"("by_tool_30d":[{"tool":"mcp","count":7},{"tool":"cli","count":8}],)"
                 R"("last_resolved_at":"2026-02-01T00:00:00Z","last_revealed_at":"2026-02-02T00:00:00Z"}})"),
       R"({"method":"describe","name":"gh","role":"ui"})", AnswerKind::ok,
       R"(,"stats":{"last_7d":{"ok":4,"denied":5,"error":6},"last_30d":{"ok":1,"denied":2,"error":3},)"
       R"("by_tool_30d":[{"tool":"mcp","count":7},{"tool":"cli","count":8}],)"
       R"("last_resolved_at":"2026-02-01T00:00:00Z","last_revealed_at":"2026-02-02T00:00:00Z"}})"},
      {"describe, unknown", "describe_secret", R"({"name":"nope"})", Reply::err("not_found", "no secret nope"),
       R"({"method":"describe","name":"nope","role":"ui"})", AnswerKind::error_object,
       R"({"code":"not_found","kind":"daemon","message":"no secret nope"})"},
      {"describe, list body", "describe_secret", R"({"name":"gh"})", Reply::ok(R"({"kind":"list","secrets":[]})"),
       R"({"method":"describe","name":"gh","role":"ui"})", AnswerKind::error_object, kUnexpected},
      {"describe, no name", "describe_secret", "{}", {}, "", AnswerKind::text,
       "invalid args `name` for command `describe_secret`: command describe_secret missing required key name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = env.daemon.requests().size();
    if (c.reply) env.daemon.push(*c.reply);
    auto a = env.invoke(c.command, c.args);
    EXPECT_EQ(a.kind, c.kind);
    if (c.prefix) {
      EXPECT_EQ(a.body.substr(0, c.body.size()), c.body) << a.body;
    } else if (c.kind == AnswerKind::ok && c.command == std::string_view("describe_secret")) {
      EXPECT_NE(a.body.find(c.body), std::string::npos) << a.body;
    } else {
      EXPECT_EQ(a.body, c.body);
    }
    ASSERT_EQ(env.daemon.requests().size() - before, c.reply ? 1u : 0u);
    if (c.reply) {
      EXPECT_EQ(env.last_method_json(), c.request);
    }
  }
}

TEST(SecretListCommands, ListKeepsTheDaemonsOrderAndRecords) {
  CommandEnv env;
  env.daemon.push(Reply::ok(std::string(R"({"kind":"list","secrets":[)") +
                            R"({"name":"zz","kind":"api_key","created_at":"2026-01-01T00:00:00Z"},)" + kSecret + "]}"));
  auto a = env.invoke("list_secrets");
  ASSERT_EQ(a.kind, AnswerKind::ok);
  const auto zz = a.body.find(R"("name":"zz")");
  const auto gh = a.body.find(R"("name":"gh")");
  ASSERT_NE(zz, std::string::npos);
  ASSERT_NE(gh, std::string::npos);
  EXPECT_LT(zz, gh);
  EXPECT_EQ(a.body.find("\"fields\""), std::string::npos) << "empty fields are left out";
  EXPECT_EQ(a.body.find("\"pinned\""), std::string::npos) << "an unpinned secret leaves pinned out";
}

// A poller that holds the list asks with its digest: the same list answers
// only that it is unchanged; any change in a record, a new digest and the
// whole list; a digest it does not hold, the whole list.
TEST(SecretListCommands, DigestAnswersUnchangedOnlyForTheSameList) {
  CommandEnv env;
  const std::string one = std::string(R"({"kind":"list","secrets":[)") + kSecret + "]}";
  const std::string other =
      R"({"kind":"list","secrets":[{"name":"gh","kind":"api_key","created_at":"2026-01-01T00:00:01Z"}]})";
  auto ask = [&](const std::string& reply, const std::string& args) {
    env.daemon.push(Reply::ok(reply));
    auto a = env.invoke("list_secrets", args);
    EXPECT_EQ(a.kind, AnswerKind::ok) << a.body;
    EXPECT_EQ(env.last_method_json(), kListRequest);
    return a.body;
  };
  auto digest_of = [](const std::string& body) {
    const std::string key = R"({"digest":")";
    EXPECT_EQ(body.rfind(key, 0), 0u) << body;
    return body.substr(key.size(), 32);
  };

  const std::string plain = ask(one, "{}");
  const std::string first = ask(one, R"({"withDigest":true})");
  const std::string d1 = digest_of(first);
  EXPECT_EQ(first, R"({"digest":")" + d1 + R"(","secrets":)" + plain + "}");
  EXPECT_EQ(ask(one, R"({"withDigest":true,"known":")" + d1 + R"("})"),
            R"({"digest":")" + d1 + R"(","unchanged":true})");

  const std::string changed = ask(other, R"({"withDigest":true,"known":")" + d1 + R"("})");
  const std::string d2 = digest_of(changed);
  EXPECT_NE(d1, d2);
  EXPECT_NE(changed.find(R"("secrets":[)"), std::string::npos) << changed;
  EXPECT_NE(ask(one, R"({"withDigest":true,"known":"0123"})").find(R"("secrets":[)"), std::string::npos);
  // Without withDigest the answer stays the plain list, whatever is known.
  EXPECT_EQ(ask(one, R"({"known":")" + d1 + R"("})"), plain);

  env.daemon.push(Reply::err("locked", "vault is locked"));
  EXPECT_EQ(env.invoke("list_secrets", R"({"withDigest":true,"known":")" + d1 + R"("})").kind,
            AnswerKind::error_object);
  EXPECT_EQ(env.invoke("list_secrets", R"({"withDigest":"yes"})").kind, AnswerKind::text);
}

// The same with a list of thousands of secrets, which the reply brings in
// many reads: the same list is unchanged; the last record changed, or the
// list cut by one, is the whole new list with its own digest; a lock forgets
// nothing the answers depend on.
TEST(SecretListCommands, ALongListIsKnownByItsDigestToItsLastByte) {
  CommandEnv env;
  const std::string one = zelk::testing::list_result(3000);
  std::string last_changed = one;
  last_changed[last_changed.rfind("s-02999")] = 't';
  const std::string shorter = zelk::testing::list_result(2999);
  auto ask = [&](const std::string& reply, const std::string& known) {
    env.daemon.push(Reply::ok(reply));
    auto a = env.invoke("list_secrets", R"({"withDigest":true,"known":")" + known + R"("})");
    EXPECT_EQ(a.kind, AnswerKind::ok) << a.body.substr(0, 200);
    return a.body;
  };
  auto digest_of = [](const std::string& body) { return body.substr(std::string(R"({"digest":")").size(), 32); };
  auto unchanged = [](const std::string& d) { return R"({"digest":")" + d + R"(","unchanged":true})"; };

  const std::string d1 = digest_of(ask(one, ""));
  EXPECT_EQ(ask(one, d1), unchanged(d1));
  EXPECT_EQ(ask(one, d1), unchanged(d1));

  const std::string changed = ask(last_changed, d1);
  const std::string d2 = digest_of(changed);
  EXPECT_NE(d2, d1);
  EXPECT_NE(changed.find(R"("name":"t-02999")"), std::string::npos);
  EXPECT_EQ(ask(last_changed, d2), unchanged(d2));
  // The list held is now the changed one: the first one is whole again.
  EXPECT_NE(ask(one, d2).find(R"("name":"s-02999")"), std::string::npos);

  const std::string cut = ask(shorter, d1);
  EXPECT_NE(digest_of(cut), d1);
  EXPECT_EQ(cut.find(R"("name":"s-02999")"), std::string::npos);

  env.daemon.push(Reply::ok(R"({"kind":"ok"})"));
  EXPECT_EQ(env.invoke("vault_lock").kind, AnswerKind::ok);
  EXPECT_EQ(ask(one, d1), unchanged(d1)) << "after the lock the digest is taken again";
}

}  // namespace
}  // namespace orvanta::testing
