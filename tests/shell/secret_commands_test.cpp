// The secret commands through the real command table and argument reader,
// against a scripted daemon: the exact requests sent, the answers, and the
// errors of every stage.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base64.hpp"
#include "bridge/dispatch.hpp"
#include "presence_service.hpp"
#include "zelk/presence/testing.hpp"
#include "zelk/testing/fake_daemon.hpp"
#include "zelk/testing/scoped_env.hpp"

namespace orvanta::bridge {
namespace {

using platform::AnswerKind;
using orvanta::testing::b64;
using orvanta::testing::unb64;
using zelk::testing::FakeDaemon;
using zelk::testing::Reply;

std::string meta(std::string_view name) {
  return std::string(R"({"name":")") + std::string(name) +
         R"(","kind":"login","scope":null,"created_at":"2024-05-01T10:00:00Z","last_used_at":null,"purpose":null,)"
         R"("tags":[],"notes":null,"env":null,"tier":null,"rotation":null,"deleted_at":null,"purge_after":null,)"
         R"("never_reveal":false,"approval":"always","allowed_paths":[]})";
}
std::string described(std::string_view name) { return R"({"kind":"describe","secret":)" + meta(name) + "}"; }
const std::string kOk = R"({"kind":"ok","detail":null})";

std::string error(std::string_view code, std::string_view kind, std::string_view message) {
  return std::string(R"({"code":")") + std::string(code) + R"(","kind":")" + std::string(kind) +
         R"(","message":")" + std::string(message) + "\"}";
}

class SecretCommands : public ::testing::Test {
 protected:
  platform::Answer run(std::string_view command, std::string_view args) { return invoke_headless(command, args); }
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (const auto& r : daemon.requests()) out.push_back(r.method_json);
    return out;
  }
  std::vector<std::string> sent_methods() const {
    std::vector<std::string> out;
    for (const auto& r : daemon.requests()) out.push_back(r.method);
    return out;
  }

  FakeDaemon daemon;
  zelk::testing::ScopedEnv socket{"ZELK_SOCKET", daemon.socket_path().c_str()};
};

