// The argument records of add_secret_with_fields: extra fields, the generator
// request and the metadata applied after creation, as the add-secret form
// sends them, and how the creating body normalises them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "bridge/outcome.hpp"
#include "zelk/proto/codec.hpp"
#include "zelk/proto/params.hpp"
#include "zelk/proto/records/enums.hpp"
#include "zelk/vault/secret_buffer.hpp"

namespace zelk::proto {

// A secret value read from an argument: kept in a buffer that is wiped when
// it is released.
template <>
struct Codec<zelk::vault::SecretBuffer> {
  static Read<zelk::vault::SecretBuffer> read(Value& v, const ReadCtx&) {
    if (!v.is_string()) return std::unexpected(json::invalid_type(v, "a string"));
    zelk::vault::SecretBuffer out(v.as_string());
    zelk::vault::secure_zero(v.as_string().data(), v.as_string().size());
    return out;
  }
  static void write(std::string& out, const zelk::vault::SecretBuffer& s) { json::write_string(out, s.view()); }
};

}  // namespace zelk::proto

namespace orvanta::bridge {

struct NewFieldInput {
  std::string slug;
  zelk::proto::FieldKind kind{};
  std::optional<std::string> label;
  zelk::vault::SecretBuffer value;

  static constexpr std::string_view record_name = "NewFieldInput";
  static constexpr auto fields() {
    using R = NewFieldInput;
    using namespace zelk::proto;
    return std::tuple{
        required("slug", &R::slug),
        required("kind", &R::kind),
        optional("label", &R::label),
        required("value", &R::value),
    };
  }
};

struct GenerateSpec {
  std::optional<std::string> style;
  std::optional<std::uint32_t> length;
  std::optional<bool> lowercase;
  std::optional<bool> uppercase;
  std::optional<bool> digits;
  std::optional<bool> symbols;
  std::optional<std::uint32_t> words;

  static constexpr std::string_view record_name = "GenerateSpec";
  static constexpr auto fields() {
    using R = GenerateSpec;
    using namespace zelk::proto;
    return std::tuple{
        optional("style", &R::style).array_default(),         optional("length", &R::length).array_default(),
        optional("lowercase", &R::lowercase).array_default(), optional("uppercase", &R::uppercase).array_default(),
        optional("digits", &R::digits).array_default(),       optional("symbols", &R::symbols).array_default(),
        optional("words", &R::words).array_default(),
    };
  }
  friend bool operator==(const GenerateSpec&, const GenerateSpec&) = default;
};

struct CreateMetadata {
  std::vector<std::string> tags;
  std::optional<std::string> notes;
  std::optional<zelk::proto::SecretEnv> env;
  std::optional<zelk::proto::SecretTier> tier;
  std::optional<std::string> provider;
  std::optional<std::string> client;
  std::optional<std::string> project;
  std::optional<std::uint32_t> rotation_days;
  std::optional<std::string> space_id;

  static constexpr std::string_view record_name = "CreateMetadata";
  static constexpr auto fields() {
    using R = CreateMetadata;
    using namespace zelk::proto;
    return std::tuple{
        defaulted("tags", &R::tags),
        optional("notes", &R::notes).array_default(),
        optional("env", &R::env).array_default(),
        optional("tier", &R::tier).array_default(),
        optional("provider", &R::provider).array_default(),
        optional("client", &R::client).array_default(),
        optional("project", &R::project).array_default(),
        optional("rotation_days", &R::rotation_days).array_default(),
        optional("space_id", &R::space_id).array_default(),
    };
  }
  friend bool operator==(const CreateMetadata&, const CreateMetadata&) = default;
};

// The kept rows (trimmed slug not empty, value not empty) as the daemon's
// field specs: slug trimmed, label trimmed or absent, the value in Base64
// exactly as given. The Base64 texts live in wiped buffers until sent.
struct FieldSpecs {
  std::vector<zelk::proto::FieldSpec> specs;
  ~FieldSpecs();
};
FieldSpecs kept_field_specs(const std::vector<NewFieldInput>& rows);
// The trimmed slugs of the kept rows, checked against the kind's required fields.
std::vector<std::string> kept_slugs(const std::vector<NewFieldInput>& rows);

struct InventoryChange {
  std::optional<std::string> provider, client, project;
  friend bool operator==(const InventoryChange&, const InventoryChange&) = default;
};

// What the creating body applies after the secret exists.
struct MetadataPlan {
  std::vector<std::string> tags;
  std::optional<std::string> notes;
  std::optional<zelk::proto::SecretEnv> env;
  std::optional<zelk::proto::SecretTier> tier;
  bool metadata_change = false;
  std::optional<InventoryChange> inventory;
  std::optional<std::uint32_t> rotation_days;
  std::optional<std::string> space_id;
  friend bool operator==(const MetadataPlan&, const MetadataPlan&) = default;
};

// Refuses a rotation interval outside 1..3650 days (error object, kind local,
// code bad_argument) before anything is created.
std::expected<MetadataPlan, Rejection> plan_metadata(const CreateMetadata& m);

std::string trim(std::string_view s);

}  // namespace orvanta::bridge
