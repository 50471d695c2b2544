// The stand-in daemon's methods that change secrets, through the real socket
// client: the reply kind or error code of each, and the state they leave.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.hpp"

namespace {

using namespace standin_test;
namespace m = proto::method;
using V = std::vector<std::string>;

constexpr const char* kNoonText = "2026-01-02T12:00:00Z";

// Each row is one request and the kind of answer it must get; what a successful change leaves
// behind is checked by the tests further down.
TEST(StandinAnswers, ChangesPerMethod) {
  struct Case {
    const char* what;
    proto::Method method;
    std::string want;  // a reply kind, or "err:<code>"
    // Last and defaulted, so that just the rows about a locked vault have to give it.
    bool locked = false;
  };
  // The rows rely on the seeded vault: "gh" is live with the fields "user" and "otp", "db" is
  // live, and "old" is in the trash. A trashed name still counts as taken for add, yet update and
  // delete do not find it. For the rotation interval, 0 and 3651 days are both refused while 30 is
  // accepted.
  const std::vector<Case> cases = {
      {"add", m::Add{.name = "new", .kind = proto::SecretKind::token, .value_b64 = b64("v")}, "ok"},
      {"add while locked", m::Add{.name = "new", .value_b64 = b64("v")}, "err:locked", true},
      {"add of a taken name", m::Add{.name = "gh", .value_b64 = b64("v")}, "err:already_exists"},
      {"add of a name in the trash", m::Add{.name = "old", .value_b64 = b64("v")}, "err:already_exists"},
      {"add without a name", m::Add{.name = "", .value_b64 = b64("v")}, "err:bad_request"},
      {"add of a name with a line feed", m::Add{.name = "a\nb", .value_b64 = b64("v")}, "err:bad_request"},
      {"add of bad base64", m::Add{.name = "new", .value_b64 = "not base64!"}, "err:bad_request"},
      {"add_with_fields", m::AddWithFields{.name = "new", .value_b64 = b64("v"),
                                           .fields = {{"user", proto::FieldKind::text, std::nullopt, b64("u")}}},
       "ok"},
      {"add_with_fields with a field given twice",
       m::AddWithFields{.name = "new", .value_b64 = b64("v"),
                        .fields = {{"user", proto::FieldKind::text, std::nullopt, b64("u")},
                                   {"user", proto::FieldKind::text, std::nullopt, b64("w")}}},
       "err:bad_request"},
      {"add_field_with_value", m::AddFieldWithValue{.name = "gh", .field = "pin", .value_b64 = b64("1")}, "describe"},
      {"add_field_with_value of a taken field",
       m::AddFieldWithValue{.name = "gh", .field = "user", .value_b64 = b64("1")}, "err:already_exists"},
      {"update", m::Update{.name = "gh", .value_b64 = b64("v2")}, "ok"},
      {"update of an unknown name", m::Update{.name = "nope", .value_b64 = b64("v2")}, "err:not_found"},
      {"update of a trashed secret", m::Update{.name = "old", .value_b64 = b64("v2")}, "err:not_found"},
      {"delete", m::Delete{.name = "gh"}, "ok"},
      {"delete of a trashed secret", m::Delete{.name = "old"}, "err:not_found"},
      {"restore", m::Restore{.name = "old"}, "ok"},
      {"restore of a live secret", m::Restore{.name = "gh"}, "err:bad_request"},
      {"restore of an unknown name", m::Restore{.name = "nope"}, "err:not_found"},
      {"purge_prepare", m::PurgePrepare{.name = "old"}, "purge_token"},
      {"purge_prepare of an unknown name", m::PurgePrepare{.name = "nope"}, "err:not_found"},
      {"purge without a prepared token", m::Purge{.name = "old", .confirm_token = "x"}, "err:forbidden"},
      {"secret_set_never_reveal", m::SecretSetNeverReveal{.name = "gh", .value = true}, "describe"},
      {"secret_set_never_reveal of an unknown name", m::SecretSetNeverReveal{.name = "nope"}, "err:not_found"},
      {"secret_set_approval", m::SecretSetApproval{.name = "gh", .mode = proto::ApprovalMode::never}, "describe"},
      {"secret_set_acl", m::SecretSetAcl{.name = "gh", .allowed_paths = {"/src"}}, "describe"},
      {"secret_set_acl with a relative path", m::SecretSetAcl{.name = "gh", .allowed_paths = {"src"}},
       "err:bad_request"},
      {"secret_set_inventory", m::SecretSetInventory{.name = "gh", .patch = {.owner = "me"}}, "describe"},
      {"update_metadata", m::UpdateMetadata{.name = "gh", .add_tags = {"a"}}, "describe"},
      {"update_metadata with an expiry that is no date",
       m::UpdateMetadata{.name = "gh", .expires_at = "next week"}, "err:bad_request"},
      {"update_basics", m::UpdateBasics{.name = "gh", .purpose = "p"}, "describe"},
      {"set_rotation", m::SetRotation{.name = "gh", .interval_days = 30}, "describe"},
      {"set_rotation of 0 days", m::SetRotation{.name = "gh", .interval_days = 0}, "err:bad_request"},
      {"set_rotation of 3651 days", m::SetRotation{.name = "gh", .interval_days = 3651}, "err:bad_request"},
      {"set_rotation cleared", m::SetRotation{.name = "gh", .clear = true}, "describe"},
      {"secret_retype", m::SecretRetype{.name = "gh", .kind = proto::SecretKind::token}, "describe"},
      {"secret_set_field", m::SecretSetField{.name = "gh", .field = "pin", .value_b64 = b64("1")}, "describe"},
      {"secret_set_field with bad base64", m::SecretSetField{.name = "gh", .field = "pin", .value_b64 = "%%"},
       "err:bad_request"},
      {"secret_edit_field", m::SecretEditField{.name = "gh", .field = "user", .new_name = "login"}, "describe"},
      {"secret_edit_field of an unknown field", m::SecretEditField{.name = "gh", .field = "nope"}, "err:not_found"},
      {"secret_edit_field onto a taken name", m::SecretEditField{.name = "gh", .field = "user", .new_name = "otp"},
       "err:already_exists"},
      {"secret_remove_field", m::SecretRemoveField{.name = "gh", .field = "user"}, "describe"},
      {"secret_remove_field of an unknown field", m::SecretRemoveField{.name = "gh", .field = "nope"},
       "err:not_found"},
      {"secret_reorder_fields", m::SecretReorderFields{.name = "gh", .order = {"otp", "user"}}, "describe"},
      {"secret_reorder_fields with an unknown field", m::SecretReorderFields{.name = "gh", .order = {"nope"}},
       "err:not_found"},
      {"secret_reorder_fields with a field twice", m::SecretReorderFields{.name = "gh", .order = {"otp", "otp"}},
       "err:bad_request"},
      {"secret_merge_field", m::SecretMergeField{.source = "db", .target = "gh", .field = "db_password"}, "describe"},
      {"secret_merge_field from an unknown field",
       m::SecretMergeField{.source = "db", .source_field = "nope", .target = "gh", .field = "x"}, "err:not_found"},
      {"secret_merge_field into an unknown secret", m::SecretMergeField{.source = "db", .target = "nope", .field = "x"},
       "err:not_found"},
      {"secret_history_list", m::SecretHistoryList{.name = "gh"}, "secret_history"},
      {"secret_history_restore of a missing entry", m::SecretHistoryRestore{.name = "gh", .index = 0},
       "err:not_found"},
      {"secret_duplicate", m::SecretDuplicate{.name = "gh", .new_name = "gh copy"}, "describe"},
      {"secret_duplicate onto a taken name", m::SecretDuplicate{.name = "gh", .new_name = "db"},
       "err:already_exists"},
      {"breach_check", m::BreachCheck{}, "breach_report"},
      {"breach_check while locked", m::BreachCheck{}, "err:locked", true},
  };
  for (const auto& c : cases) {
    // Names the row in failures reported below, including those raised inside a helper, where the
    // line number alone would not tell which row it was.
    SCOPED_TRACE(c.what);
    // A daemon per row, because many rows rename, change or delete parts of "gh" that other rows
    // expect to find.
    StandinDaemon d(options_at(kNoon, c.locked));
    // Seeding works on a locked vault too, where an add request would be refused, so the locked
    // rows start from the same secrets as the others.
    seed_small_vault(d);
    expect_answer(call(d, c.method), c.want);
  }
}

// Returns the metadata the daemon reports for `name`. A refusal marks the test as failed without
// stopping it, since gtest's ASSERT macros cannot be used in a function that returns a value; the
// caller then compares against an empty record.
proto::SecretMeta described(const StandinDaemon& d, const std::string& name) {
  const CallResult r = call(d, m::Describe{.name = name});
  EXPECT_TRUE(r) << r.error().display();
  return r ? r->get<proto::body::Describe>()->secret : proto::SecretMeta{};
}

// Returns the decoded value, or the error code in angle brackets when the call is refused, so one
// comparison can expect either: "pw-1" for a value, "<forbidden>" for a refusal. Without `field`
// it asks for the main value.
std::string revealed(const StandinDaemon& d, const std::string& name, std::optional<std::string> field = {}) {
  const CallResult r = call(d, m::Reveal{.name = name, .field = std::move(field)});
  if (!r) return "<" + code_of(r) + ">";
  return unb64(r->get<proto::body::Resolved>()->value_b64).value_or("<bad base64>");
}

// Takes the reply of any request answered with a list, such as live secrets, the trash or
// rotations falling due, and keeps the daemon's order. A refused call gives an empty result, the
// same as an empty list.
V names_of(const CallResult& r) {
  V out;
  if (r) {
    for (const auto& s : r->get<proto::body::List>()->secrets) out.push_back(s.name);
  }
  return out;
}

// Nothing is seeded here, so the history and the audit counts at the end come from this test's own
// calls alone.
TEST(StandinChanges, CreateAndReplace) {
  StandinDaemon d(options_at(kNoon));
  ASSERT_TRUE(call(d, m::AddWithFields{.name = "site",
                                       .kind = proto::SecretKind::login,
                                       .scope = "work",
                                       .purpose = "the shop",
                                       .value_b64 = b64("pw-1"),
                                       .fields = {{"username", proto::FieldKind::text, "User", b64(" me ")},
                                                  {"otp", proto::FieldKind::totp, std::nullopt, b64(kRfcTotp)}}}));
  const auto meta = described(d, "site");
  EXPECT_EQ(meta.kind, proto::SecretKind::login);
  EXPECT_EQ(meta.scope, "work");
  EXPECT_EQ(meta.purpose, "the shop");
  EXPECT_EQ(meta.created_at, kNoonText);
  // Has to stop the test on a wrong count, because the next line indexes the list.
  ASSERT_EQ(meta.field_list.size(), 2u);
  EXPECT_EQ(meta.field_list[0].label, "User");
  EXPECT_EQ(revealed(d, "site"), "pw-1");
  EXPECT_EQ(revealed(d, "site", "username"), " me ") << "values are kept byte for byte";

  // Replacing keeps the old values as history, oldest first; restoring one
  // makes it current and keeps every index in place.
  ASSERT_TRUE(call(d, m::Update{.name = "site", .value_b64 = b64("pw-two")}));
  // The second replacement is what makes the order visible: the history now holds "pw-1" and then
  // "pw-two", while "pw-3" is current.
  ASSERT_TRUE(call(d, m::Update{.name = "site", .value_b64 = b64("pw-3")}));
  EXPECT_EQ(revealed(d, "site"), "pw-3");
  // Reads the history as pairs of index and length. The lengths are enough to tell the entries
  // apart where it matters: "pw-1" has 4 characters and "pw-two" has 6.
  auto history = [&] {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    const CallResult r = call(d, m::SecretHistoryList{.name = "site"});
    EXPECT_TRUE(r);
    if (r) {
      const auto* h = r->get<proto::body::SecretHistory>();
      EXPECT_EQ(h->name, "site");
      for (const auto& e : h->entries) {
        // The daemon's time is fixed, so the entries all bear the same stamp and it is the index
        // that tells their order.
        EXPECT_EQ(e.replaced_at, kNoonText);
        out.emplace_back(e.index, e.length);
      }
    }
    return out;
  };
  using H = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  EXPECT_EQ(history(), (H{{0, 4}, {1, 6}}));
  ASSERT_TRUE(call(d, m::SecretHistoryRestore{.name = "site", .index = 0}));
  EXPECT_EQ(revealed(d, "site"), "pw-1");
  // The restore is itself a replacement: "pw-3" joins the end as index 2 with length 4. Entry 0
  // stays although its value is current again, so an index a client already holds keeps its
  // meaning.
  EXPECT_EQ(history(), (H{{0, 4}, {1, 6}, {2, 4}}));
  // The entries are 0 to 2, so 3 is the first index past the end.
  EXPECT_EQ(code_of(call(d, m::SecretHistoryRestore{.name = "site", .index = 3})), "not_found");

  // A copy has the value, fields and metadata, but no history of its own.
  const CallResult copy = call(d, m::SecretDuplicate{.name = "site", .new_name = "site 2"});
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->get<proto::body::Describe>()->secret.name, "site 2");
  EXPECT_EQ(revealed(d, "site 2"), "pw-1");
  EXPECT_EQ(revealed(d, "site 2", "username"), " me ");
  EXPECT_EQ(described(d, "site 2").purpose, "the shop");
  EXPECT_TRUE(d.secret("site 2")->history.empty());