// One request, one reply: what is sent and what the front end receives.
TEST_F(SecretCommands, SingleRequestCommandsSendExactlyTheirRequest) {
  struct Case {
    std::string command, args, reply, request, answer;
  };
  const std::string n = R"("name":"gh")";
  const std::vector<Case> cases = {
      {"set_secret_field", R"({"name":"gh","field":"otp","kind":"totp","value":"otpauth://totp/x?secret=AB"})",
       described("gh"),
       R"({"method":"secret_set_field","name":"gh","field":"otp","kind":"totp","value_b64":")" +
           b64("otpauth://totp/x?secret=AB") + R"(","role":"ui"})",
       meta("gh")},
      {"set_secret_field", R"({"name":"gh","field":"note","kind":"note","label":"L","value":""})", described("gh"),
       R"({"method":"secret_set_field","name":"gh","field":"note","kind":"note","label":"L","value_b64":"","role":"ui"})",
       meta("gh")},
      {"edit_secret_field", R"({"name":"gh","field":"user"})", described("gh"),
       R"({"method":"secret_edit_field","name":"gh","field":"user","new_name":null,"new_kind":null,"clear_label":false,"role":"ui"})",
       meta("gh")},
      {"edit_secret_field",
       R"({"name":"gh","field":"user","newName":"username","newKind":"email","newLabel":"Mail","clearLabel":true})",
       described("gh"),
       R"({"method":"secret_edit_field","name":"gh","field":"user","new_name":"username","new_kind":"email","new_label":"Mail","clear_label":true,"role":"ui"})",
       meta("gh")},
      {"remove_secret_field", R"({"name":"gh","field":"url"})", described("gh"),
       R"({"method":"secret_remove_field","name":"gh","field":"url","role":"ui"})", meta("gh")},
      {"reorder_secret_fields", R"({"name":"gh","order":["b","a","b"]})", described("gh"),
       R"({"method":"secret_reorder_fields","name":"gh","order":["b","a","b"],"role":"ui"})", meta("gh")},
      {"secret_merge_field", R"({"source":"s","target":"t","field":"f","kind":"text","consume":null})",
       described("t"),
       R"({"method":"secret_merge_field","source":"s","target":"t","field":"f","kind":"text","consume":false,"role":"ui"})",
       meta("t")},
      {"secret_merge_field",
       R"({"source":"s","sourceField":"sf","target":"t","field":"f","kind":"url","label":"L","consume":true})",
       described("t"),
       R"({"method":"secret_merge_field","source":"s","source_field":"sf","target":"t","field":"f","kind":"url","label":"L","consume":true,"role":"ui"})",
       meta("t")},
      {"secret_retype", R"({"name":"gh","kind":"database"})", described("gh"),
       R"({"method":"secret_retype","name":"gh","kind":"database","role":"ui"})", meta("gh")},
      {"edit_secret_basics", R"({"name":"gh","purpose":"CI","clearPurpose":true,"clearScope":false})",
       described("gh"),
       R"({"method":"update_basics","name":"gh","purpose":"CI","clear_purpose":true,"scope":null,"clear_scope":false})",
       meta("gh")},
      {"update_secret_metadata",
       R"({"name":"gh","addTags":[" a ","a"],"removeTags":[],"notes":"n","clearNotes":false,"env":"prod","clearEnv":false,"clearTier":true})",
       described("gh"),
       R"({"method":"update_metadata","name":"gh","add_tags":[" a ","a"],"remove_tags":[],"notes":"n","clear_notes":false,"env":"prod","clear_env":false,"tier":null,"clear_tier":true,"clear_expires_at":false,"role":"ui"})",
       meta("gh")},
      {"set_secret_expiry", R"({"name":"gh","expiresAt":" 2030-01-01 "})", described("gh"),
       R"({"method":"update_metadata","name":"gh","add_tags":[],"remove_tags":[],"notes":null,"clear_notes":false,"env":null,"clear_env":false,"tier":null,"clear_tier":false,"expires_at":" 2030-01-01 ","clear_expires_at":false,"role":"ui"})",
       meta("gh")},
      {"set_secret_expiry", "{\"name\":\"gh\",\"expiresAt\":\" \\t\u3000\"}", described("gh"),
       R"({"method":"update_metadata","name":"gh","add_tags":[],"remove_tags":[],"notes":null,"clear_notes":false,"env":null,"clear_env":false,"tier":null,"clear_tier":false,"clear_expires_at":true,"role":"ui"})",
       meta("gh")},
      {"set_secret_expiry", R"({"name":"gh","expires_at":"2030"})", described("gh"),
       R"({"method":"update_metadata","name":"gh","add_tags":[],"remove_tags":[],"notes":null,"clear_notes":false,"env":null,"clear_env":false,"tier":null,"clear_tier":false,"clear_expires_at":true,"role":"ui"})",
       meta("gh")},
      {"set_secret_pinned", R"({"name":"gh","pinned":true})", described("gh"),
       R"({"method":"update_metadata","name":"gh","add_tags":[],"remove_tags":[],"notes":null,"clear_notes":false,"env":null,"clear_env":false,"tier":null,"clear_tier":false,"clear_expires_at":false,"pinned":true,"role":"ui"})",
       meta("gh")},
      {"soft_delete_secret", R"({"name":"gh"})", R"({"kind":"ok","detail":"moved"})",
       R"({"method":"delete","name":"gh"})", "null"},
      {"restore_secret", R"({"name":"gh"})", kOk, R"({"method":"restore","name":"gh"})", "null"},
      {"secret_history_restore", R"({"name":"gh","index":0})", described("gh"),
       R"({"method":"secret_history_restore","name":"gh","index":0,"role":"ui"})", meta("gh")},
      {"duplicate_secret", R"({"name":"gh","newName":"gh"})", described("gh"),
       R"({"method":"secret_duplicate","name":"gh","new_name":"gh","role":"ui"})", meta("gh")},
      {"secret_history_list", R"({"name":"gh"})",
       R"({"kind":"secret_history","name":"gh","entries":[{"index":1,"replaced_at":"2024-05-02T00:00:00Z","length":12},{"index":0,"replaced_at":"2024-05-01T00:00:00Z","length":8}]})",
       R"({"method":"secret_history_list","name":"gh","role":"ui"})",
       R"([{"index":1,"replaced_at":"2024-05-02T00:00:00Z","length":12},{"index":0,"replaced_at":"2024-05-01T00:00:00Z","length":8}])"},
      {"secret_history_list", R"({"name":"gh"})", R"({"kind":"secret_history","name":"gh","entries":[]})",
       R"({"method":"secret_history_list","name":"gh","role":"ui"})", "[]"},
      {"update_secret_value", R"({"name":"gh","value":" "})", kOk,
       R"({"method":"update","name":"gh","value_b64":"IA=="})", "null"},
  };
  for (const Case& c : cases) {
    FakeDaemon d;
    zelk::testing::ScopedEnv env("ZELK_SOCKET", d.socket_path().c_str());
    d.push(Reply::ok(c.reply));
    const auto answer = run(c.command, c.args);
    EXPECT_EQ(answer.kind, AnswerKind::ok) << c.command << " " << answer.body;
    EXPECT_EQ(answer.body, c.answer) << c.command;
    ASSERT_EQ(d.requests().size(), 1u) << c.command;
    EXPECT_EQ(d.requests()[0].method_json, c.request) << c.command;
  }
}

