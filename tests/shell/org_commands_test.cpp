// The organisation commands through the real command table: what each sends
// to a scripted daemon, how it answers, and the argument errors that end it
// before anything is sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_fixture.hpp"

namespace orvanta::testing {
namespace {

using zelk::testing::Reply;

std::string arg_error(std::string_view key, std::string_view command, std::string_view message) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(message);
}

TEST(OrgCommandArguments, UnreadableArgumentsEndTheCommandBeforeAnythingIsSent) {
  struct Case {
    std::string command, args;
    std::string text;  // the whole plain-text rejection, or its start when `prefix`
    bool prefix = false;
  };
  const std::vector<Case> cases = {
      {"space_create", R"({})", arg_error("draft", "space_create", "command space_create missing required key draft")},
      {"space_create", R"({"draft":{"icon":"box"}})", arg_error("draft", "space_create", "missing field `name`")},
      {"space_create", R"({"draft":{"name":"a","name":"b"}})", arg_error("draft", "space_create", "duplicate field `name`")},
      {"space_create", R"({"draft":{"name":"a","icon":null}})", arg_error("draft", "space_create", ""), true},
      {"space_create", R"({"draft":{"name":"a","color":"pink"}})", arg_error("draft", "space_create", "unknown variant"), true},
      {"space_update", R"({"patch":{}})", arg_error("id", "space_update", "command space_update missing required key id")},
      {"space_update", R"({"id":"s","patch":{"add_include":null}})", arg_error("patch", "space_update", ""), true},
      {"space_update", R"({"id":7,"patch":{}})", arg_error("id", "space_update", ""), true},
      {"space_delete", R"({})", arg_error("id", "space_delete", "command space_delete missing required key id")},
      {"party_create", R"({"draft":{"name":"Acme"}})", arg_error("draft", "party_create", "missing field `kind`")},
      {"party_create", R"({"draft":{"kind":"robot","name":"R"}})", arg_error("draft", "party_create", "unknown variant `robot`"), true},
      {"party_update", R"({"id":"p","patch":{"clear_email":null}})", arg_error("patch", "party_update", ""), true},
      {"project_create", R"({"draft":{"name":null}})", arg_error("draft", "project_create", ""), true},
      {"project_update", R"({"id":"p","patch":{"status":"paused"}})", arg_error("patch", "project_update", "unknown variant `paused`"), true},
      {"project_describe", R"({})", arg_error("id", "project_describe", "command project_describe missing required key id")},
      {"set_approval", R"({"name":"gh","mode":"sometimes"})", arg_error("mode", "set_approval", "unknown variant `sometimes`"), true},
      {"set_approval", R"({"mode":"ask"})", arg_error("name", "set_approval", "command set_approval missing required key name")},
      {"set_acl", R"({"name":"gh","allowedPaths":"/a"})", arg_error("allowedPaths", "set_acl", ""), true},
      {"approval_decide", R"({"requestId":"r","approve":true,"ttlSecs":-1,"once":false})", arg_error("ttlSecs", "approval_decide", ""), true},
      {"approval_decide", R"({"requestId":"r","approve":true,"ttlSecs":1.5,"once":false})", arg_error("ttlSecs", "approval_decide", ""), true},
      {"approval_decide", R"({"requestId":"r","approve":true})", arg_error("once", "approval_decide", "command approval_decide missing required key once")},
      {"reveal_request_dismiss", R"({})", arg_error("requestId", "reveal_request_dismiss", "command reveal_request_dismiss missing required key requestId")},
      {"release_grants", R"({"name":3})", arg_error("name", "release_grants", ""), true},
      {"set_rotation", R"({"name":"gh","intervalDays":4294967296,"clear":false})", arg_error("intervalDays", "set_rotation", ""), true},
      {"set_rotation", R"({"name":"gh","intervalDays":-1,"clear":false})", arg_error("intervalDays", "set_rotation", ""), true},
      {"set_rotation", R"({"name":"gh","intervalDays":30})", arg_error("clear", "set_rotation", "command set_rotation missing required key clear")},
      {"rotation_due", R"({"withinDays":1.5})", arg_error("withinDays", "rotation_due", ""), true},
      {"set_inventory", R"({"name":"gh","patch":{"client":5}})", arg_error("patch", "set_inventory", ""), true},
      {"set_inventory", R"({"name":"gh","patch":{"clear_owner":null}})", arg_error("patch", "set_inventory", ""), true},
      {"set_inventory", R"({"name":"gh","patch":{"add_links":null}})", arg_error("patch", "set_inventory", ""), true},
      {"set_inventory", R"({"name":"gh","patch":{"add_links":[{"label":"Docs"}]}})", arg_error("patch", "set_inventory", "missing field `url`")},
      {"set_inventory", R"({"name":"gh","patch":{"add_party_links":[{"party_id":"p","role":"boss"}]}})", arg_error("patch", "set_inventory", "unknown variant `boss`"), true},
      {"set_inventory",
       R"({"name":"gh","patch":[null,false,null,false,null,false,null,false,null,false,null,false,null,false,[],[],[],[],[],[],[],[],1]})",
       arg_error("patch", "set_inventory", ""), true},
      {"audit_log", R"({"offset":0})", arg_error("limit", "audit_log", "command audit_log missing required key limit")},
      {"audit_log", R"({"limit":10,"offset":-1})", arg_error("offset", "audit_log", ""), true},
      {"export_audit", R"({"format":"csv","limit":10})", arg_error("dest", "export_audit", "command export_audit missing required key dest")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    CommandEnv env;
    const auto answer = env.invoke(c.command, c.args);
    ASSERT_EQ(answer.kind, platform::AnswerKind::text) << answer.body;
    if (c.prefix) {
      EXPECT_TRUE(answer.body.starts_with(c.text)) << answer.body;
      EXPECT_GT(answer.body.size(), arg_error("", "", "").size() + 10) << "the reader's message is missing";
    } else {
      EXPECT_EQ(answer.body, c.text);
    }
    EXPECT_TRUE(env.methods().empty());
  }
}

// One scripted reply per case; the request's method object and the answer.
struct Relay {
  std::string command, args;
  std::string reply;        // the reply body pushed to the daemon
  std::string method_json;  // what the daemon receives under `method`
  std::string answer;       // the command's JSON result
};

void run_relays(const std::vector<Relay>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    CommandEnv env;
    env.daemon.push(Reply::ok(c.reply));
    const auto answer = env.invoke(c.command, c.args);
    EXPECT_EQ(answer.kind, platform::AnswerKind::ok) << answer.body;
    if (c.answer.empty()) {
      EXPECT_TRUE(answer.body.starts_with(R"({"name":"gh","kind":"token")")) << answer.body;
    } else {
      EXPECT_EQ(answer.body, c.answer);
    }
    ASSERT_EQ(env.daemon.requests().size(), 1u);
    EXPECT_EQ(env.last_method_json(), c.method_json);
  }
}

constexpr std::string_view kSpace =
    R"({"id":"sp_1","name":"Work","slug":"work","icon":"box","color":"neutral","order":0,"anchor":{"kind":"manual"},"confidential":false,"created_at":"2026-01-02T03:04:05Z"})";
constexpr std::string_view kProject =
    R"({"id":"prj_1","name":"Bot","slug":"bot","status":"active","confidential":false,"created_at":"2026-01-02T03:04:05Z"})";
constexpr std::string_view kParty = R"({"id":"pty_1","kind":"person","name":"Dana","created_at":"2026-01-02T03:04:05Z"})";

std::string body(std::string_view kind, std::string_view key, std::string_view value) {
  return R"({"kind":")" + std::string(kind) + R"(",")" + std::string(key) + R"(":)" + std::string(value) + "}";
}

TEST(OrgCommandRelays, SpacesProjectsAndPartiesSendTheirRecordsAsRead) {
  const std::string space(kSpace), project(kProject), party(kParty);
  run_relays({
      {"space_list", "{}", body("spaces", "spaces", "[]"), R"({"method":"space_list","role":"ui"})", "[]"},
      {"space_list", "{}", body("spaces", "spaces", R"([{"space":)" + space + R"(,"members":["gh"]}])"),
       R"({"method":"space_list","role":"ui"})", R"([{"space":)" + space + R"(,"members":["gh"]}])"},
      // A draft holding only a name takes the defaults.
      {"space_create", R"({"draft":{"name":"Work"}})", body("space", "space", space),
       R"({"method":"space_create","draft":{"name":"Work","icon":"box","color":"neutral","anchor":{"kind":"manual"}},"role":"ui"})",
       space},
      // The array form, and an anchor on a party.
      {"space_create", R"({"draft":["Acme","building","amber",{"kind":"party","party_id":"pty_1"}]})",
       body("space", "space", space),
       R"({"method":"space_create","draft":{"name":"Acme","icon":"building","color":"amber","anchor":{"kind":"party","party_id":"pty_1"}},"role":"ui"})",
       space},
      // Null is "not set", unknown keys are ignored, an empty patch is sent as it is.
      {"space_update", R"({"id":"sp_1","patch":{"name":null,"Name":"x","bogus":1}})", body("space", "space", space),
       R"({"method":"space_update","id":"sp_1","patch":{},"role":"ui"})", space},
      {"space_update", R"({"id":"sp_1","patch":{"order":3,"add_include":["gh"],"confidential":true}})",
       body("space", "space", space),
       R"({"method":"space_update","id":"sp_1","patch":{"order":3,"add_include":["gh"],"confidential":true},"role":"ui"})",
       space},
      {"space_delete", R"({"id":"sp_1"})", R"({"kind":"ok","detail":null})",
       R"({"method":"space_delete","id":"sp_1","role":"ui"})", "null"},
      {"project_list", "{}", body("projects", "projects", "[" + project + "]"),
       R"({"method":"project_list","role":"ui"})", "[" + project + "]"},
      {"project_describe", R"({"id":"prj_1"})", body("project", "project", project),
       R"({"method":"project_describe","id":"prj_1","role":"ui"})", project},
      {"project_create", R"({"draft":{"name":"Bot"}})", body("project", "project", project),
       R"({"method":"project_create","draft":{"name":"Bot"},"role":"ui"})", project},
      {"project_update", R"({"id":"prj_1","patch":{"status":"archived"}})", body("project", "project", project),
       R"({"method":"project_update","id":"prj_1","patch":{"clear_party_id":false,"clear_repo_path":false,"status":"archived"},"role":"ui"})",
       project},
      {"project_delete", R"({"id":"prj_1"})", R"({"kind":"ok"})", R"({"method":"project_delete","id":"prj_1","role":"ui"})",
       "null"},
      {"party_list", "{}", body("parties", "parties", "[]"), R"({"method":"party_list","role":"ui"})", "[]"},
      {"party_describe", R"({"id":"pty_1"})", body("party", "party", party),
       R"({"method":"party_describe","id":"pty_1","role":"ui"})", party},
      {"party_create", R"({"draft":{"kind":"person","name":"Dana"}})", body("party", "party", party),
       R"({"method":"party_create","draft":{"kind":"person","name":"Dana"},"role":"ui"})", party},
      // A value and its clear flag travel together as read.
      {"party_update", R"({"id":"pty_1","patch":{"clear_title":true,"email":"d@x","clear_email":true}})",
       body("party", "party", party),
       R"({"method":"party_update","id":"pty_1","patch":{"clear_legal_name":false,"clear_domain":false,"clear_title":true,"email":"d@x","clear_email":true,"clear_phone":false},"role":"ui"})",
       party},
      {"party_delete", R"({"id":"pty_1"})", R"({"kind":"ok"})", R"({"method":"party_delete","id":"pty_1","role":"ui"})",
       "null"},
  });
}

TEST(OrgCommandRelays, GovernanceAuditAndRotationRequests) {
  run_relays({
      {"pending_approvals", "{}",
       R"({"kind":"pending_approvals","requests":[{"id":"a1","name":"gh","requested_at":"t"}]})",
       R"({"method":"pending_approvals","role":"ui"})",
       R"([{"id":"a1","name":"gh","session_id":null,"cwd":null,"reason":null,"requested_at":"t"}])"},
      {"approval_decide", R"({"requestId":"a1","approve":true,"once":false})", R"({"kind":"ok"})",
       R"({"method":"approval_decide","request_id":"a1","approve":true,"ttl_secs":null,"once":false,"role":"ui"})", "null"},
      {"approval_decide", R"({"requestId":"a1","approve":false,"ttlSecs":0,"once":true})", R"({"kind":"ok"})",
       R"({"method":"approval_decide","request_id":"a1","approve":false,"ttl_secs":0,"once":true,"role":"ui"})", "null"},
      {"approval_decide", R"({"requestId":"a1","approve":true,"ttlSecs":18446744073709551615,"once":false})",
       R"({"kind":"ok"})",
       R"({"method":"approval_decide","request_id":"a1","approve":true,"ttl_secs":18446744073709551615,"once":false,"role":"ui"})",
       "null"},
      {"list_grants", "{}",
       R"({"kind":"grants","grants":[{"name":"gh","session_scoped":true,"expires_in_secs":30},{"name":"db","session_scoped":false,"expires_in_secs":5,"remaining_uses":1}]})",
       R"({"method":"list_grants","session_id":null,"role":"ui"})",
       R"([{"name":"gh","session_scoped":true,"expires_in_secs":30,"remaining_uses":null},{"name":"db","session_scoped":false,"expires_in_secs":5,"remaining_uses":1}])"},
      {"release_grants", "{}", R"({"kind":"ok"})", R"({"method":"release_grants","name":null,"session_id":null,"role":"ui"})",
       "null"},
      {"release_grants", R"({"name":"gh"})", R"({"kind":"ok"})",
       R"({"method":"release_grants","name":"gh","session_id":null,"role":"ui"})", "null"},
      {"pending_reveal_requests", "{}", R"({"kind":"pending_reveal_requests","requests":[]})",
       R"({"method":"pending_reveal_requests","role":"ui"})", "[]"},
      {"reveal_request_dismiss", R"({"requestId":"r1"})", R"({"kind":"ok"})",
       R"({"method":"reveal_request_dismiss","request_id":"r1","role":"ui"})", "null"},
      // No offset reads from the start; a limit over 1000 asks for 1000.
      {"audit_log", R"({"limit":5000})", R"({"kind":"audit","entries":[]})",
       R"({"method":"audit","limit":1000,"offset":0})", "[]"},
      {"audit_log", R"({"limit":2,"offset":4})",
       R"({"kind":"audit","entries":[{"ts":"t","tool":"reveal","secret_name":"gh","destination":{"kind":"clipboard"},"actor":"ui","outcome":"ok","peer_pid":7}]})",
       R"({"method":"audit","limit":2,"offset":4})",
       R"([{"ts":"t","tool":"reveal","secret_name":"gh","destination":{"kind":"clipboard"},"actor":"ui","outcome":"ok","peer_pid":7,"peer_exe_path":null,"peer_exe_sha256":null}])"},
      {"set_rotation", R"({"name":"gh","intervalDays":100000,"clear":false})",
       R"({"kind":"describe","secret":{"name":"gh","kind":"token","created_at":"t"}})",
       R"({"method":"set_rotation","name":"gh","interval_days":100000,"clear":false})", ""},
      {"set_rotation", R"({"name":"gh","intervalDays":null,"clear":true})",
       R"({"kind":"describe","secret":{"name":"gh","kind":"token","created_at":"t"}})",
       R"({"method":"set_rotation","name":"gh","interval_days":null,"clear":true})", ""},
      {"rotation_due", R"({"withinDays":-1})", R"({"kind":"list","secrets":[]})",
       R"({"method":"rotation_due","within_days":-1})", "[]"},
      // Keys in another case or of another record are ignored; an empty list is no list.
      {"set_inventory", R"({"name":"gh","patch":{"clear_client":true,"Client":"x","notes":"n","add_links":[]}})",
       R"({"kind":"describe","secret":{"name":"gh","kind":"token","created_at":"t"}})",
       R"({"method":"secret_set_inventory","name":"gh","patch":{"clear_provider":false,"clear_provider_account":false,"clear_client":true,"clear_project":false,"clear_dashboard_url":false,"clear_runbook_url":false,"clear_owner":false},"role":"ui"})",
       ""},
      {"set_inventory",
       R"({"name":"gh","patch":{"client":"acme","add_party_links":[{"party_id":"p1","role":"billing"}],"add_usages":[{"platform":"vercel","env":"prod"}]}})",
       R"({"kind":"describe","secret":{"name":"gh","kind":"token","created_at":"t"}})",
       R"({"method":"secret_set_inventory","name":"gh","patch":{"clear_provider":false,"clear_provider_account":false,"client":"acme","clear_client":false,"clear_project":false,"clear_dashboard_url":false,"clear_runbook_url":false,"clear_owner":false,"add_usages":[{"platform":"vercel","env":"prod"}],"add_party_links":[{"party_id":"p1","role":"billing","primary":false}]},"role":"ui"})",
       ""},
  });
}

TEST(OrgCommandReplies, RefusalsAndReplyKindsReachTheFrontEndAsErrorObjects) {
  struct Case {
    std::string command, args;
    Reply reply;
    std::string answer;
  };
  const std::string unexpected =
      R"({"code":"unexpected_response","kind":"unexpected_response","message":"daemon returned an unexpected response"})";
  const std::vector<Case> cases = {
      {"space_list", "{}", Reply::err("locked", "vault is locked"),
       R"({"code":"locked","kind":"daemon","message":"vault is locked"})"},
      {"space_delete", R"({"id":"s"})", Reply::ok(body("space", "space", kSpace)), unexpected},
      {"space_create", R"({"draft":{"name":"W"}})", Reply::ok(R"({"kind":"ok"})"), unexpected},
      {"space_update", R"({"id":"s","patch":{}})", Reply::ok(R"({"kind":"ok"})"), unexpected},
      {"project_delete", R"({"id":"p"})", Reply::ok(body("project", "project", kProject)), unexpected},
      {"party_delete", R"({"id":"p"})", Reply::ok(body("party", "party", kParty)), unexpected},
      {"party_create", R"({"draft":{"kind":"person","name":"D"}})",
       Reply::err("already_exists", "a party named 'D' already exists"),
       R"({"code":"already_exists","kind":"daemon","message":"a party named 'D' already exists"})"},
      {"pending_approvals", "{}", Reply::ok(R"({"kind":"grants","grants":[]})"), unexpected},
      {"approval_decide", R"({"requestId":"x","approve":true,"once":false})", Reply::err("not_found", "no such request"),
       R"({"code":"not_found","kind":"daemon","message":"no such request"})"},
      {"audit_log", R"({"limit":1})", Reply::ok(R"({"kind":"list","secrets":[]})"), unexpected},
      {"rotation_due", R"({"withinDays":0})", Reply::ok(R"({"kind":"audit","entries":[]})"), unexpected},
      {"set_rotation", R"({"name":"gh","clear":true})", Reply::ok(R"({"kind":"ok"})"), unexpected},
      {"set_inventory", R"({"name":"gh","patch":{}})", Reply::hang_up(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    CommandEnv env;
    env.daemon.push(c.reply);
    const auto answer = env.invoke(c.command, c.args);
    ASSERT_EQ(answer.kind, platform::AnswerKind::error_object) << answer.body;
    if (c.answer.empty()) {
      EXPECT_TRUE(answer.body.starts_with(R"({"code":"daemon_unreachable","kind":"not_reachable","message":"daemon not reachable at )"))
          << answer.body;
    } else {
      EXPECT_EQ(answer.body, c.answer);
    }
  }
}

}  // namespace
}  // namespace orvanta::testing
