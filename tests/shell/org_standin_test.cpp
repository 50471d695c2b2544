// The organisation commands against the stateful stand-in daemon: the Touch
// ID gate of the access changes, and what spaces, projects, parties,
// approvals, grants and reveal requests look like after each command.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "standin_fixture.hpp"

namespace orvanta::testing {
namespace {

namespace proto = zelk::proto;
using platform::AnswerKind;
using zelk::presence::PresenceError;
using zelk::testing::make_secret;
using zelk::testing::StandinDaemon;

// Puts one secret named gh straight into the daemon's store with the given approval mode and path
// list. Seeding is no daemon call, so env.methods() in the tests below lists only what the
// commands themselves sent.
void seed_access(StandinDaemon& d, proto::ApprovalMode mode, std::vector<std::string> paths) {
  auto s = make_secret("gh", proto::SecretKind::token, "t");
  s.meta.approval = mode;
  s.meta.allowed_paths = std::move(paths);
  d.seed_secret(std::move(s));
}

// Each row seeds a current state, runs one change and checks whether a prompt appeared. Approval
// loosens in the order never, ask, always, so never to ask prompts while always to ask does not.
TEST(AccessChanges, OnlyLooseningAsksForTouchId) {
  using M = proto::ApprovalMode;
  // mode and paths are the state seeded before the command, args is the change asked for, and asks
  // tells whether that step counts as loosening.
  struct Case {
    std::string command;
    M mode;
    std::vector<std::string> paths;
    std::string args;
    bool asks;
  };
  const std::string relax = "Relax agent approval for gh";
  // For paths, a change loosens when a restricted list becomes empty or gains an entry the old
  // list lacks. Order and duplicates do not matter: from /a and /b, both [/b, /a] and [/a, /a]
  // pass without a prompt. Entries are compared as text, so /a/ counts as new next to /a and
  // prompts.
  const std::vector<Case> cases = {
      {"set_approval", M::never, {}, R"({"name":"gh","mode":"ask"})", true},
      {"set_approval", M::never, {}, R"({"name":"gh","mode":"always"})", true},
      {"set_approval", M::ask, {}, R"({"name":"gh","mode":"always"})", true},
      {"set_approval", M::always, {}, R"({"name":"gh","mode":"ask"})", false},
      {"set_approval", M::always, {}, R"({"name":"gh","mode":"never"})", false},
      {"set_approval", M::ask, {}, R"({"name":"gh","mode":"never"})", false},
      {"set_approval", M::ask, {}, R"({"name":"gh","mode":"ask"})", false},
      // An empty list is already unrestricted.
      {"set_acl", M::ask, {}, R"({"name":"gh","allowedPaths":["/x"]})", false},
      {"set_acl", M::ask, {}, R"({"name":"gh","allowedPaths":[]})", false},
      {"set_acl", M::ask, {"/a", "/b"}, R"({"name":"gh","allowedPaths":[]})", true},
      {"set_acl", M::ask, {"/a", "/b"}, R"({"name":"gh","allowedPaths":["/b"]})", false},
      {"set_acl", M::ask, {"/a", "/b"}, R"({"name":"gh","allowedPaths":["/b","/a"]})", false},
      {"set_acl", M::ask, {"/a", "/b"}, R"({"name":"gh","allowedPaths":["/a","/a"]})", false},
      {"set_acl", M::ask, {"/a", "/b"}, R"({"name":"gh","allowedPaths":["/a","/c"]})", true},
      {"set_acl", M::ask, {"/a", "/b"}, R"({"name":"gh","allowedPaths":["/a/"]})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    // A fresh environment for each row keeps the recorded prompts and daemon calls of one row out
    // of the next.
    StandinEnv env;
    seed_access(env.daemon, c.mode, c.paths);
    // One successful answer is queued even for rows that should not prompt, so a needless prompt
    // shows up in reasons() below.
    env.presence.push({});
    const std::string body = env.ok(c.command, c.args);
    EXPECT_TRUE(body.starts_with(R"({"name":"gh")")) << body;
    // A loosening row expects exactly one prompt with the wording of its command, any other row an
    // empty list. Comparing whole lists also catches a second prompt.
    const std::vector<std::string> expected_reasons =
        c.asks ? std::vector<std::string>{c.command == "set_approval" ? relax : "Widen where gh can be used"}
               : std::vector<std::string>{};
    EXPECT_EQ(env.presence.reasons(), expected_reasons);
    // The describe comes first even when nothing is asked, since the command has to know the
    // current state before it can tell which way the change goes. The setter follows once, after
    // the prompt if there was one.
    EXPECT_EQ(env.methods(), (std::vector<std::string>{"describe", c.command == "set_approval" ? "secret_set_approval"
                                                                                             : "secret_set_acl"}));
  }
}

// Both requests loosen the seeded state, never to always and [/a] to unrestricted, so each one
// reaches the prompt and is refused there.
TEST(AccessChanges, RefusedTouchIdChangesNothing) {
  StandinEnv env;
  seed_access(env.daemon, proto::ApprovalMode::never, {"/a"});
  // Only the message of the presence error reaches the answer; the number -2 does not appear in
  // it.
  env.presence.push(std::unexpected(PresenceError{-2, "Canceled by user."}));
  auto a = env.invoke("set_approval", R"({"name":"gh","mode":"always"})");
  EXPECT_EQ(a.kind, AnswerKind::error_object);
  EXPECT_EQ(a.body, R"({"code":"biometrics_failed","kind":"daemon","message":"Canceled by user."})");

  // An error without a number gives the same biometrics_failed code, so the front end need not
  // tell the two apart.
  env.presence.push(std::unexpected(PresenceError{std::nullopt, "authentication denied"}));
  a = env.invoke("set_acl", R"({"name":"gh","allowedPaths":[]})");
  EXPECT_EQ(a.body, R"({"code":"biometrics_failed","kind":"daemon","message":"authentication denied"})");

  // Two describes and no setter: a refusal stops the command before the change is sent, so there
  // is nothing to roll back.
  EXPECT_EQ(env.methods(), (std::vector<std::string>{"describe", "describe"}));
  const auto gh = env.daemon.secret("gh");
  EXPECT_EQ(gh->meta.approval, proto::ApprovalMode::never);
  EXPECT_EQ(gh->meta.allowed_paths, std::vector<std::string>{"/a"});
}

// No presence answer is queued here. The describe fails first, and its error is passed on as the
// command's answer, with no prompt and no setter call.
TEST(AccessChanges, UnknownSecretFailsAtTheDescribeWithoutPrompting) {
  StandinEnv env;
  auto a = env.invoke("set_approval", R"({"name":"nope","mode":"always"})");
  EXPECT_EQ(a.body, R"({"code":"not_found","kind":"daemon","message":"no secret named 'nope'"})");
  a = env.invoke("set_acl", R"({"name":"nope","allowedPaths":[]})");
  EXPECT_EQ(a.body, R"({"code":"not_found","kind":"daemon","message":"no secret named 'nope'"})");
  EXPECT_TRUE(env.presence.reasons().empty());
  EXPECT_EQ(env.methods(), (std::vector<std::string>{"describe", "describe"}));
}

TEST(AccessChanges, TheDaemonJudgesThePaths) {
  StandinEnv env;
  seed_access(env.daemon, proto::ApprovalMode::ask, {});
  // Going from no restriction to two paths only narrows access, so no presence answer is needed. A
  // path starting with ~ is accepted and kept as written.
  EXPECT_NE(env.ok("set_acl", R"({"name":"gh","allowedPaths":["~/src","/srv/app"]})").find(R"("allowed_paths":["~/src","/srv/app"])"),
            std::string::npos);
  // src is not in the current list, so the request counts as widening and is prompted for before
  // the daemon gets to reject the relative path.
  env.presence.push({});
  EXPECT_EQ(env.invoke("set_acl", R"({"name":"gh","allowedPaths":["src"]})").body,
            R"({"code":"bad_request","kind":"daemon","message":"allowed path 'src' is not absolute"})");
  // The rejected call leaves the list of the earlier successful call in place, even though the
  // prompt was granted.
  EXPECT_EQ(env.daemon.secret("gh")->meta.allowed_paths, (std::vector<std::string>{"~/src", "/srv/app"}));
}

// The steps depend on their order: ids are numbered by one counter shared by all kinds, giving
// pty_1, prj_2 and then sp_3 for the first space. A creation inserted earlier would shift the ids
// used further down.
TEST(OrganisationOnTheStandin, SpacesFollowTheirAnchorsAndHandPickedNames) {
  StandinEnv env;
  env.daemon.seed_secret(make_secret("gh", proto::SecretKind::token, "t"));
  env.daemon.seed_secret(make_secret("db", proto::SecretKind::database, "d"));
  env.daemon.seed_secret(make_secret("ci", proto::SecretKind::token, "c"));

  const auto party = env.ok("party_create", R"({"draft":{"kind":"organization","name":"Acme","domain":"acme.example"}})");
  EXPECT_TRUE(party.starts_with(R"({"id":"pty_1","kind":"organization","name":"Acme","domain":"acme.example","created_at":")"))
      << party;
  const auto project = env.ok("project_create", R"({"draft":{"name":"Shop","party_id":"pty_1","aliases":["store"]}})");
  EXPECT_TRUE(project.starts_with(R"({"id":"prj_2","name":"Shop","slug":"shop","aliases":["store"],"party_id":"pty_1","status":"active")"))
      << project;

  // Members come from the anchor (a party link, a project link) and from the
  // names added by hand.
  env.ok("space_create", R"({"draft":{"name":"Acme","anchor":{"kind":"party","party_id":"pty_1"}}})");
  env.ok("space_create", R"({"draft":{"name":"Shop","icon":"wallet","anchor":{"kind":"project","project_id":"prj_2"}}})");
  // This link alone makes gh a member of the Acme space; nothing is written to the space itself.
  // The project link on the next line does the same for db and Shop.
  env.ok("set_inventory", R"({"name":"gh","patch":{"add_party_links":[{"party_id":"pty_1","role":"owner"}]}})");
  env.ok("set_inventory", R"({"name":"db","patch":{"add_project_ids":["prj_2"]}})");
  // The patch adds ci by hand, as no anchor would bring it in, and moves Acme behind Shop although
  // it was created first.
  env.ok("space_update", R"({"id":"sp_3","patch":{"add_include":["ci"],"order":5}})");
  const auto spaces = env.ok("space_list");
  EXPECT_NE(spaces.find(R"("name":"Acme","slug":"acme","icon":"box","color":"neutral","order":5,"anchor":{"kind":"party","party_id":"pty_1"},"include":["ci"])"),
            std::string::npos)
      << spaces;
  // ci comes from the include list and gh from its party link. Only ci appears under include
  // above, so anchored members are worked out and not stored there.
  EXPECT_NE(spaces.find(R"("members":["ci","gh"]})"), std::string::npos) << spaces;
  EXPECT_NE(spaces.find(R"("members":["db"]})"), std::string::npos) << spaces;
  // Ordered by their order numbers: Shop (1) before Acme (5).
  EXPECT_LT(spaces.find(R"("name":"Shop")"), spaces.find(R"("name":"Acme")"));

  // The daemon's own rules reach the front end with its codes.
  struct Refusal {
    std::string command, args, answer;
  };
  // Space names clash regardless of case (acme against Acme), and a name of blanks counts as
  // empty. The space Shop and the project Shop coexist, so names are unique within a kind only. An
  // empty patch still fails when its id is unknown.
  const std::vector<Refusal> refusals = {
      {"space_create", R"({"draft":{"name":"acme"}})",
       R"({"code":"already_exists","kind":"daemon","message":"a space named 'acme' already exists"})"},
      {"space_create", R"({"draft":{"name":"  "}})",
       R"({"code":"bad_request","kind":"daemon","message":"space name must not be empty"})"},
      {"space_create", R"({"draft":{"name":"X","anchor":{"kind":"project","project_id":"prj_9"}}})",
       R"({"code":"not_found","kind":"daemon","message":"no project with id 'prj_9'"})"},
      {"space_update", R"({"id":"sp_9","patch":{}})",
       R"({"code":"not_found","kind":"daemon","message":"no space with id 'sp_9'"})"},
      {"project_create", R"({"draft":{"name":"Shop"}})",
       R"({"code":"already_exists","kind":"daemon","message":"a project named 'Shop' already exists"})"},
      {"project_describe", R"({"id":"prj_9"})",
       R"({"code":"not_found","kind":"daemon","message":"no project with id 'prj_9'"})"},
      {"party_update", R"({"id":"pty_9","patch":{}})",
       R"({"code":"not_found","kind":"daemon","message":"no party with id 'pty_9'"})"},
  };
  // These run before the deletions below, because the acme clash needs the Acme space to exist
  // still.
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.command + " " + r.args);
    EXPECT_EQ(env.invoke(r.command, r.args).body, r.answer);
  }

  // Deleting the party unlinks it everywhere.
  EXPECT_EQ(env.ok("party_delete", R"({"id":"pty_1"})"), "null");
  EXPECT_TRUE(env.daemon.secret("gh")->meta.inventory.party_links.empty());
  // A project without a party leaves the key out of its JSON instead of showing null, which is why
  // a plain search for the key is enough.
  EXPECT_EQ(env.ok("project_describe", R"({"id":"prj_2"})").find("party_id"), std::string::npos);
  // The space outlives the party it was anchored to and has to be deleted by its own id.
  EXPECT_EQ(env.ok("space_delete", R"({"id":"sp_3"})"), "null");
  EXPECT_EQ(env.ok("space_list").find(R"("name":"Acme")"), std::string::npos);
  EXPECT_EQ(env.ok("party_list"), "[]");
}

TEST(OrganisationOnTheStandin, ProjectAndPartyPatchesSetAndClear) {
  StandinEnv env;
  env.ok("party_create", R"({"draft":{"kind":"person","name":"Dana","title":"Lead","email":"d@x"}})");
  // The patch clears one field, sets another and leaves the email alone. The expected fragment
  // runs unbroken from name to created_at, so a title left between them would fail the match.
  const auto party = env.ok("party_update", R"({"id":"pty_1","patch":{"clear_title":true,"phone":"+1 555"}})");
  EXPECT_NE(party.find(R"("name":"Dana","email":"d@x","phone":"+1 555","created_at")"), std::string::npos) << party;

  env.ok("project_create", R"({"draft":{"name":"Bot","repo_path":"/src/bot"}})");
  // Within one patch, additions are applied before removals: starting from no aliases, adding a
  // and b and removing a leaves only b. The other order would have left both.
  const auto project = env.ok(
      "project_update",
      R"({"id":"prj_2","patch":{"status":"archived","clear_repo_path":true,"add_aliases":["a","b"],"remove_aliases":["a"],"party_id":"pty_1"}})");
  EXPECT_NE(project.find(R"("aliases":["b"],"party_id":"pty_1","status":"archived")"), std::string::npos) << project;
  EXPECT_EQ(project.find("repo_path"), std::string::npos) << project;
  EXPECT_EQ(env.ok("project_delete", R"({"id":"prj_2"})"), "null");
  EXPECT_EQ(env.ok("project_list"), "[]");
}

// Follows two requests through one approval and one denial, then the resulting grant until it is
// released. Reveal requests are a separate queue that these decisions leave untouched.
TEST(OrganisationOnTheStandin, ApprovalsBecomeGrantsUntilReleased) {
  StandinEnv env;
  env.daemon.seed_secret(make_secret("gh", proto::SecretKind::token, "t"));
  env.daemon.seed_secret(make_secret("db", proto::SecretKind::database, "d"));
  env.daemon.seed_pending_approval({"a1", "gh", "sess-1", "/src", "run tests", "2026-01-02T03:04:05Z"});
  // The request has no session, directory or reason. Unlike the optional project and party fields,
  // these appear in the listing as null.
  env.daemon.seed_pending_approval({"a2", "db", std::nullopt, std::nullopt, std::nullopt, "2026-01-02T03:04:06Z"});
  env.daemon.seed_reveal_request({"r1", "db", "which host?", "2026-01-02T03:04:07Z"});

  EXPECT_EQ(env.ok("pending_approvals"),
            R"([{"id":"a1","name":"gh","session_id":"sess-1","cwd":"/src","reason":"run tests","requested_at":"2026-01-02T03:04:05Z"},)"
            R"({"id":"a2","name":"db","session_id":null,"cwd":null,"reason":null,"requested_at":"2026-01-02T03:04:06Z"}])");
  EXPECT_EQ(env.ok("approval_decide", R"({"requestId":"a1","approve":true,"ttlSecs":120,"once":true})"), "null");
  EXPECT_EQ(env.ok("approval_decide", R"({"requestId":"a2","approve":false,"ttlSecs":null,"once":false})"), "null");
  // A decided request is gone, so deciding it twice fails. The missing ttlSecs is no error in
  // itself, as the call still gets as far as the daemon's lookup.
  EXPECT_EQ(env.invoke("approval_decide", R"({"requestId":"a1","approve":true,"once":false})").body,
            R"({"code":"not_found","kind":"daemon","message":"no pending approval with id 'a1'"})");
  EXPECT_EQ(env.ok("pending_approvals"), "[]");

  const auto grants = env.ok("list_grants");
  // The text is checked from both ends because the seconds left between them depend on the clock.
  // The approval with once set shows as one remaining use.
  EXPECT_TRUE(grants.starts_with(R"([{"name":"gh","session_scoped":true,"expires_in_secs":)")) << grants;
  EXPECT_TRUE(grants.ends_with(R"(,"remaining_uses":1}])")) << grants;
  // Releasing a name that holds no grant succeeds and leaves the grant for gh alone; the null name
  // further down releases the rest.
  EXPECT_EQ(env.ok("release_grants", R"({"name":"db"})"), "null");
  EXPECT_NE(env.ok("list_grants"), "[]");
  EXPECT_EQ(env.ok("release_grants", R"({"name":null})"), "null");
  EXPECT_EQ(env.ok("list_grants"), "[]");

  EXPECT_EQ(env.ok("pending_reveal_requests"),
            R"([{"id":"r1","name":"db","reason":"which host?","requested_at":"2026-01-02T03:04:07Z"}])");
  EXPECT_EQ(env.ok("reveal_request_dismiss", R"({"requestId":"r1"})"), "null");
  EXPECT_EQ(env.invoke("reveal_request_dismiss", R"({"requestId":"r1"})").body,
            R"({"code":"not_found","kind":"daemon","message":"no reveal request with id 'r1'"})");
  EXPECT_EQ(env.ok("pending_reveal_requests"), "[]");

  const auto audit = env.daemon.audit();
  // Stops the test before the indexing below could run past the end. The approval and the denial
  // are the first two records, in the order they were decided.
  ASSERT_GE(audit.size(), 2u);
  EXPECT_EQ(audit[0].tool, "approval_decide");
  EXPECT_EQ(audit[0].outcome, "ok");
  EXPECT_EQ(audit[1].secret_name, "db");
  EXPECT_EQ(audit[1].outcome, "denied");
}

TEST(OrganisationOnTheStandin, InventoryAndRotation) {
  StandinEnv env;
  auto gh = make_secret("gh", proto::SecretKind::token, "t");
  // Gives clear_client something to remove.
  gh.meta.inventory.client = "old";
  env.daemon.seed_secret(std::move(gh));

  // The expected inventory object is matched up to its closing brace, so a client value that
  // survived the patch would fail the test.
  auto meta = env.ok("set_inventory", R"({"name":"gh","patch":{"clear_client":true,"provider":"github","add_links":[{"label":"Docs","url":"https://d"}]}})");
  EXPECT_NE(meta.find(R"("inventory":{"provider":"github","links":[{"label":"Docs","url":"https://d"}]})"), std::string::npos)
      << meta;
  meta = env.ok("set_rotation", R"({"name":"gh","intervalDays":30,"clear":false})");
  EXPECT_NE(meta.find(R"("interval_days":30)"), std::string::npos) << meta;
  // With a 30-day interval the secret is not due within 0 days but is within 31, a day more than
  // the interval so that the check does not sit on the boundary.
  EXPECT_EQ(env.ok("rotation_due", R"({"withinDays":0})"), "[]");
  EXPECT_TRUE(env.ok("rotation_due", R"({"withinDays":31})").starts_with(R"([{"name":"gh")"));
  EXPECT_EQ(env.invoke("set_rotation", R"({"name":"gh","intervalDays":0,"clear":false})").body,
            R"({"code":"bad_request","kind":"daemon","message":"rotation interval must be between 1 and 3650 days"})");
  // Clearing needs no interval, and afterwards the key is absent from the metadata.
  meta = env.ok("set_rotation", R"({"name":"gh","clear":true})");
  EXPECT_EQ(meta.find("interval_days"), std::string::npos) << meta;
  EXPECT_EQ(env.invoke("set_inventory", R"({"name":"nope","patch":{}})").body,
            R"({"code":"not_found","kind":"daemon","message":"no secret named 'nope'"})");
}

// Reading is refused as well as changing: even plain listings answer with the locked code and not
// with an empty list, which would look like a vault without data.
TEST(OrganisationOnTheStandin, LockedVaultRefusesWithTheLockedCode) {
  StandinEnv env;
  env.daemon.set_locked(true);
  for (const char* command : {"space_list", "project_list", "party_list", "pending_approvals", "list_grants",
                              "pending_reveal_requests"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(env.invoke(command).body, R"({"code":"locked","kind":"daemon","message":"vault is locked"})");
  }
}

// Checks the sample data by fragments and by lists being non-empty, so entries can be added to
// most of it without touching this test. The exceptions are the member lists of the two spaces and
// the reveal requests, which must stay empty.
TEST(OrganisationOnTheStandin, SampleVaultHoldsOrganisationData) {
  StandinEnv env;
  zelk::testing::load_sample_vault(env.daemon);
  const auto spaces = env.ok("space_list");
  EXPECT_NE(spaces.find(R"("members":["anthropic-api-key","openai-api-key"])"), std::string::npos) << spaces;
  EXPECT_NE(spaces.find(R"("members":["acme-admin-login","stripe-secret-key"])"), std::string::npos) << spaces;
  EXPECT_NE(env.ok("project_list").find(R"("id":"prj_support_bot")"), std::string::npos);
  EXPECT_NE(env.ok("party_list").find(R"("name":"Dana Reyes")"), std::string::npos);
  EXPECT_NE(env.ok("pending_approvals").find(R"("name":"stripe-secret-key")"), std::string::npos);
  EXPECT_EQ(env.ok("pending_reveal_requests"), "[]");
  EXPECT_NE(env.ok("list_grants"), "[]");
  EXPECT_NE(env.ok("audit_log", R"({"limit":50})"), "[]");
}

}  // namespace
}  // namespace orvanta::testing