// Refusals found before anything is sent: argument errors (plain text) and the
// bodies' own checks (error objects).
TEST_F(SecretCommands, RefusalsBeforeAnyRequest) {
  struct Case {
    std::string command, args;
    AnswerKind kind;
    std::string body;  // the whole error object, or a part of the text
  };
  const std::vector<Case> cases = {
      {"secret_retype", R"({"name":"a","kind":"Login"})", AnswerKind::text, "`kind`"},
      {"reorder_secret_fields", R"({"name":"a"})", AnswerKind::text, "`order`"},
      {"update_secret_metadata", R"({"name":"a","removeTags":[],"clearNotes":false,"clearEnv":false,"clearTier":false})",
       AnswerKind::text, "`addTags`"},
      {"update_secret_metadata",
       R"({"name":"a","addTags":[],"removeTags":[],"clearNotes":false,"env":"production","clearEnv":false,"clearTier":false})",
       AnswerKind::text, "`env`"},
      {"secret_history_restore", R"({"name":"a","index":-1})", AnswerKind::text, "`index`"},
      {"secret_history_restore", R"({"name":"a","index":4294967296})", AnswerKind::text, "`index`"},
      {"secret_history_restore", R"({"name":"a","index":1.5})", AnswerKind::text, "`index`"},
      {"set_secret_field", R"({"name":"a","field":"f","kind":"text"})", AnswerKind::text, "`value`"},
      {"update_secret_value", R"({"name":"a","value":""})", AnswerKind::error_object,
       error("empty_value", "daemon", "the new value cannot be empty")},
      {"generate_and_replace_secret_value", R"({"name":"a","style":"words"})", AnswerKind::error_object,
       error("bad_argument", "local", R"j(unknown generator style \"words\" (expected chars or passphrase))j")},
      {"add_secret", R"({"name":"a","kind":" login","value":"v","neverReveal":false})", AnswerKind::error_object,
       error("invalid_kind", "daemon", "unknown secret kind:  login")},
      {"generate_and_add_secret", R"({"name":"a","kind":"api_key","neverReveal":false,"style":"x"})",
       AnswerKind::error_object,
       error("bad_argument", "local", R"j(unknown generator style \"x\" (expected chars or passphrase))j")},
  };
  for (const Case& c : cases) {
    const auto answer = run(c.command, c.args);
    EXPECT_EQ(answer.kind, c.kind) << c.command << " " << answer.body;
    if (c.kind == AnswerKind::text) {
      EXPECT_NE(answer.body.find(c.body), std::string::npos) << answer.body;
    } else {
      EXPECT_EQ(answer.body, c.body);
    }
  }
  EXPECT_EQ(daemon.requests().size(), 0u);
}