  // The totals are one "add" and two "update" entries although a history restore and a copy also
  // ran, so neither of those raises the count of the plain changes.
  std::vector<std::string> tools;
  for (const auto& e : d.audit()) tools.push_back(e.tool);
  EXPECT_EQ(std::count(tools.begin(), tools.end(), "add"), 1);
  EXPECT_EQ(std::count(tools.begin(), tools.end(), "update"), 2);
}

// A scripted refusal answers the next request of its method only, and leaves
// the vault alone; the requests after it meet the vault again.
TEST(StandinChanges, ScriptedFailure) {
  StandinDaemon d(options_at(kNoon));
  seed_small_vault(d);
  // Both refusals are queued for the same method and are handed out in this order, one per
  // request.
  d.fail_next("secret_set_never_reveal", proto::ErrorCode::forbidden, "policy says no");
  d.fail_next("secret_set_never_reveal", proto::ErrorCode::internal, "disk full");

  const CallResult first = call(d, m::SecretSetNeverReveal{.name = "gh", .value = true});
  ASSERT_FALSE(first);
  const auto* refusal = first.error().get_if<zelk::ipc::DaemonError>();
  // Stops the test if the error is of another type, since the pointer is used right below.
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(refusal->code, proto::ErrorCode::forbidden);
  EXPECT_EQ(refusal->message, "policy says no");
  // The request asked for true, so a flag that is still false shows the refusal came before the
  // vault was touched.
  EXPECT_FALSE(d.secret("gh")->meta.never_reveal);
  // The second refusal is still waiting at this point, and a request of a different method neither
  // meets it nor uses it up.
  EXPECT_TRUE(call(d, m::Delete{.name = "gh"})) << "other methods are not affected";
  // A queued refusal is matched by method and not by secret: this request names "db" and still
  // gets it.
  EXPECT_EQ(code_of(call(d, m::SecretSetNeverReveal{.name = "db", .value = true})), "internal");
  // The queue is empty now, so the vault answers for itself, and it no longer has a live "gh"
  // after the delete above.
  EXPECT_EQ(code_of(call(d, m::SecretSetNeverReveal{.name = "gh", .value = true})), "not_found");
}

