// Request writing: every method's exact text, the request envelope, and the
// parameter records whose keys are left out when they carry nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zelk/proto/request.hpp"

namespace zelk::proto {
namespace {

using namespace method;

std::string text(const Method& m, ClientRole role = ClientRole::ui) {
  std::string out;
  write_method(out, m, role);
  return out;
}

InventoryPatch only_link_label_removed() {
  InventoryPatch p;
  p.remove_link_labels = {"docs"};
  return p;
}

InventoryPatch full_inventory_patch() {
  InventoryPatch p;
  p.provider = "stripe";
  p.clear_owner = true;
  p.add_usages = {UsageRef{.platform = "vercel", .project_name = std::nullopt, .project_id = std::nullopt,
                           .url = "https://x", .env = std::nullopt, .first_seen = std::nullopt, .last_seen = std::nullopt}};
  p.add_links = {NamedLink{"docs", "https://d"}};
  p.add_party_links = {SecretPartyLink{"p1", SecretPartyRole::billing, true, std::nullopt}};
  p.remove_project_ids = {"j1"};
  return p;
}

const ListFilter no_filter{};
constexpr const char* null_filter = R"({"provider":null,"project":null,"client":null,"env":null,"tier":null})";

TEST(RequestMethods, GoldenTexts) {
  struct Case {
    Method method;
    std::string expected;
  };
  const std::string nf = null_filter;
  const Case cases[] = {
      {Status{}, R"({"method":"status"})"},
      {Unlock{.passphrase = "p \"q\""}, R"({"method":"unlock","passphrase":"p \"q\""})"},
      {Lock{}, R"({"method":"lock"})"},
      {List{.scope = std::nullopt, .cwd = std::nullopt, .project_only = false, .filter = no_filter},
       R"({"method":"list","role":"ui","scope":null,"cwd":null,"project_only":false,"filter":)" + nf + "}"},
      {List{.scope = "work", .cwd = "/src", .project_only = true,
            .filter = ListFilter{.provider = "aws", .project = std::nullopt, .client = std::nullopt,
                                 .env = SecretEnv::prod, .tier = std::nullopt}},
       R"({"method":"list","role":"ui","scope":"work","cwd":"/src","project_only":true,)"
       R"("filter":{"provider":"aws","project":null,"client":null,"env":"prod","tier":null}})"},
      {Add{.name = "k", .kind = SecretKind::api_key, .scope = std::nullopt, .purpose = "ci", .value_b64 = "dg=="},
       R"({"method":"add","name":"k","kind":"api_key","scope":null,"purpose":"ci","value_b64":"dg=="})"},
      {Update{.name = "k", .value_b64 = "dg=="}, R"({"method":"update","name":"k","value_b64":"dg=="})"},
      {Capture{.name = "k", .value_b64 = "dg==", .session_id = std::nullopt},
       R"({"method":"capture","name":"k","value_b64":"dg==","session_id":null,"role":"ui"})"},
      {Delete{.name = ""}, R"({"method":"delete","name":""})"},
      {Restore{.name = "k"}, R"({"method":"restore","name":"k"})"},
      {ListDeleted{}, R"({"method":"list_deleted"})"},
      {PurgePrepare{.name = "k"}, R"({"method":"purge_prepare","name":"k"})"},
      {Purge{.name = "k", .confirm_token = "t"}, R"({"method":"purge","name":"k","confirm_token":"t"})"},
      {Resolve{.name = "k", .session_id = std::nullopt, .field = std::nullopt},
       R"({"method":"resolve","name":"k","role":"ui","session_id":null})"},
      {Resolve{.name = "k", .session_id = "s", .field = "otp"},
       R"({"method":"resolve","name":"k","role":"ui","session_id":"s","field":"otp"})"},
      {method::Audit{.limit = 1000, .offset = 18446744073709551615u},
       R"({"method":"audit","limit":1000,"offset":18446744073709551615})"},
      {ScrubRegister{.session_id = "s", .names = {"a", "b"}, .cwd = std::nullopt, .agent_id = "ag"},
       R"({"method":"scrub_register","session_id":"s","names":["a","b"],"cwd":null,"agent_id":"ag","role":"ui"})"},
      {ScrubFetch{.session_id = "s"}, R"({"method":"scrub_fetch","session_id":"s","role":"ui"})"},
      {Reveal{.name = "k", .purpose = RevealPurpose::clipboard, .field = std::nullopt},
       R"({"method":"reveal","name":"k","role":"ui","purpose":"clipboard"})"},
      {Reveal{.name = "k", .purpose = RevealPurpose::display, .field = "password"},
       R"({"method":"reveal","name":"k","role":"ui","purpose":"display","field":"password"})"},
      {SecretSetNeverReveal{.name = "k", .value = true},
       R"({"method":"secret_set_never_reveal","name":"k","value":true,"role":"ui"})"},
      {SecretSetApproval{.name = "k", .mode = ApprovalMode::ask},
       R"({"method":"secret_set_approval","name":"k","mode":"ask","role":"ui"})"},
      {SecretSetAcl{.name = "k", .allowed_paths = {}},
       R"({"method":"secret_set_acl","name":"k","allowed_paths":[],"role":"ui"})"},
      {SecretSetInventory{.name = "k", .patch = only_link_label_removed()},
       R"({"method":"secret_set_inventory","name":"k","patch":{"clear_provider":false,"clear_provider_account":false,)"
       R"("clear_client":false,"clear_project":false,"clear_dashboard_url":false,"clear_runbook_url":false,)"
       R"("clear_owner":false,"remove_link_labels":["docs"]},"role":"ui"})"},
      {SecretSetInventory{.name = "k", .patch = full_inventory_patch()},
       R"({"method":"secret_set_inventory","name":"k","patch":{"provider":"stripe","clear_provider":false,)"
       R"("clear_provider_account":false,"clear_client":false,"clear_project":false,"clear_dashboard_url":false,)"
       R"("clear_runbook_url":false,"clear_owner":true,"add_usages":[{"platform":"vercel","url":"https://x"}],)"
       R"("add_links":[{"label":"docs","url":"https://d"}],)"
       R"("add_party_links":[{"party_id":"p1","role":"billing","primary":true}],"remove_project_ids":["j1"]},)"
       R"("role":"ui"})"},
      {SecretSetField{.name = "k", .field = "user", .kind = FieldKind::text, .label = std::nullopt, .value_b64 = "dQ=="},
       R"({"method":"secret_set_field","name":"k","field":"user","kind":"text","value_b64":"dQ==","role":"ui"})"},
      {SecretSetField{.name = "k", .field = "user", .kind = FieldKind::email, .label = "User", .value_b64 = ""},
       R"({"method":"secret_set_field","name":"k","field":"user","kind":"email","label":"User","value_b64":"",)"
       R"("role":"ui"})"},
      {SecretMergeField{.source = "a", .source_field = std::nullopt, .target = "b", .field = "f",
                        .kind = FieldKind::password, .label = std::nullopt, .consume = true},
       R"({"method":"secret_merge_field","source":"a","target":"b","field":"f","kind":"password","consume":true,)"
       R"("role":"ui"})"},
      {SecretMergeField{.source = "a", .source_field = "sf", .target = "b", .field = "f", .kind = FieldKind::totp,
                        .label = "L", .consume = false},
       R"({"method":"secret_merge_field","source":"a","source_field":"sf","target":"b","field":"f","kind":"totp",)"
       R"("label":"L","consume":false,"role":"ui"})"},
      {SecretRetype{.name = "k", .kind = SecretKind::secure_note},
       R"({"method":"secret_retype","name":"k","kind":"secure_note","role":"ui"})"},
      {SecretRemoveField{.name = "k", .field = "f"},
       R"({"method":"secret_remove_field","name":"k","field":"f","role":"ui"})"},
      {SecretEditField{.name = "k", .field = "f", .new_name = std::nullopt, .new_kind = std::nullopt,
                       .new_label = std::nullopt, .clear_label = true},
       R"({"method":"secret_edit_field","name":"k","field":"f","new_name":null,"new_kind":null,"clear_label":true,)"
       R"("role":"ui"})"},
      {SecretEditField{.name = "k", .field = "f", .new_name = "g", .new_kind = FieldKind::date, .new_label = "G",
                       .clear_label = false},
       R"({"method":"secret_edit_field","name":"k","field":"f","new_name":"g","new_kind":"date","new_label":"G",)"
       R"("clear_label":false,"role":"ui"})"},
      {SecretReorderFields{.name = "k", .order = {"b", "a"}},
       R"({"method":"secret_reorder_fields","name":"k","order":["b","a"],"role":"ui"})"},
      {AddWithFields{.name = "k", .kind = SecretKind::login, .scope = "s", .purpose = std::nullopt, .value_b64 = "dg==",
                     .fields = {FieldSpec{"user", FieldKind::text, std::nullopt, "dQ=="},
                                FieldSpec{"site", FieldKind::url, "Site", "cw=="}}},
       R"({"method":"add_with_fields","name":"k","kind":"login","scope":"s","purpose":null,"value_b64":"dg==",)"
       R"("fields":[{"slug":"user","kind":"text","value_b64":"dQ=="},)"
       R"({"slug":"site","kind":"url","label":"Site","value_b64":"cw=="}]})"},
      {AddWithFields{.name = "k", .kind = SecretKind::generic, .scope = std::nullopt, .purpose = std::nullopt,
                     .value_b64 = "", .fields = {}},
       R"({"method":"add_with_fields","name":"k","kind":"generic","scope":null,"purpose":null,"value_b64":"",)"
       R"("fields":[]})"},
      {AddFieldWithValue{.name = "k", .field = "f", .kind = FieldKind::phone, .label = std::nullopt, .value_b64 = "cA=="},
       R"({"method":"add_field_with_value","name":"k","field":"f","kind":"phone","value_b64":"cA=="})"},
      {RequestReveal{.name = "k", .reason = "r"}, R"({"method":"request_reveal","name":"k","reason":"r","role":"ui"})"},
      {method::PendingRevealRequests{}, R"({"method":"pending_reveal_requests","role":"ui"})"},
      {RevealRequestDismiss{.request_id = "q"}, R"({"method":"reveal_request_dismiss","request_id":"q","role":"ui"})"},
      {RenderTemplate{.template_path = "/t", .dest_path = "/d", .gitignore = true, .session_id = std::nullopt},
       R"({"method":"render_template","template_path":"/t","dest_path":"/d","gitignore":true,"session_id":null,)"
       R"("role":"ui"})"},
      {TaintCheck{.path = "/p"}, R"({"method":"taint_check","path":"/p"})"},
      {method::PendingApprovals{}, R"({"method":"pending_approvals","role":"ui"})"},
      {ApprovalDecide{.request_id = "q", .approve = true, .ttl_secs = std::nullopt, .once = false},
       R"({"method":"approval_decide","request_id":"q","approve":true,"ttl_secs":null,"once":false,"role":"ui"})"},
      {Approve{.name = "k", .session_id = "s", .ttl_secs = 300, .once = true},
       R"({"method":"approve","name":"k","session_id":"s","ttl_secs":300,"once":true,"role":"ui"})"},
      {RequestAccess{.name = "k", .reason = "r", .session_id = std::nullopt, .cwd = "/w"},
       R"({"method":"request_access","name":"k","reason":"r","session_id":null,"cwd":"/w","role":"ui"})"},
      {ListGrants{.session_id = std::nullopt}, R"({"method":"list_grants","session_id":null,"role":"ui"})"},
      {ReleaseGrants{.name = "k", .session_id = std::nullopt},
       R"({"method":"release_grants","name":"k","session_id":null,"role":"ui"})"},
      {method::Describe{.name = "k"}, R"({"method":"describe","name":"k","role":"ui"})"},
      {UpdateMetadata{.name = "k", .add_tags = {}, .remove_tags = {}, .notes = std::nullopt, .clear_notes = false,
                      .env = std::nullopt, .clear_env = false, .tier = std::nullopt, .clear_tier = false,
                      .expires_at = std::nullopt, .clear_expires_at = false, .pinned = std::nullopt},
       R"({"method":"update_metadata","name":"k","add_tags":[],"remove_tags":[],"notes":null,"clear_notes":false,)"
       R"("env":null,"clear_env":false,"tier":null,"clear_tier":false,"clear_expires_at":false,"role":"ui"})"},
      {UpdateMetadata{.name = "k", .add_tags = {"a"}, .remove_tags = {"b"}, .notes = "n", .clear_notes = false,
                      .env = SecretEnv::staging, .clear_env = false, .tier = SecretTier::paid, .clear_tier = true,
                      .expires_at = "2027-01-01", .clear_expires_at = false, .pinned = false},
       R"({"method":"update_metadata","name":"k","add_tags":["a"],"remove_tags":["b"],"notes":"n","clear_notes":false,)"
       R"("env":"staging","clear_env":false,"tier":"paid","clear_tier":true,"expires_at":"2027-01-01",)"
       R"("clear_expires_at":false,"pinned":false,"role":"ui"})"},
      {SecretHistoryList{.name = "k"}, R"({"method":"secret_history_list","name":"k","role":"ui"})"},
      {SecretHistoryRestore{.name = "k", .index = 4294967295u},
       R"({"method":"secret_history_restore","name":"k","index":4294967295,"role":"ui"})"},
      {SecretDuplicate{.name = "k", .new_name = "k2"},
       R"({"method":"secret_duplicate","name":"k","new_name":"k2","role":"ui"})"},
      {UpdateBasics{.name = "k", .purpose = std::nullopt, .clear_purpose = true, .scope = "s", .clear_scope = false},
       R"({"method":"update_basics","name":"k","purpose":null,"clear_purpose":true,"scope":"s","clear_scope":false})"},
      {SetRotation{.name = "k", .interval_days = std::nullopt, .clear = true},
       R"({"method":"set_rotation","name":"k","interval_days":null,"clear":true})"},
      {SetRotation{.name = "k", .interval_days = 90, .clear = false},
       R"({"method":"set_rotation","name":"k","interval_days":90,"clear":false})"},
      {RotationDue{.within_days = -9223372036854775807 - 1},
       R"({"method":"rotation_due","within_days":-9223372036854775808})"},
      {SecretStrengthReport{}, R"({"method":"secret_strength_report","role":"ui"})"},
      {BackupExport{.dest = "/b", .backup_passphrase = "bp", .force = false},
       R"({"method":"backup_export","dest":"/b","backup_passphrase":"bp","force":false,"role":"ui"})"},
      {BackupImport{.src = "/b", .backup_passphrase = "bp", .on_conflict = "skip"},
       R"({"method":"backup_import","src":"/b","backup_passphrase":"bp","on_conflict":"skip","role":"ui"})"},
      {RotatePassphrase{.new_passphrase = "np"}, R"({"method":"rotate_passphrase","new_passphrase":"np","role":"ui"})"},
      {PairInitStart{.relay_url = "https://r", .session_id = "s", .force = true},
       R"({"method":"pair_init_start","relay_url":"https://r","session_id":"s","role":"ui","force":true})"},
      {PairInitFinish{.pair_session = "ps", .peer_msg_b64 = "bQ=="},
       R"({"method":"pair_init_finish","pair_session":"ps","peer_msg_b64":"bQ==","role":"ui"})"},
      {PairAcceptStart{.pairing_code = "c", .force = false},
       R"({"method":"pair_accept_start","pairing_code":"c","role":"ui","force":false})"},
      {PairAcceptFinish{.pair_session = "ps", .peer_msg_b64 = "bQ==", .sealed_handoff_b64 = "aA=="},
       R"({"method":"pair_accept_finish","pair_session":"ps","peer_msg_b64":"bQ==","sealed_handoff_b64":"aA==",)"
       R"("role":"ui"})"},
      {method::SyncStatus{}, R"({"method":"sync_status","role":"ui"})"},
      {SyncForget{}, R"({"method":"sync_forget","role":"ui"})"},
      {SyncConfigure{.relay_url = std::nullopt, .clear_relay_url = true, .bearer_token = "tok", .clear_bearer_token = false},
       R"({"method":"sync_configure","relay_url":null,"clear_relay_url":true,"bearer_token":"tok",)"
       R"("clear_bearer_token":false,"role":"ui"})"},
      {SyncNow{}, R"({"method":"sync_now","role":"ui"})"},
      {method::Capabilities{}, R"({"method":"capabilities","role":"ui"})"},
      {FirstRunCommit{.passphrase = "pw", .unlock_method = UnlockMethod::keystore, .first_secret = std::nullopt},
       R"({"method":"first_run_commit","passphrase":"pw","unlock_method":"keystore","first_secret":null,"role":"ui"})"},
      {FirstRunCommit{.passphrase = "pw", .unlock_method = UnlockMethod::interactive,
                      .first_secret = FirstSecret{"k", SecretKind::token, "dg==", std::nullopt}},
       R"({"method":"first_run_commit","passphrase":"pw","unlock_method":"interactive",)"
       R"("first_secret":{"name":"k","kind":"token","value_b64":"dg==","purpose":null},"role":"ui"})"},
      {RestashKeychain{.passphrase = "pw", .unlock_method = UnlockMethod::biometric},
       R"({"method":"restash_keychain","passphrase":"pw","unlock_method":"biometric","role":"ui"})"},
      {method::UnlockMethodStatus{}, R"({"method":"unlock_method_status","role":"ui"})"},
      {TryAutoRestash{.unlock_method = UnlockMethod::keystore},
       R"({"method":"try_auto_restash","unlock_method":"keystore","role":"ui"})"},
      {PartyCreate{.draft = PartyDraft{.kind = PartyKind::organization, .name = "Acme"}},
       R"({"method":"party_create","draft":{"kind":"organization","name":"Acme"},"role":"ui"})"},
      {PartyCreate{.draft = PartyDraft{.kind = PartyKind::person, .name = "Ann", .legal_name = std::nullopt,
                                       .domain = "a.io", .title = std::nullopt, .email = "a@a.io", .phone = "1"}},
       R"({"method":"party_create","draft":{"kind":"person","name":"Ann","domain":"a.io","email":"a@a.io",)"
       R"("phone":"1"},"role":"ui"})"},
      {PartyList{}, R"({"method":"party_list","role":"ui"})"},
      {PartyDescribe{.id = "p1"}, R"({"method":"party_describe","id":"p1","role":"ui"})"},
      {PartyUpdate{.id = "p1", .patch = PartyPatch{.name = "N", .clear_title = true}},
       R"({"method":"party_update","id":"p1","patch":{"name":"N","clear_legal_name":false,"clear_domain":false,)"
       R"("clear_title":true,"clear_email":false,"clear_phone":false},"role":"ui"})"},
      {ProjectCreate{.draft = ProjectDraft{.name = "P"}},
       R"({"method":"project_create","draft":{"name":"P"},"role":"ui"})"},
      {ProjectCreate{.draft = ProjectDraft{.name = "P", .party_id = "p1", .repo_path = std::nullopt, .aliases = {"q"}}},
       R"({"method":"project_create","draft":{"name":"P","party_id":"p1","aliases":["q"]},"role":"ui"})"},
      {ProjectList{}, R"({"method":"project_list","role":"ui"})"},
      {ProjectDescribe{.id = "j1"}, R"({"method":"project_describe","id":"j1","role":"ui"})"},
      {ProjectUpdate{.id = "j1", .patch = ProjectPatch{.name = "R"}},
       R"({"method":"project_update","id":"j1","patch":{"name":"R","clear_party_id":false,"clear_repo_path":false},)"
       R"("role":"ui"})"},
      {ProjectUpdate{.id = "j1", .patch = ProjectPatch{.status = ProjectStatus::archived, .remove_aliases = {"x"},
                                                       .confidential = true}},
       R"({"method":"project_update","id":"j1","patch":{"clear_party_id":false,"clear_repo_path":false,)"
       R"("status":"archived","remove_aliases":["x"],"confidential":true},"role":"ui"})"},
      {SpaceCreate{.draft = SpaceDraft{.name = "S"}},
       R"({"method":"space_create","draft":{"name":"S","icon":"box","color":"neutral","anchor":{"kind":"manual"}},)"
       R"("role":"ui"})"},
      {SpaceCreate{.draft = SpaceDraft{.name = "S", .icon = SpaceIcon::moon, .color = SpaceColor::iris,
                                       .anchor = SpaceAnchor::party("p1")}},
       R"({"method":"space_create","draft":{"name":"S","icon":"moon","color":"iris",)"
       R"("anchor":{"kind":"party","party_id":"p1"}},"role":"ui"})"},
      {SpaceList{}, R"({"method":"space_list","role":"ui"})"},
      {SpaceUpdate{.id = "s1", .patch = SpacePatch{}}, R"({"method":"space_update","id":"s1","patch":{},"role":"ui"})"},
      {SpaceUpdate{.id = "s1", .patch = SpacePatch{.confidential = false}},
       R"({"method":"space_update","id":"s1","patch":{"confidential":false},"role":"ui"})"},
      {SpaceUpdate{.id = "s1", .patch = SpacePatch{.name = "T", .icon = SpaceIcon::code, .color = SpaceColor::sky,
                                                   .order = 3, .anchor = SpaceAnchor::manual(),
                                                   .add_include = {"a"}, .remove_include = {"b"}, .confidential = true}},
       R"({"method":"space_update","id":"s1","patch":{"name":"T","icon":"code","color":"sky","order":3,)"
       R"("anchor":{"kind":"manual"},"add_include":["a"],"remove_include":["b"],"confidential":true},"role":"ui"})"},
      {SpaceDelete{.id = "s1"}, R"({"method":"space_delete","id":"s1","role":"ui"})"},
      {EntityMerge{.kind = EntityKind::project, .survivor_id = "j1", .absorbed_ids = {"j2", "j3"}, .apply = false},
       R"({"method":"entity_merge","kind":"project","survivor_id":"j1","absorbed_ids":["j2","j3"],"apply":false,)"
       R"("role":"ui"})"},
      {ProjectDelete{.id = "j1"}, R"({"method":"project_delete","id":"j1","role":"ui"})"},
      {PartyDelete{.id = "p1"}, R"({"method":"party_delete","id":"p1","role":"ui"})"},
      {BreachCheck{.names = std::nullopt}, R"({"method":"breach_check","names":null,"role":"ui"})"},
      {BreachCheck{.names = std::vector<std::string>{}}, R"({"method":"breach_check","names":[],"role":"ui"})"},
      {method::BrowserCandidates{.origin = "https://a", .query = std::nullopt},
       R"({"method":"browser_candidates","origin":"https://a","query":null,"role":"browser"})"},
      {BrowserFill{.name = "k", .origin = "https://a", .tab_id = std::nullopt, .fields = {},
                   .initiator = FillInitiator::user, .request_id = std::nullopt, .link_origin = false},
       R"({"method":"browser_fill","name":"k","origin":"https://a","tab_id":null,"fields":[],"initiator":"user",)"
       R"("request_id":null,"link_origin":false,"role":"browser"})"},
      {BrowserFill{.name = "k", .origin = "https://a", .tab_id = -7,
                   .fields = {BrowserField::otp, BrowserField::username, BrowserField::password},
                   .initiator = FillInitiator::agent, .request_id = "q", .link_origin = true},
       R"({"method":"browser_fill","name":"k","origin":"https://a","tab_id":-7,"fields":["otp","username","password"],)"
       R"("initiator":"agent","request_id":"q","link_origin":true,"role":"browser"})"},
      {BrowserSaveLogin{.origin = "https://a", .name = std::nullopt, .username_b64 = "dQ==", .password_b64 = "cA=="},
       R"({"method":"browser_save_login","origin":"https://a","name":null,"username_b64":"dQ==","password_b64":"cA==",)"
       R"("role":"browser"})"},
      {BrowserTabEvent{.tab_id = 12, .event = BrowserTabEventKind::activated, .origin = std::nullopt},
       R"({"method":"browser_tab_event","tab_id":12,"event":"activated","origin":null,"role":"browser"})"},
      {BrowserTaintCheck{.tab_id = std::nullopt}, R"({"method":"browser_taint_check","tab_id":null})"},
      {BrowserTaintCheck{.tab_id = 5}, R"({"method":"browser_taint_check","tab_id":5})"},
      {BrowserFillRequest{.name = "k", .tab_id = 5, .reason = std::nullopt},
       R"({"method":"browser_fill_request","name":"k","tab_id":5,"reason":null,"role":"browser"})"},
      {BrowserPendingRequests{}, R"({"method":"browser_pending_requests","role":"browser"})"},
      {BrowserRequestDismiss{.request_id = "q"},
       R"({"method":"browser_request_dismiss","request_id":"q","role":"browser"})"},
  };
  std::vector<bool> seen(method_count, false);
  for (const auto& c : cases) {
    const bool browser = c.expected.find(R"("role":"browser")") != std::string::npos;
    EXPECT_EQ(text(c.method, browser ? ClientRole::browser : ClientRole::ui), c.expected);
    seen[c.method.index()] = true;
  }
  for (std::size_t i = 0; i < method_count; ++i) EXPECT_TRUE(seen[i]) << "no golden text for " << method_names[i];
}

TEST(RequestMethods, RoleFollowsTheSenderAndOnlyWhereCarried) {
  EXPECT_EQ(text(method::Describe{.name = "k"}, ClientRole::cli), R"({"method":"describe","name":"k","role":"cli"})");
  EXPECT_EQ(text(BrowserTaintCheck{.tab_id = 1}, ClientRole::browser), R"({"method":"browser_taint_check","tab_id":1})");
  // Exactly the eighteen methods without a role.
  std::vector<std::string_view> without;
  for (std::size_t i = 0; i < method_count; ++i)
    if (!method_carries_role[i]) without.push_back(method_names[i]);
  const std::vector<std::string_view> expected{
      "status",  "unlock",         "lock",      "add",           "update",       "delete",
      "restore", "list_deleted",   "purge_prepare", "purge",     "audit",        "add_with_fields",
      "add_field_with_value", "taint_check", "update_basics", "set_rotation", "rotation_due", "browser_taint_check"};
  EXPECT_EQ(without, expected);
}

TEST(RequestEnvelope, StatusRequestIsCompactWithIdVersionAndMethod) {
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  EXPECT_EQ(request_text(id, Status{}, ClientRole::ui),
            R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","protocol_version":13,"method":{"method":"status"}})");
  std::string out = "prefix:";
  write_request(out, "i\n", Unlock{.passphrase = "\x01/\xc3\xa9"}, ClientRole::ui);
  EXPECT_EQ(out, "prefix:{\"id\":\"i\\n\",\"protocol_version\":13,\"method\":{\"method\":\"unlock\",\"passphrase\":\""
                 "\\u0001/\xc3\xa9\"}}");
}

TEST(RequestParams, ArgumentFormsReadBack) {
  // The parameter records are also command arguments: unknown keys skipped,
  // null for an optional value, lists and flags defaulted, array form short.
  auto patch = from_argument_text<PartyPatch>(R"({"name":null,"clear_phone":true,"x":1})");
  ASSERT_TRUE(patch) << patch.error().message;
  EXPECT_EQ(*patch, (PartyPatch{.clear_phone = true}));
  EXPECT_EQ(from_argument_text<PartyPatch>(R"({"clear_phone":null})").error().message,
            "invalid type: null, expected a boolean");
  EXPECT_EQ(from_argument_text<SpacePatch>(R"({"add_include":null})").error().message,
            "invalid type: null, expected a sequence");
  EXPECT_EQ(from_argument_text<SpaceDraft>(R"({"name":"S","icon":null})").error().message,
            "invalid type: null, expected string or map");
  auto draft = from_argument_text<SpaceDraft>(R"(["S"])");
  ASSERT_TRUE(draft);
  EXPECT_EQ(*draft, SpaceDraft{.name = "S"});
  EXPECT_EQ(from_argument_text<PartyDraft>(R"({"name":"A"})").error().message, "missing field `kind`");
  auto inv = from_argument_text<InventoryPatch>(R"(["p",true])");
  ASSERT_TRUE(inv);
  EXPECT_EQ(inv->provider, "p");
  EXPECT_TRUE(inv->clear_provider);
  EXPECT_EQ(from_argument_text<PartyDraft>(R"(["person","A",null,null,null,null,null,null])").error().message,
            "invalid length 8, expected fewer elements in array");
}

}  // namespace
}  // namespace zelk::proto