TEST_F(SecretCommands, DaemonErrorsAndUnexpectedBodiesPassThrough) {
  daemon.push(Reply::err("not_found", "no secret named gh"));
  EXPECT_EQ(run("soft_delete_secret", R"({"name":"gh"})").body, error("not_found", "daemon", "no secret named gh"));
  daemon.push(Reply::err("locked", "vault is locked"));
  EXPECT_EQ(run("set_secret_pinned", R"({"name":"gh","pinned":false})").body,
            error("locked", "daemon", "vault is locked"));
  const std::string unexpected =
      error("unexpected_response", "unexpected_response", "daemon returned an unexpected response");
  daemon.push(Reply::ok(described("gh")));
  EXPECT_EQ(run("secret_history_list", R"({"name":"gh"})").body, unexpected);
  daemon.push(Reply::ok(kOk));
  EXPECT_EQ(run("secret_retype", R"({"name":"gh","kind":"token"})").body, unexpected);
  daemon.push(Reply::ok(described("gh")));
  EXPECT_EQ(run("restore_secret", R"({"name":"gh"})").body, unexpected);
}

TEST_F(SecretCommands, ReplacingWithAGeneratedValue) {
  daemon.push(Reply::ok(kOk));
  daemon.push(Reply::ok(kOk));
  ASSERT_EQ(run("generate_and_replace_secret_value", R"({"name":"gh"})").body, "null");
  ASSERT_EQ(run("generate_and_replace_secret_value", R"({"name":"gh","style":"passphrase","words":4})").body, "null");
  const auto requests = daemon.requests();
  ASSERT_EQ(requests.size(), 2u);
  std::vector<std::string> values;
  for (const auto& r : requests) {
    const std::string prefix = R"({"method":"update","name":"gh","value_b64":")";
    ASSERT_TRUE(r.method_json.starts_with(prefix)) << r.method_json;
    values.push_back(unb64(r.method_json.substr(prefix.size(), r.method_json.size() - prefix.size() - 2)));
  }
  EXPECT_EQ(values[0].size(), 24u);
  EXPECT_EQ(std::count(values[1].begin(), values[1].end(), '-'), 3) << values[1];
}

// Creating a secret: checks first, then one create request, then the
// follow-ups in order; a failed follow-up takes the new secret back out.
TEST_F(SecretCommands, CreatingWithFieldsAndMetadata) {
  const std::string space = R"({"kind":"space","space":{"id":"sp","name":"Work","slug":"work","created_at":"2024-01-01T00:00:00Z"}})";
  for (const std::string& r : {kOk, described("gh"), described("gh"), described("gh"), described("gh"), space}) {
    daemon.push(Reply::ok(r));
  }
  const auto answer = run("add_secret_with_fields", R"({"name":"gh","kind":"login","value":"pw 1","fields":[
      {"slug":" username ","kind":"text","label":"  ","value":" me "},
      {"slug":"  ","kind":"text","value":"dropped"},
      {"slug":"url","kind":"url","value":""},
      {"slug":"otp","kind":"totp","label":" Code ","value":"JBSWY3DP"}],
    "neverReveal":true,
    "metadata":{"tags":[" a ",""],"notes":" n ","env":"dev","provider":" gh ","client":" ","rotation_days":90,"space_id":" sp "}})");
  EXPECT_EQ(answer.body, "null");
  EXPECT_EQ(sent(), (std::vector<std::string>{
      R"({"method":"add_with_fields","name":"gh","kind":"login","scope":null,"purpose":null,"value_b64":")" + b64("pw 1") +
          R"(","fields":[{"slug":"username","kind":"text","value_b64":")" + b64(" me ") +
          R"("},{"slug":"otp","kind":"totp","label":"Code","value_b64":")" + b64("JBSWY3DP") + R"("}]})",
      R"({"method":"secret_set_never_reveal","name":"gh","value":true,"role":"ui"})",
      R"({"method":"update_metadata","name":"gh","add_tags":["a"],"remove_tags":[],"notes":"n","clear_notes":false,"env":"dev","clear_env":false,"tier":null,"clear_tier":false,"clear_expires_at":false,"role":"ui"})",
      R"({"method":"secret_set_inventory","name":"gh","patch":{"provider":"gh","clear_provider":false,"clear_provider_account":false,"clear_client":false,"clear_project":false,"clear_dashboard_url":false,"clear_runbook_url":false,"clear_owner":false},"role":"ui"})",
      R"({"method":"set_rotation","name":"gh","interval_days":90,"clear":false})",
      R"({"method":"space_update","id":"sp","patch":{"add_include":["gh"]},"role":"ui"})",
  }));
}

