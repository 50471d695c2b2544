#include "bridge/add_secret_args.hpp"

#include <sodium.h>

#include <algorithm>

namespace orvanta::bridge {

std::string trim(std::string_view s) {
  constexpr std::string_view ws = " \t\n\r\f\v";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

namespace {

bool kept(const NewFieldInput& r) { return !trim(r.slug).empty() && !r.value.empty(); }

std::optional<std::string> trimmed_or_none(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  std::string t = trim(*s);
  if (t.empty()) return std::nullopt;
  return t;
}

}  // namespace

FieldSpecs::~FieldSpecs() {
  for (auto& s : specs) zelk::vault::secure_zero(s.value_b64.data(), s.value_b64.capacity());
}

FieldSpecs kept_field_specs(const std::vector<NewFieldInput>& rows) {
  FieldSpecs out;
  out.specs.reserve(rows.size());
  for (const auto& r : rows) {
    if (!kept(r)) continue;
    zelk::proto::FieldSpec spec;
    spec.slug = trim(r.slug);
    spec.kind = r.kind;
    spec.label = trimmed_or_none(r.label);
    const std::size_t len = sodium_base64_encoded_len(r.value.size(), sodium_base64_VARIANT_ORIGINAL);
    // A block of its own however short, so that the move below leaves no
    // byte of it in `spec` (see heap_text).
    spec.value_b64.reserve(std::max<std::size_t>(len, 32));
    spec.value_b64.resize(len);
    sodium_bin2base64(spec.value_b64.data(), len, reinterpret_cast<const unsigned char*>(r.value.data()),
                      r.value.size(), sodium_base64_VARIANT_ORIGINAL);
    spec.value_b64.resize(len - 1);  // the terminating zero
    out.specs.push_back(std::move(spec));
  }
  return out;
}

std::vector<std::string> kept_slugs(const std::vector<NewFieldInput>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) {
    if (kept(r)) out.push_back(trim(r.slug));
  }
  return out;
}

std::expected<MetadataPlan, Rejection> plan_metadata(const CreateMetadata& m) {
  if (m.rotation_days && (*m.rotation_days < 1 || *m.rotation_days > 3650)) {
    return std::unexpected(
        Rejection::object("bad_argument", "local", "rotation interval must be between 1 and 3650 days"));
  }
  MetadataPlan p;
  for (const auto& t : m.tags) {
    std::string tt = trim(t);
    if (!tt.empty()) p.tags.push_back(std::move(tt));
  }
  p.notes = trimmed_or_none(m.notes);
  p.env = m.env;
  p.tier = m.tier;
  p.metadata_change = !p.tags.empty() || p.notes || p.env || p.tier;
  InventoryChange inv{trimmed_or_none(m.provider), trimmed_or_none(m.client), trimmed_or_none(m.project)};
  if (inv.provider || inv.client || inv.project) p.inventory = std::move(inv);
  p.rotation_days = m.rotation_days;
  p.space_id = trimmed_or_none(m.space_id);
  return p;
}

}  // namespace orvanta::bridge