// Follows secrets into the trash, back out of it and through the two-step purge, where a prepared
// token must accompany the request. The clock is moved by hand because a token's age is part of
// the check.
TEST(StandinChanges, TrashAndPurge) {
  ManualClock clock(1767355200);
  StandinDaemon d(clock.options());
  seed_small_vault(d);

  ASSERT_TRUE(call(d, m::Delete{.name = "gh"}));
  EXPECT_EQ(names_of(call(d, m::List{})), V{"db"});
  const CallResult trash = call(d, m::ListDeleted{});
  EXPECT_EQ(names_of(trash), (V{"gh", "old"}));
  const auto& gh = trash->get<proto::body::List>()->secrets[0];
  EXPECT_EQ(gh.deleted_at, kNoonText);
  // Thirty days after the deletion: 2 January plus 30 days is 1 February, at the same time of day.
  EXPECT_EQ(gh.purge_after, "2026-02-01T12:00:00Z");

  ASSERT_TRUE(call(d, m::Restore{.name = "gh"}));
  EXPECT_EQ(names_of(call(d, m::List{})), (V{"db", "gh"}));
  // A restored secret loses its deletion time, which is what marks it as trashed.
  EXPECT_FALSE(described(d, "gh").deleted_at);

  // Prepares a purge and returns its token. On a refusal the test is marked as failed and the
  // token is empty.
  auto token_for = [&](const std::string& name) {
    const CallResult r = call(d, m::PurgePrepare{.name = name});
    EXPECT_TRUE(r);
    return r ? r->get<proto::body::PurgeToken>()->token : std::string();
  };
  // A token is for its own name only, and used up by the purge.
  const std::string token = token_for("old");
  // Being refused for the wrong name does not use the token up: the next line purges "old" with
  // the same one.
  EXPECT_EQ(code_of(call(d, m::Purge{.name = "db", .confirm_token = token})), "forbidden");
  ASSERT_TRUE(call(d, m::Purge{.name = "old", .confirm_token = token}));
  EXPECT_FALSE(d.secret("old"));
  EXPECT_EQ(names_of(call(d, m::ListDeleted{})), V{});
  // The answer is about the missing secret and not about the spent token; a bad token for a secret
  // that exists gives "forbidden" instead.
  EXPECT_EQ(code_of(call(d, m::Purge{.name = "old", .confirm_token = token})), "not_found");

  // A token lapses after five minutes, a newer one replaces it, and locking
  // drops them all.
  std::string late = token_for("db");
  // One second past the five minutes, 5 × 60 + 1 = 301.
  clock.advance(301);
  EXPECT_EQ(code_of(call(d, m::Purge{.name = "db", .confirm_token = late})), "forbidden");
  const std::string first = token_for("db");
  const std::string second = token_for("db");
  EXPECT_NE(first, second);
  // The first token is refused although no time has passed, so it is the newer token that ended it
  // and not its age.
  EXPECT_EQ(code_of(call(d, m::Purge{.name = "db", .confirm_token = first})), "forbidden");
  const std::string dropped = token_for("db");
  ASSERT_TRUE(call(d, m::Lock{}));
  // The vault has to be open again before the purge is tried, so that the refusal concerns the
  // token and not the lock.
  ASSERT_TRUE(call(d, m::Unlock{.passphrase = kPassphrase}));
  EXPECT_EQ(code_of(call(d, m::Purge{.name = "db", .confirm_token = dropped})), "forbidden");
  // "db" was named in four refused purges and is still there.
  EXPECT_TRUE(d.secret("db"));
}