TEST_F(SecretCommands, CreatingSendsNoFollowUpForBlankMetadata) {
  daemon.push(Reply::ok(kOk));
  daemon.push(Reply::ok(kOk));
  EXPECT_EQ(run("add_secret_with_fields", R"({"name":"a","kind":"generic","value":"v","fields":[],"neverReveal":false,
      "metadata":{"tags":["  "],"notes":" ","project":"","space_id":"  "}})").body, "null");
  // With a generator request the empty value is no error.
  EXPECT_EQ(run("add_secret_with_fields", R"({"name":"b","kind":"generic","value":"","generate":{},"fields":[],"neverReveal":false,"metadata":{}})").body,
            "null");
  EXPECT_EQ(sent_methods(), (std::vector<std::string>{"add_with_fields", "add_with_fields"}));
  const std::string second = daemon.requests()[1].method_json;
  const auto at = second.find(R"("value_b64":")") + 13;
  EXPECT_EQ(unb64(second.substr(at, second.find('"', at) - at)).size(), 24u);
}

TEST_F(SecretCommands, CreatingRollsBackWhenAFollowUpFails) {
  struct Case {
    std::vector<Reply> replies;
    std::vector<std::string> methods;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{Reply::ok(kOk), Reply::err("forbidden", "policy says no"), Reply::ok(kOk)},
       {"add_with_fields", "secret_set_never_reveal", "delete"},
       error("create_rolled_back", "local", "daemon error [forbidden]: policy says no")},
      {{Reply::ok(kOk), Reply::ok(described("gh")), Reply::err("internal", "disk full"), Reply::err("locked", "locked")},
       {"add_with_fields", "secret_set_never_reveal", "update_metadata", "delete"},
       error("create_incomplete", "local", "daemon error [internal]: disk full")},
      {{Reply::ok(kOk), Reply::ok(described("gh")), Reply::ok(kOk), Reply::ok(described("gh"))},
       {"add_with_fields", "secret_set_never_reveal", "update_metadata", "delete"},
       error("create_incomplete", "local", "unexpected daemon response shape")},
  };
  for (const Case& c : cases) {
    FakeDaemon d;
    zelk::testing::ScopedEnv env("ZELK_SOCKET", d.socket_path().c_str());
    for (const auto& r : c.replies) d.push(r);
    const auto answer = run("add_secret_with_fields",
                            R"({"name":"gh","kind":"password","value":"v","fields":[],"neverReveal":true,"metadata":{"tags":["t"]}})");
    EXPECT_EQ(answer.body, c.error);
    std::vector<std::string> methods;
    for (const auto& r : d.requests()) methods.push_back(r.method);
    EXPECT_EQ(methods, c.methods);
    EXPECT_EQ(d.requests().back().method_json, R"({"method":"delete","name":"gh"})");
  }
}

