// A secret's metadata (everything the vault knows about it except its value)
// and the description of one of its fields.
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
#include "zelk/proto/records/stats.hpp"

namespace zelk::proto {

// One field of a secret, without its value.
struct SecretFieldMeta {
  std::string name;
  FieldKind kind{};
  std::optional<std::string> label;
  std::uint32_t order = 0;  // position when the fields are shown

  static constexpr std::string_view record_name = "SecretFieldMeta";
  static constexpr auto fields() {
    using R = SecretFieldMeta;
    return std::tuple{
        required("name", &R::name),
        required("kind", &R::kind),
        optional("label", &R::label).omit_if_absent().array_default(),
        defaulted("order", &R::order),
    };
  }
  friend bool operator==(const SecretFieldMeta&, const SecretFieldMeta&) = default;
};

// Times are kept as the texts the daemon sent; nothing here parses them.
// The first sixteen keys are always written (null for an absent value); the
// last four only when they carry something.
struct SecretMeta {
  std::string name;
  SecretKind kind{};
  std::optional<std::string> scope;
  std::string created_at;
  std::optional<std::string> last_used_at;
  std::optional<std::string> purpose;
  std::vector<std::string> tags;
  std::optional<std::string> notes;
  std::optional<SecretEnv> env;
  std::optional<SecretTier> tier;
  std::optional<RotationSchedule> rotation;
  std::optional<std::string> deleted_at;   // set while the secret is in the trash
  std::optional<std::string> purge_after;  // when a trashed secret is purged
  bool never_reveal = false;               // the value is never displayed or copied
  ApprovalMode approval = ApprovalMode::always;
  std::vector<std::string> allowed_paths;  // when not empty, agents may use it only inside these
  SecretInventory inventory;               // an empty one stands for no inventory
  std::vector<SecretFieldMeta> field_list;  // the key "fields" (the name is taken by the table)
  std::optional<std::string> expires_at;
  bool pinned = false;

  static constexpr std::string_view record_name = "SecretMeta";
  static constexpr auto fields() {
    using R = SecretMeta;
    return std::tuple{
        required("name", &R::name),
        required("kind", &R::kind),
        optional("scope", &R::scope),
        required("created_at", &R::created_at),
        optional("last_used_at", &R::last_used_at),
        optional("purpose", &R::purpose),
        defaulted("tags", &R::tags),
        optional("notes", &R::notes).array_default(),
        optional("env", &R::env).array_default(),
        optional("tier", &R::tier).array_default(),
        optional("rotation", &R::rotation).array_default(),
        optional("deleted_at", &R::deleted_at).array_default(),
        optional("purge_after", &R::purge_after).array_default(),
        defaulted("never_reveal", &R::never_reveal),
        defaulted("approval", &R::approval),
        defaulted("allowed_paths", &R::allowed_paths),
        defaulted("inventory", &R::inventory).omit_if(+[](const SecretInventory& i) { return i.is_empty(); }),
        defaulted("fields", &R::field_list).omit_if_empty(),
        optional("expires_at", &R::expires_at).omit_if_absent().array_default(),
        defaulted("pinned", &R::pinned).omit_if_false(),
    };
  }
  friend bool operator==(const SecretMeta&, const SecretMeta&) = default;
};

}  // namespace zelk::proto