// Applies one change after another to "gh", so each expectation builds on the values left by the
// steps before it.
TEST(StandinChanges, MetadataAndFlags) {
  StandinDaemon d(options_at(kNoon));
  seed_small_vault(d);

  // Sends a change that is answered with the secret's new metadata and returns that, so the checks
  // read the daemon's reply without a second request. A refusal fails the test and gives an empty
  // record.
  auto changed = [&](proto::Method method) {
    const CallResult r = call(d, std::move(method));
    EXPECT_TRUE(r) << r.error().display();
    return r ? r->get<proto::body::Describe>()->secret : proto::SecretMeta{};
  };

  auto meta = changed(m::UpdateMetadata{.name = "gh", .add_tags = {"b", "a", "b"}, .notes = "n1",
                                        .env = proto::SecretEnv::staging, .expires_at = "2027-01-31", .pinned = true});
  // The tags keep the order in which they were given, and the second "b" is dropped.
  EXPECT_EQ(meta.tags, (V{"b", "a"}));
  EXPECT_EQ(meta.notes, "n1");
  EXPECT_EQ(meta.env, proto::SecretEnv::staging);
  EXPECT_EQ(meta.expires_at, "2027-01-31");
  EXPECT_TRUE(meta.pinned);

  // Absent values keep, clear flags remove.
  meta = changed(m::UpdateMetadata{.name = "gh", .remove_tags = {"b"}, .clear_notes = true, .clear_env = true,
                                   .clear_expires_at = true});
  EXPECT_EQ(meta.tags, V{"a"});
  EXPECT_FALSE(meta.notes);
  EXPECT_FALSE(meta.env);
  EXPECT_FALSE(meta.expires_at);
  // This request did not mention the pin, so the value set by the one before it stands.
  EXPECT_TRUE(meta.pinned);
  // An explicit false differs from leaving the value out: it takes the pin away.
  EXPECT_FALSE(changed(m::UpdateMetadata{.name = "gh", .pinned = false}).pinned);

  meta = changed(m::UpdateBasics{.name = "gh", .purpose = "ci", .clear_scope = true});
  EXPECT_EQ(meta.purpose, "ci");
  EXPECT_FALSE(meta.scope);

  meta = changed(m::SetRotation{.name = "gh", .interval_days = 30});
  ASSERT_TRUE(meta.rotation);
  // The interval counts from the moment it is set: 30 days from noon on 2 January end at noon on 1
  // February, with all 30 still remaining.
  EXPECT_EQ(*meta.rotation, (proto::RotationSchedule{30, kNoonText, "2026-02-01T12:00:00Z", 30}));
  EXPECT_FALSE(changed(m::SetRotation{.name = "gh", .clear = true}).rotation);

  EXPECT_TRUE(changed(m::SecretSetNeverReveal{.name = "gh", .value = true}).never_reveal);
  // The flag blocks the value itself even though the vault is unlocked; clearing it two lines down
  // gives the same value back.
  EXPECT_EQ(revealed(d, "gh"), "<forbidden>");
  EXPECT_FALSE(changed(m::SecretSetNeverReveal{.name = "gh", .value = false}).never_reveal);
  EXPECT_EQ(revealed(d, "gh"), "ghp_live_value");
  EXPECT_EQ(changed(m::SecretSetApproval{.name = "gh", .mode = proto::ApprovalMode::ask}).approval,
            proto::ApprovalMode::ask);
  EXPECT_EQ(changed(m::SecretSetAcl{.name = "gh", .allowed_paths = {"/a", "/b"}}).allowed_paths, (V{"/a", "/b"}));
  EXPECT_EQ(changed(m::SecretRetype{.name = "gh", .kind = proto::SecretKind::token}).kind, proto::SecretKind::token);

  // Inventory: values set and clear like metadata; usages are keyed by
  // platform, project and environment, lower-cased and trimmed.
  meta = changed(m::SecretSetInventory{
      .name = "gh",
      .patch = {.clear_provider = true,
                .client = "acme",
                .add_usages = {{.platform = "Vercel", .project_name = "Shop", .env = "prod"},
                               {.platform = "fly", .project_name = "api"}},
                .add_links = {{"docs", "https://docs.example"}},
                .add_project_ids = {"p1", "p1"}}});
  EXPECT_FALSE(meta.inventory.provider);
  EXPECT_EQ(meta.inventory.client, "acme");
  EXPECT_EQ(meta.inventory.usages.size(), 2u);
  EXPECT_EQ(meta.inventory.links.size(), 1u);
  // The same id given twice in one patch is stored once.
  EXPECT_EQ(meta.inventory.project_ids, V{"p1"});
  // The link label is removed by this very patch, as the last check of the test shows, so a usage
  // key that matches nothing does not make the request fail.
  meta = changed(m::SecretSetInventory{
      .name = "gh", .patch = {.remove_usage_keys = {" vercel:shop:prod"}, .remove_link_labels = {"docs"}}});
  ASSERT_EQ(meta.inventory.usages.size(), 2u) << "a key that is not trimmed matches nothing";
  meta = changed(
      m::SecretSetInventory{.name = "gh", .patch = {.remove_usage_keys = {"vercel:shop:prod"}}});
  ASSERT_EQ(meta.inventory.usages.size(), 1u);
  // "Vercel", "Shop" and "prod" were matched by the lower-case key "vercel:shop:prod", which
  // leaves the usage on "fly".
  EXPECT_EQ(meta.inventory.usages[0].platform, "fly");
  EXPECT_TRUE(meta.inventory.links.empty());
}

