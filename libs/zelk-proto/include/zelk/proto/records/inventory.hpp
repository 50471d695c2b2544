// A secret's inventory: where the secret comes from and where and for whom it
// is used. Absent texts and empty lists are never written, so an empty
// inventory is `{}`, and a secret whose inventory is empty carries none.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "zelk/proto/codec.hpp"

namespace zelk::proto {

// A party's role for a secret it is linked to.
enum class SecretPartyRole : std::uint8_t { account, owner, billing, technical, security, contact };

template <>
struct EnumTraits<SecretPartyRole> {
  static constexpr std::array<std::string_view, 6> names{"account",   "owner",    "billing",
                                                         "technical", "security", "contact"};
};

// One place where a secret is deployed. `env` is the platform's own free
// text, not a SecretEnv; the two times are kept as the daemon wrote them.
struct UsageRef {
  std::string platform;
  std::optional<std::string> project_name;
  std::optional<std::string> project_id;
  std::optional<std::string> url;
  std::optional<std::string> env;
  std::optional<std::string> first_seen;
  std::optional<std::string> last_seen;

  static constexpr std::string_view record_name = "UsageRef";
  static constexpr auto fields() {
    using R = UsageRef;
    return std::tuple{
        required("platform", &R::platform),
        optional("project_name", &R::project_name).omit_if_absent().array_default(),
        optional("project_id", &R::project_id).omit_if_absent().array_default(),
        optional("url", &R::url).omit_if_absent().array_default(),
        optional("env", &R::env).omit_if_absent().array_default(),
        optional("first_seen", &R::first_seen).omit_if_absent().array_default(),
        optional("last_seen", &R::last_seen).omit_if_absent().array_default(),
    };
  }
  friend bool operator==(const UsageRef&, const UsageRef&) = default;
};

// A labelled link.
struct NamedLink {
  std::string label;
  std::string url;

  static constexpr std::string_view record_name = "NamedLink";
  static constexpr auto fields() {
    using R = NamedLink;
    return std::tuple{
        required("label", &R::label),
        required("url", &R::url),
    };
  }
  friend bool operator==(const NamedLink&, const NamedLink&) = default;
};

// A secret's link to a party (by the party's id), with the party's role.
struct SecretPartyLink {
  std::string party_id;
  SecretPartyRole role{};
  bool primary = false;
  std::optional<std::string> linked_at;

  static constexpr std::string_view record_name = "SecretPartyLink";
  static constexpr auto fields() {
    using R = SecretPartyLink;
    return std::tuple{
        required("party_id", &R::party_id),
        required("role", &R::role),
        defaulted("primary", &R::primary),
        optional("linked_at", &R::linked_at).omit_if_absent().array_default(),
    };
  }
  friend bool operator==(const SecretPartyLink&, const SecretPartyLink&) = default;
};

struct SecretInventory {
  std::optional<std::string> provider;
  std::optional<std::string> provider_account;
  std::optional<std::string> client;
  std::optional<std::string> project;
  std::optional<std::string> dashboard_url;
  std::optional<std::string> runbook_url;
  std::optional<std::string> owner;
  std::vector<UsageRef> usages;
  std::vector<NamedLink> links;
  std::vector<SecretPartyLink> party_links;
  std::vector<std::string> project_ids;  // ids of the projects the secret belongs to

  // True when every text is absent and every list is empty. A present empty
  // text is content.
  bool is_empty() const noexcept {
    return !provider && !provider_account && !client && !project && !dashboard_url && !runbook_url && !owner &&
           usages.empty() && links.empty() && party_links.empty() && project_ids.empty();
  }

  static constexpr std::string_view record_name = "SecretInventory";
  static constexpr auto fields() {
    using R = SecretInventory;
    return std::tuple{
        optional("provider", &R::provider).omit_if_absent().array_default(),
        optional("provider_account", &R::provider_account).omit_if_absent().array_default(),
        optional("client", &R::client).omit_if_absent().array_default(),
        optional("project", &R::project).omit_if_absent().array_default(),
        optional("dashboard_url", &R::dashboard_url).omit_if_absent().array_default(),
        optional("runbook_url", &R::runbook_url).omit_if_absent().array_default(),
        optional("owner", &R::owner).omit_if_absent().array_default(),
        defaulted("usages", &R::usages).omit_if_empty(),
        defaulted("links", &R::links).omit_if_empty(),
        defaulted("party_links", &R::party_links).omit_if_empty(),
        defaulted("project_ids", &R::project_ids).omit_if_empty(),
    };
  }
  friend bool operator==(const SecretInventory&, const SecretInventory&) = default;
};

}  // namespace zelk::proto
