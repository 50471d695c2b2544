#pragma once
// The 1PUX reader: a zip archive whose member "export.data" holds one JSON
// document of accounts, vaults and items.
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zelk/import/error.hpp"
#include "zelk/import/item.hpp"
#include "zelk/vault/secret_buffer.hpp"

namespace zelk::import::onepux {

// What a section field of an item is to the importer.
struct Role {
  enum class Kind { value, named, url, first_name, last_name, other };
  Kind kind = Kind::other;
  std::string_view name;  // the field name, for Kind::named

  friend bool operator==(const Role&, const Role&) = default;
};

// The role of section field `id` in an item of category `category`.
Role role(std::string_view category, std::string_view id) noexcept;

// A collected section value.
struct Val {
  enum class Kind { text, concealed, otp, url, address, ssh_key };
  Kind kind = Kind::text;
  vault::SecretBuffer text;        // for an ssh key: the private key
  vault::SecretBuffer public_key;  // ssh keys only
};

// Reads a whole 1PUX file.
std::expected<ReaderOutput, ImportError> parse(std::span<const std::uint8_t> bytes,
                                               std::optional<std::uint64_t> budget = {});

// Reads the "export.data" document itself (already out of the archive).
std::expected<ReaderOutput, ImportError> parse_document(std::string_view json,
                                                        std::optional<std::uint64_t> budget = {});

}  // namespace zelk::import::onepux