// Edits the fields of "gh" step by step and compares the whole list each time, so a change that
// disturbs a neighbouring field or its position shows up as well.
TEST(StandinChanges, Fields) {
  StandinDaemon d(options_at(kNoon));
  seed_small_vault(d);

  // Sends a change and flattens the resulting fields to name/kind/label/order, with "-" for an
  // absent label. The field "user" of the seed reads "user/text/User/0".
  auto fields = [&](proto::Method method) {
    V out;
    const CallResult r = call(d, std::move(method));
    EXPECT_TRUE(r) << r.error().display();
    if (r) {
      for (const auto& f : r->get<proto::body::Describe>()->secret.field_list) {
        out.push_back(f.name + "/" + std::string(proto::wire_name(f.kind)) + "/" + f.label.value_or("-") + "/" +
                      std::to_string(f.order));
      }
    }
    return out;
  };

  // A name that is not there yet is added at the end, here at position 2 behind the two seeded
  // fields.
  EXPECT_EQ(fields(m::SecretSetField{.name = "gh", .field = "pin", .kind = proto::FieldKind::password,
                                     .value_b64 = b64("0000")}),
            (V{"user/text/User/0", "otp/totp/-/1", "pin/password/-/2"}));
  EXPECT_EQ(fields(m::SecretSetField{.name = "gh", .field = "user", .kind = proto::FieldKind::email,
                                     .value_b64 = b64("o@example.com")}),
            (V{"user/email/User/0", "otp/totp/-/1", "pin/password/-/2"}))
      << "an existing field is replaced in place, its label kept";
  EXPECT_EQ(revealed(d, "gh", "user"), "o@example.com");

  EXPECT_EQ(fields(m::SecretEditField{.name = "gh", .field = "user", .new_name = "email", .clear_label = true}),
            (V{"email/email/-/0", "otp/totp/-/1", "pin/password/-/2"}));
  // The kind and the label change while the name and the position stay, as no new name is given.
  EXPECT_EQ(fields(m::SecretEditField{.name = "gh", .field = "pin", .new_kind = proto::FieldKind::otp,
                                      .new_label = "PIN"}),
            (V{"email/email/-/0", "otp/totp/-/1", "pin/otp/PIN/2"}));
  EXPECT_EQ(revealed(d, "gh", "email"), "o@example.com") << "a rename keeps the value";

  EXPECT_EQ(fields(m::SecretReorderFields{.name = "gh", .order = {"pin"}}),
            (V{"pin/otp/PIN/0", "email/email/-/1", "otp/totp/-/2"}))
      << "fields left out of the order follow in their old order";
  // Positions close up after a removal: "otp" moves from 2 to 1, so they run from 0 without a gap.
  EXPECT_EQ(fields(m::SecretRemoveField{.name = "gh", .field = "email"}), (V{"pin/otp/PIN/0", "otp/totp/-/1"}));

  // Merging copies a value into a target's field; consuming a field removes
  // it from the source, consuming a main value moves the source to the trash.
  auto other = make_secret("src", proto::SecretKind::password, "main-pw");
  other.fields = {{"extra", proto::FieldKind::text, "extra-value", std::nullopt}};
  d.seed_secret(std::move(other));
  // With `source_field` given, consuming takes that one field away from "src" and leaves the
  // secret itself live, ready for the next merge.
  EXPECT_EQ(fields(m::SecretMergeField{.source = "src", .source_field = "extra", .target = "gh", .field = "x",
                                       .kind = proto::FieldKind::note, .label = "X", .consume = true}),
            (V{"pin/otp/PIN/0", "otp/totp/-/1", "x/note/X/2"}));
  EXPECT_EQ(revealed(d, "gh", "x"), "extra-value");
  EXPECT_TRUE(d.secret("src")->fields.empty());
  // Without `source_field` it is the main value that moves, and a secret cannot stay behind
  // without one, so "src" goes to the trash.
  ASSERT_TRUE(call(d, m::SecretMergeField{.source = "src", .target = "gh", .field = "pw",
                                          .kind = proto::FieldKind::password, .consume = true}));
  EXPECT_EQ(revealed(d, "gh", "pw"), "main-pw");
  // The source can still be looked up, which shows it was trashed and not purged.
  EXPECT_TRUE(d.secret("src")->meta.deleted_at);
  // Source and target are the same secret here, and consuming its main value would send the target
  // to the trash along with the new field.
  EXPECT_EQ(code_of(call(d, m::SecretMergeField{.source = "gh", .target = "gh", .field = "self", .consume = true})),
            "bad_request");
}

