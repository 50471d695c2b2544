// Records that requests carry as parameters: the extra fields and the first
// secret of a new secret or vault, the inventory patch, and the drafts and
// patches of spaces, projects and parties.
//
// Their tables fix the request's key order and which absent values are left
// out. The same tables read them from command arguments: every optional value
// takes null or absence as "not set", lists and flags default to empty and
// false, and an array form may stop wherever the remaining fields have
// defaults.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "zelk/proto/codec.hpp"
#include "zelk/proto/records/enums.hpp"
#include "zelk/proto/records/inventory.hpp"
#include "zelk/proto/records/party.hpp"
#include "zelk/proto/records/project.hpp"
#include "zelk/proto/records/space.hpp"

namespace zelk::proto {

// One extra field of a new secret (`add_with_fields`). The field's name
// travels under the key `slug`.
struct FieldSpec {
  std::string slug;
  FieldKind kind{};
  std::optional<std::string> label;
  std::string value_b64;

  static constexpr std::string_view record_name = "FieldSpec";
  static constexpr auto fields() {
    using R = FieldSpec;
    return std::tuple{
        required("slug", &R::slug),
        required("kind", &R::kind),
        optional("label", &R::label).omit_if_absent(),
        required("value_b64", &R::value_b64),
    };
  }
  friend bool operator==(const FieldSpec&, const FieldSpec&) = default;
};

// The first secret of a new vault (`first_run_commit`).
struct FirstSecret {
  std::string name;
  SecretKind kind{};
  std::string value_b64;
  std::optional<std::string> purpose;

  static constexpr std::string_view record_name = "FirstSecret";
  static constexpr auto fields() {
    using R = FirstSecret;
    return std::tuple{
        required("name", &R::name),
        required("kind", &R::kind),
        required("value_b64", &R::value_b64),
        optional("purpose", &R::purpose),
    };
  }
  friend bool operator==(const FirstSecret&, const FirstSecret&) = default;
};

// A change to a secret's inventory: a text sets that field, a `clear_` flag
// removes it, the lists add and remove elements.
struct InventoryPatch {
  std::optional<std::string> provider;
  bool clear_provider = false;
  std::optional<std::string> provider_account;
  bool clear_provider_account = false;
  std::optional<std::string> client;
  bool clear_client = false;
  std::optional<std::string> project;
  bool clear_project = false;
  std::optional<std::string> dashboard_url;
  bool clear_dashboard_url = false;
  std::optional<std::string> runbook_url;
  bool clear_runbook_url = false;
  std::optional<std::string> owner;
  bool clear_owner = false;
  std::vector<UsageRef> add_usages;
  std::vector<std::string> remove_usage_keys;
  std::vector<NamedLink> add_links;
  std::vector<std::string> remove_link_labels;
  std::vector<SecretPartyLink> add_party_links;
  std::vector<std::string> remove_party_link_ids;
  std::vector<std::string> add_project_ids;
  std::vector<std::string> remove_project_ids;

  static constexpr std::string_view record_name = "InventoryPatch";
  static constexpr auto fields() {
    using R = InventoryPatch;
    return std::tuple{
        optional("provider", &R::provider).omit_if_absent().array_default(),
        defaulted("clear_provider", &R::clear_provider),
        optional("provider_account", &R::provider_account).omit_if_absent().array_default(),
        defaulted("clear_provider_account", &R::clear_provider_account),
        optional("client", &R::client).omit_if_absent().array_default(),
        defaulted("clear_client", &R::clear_client),
        optional("project", &R::project).omit_if_absent().array_default(),
        defaulted("clear_project", &R::clear_project),
        optional("dashboard_url", &R::dashboard_url).omit_if_absent().array_default(),
        defaulted("clear_dashboard_url", &R::clear_dashboard_url),
        optional("runbook_url", &R::runbook_url).omit_if_absent().array_default(),
        defaulted("clear_runbook_url", &R::clear_runbook_url),
        optional("owner", &R::owner).omit_if_absent().array_default(),
        defaulted("clear_owner", &R::clear_owner),
        defaulted("add_usages", &R::add_usages).omit_if_empty(),
        defaulted("remove_usage_keys", &R::remove_usage_keys).omit_if_empty(),
        defaulted("add_links", &R::add_links).omit_if_empty(),
        defaulted("remove_link_labels", &R::remove_link_labels).omit_if_empty(),
        defaulted("add_party_links", &R::add_party_links).omit_if_empty(),
        defaulted("remove_party_link_ids", &R::remove_party_link_ids).omit_if_empty(),
        defaulted("add_project_ids", &R::add_project_ids).omit_if_empty(),
        defaulted("remove_project_ids", &R::remove_project_ids).omit_if_empty(),
    };
  }
  friend bool operator==(const InventoryPatch&, const InventoryPatch&) = default;
};

// A new space. Leaving a key out of the argument selects the default; null
// does not.
struct SpaceDraft {
  std::string name;
  SpaceIcon icon = SpaceIcon::box;
  SpaceColor color = SpaceColor::neutral;
  SpaceAnchor anchor;  // manual

  static constexpr std::string_view record_name = "SpaceDraft";
  static constexpr auto fields() {
    using R = SpaceDraft;
    return std::tuple{
        required("name", &R::name),
        defaulted("icon", &R::icon),
        defaulted("color", &R::color),
        defaulted("anchor", &R::anchor),
    };
  }
  friend bool operator==(const SpaceDraft&, const SpaceDraft&) = default;
};

// A change to a space; only what is set is written, so an empty patch is `{}`.
struct SpacePatch {
  std::optional<std::string> name;
  std::optional<SpaceIcon> icon;
  std::optional<SpaceColor> color;
  std::optional<std::uint32_t> order;
  std::optional<SpaceAnchor> anchor;
  std::vector<std::string> add_include;
  std::vector<std::string> remove_include;
  std::optional<bool> confidential;