TEST_F(SecretCommands, CreatingRefusesBeforeSending) {
  struct Case {
    std::string args, error;
  };
  const std::vector<Case> cases = {
      {R"({"name":"a","kind":"Login","value":"v","fields":[],"neverReveal":false})",
       error("invalid_kind", "daemon", "unknown secret kind: Login")},
      {R"({"name":"a","kind":"login","value":"v","fields":[{"slug":" ","kind":"text","value":"x"},{"slug":"username","kind":"text","value":""}],"neverReveal":false,"metadata":{"rotation_days":0}})",
       error("missing_required_fields", "local", "required field(s) missing: username")},
      {R"({"name":"a","kind":"credit_card","value":"4111","fields":[{"slug":"cardholder","kind":"text","value":"A"}],"neverReveal":false})",
       error("missing_required_fields", "local", "required field(s) missing: cvv, expiration")},
      {R"({"name":"a","kind":"token","value":"","fields":[],"neverReveal":false,"metadata":{"rotation_days":3651}})",
       error("bad_argument", "local", "rotation interval must be between 1 and 3650 days")},
      {R"({"name":"a","kind":"token","fields":[],"neverReveal":false,"metadata":{"rotation_days":3650}})",
       error("empty_value", "daemon", "the value cannot be empty")},
  };
  for (const Case& c : cases) EXPECT_EQ(run("add_secret_with_fields", c.args).body, c.error);
  EXPECT_EQ(daemon.requests().size(), 0u);
}

TEST_F(SecretCommands, SimpleCreatingCommandsKeepTheSecretWhenTheFlagFails) {
  daemon.push(Reply::ok(kOk));
  daemon.push(Reply::err("forbidden", "no"));
  EXPECT_EQ(run("add_secret", R"({"name":"a","kind":"env","value":"","neverReveal":true})").body,
            error("forbidden", "daemon", "no"));
  daemon.push(Reply::ok(kOk));
  EXPECT_EQ(run("generate_and_add_secret", R"({"name":"b","kind":"wifi","scope":"s","length":8,"digits":false,"neverReveal":false})").body,
            "null");
  EXPECT_EQ(sent_methods(), (std::vector<std::string>{"add", "secret_set_never_reveal", "add"}));
  EXPECT_EQ(sent()[0], R"({"method":"add","name":"a","kind":"env","scope":null,"purpose":null,"value_b64":""})");
  const std::string third = sent()[2];
  const auto at = third.find(R"("value_b64":")") + 13;
  const std::string value = unb64(third.substr(at, third.find('"', at) - at));
  EXPECT_EQ(value.size(), 8u);
  EXPECT_EQ(value.find_first_of("0123456789"), std::string::npos) << value;
}

// Purge and view protection wait for the person's presence and send nothing
// without it.
class GatedCommands : public SecretCommands {
 protected:
  GatedCommands() { presence::install(&scripted); }
  ~GatedCommands() override { presence::install(nullptr); }
  zelk::presence::ScriptedPresence scripted;
};