// Seeds values that must be looked at next to ones that must be passed over: a text field holding
// "password", an API key holding "123456", and a trashed password with that same value.
TEST(StandinReports, BreachCheck) {
  StandinDaemon d(options_at(kNoon));
  auto login = make_secret("login", proto::SecretKind::login, "hunter2");
  login.fields = {{"backup", proto::FieldKind::password, "a-strong-unique-value", std::nullopt},
                  {"user", proto::FieldKind::text, "password", std::nullopt}};
  d.seed_secret(std::move(login));
  d.seed_secret(make_secret("wifi", proto::SecretKind::wifi, "password"));
  d.seed_secret(make_secret("key", proto::SecretKind::api_key, "123456"));
  auto trashed = make_secret("gone", proto::SecretKind::password, "123456");
  // Setting the deletion time before seeding puts the secret straight into the trash, with no
  // delete request.
  trashed.meta.deleted_at = kNoonText;
  d.seed_secret(std::move(trashed));

  // Runs the check for the given names, or for the whole vault when there are none, and flattens
  // each result to name/field/count. A "-" stands for the main value.
  auto rows = [&](std::optional<std::vector<std::string>> names) {
    V out;
    const CallResult r = call(d, m::BreachCheck{.names = std::move(names)});
    EXPECT_TRUE(r) << r.error().display();
    if (r) {
      const auto* report = r->get<proto::body::BreachReport>();
      EXPECT_EQ(report->failed, 0u);
      for (const auto& f : report->results) {
        out.push_back(f.name + "/" + f.field.value_or("-") + "/" + std::to_string(f.pwned_count));
      }
    }
    return out;
  };
  // Passwords only (the main value of password-like kinds, and password
  // fields), unbreached ones with a count of 0; the trash is left out.
  EXPECT_EQ(rows(std::nullopt), (V{"login/-/17000", "login/backup/0", "wifi/-/9600000"}));
  // The names narrow the check, and one that is not in the vault is passed over without an error
  // or a failed count.
  EXPECT_EQ(rows(V{"wifi", "nope"}), V{"wifi/-/9600000"});

  // The strength report grades the same values; equal values share a group.
  d.seed_secret(make_secret("twin", proto::SecretKind::password, "a-strong-unique-value"));
  const CallResult r = call(d, m::SecretStrengthReport{});
  ASSERT_TRUE(r) << r.error().display();
  const auto* report = r->get<proto::body::StrengthReport>();
  // Each row reads name/field/bucket/bits/group/length, again with "-" for the main value or for
  // no group.
  V grades;
  for (const auto& e : report->entries) {
    grades.push_back(e.name + "/" + e.field.value_or("-") + "/" + std::string(proto::wire_name(e.bucket)) + "/" +
                     std::to_string(e.entropy_bits) + "/" + e.reuse_group.value_or("-") + "/" +
                     std::to_string(e.length));
  }
  // The backup field and "twin" hold the same 21 characters, so they share "reuse-1" across two
  // secrets and between a field and a main value. The other two values occur once in the report
  // and get no group.
  EXPECT_EQ(grades, (V{"login/-/weak/36/-/7", "login/backup/strong/123/reuse-1/21", "twin/-/strong/123/reuse-1/21",
                       "wifi/-/weak/37/-/8"}));
  // Counts values and not secrets: "login" contributes two, "twin" and "wifi" one each.
  EXPECT_EQ(report->checked, 4u);
}