  static constexpr std::string_view record_name = "SpacePatch";
  static constexpr auto fields() {
    using R = SpacePatch;
    return std::tuple{
        optional("name", &R::name).omit_if_absent().array_default(),
        optional("icon", &R::icon).omit_if_absent().array_default(),
        optional("color", &R::color).omit_if_absent().array_default(),
        optional("order", &R::order).omit_if_absent().array_default(),
        optional("anchor", &R::anchor).omit_if_absent().array_default(),
        defaulted("add_include", &R::add_include).omit_if_empty(),
        defaulted("remove_include", &R::remove_include).omit_if_empty(),
        optional("confidential", &R::confidential).omit_if_absent().array_default(),
    };
  }
  friend bool operator==(const SpacePatch&, const SpacePatch&) = default;
};

// A new project.
struct ProjectDraft {
  std::string name;
  std::optional<std::string> party_id;
  std::optional<std::string> repo_path;
  std::vector<std::string> aliases;

  static constexpr std::string_view record_name = "ProjectDraft";
  static constexpr auto fields() {
    using R = ProjectDraft;
    return std::tuple{
        required("name", &R::name),
        optional("party_id", &R::party_id).omit_if_absent().array_default(),
        optional("repo_path", &R::repo_path).omit_if_absent().array_default(),
        defaulted("aliases", &R::aliases).omit_if_empty(),
    };
  }
  friend bool operator==(const ProjectDraft&, const ProjectDraft&) = default;
};

// A change to a project; the two clear flags are always written.
struct ProjectPatch {
  std::optional<std::string> name;
  std::optional<std::string> party_id;
  bool clear_party_id = false;
  std::optional<std::string> repo_path;
  bool clear_repo_path = false;
  std::optional<ProjectStatus> status;
  std::vector<std::string> add_aliases;
  std::vector<std::string> remove_aliases;
  std::optional<bool> confidential;

  static constexpr std::string_view record_name = "ProjectPatch";
  static constexpr auto fields() {
    using R = ProjectPatch;
    return std::tuple{
        optional("name", &R::name).omit_if_absent().array_default(),
        optional("party_id", &R::party_id).omit_if_absent().array_default(),
        defaulted("clear_party_id", &R::clear_party_id),
        optional("repo_path", &R::repo_path).omit_if_absent().array_default(),
        defaulted("clear_repo_path", &R::clear_repo_path),
        optional("status", &R::status).omit_if_absent().array_default(),
        defaulted("add_aliases", &R::add_aliases).omit_if_empty(),
        defaulted("remove_aliases", &R::remove_aliases).omit_if_empty(),
        optional("confidential", &R::confidential).omit_if_absent().array_default(),
    };
  }
  friend bool operator==(const ProjectPatch&, const ProjectPatch&) = default;
};

// A new party.
struct PartyDraft {
  PartyKind kind{};
  std::string name;
  std::optional<std::string> legal_name;
  std::optional<std::string> domain;
  std::optional<std::string> title;
  std::optional<std::string> email;
  std::optional<std::string> phone;

  static constexpr std::string_view record_name = "PartyDraft";
  static constexpr auto fields() {
    using R = PartyDraft;
    return std::tuple{
        required("kind", &R::kind),
        required("name", &R::name),
        optional("legal_name", &R::legal_name).omit_if_absent().array_default(),
        optional("domain", &R::domain).omit_if_absent().array_default(),
        optional("title", &R::title).omit_if_absent().array_default(),
        optional("email", &R::email).omit_if_absent().array_default(),
        optional("phone", &R::phone).omit_if_absent().array_default(),
    };
  }
  friend bool operator==(const PartyDraft&, const PartyDraft&) = default;
};

// A change to a party; the name cannot be cleared, the five clear flags are
// always written.
struct PartyPatch {
  std::optional<std::string> name;
  std::optional<std::string> legal_name;
  bool clear_legal_name = false;
  std::optional<std::string> domain;
  bool clear_domain = false;
  std::optional<std::string> title;
  bool clear_title = false;
  std::optional<std::string> email;
  bool clear_email = false;
  std::optional<std::string> phone;
  bool clear_phone = false;

  static constexpr std::string_view record_name = "PartyPatch";
  static constexpr auto fields() {
    using R = PartyPatch;
    return std::tuple{
        optional("name", &R::name).omit_if_absent().array_default(),
        optional("legal_name", &R::legal_name).omit_if_absent().array_default(),
        defaulted("clear_legal_name", &R::clear_legal_name),
        optional("domain", &R::domain).omit_if_absent().array_default(),
        defaulted("clear_domain", &R::clear_domain),
        optional("title", &R::title).omit_if_absent().array_default(),
        defaulted("clear_title", &R::clear_title),
        optional("email", &R::email).omit_if_absent().array_default(),
        defaulted("clear_email", &R::clear_email),
        optional("phone", &R::phone).omit_if_absent().array_default(),
        defaulted("clear_phone", &R::clear_phone),
    };
  }
  friend bool operator==(const PartyPatch&, const PartyPatch&) = default;
};

}  // namespace zelk::proto
