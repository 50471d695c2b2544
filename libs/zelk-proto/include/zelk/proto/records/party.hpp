// Parties: the people and organisations that secrets are linked to. Other
// records refer to a party by its id under the key `party_id`.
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

enum class PartyKind : std::uint8_t { organization, person };

template <>
struct EnumTraits<PartyKind> {
  static constexpr std::array<std::string_view, 2> names{"organization", "person"};
};

// The full record. Values are carried exactly as the daemon sends them; the
// writer never writes null (absent texts and empty lists have no key).
struct Party {
  std::string id;
  PartyKind kind{};
  std::string name;
  std::optional<std::string> legal_name;
  std::optional<std::string> domain;
  std::optional<std::string> title;
  std::optional<std::string> email;
  std::optional<std::string> phone;
  std::string created_at;
  std::optional<std::string> updated_at;
  std::optional<std::string> device_id;
  std::optional<std::string> deleted_at;
  std::vector<std::string> aliases;
  std::optional<std::string> merged_into;  // the party that absorbed this one
  std::vector<std::string> merged_ids;     // the parties absorbed into this one

  static constexpr std::string_view record_name = "Party";
  static constexpr auto fields() {
    using R = Party;
    return std::tuple{
        required("id", &R::id),
        required("kind", &R::kind),
        required("name", &R::name),
        optional("legal_name", &R::legal_name).omit_if_absent().array_default(),
        optional("domain", &R::domain).omit_if_absent().array_default(),
        optional("title", &R::title).omit_if_absent().array_default(),
        optional("email", &R::email).omit_if_absent().array_default(),
        optional("phone", &R::phone).omit_if_absent().array_default(),
        required("created_at", &R::created_at),
        optional("updated_at", &R::updated_at).omit_if_absent().array_default(),
        optional("device_id", &R::device_id).omit_if_absent().array_default(),
        optional("deleted_at", &R::deleted_at).omit_if_absent().array_default(),
        defaulted("aliases", &R::aliases).omit_if_empty(),
        optional("merged_into", &R::merged_into).omit_if_absent().array_default(),
        defaulted("merged_ids", &R::merged_ids).omit_if_empty(),
    };
  }
  friend bool operator==(const Party&, const Party&) = default;
};

// The short form the daemon may send instead of a Party. Read only.
struct PartyView {
  std::string id;
  PartyKind kind{};
  std::string name;
  std::optional<std::string> title;

  static constexpr std::string_view record_name = "PartyView";
  static constexpr auto fields() {
    using R = PartyView;
    return std::tuple{
        required("id", &R::id),
        required("kind", &R::kind),
        required("name", &R::name),
        optional("title", &R::title).array_default(),
    };
  }
  friend bool operator==(const PartyView&, const PartyView&) = default;
};

}  // namespace zelk::proto