// Moves the clock through one rotation interval, past its end, and then starts it again by
// replacing the value.
TEST(StandinReports, RotationFallsDue) {
  ManualClock clock(1767355200);
  StandinDaemon d(clock.options());
  seed_small_vault(d);
  ASSERT_TRUE(call(d, m::SetRotation{.name = "gh", .interval_days = 30}));

  // Names the secrets whose rotation falls due within the given number of days.
  auto due = [&](std::int64_t within) { return names_of(call(d, m::RotationDue{.within_days = within})); };
  EXPECT_EQ(due(7), V{});
  // After 24 of the 30 days 6 remain, which lies within the 7 days asked for; at the start all 30
  // remained and nothing was listed.
  clock.advance(24 * 86400);
  EXPECT_EQ(due(7), V{"gh"});
  EXPECT_EQ(described(d, "gh").rotation->days_remaining, 6);
  clock.advance(7 * 86400);
  // Day 31 of a 30-day interval: the count goes on below zero and does not stop at 0.
  EXPECT_EQ(described(d, "gh").rotation->days_remaining, -1) << "overdue";

  // Replacing the value starts the interval again.
  ASSERT_TRUE(call(d, m::Update{.name = "gh", .value_b64 = b64("fresh")}));
  // Counted from the replacement on day 31 and not from the day the rotation was set, so the full
  // 30 days are back.
  EXPECT_EQ(described(d, "gh").rotation->days_remaining, 30);
  EXPECT_EQ(due(7), V{});
}

}  // namespace
