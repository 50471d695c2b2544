// The secret commands through the real command table against the stateful
// stand-in daemon: what each leaves in the vault, and the daemon's refusals as
// the front end receives them.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "bridge/dispatch.hpp"
#include "zelk/testing/scoped_env.hpp"
#include "zelk/testing/standin.hpp"

namespace orvanta::bridge {
namespace {

namespace proto = zelk::proto;
using zelk::testing::StandinDaemon;
using zelk::testing::StandinSecret;
using zelk::testing::make_secret;

// gh (a login with a username, one replaced value), other (generic), old (in
// the trash).
void seed(StandinDaemon& d) {
  auto gh = make_secret("gh", proto::SecretKind::login, "pw-1");
  gh.fields = {{"username", proto::FieldKind::text, "me", std::string("User")},
               {"url", proto::FieldKind::url, "https://github.com", std::nullopt}};
  gh.history = {{"pw-0", "2026-01-01T00:00:00Z"}};
  d.seed_secret(std::move(gh));
  d.seed_secret(make_secret("other", proto::SecretKind::generic, "x"));
  auto old = make_secret("old", proto::SecretKind::token, "tok");
  old.meta.deleted_at = "2026-01-03T00:00:00Z";
  d.seed_secret(std::move(old));
}

const StandinSecret& get(const std::vector<StandinSecret>& all, std::string_view name) {
  static const StandinSecret none;
  for (const auto& s : all)
    if (s.meta.name == name) return s;
  return none;
}

std::string field_value(const StandinSecret& s, std::string_view name) {
  for (const auto& f : s.fields)
    if (f.name == name) return f.value;
  return "<none>";
}

TEST(SecretCommandsOnTheStandin, WhatEachCommandLeavesInTheVault) {
  using Vault = std::vector<StandinSecret>;
  struct Case {
    std::string command, args;
    std::string answer_starts;  // "null", "{", "[", or the start of the error object
    std::function<void(const Vault&)> check;
  };
  const std::vector<Case> cases = {
      {"add_secret_with_fields",
       R"({"name":"new","kind":"database","value":"pg","fields":[{"slug":"username","kind":"text","value":"admin"},{"slug":"host","kind":"text","value":"db.local"}],"neverReveal":true,"metadata":{"tags":["t"],"provider":"aws","rotation_days":30}})",
       "null",
       [](const Vault& v) {
         const auto& s = get(v, "new");
         EXPECT_EQ(s.value, "pg");
         EXPECT_EQ(field_value(s, "host"), "db.local");
         EXPECT_TRUE(s.meta.never_reveal);
         EXPECT_EQ(s.meta.tags, std::vector<std::string>{"t"});
         EXPECT_EQ(s.meta.inventory.provider, "aws");
         ASSERT_TRUE(s.meta.rotation.has_value());
         EXPECT_EQ(s.meta.rotation->interval_days, 30u);
       }},
      {"add_secret_with_fields",
       R"({"name":"new","kind":"token","value":"t","fields":[],"neverReveal":false,"metadata":{"space_id":"no-such-space"}})",  // the space request fails
       R"({"code":"create_rolled_back","kind":"local","message":"daemon error [)",
       [](const Vault& v) { EXPECT_TRUE(get(v, "new").meta.deleted_at.has_value()); }},
      {"add_secret_with_fields", R"({"name":"gh","kind":"token","value":"t","fields":[],"neverReveal":false})",
       R"({"code":"already_exists","kind":"daemon")", [](const Vault& v) { EXPECT_EQ(get(v, "gh").value, "pw-1"); }},
      {"update_secret_value", R"({"name":"gh","value":" pw 2 "})", "null",
       [](const Vault& v) {
         EXPECT_EQ(get(v, "gh").value, " pw 2 ");
         EXPECT_EQ(get(v, "gh").history.size(), 2u);
       }},
      {"generate_and_replace_secret_value", R"({"name":"gh","length":12})", "null",
       [](const Vault& v) { EXPECT_EQ(get(v, "gh").value.size(), 12u); }},
      {"update_secret_value", R"({"name":"old","value":"v"})", R"({"code":"not_found","kind":"daemon")", nullptr},
      {"set_secret_field", R"({"name":"gh","field":"pin","kind":"password","value":" 1234 "})", "{",
       [](const Vault& v) { EXPECT_EQ(field_value(get(v, "gh"), "pin"), " 1234 "); }},
      {"edit_secret_field", R"({"name":"gh","field":"username","newName":"login","newKind":"email","clearLabel":true})",
       "{",
       [](const Vault& v) {
         const auto& f = get(v, "gh").fields.at(0);
         EXPECT_EQ(f.name, "login");
         EXPECT_EQ(f.kind, proto::FieldKind::email);
         EXPECT_EQ(f.label, std::nullopt);
       }},
      {"edit_secret_field", R"({"name":"gh","field":"nope","newName":"x"})", R"({"code":"not_found","kind":"daemon")",
       nullptr},
      {"remove_secret_field", R"({"name":"gh","field":"url"})", "{",
       [](const Vault& v) { EXPECT_EQ(get(v, "gh").fields.size(), 1u); }},
      {"reorder_secret_fields", R"({"name":"gh","order":["url","username"]})", "{",
       [](const Vault& v) { EXPECT_EQ(get(v, "gh").fields.at(0).name, "url"); }},
      {"secret_merge_field", R"({"source":"gh","sourceField":"username","target":"other","field":"user","kind":"text"})",
       "{", [](const Vault& v) { EXPECT_EQ(field_value(get(v, "other"), "user"), "me"); }},
      {"secret_retype", R"({"name":"other","kind":"token"})", "{",
       [](const Vault& v) { EXPECT_EQ(get(v, "other").meta.kind, proto::SecretKind::token); }},
      {"edit_secret_basics", R"({"name":"gh","purpose":"CI deploys","clearPurpose":false,"scope":"work","clearScope":false})",
       "{",
       [](const Vault& v) {
         EXPECT_EQ(get(v, "gh").meta.purpose, "CI deploys");
         EXPECT_EQ(get(v, "gh").meta.scope, "work");
       }},
      {"update_secret_metadata",
       R"({"name":"gh","addTags":["a","b"],"removeTags":[],"notes":"n","clearNotes":false,"env":"staging","clearEnv":false,"clearTier":false})",
       "{",
       [](const Vault& v) {
         EXPECT_EQ(get(v, "gh").meta.tags, (std::vector<std::string>{"a", "b"}));
         EXPECT_EQ(get(v, "gh").meta.env, proto::SecretEnv::staging);
       }},
      {"set_secret_expiry", R"({"name":"gh","expiresAt":"2030-01-01T00:00:00Z"})", "{",
       [](const Vault& v) { EXPECT_EQ(get(v, "gh").meta.expires_at, "2030-01-01T00:00:00Z"); }},
      {"set_secret_expiry", R"({"name":"gh","expiresAt":"next week"})", R"({"code":"bad_request","kind":"daemon")",
       nullptr},
      {"set_secret_pinned", R"({"name":"gh","pinned":true})", "{",
       [](const Vault& v) { EXPECT_TRUE(get(v, "gh").meta.pinned); }},
      {"soft_delete_secret", R"({"name":"gh"})", "null",
       [](const Vault& v) { EXPECT_TRUE(get(v, "gh").meta.deleted_at.has_value()); }},
      {"restore_secret", R"({"name":"old"})", "null",
       [](const Vault& v) { EXPECT_FALSE(get(v, "old").meta.deleted_at.has_value()); }},
      {"restore_secret", R"({"name":"gh"})", R"({"code":"bad_request","kind":"daemon")", nullptr},
      {"secret_history_list", R"({"name":"gh"})", R"([{"index":0,"replaced_at":"2026-01-01T00:00:00Z","length":4}])",
       nullptr},
      {"secret_history_restore", R"({"name":"gh","index":0})", "{",
       [](const Vault& v) { EXPECT_EQ(get(v, "gh").value, "pw-0"); }},
      {"secret_history_restore", R"({"name":"gh","index":7})", R"({"code":"not_found","kind":"daemon")", nullptr},
      {"duplicate_secret", R"({"name":"gh","newName":"gh copy"})", R"({"name":"gh copy")",
       [](const Vault& v) { EXPECT_EQ(get(v, "gh copy").value, "pw-1"); }},
      {"duplicate_secret", R"({"name":"gh","newName":"other"})", R"({"code":"already_exists","kind":"daemon")",
       nullptr},
  };
  for (const Case& c : cases) {
    StandinDaemon daemon;
    seed(daemon);
    zelk::testing::ScopedEnv env("ZELK_SOCKET", daemon.socket_path().c_str());
    const auto answer = invoke_headless(c.command, c.args);
    EXPECT_TRUE(answer.body.starts_with(c.answer_starts)) << c.command << " " << c.args << "\n  -> " << answer.body;
    if (c.check) c.check(daemon.secrets());
  }
}

TEST(SecretCommandsOnTheStandin, ALockedVaultRefusesEveryChange) {
  StandinDaemon daemon;
  seed(daemon);
  daemon.set_locked(true);
  zelk::testing::ScopedEnv env("ZELK_SOCKET", daemon.socket_path().c_str());
  const std::pair<const char*, const char*> calls[] = {
      {"add_secret", R"({"name":"n","kind":"token","value":"v","neverReveal":false})"},
      {"update_secret_value", R"({"name":"gh","value":"v"})"},
      {"set_secret_field", R"({"name":"gh","field":"f","kind":"text","value":"v"})"},
      {"update_secret_metadata",
       R"({"name":"gh","addTags":[],"removeTags":[],"clearNotes":false,"clearEnv":false,"clearTier":false})"},
      {"soft_delete_secret", R"({"name":"gh"})"},
      {"secret_history_list", R"({"name":"gh"})"},
  };
  for (const auto& [command, args] : calls) {
    EXPECT_EQ(invoke_headless(command, args).body, R"({"code":"locked","kind":"daemon","message":"vault is locked"})")
        << command;
  }
  EXPECT_EQ(get(daemon.secrets(), "gh").value, "pw-1");
}

}  // namespace
}  // namespace orvanta::bridge