TEST_F(GatedCommands, PurgeChecksTheNameThenPresenceThenUsesTheToken) {
  for (const char* confirmed : {"Gh", "gh "}) {
    EXPECT_EQ(run("purge_secret", std::string(R"({"name":"gh","reason":"r","confirmedName":")") + confirmed + "\"}").body,
              error("confirmation_mismatch", "daemon", std::string("confirmation '") + confirmed + "' does not match 'gh'"));
  }
  EXPECT_EQ(run("purge_secret", R"({"name":"gh","confirmedName":"gh"})").kind, AnswerKind::text);
  scripted.push(std::unexpected(zelk::presence::PresenceError{-2, "Authentication was cancelled by the user"}));
  EXPECT_EQ(run("purge_secret", R"({"name":"gh","confirmedName":"gh","reason":"Purge gh for good"})").body,
            error("biometrics_failed", "daemon", "Authentication was cancelled by the user"));
  EXPECT_EQ(daemon.requests().size(), 0u);

  scripted.push({});
  daemon.push(Reply::ok(R"({"kind":"purge_token","token":"tok-1","expires_at":"2024-05-01T10:01:00Z"})"));
  daemon.push(Reply::ok(kOk));
  EXPECT_EQ(run("purge_secret", R"({"name":"gh","confirmedName":"gh","reason":"Purge gh for good"})").body, "null");
  EXPECT_EQ(sent(), (std::vector<std::string>{R"({"method":"purge_prepare","name":"gh"})",
                                              R"({"method":"purge","name":"gh","confirm_token":"tok-1"})"}));
  EXPECT_EQ(scripted.reasons(), (std::vector<std::string>{"Purge gh for good", "Purge gh for good"}));

  scripted.push({});
  daemon.push(Reply::ok(kOk));
  EXPECT_EQ(run("purge_secret", R"({"name":"gh","confirmedName":"gh","reason":"r"})").body,
            error("unexpected_response", "unexpected_response", "daemon returned an unexpected response"));
  scripted.push({});
  daemon.push(Reply::err("not_found", "no such secret"));
  EXPECT_EQ(run("purge_secret", R"({"name":"x","confirmedName":"x","reason":"r"})").body,
            error("not_found", "daemon", "no such secret"));
  EXPECT_EQ(sent_methods(), (std::vector<std::string>{"purge_prepare", "purge", "purge_prepare", "purge_prepare"}));
}

TEST_F(GatedCommands, ViewProtectionAsksEveryTimeInBothDirections) {
  scripted.push({});
  scripted.push({});
  scripted.push(std::unexpected(zelk::presence::PresenceError{std::nullopt, "pkcheck failed"}));
  daemon.push(Reply::ok(described("gh")));
  daemon.push(Reply::ok(described("gh")));
  EXPECT_EQ(run("set_never_reveal", R"({"name":"gh","value":true})").body, meta("gh"));
  EXPECT_EQ(run("set_never_reveal", R"({"name":"gh","value":false})").body, meta("gh"));
  EXPECT_EQ(run("set_never_reveal", R"({"name":"gh","value":true})").body,
            error("biometrics_failed", "daemon", "pkcheck failed"));
  EXPECT_EQ(scripted.reasons(), (std::vector<std::string>{"Mark gh as view-protected", "Remove view-protection from gh",
                                                          "Mark gh as view-protected"}));
  EXPECT_EQ(sent(), (std::vector<std::string>{R"({"method":"secret_set_never_reveal","name":"gh","value":true,"role":"ui"})",
                                              R"({"method":"secret_set_never_reveal","name":"gh","value":false,"role":"ui"})"}));
}

TEST_F(SecretCommands, FieldTemplateAnswersInline) {
  auto answer = run("field_template", R"j({"kind":"credit_card","have":["cvv","other","cvv"]})j");
  EXPECT_EQ(answer.body,
            R"j({"primary_label_key":"secrets.field.card_number","primary_multiline":false,"fields":[)j"
            R"j({"slug":"cardholder","kind":"text","label":"Cardholder","label_key":"secrets.field.cardholder","optional":false,"present":false},)j"
            R"j({"slug":"cvv","kind":"password","label":"CVV","label_key":"secrets.field.cvv","optional":false,"present":true},)j"
            R"j({"slug":"expiration","kind":"date","label":"Expiration (MM/YY)","label_key":"secrets.field.expiration","optional":false,"present":false},)j"
            R"j({"slug":"pin","kind":"password","label":"PIN","label_key":"secrets.field.pin","optional":true,"present":false}],)j"
            R"j("missing_required":["cardholder","expiration"]})j");
  EXPECT_EQ(run("field_template", R"j({"kind":"secure_note","have":[]})j").body,
            R"j({"primary_label_key":"secrets.field.note","primary_multiline":true,"fields":[],"missing_required":[]})j");
  EXPECT_EQ(run("field_template", R"j({"kind":"note","have":[]})j").kind, AnswerKind::text);
}

}  // namespace
}  // namespace orvanta::bridge
