// The daemon requests of an import item.
#include <algorithm>

#include "zelk/import/import.hpp"
#include "zelk/import/item.hpp"
#include "zelk/import/naming.hpp"

namespace zelk::import {
namespace {

// Copies the encoded text into a std::string, the form the request types carry.
std::string b64(std::string_view bytes) { return std::string(base64(bytes).view()); }

}  // namespace

std::string ImportItem::purpose() const { return purpose_text(title(), format); }

// Lists the fields in item order and then the notes, as a field with the slug "notes" and no
// label. The extra place reserved is for those notes.
std::vector<proto::FieldSpec> ImportItem::field_specs() const {
  std::vector<proto::FieldSpec> out;
  out.reserve(field_count() + 1);
  for (std::size_t i = 0; i < field_count(); ++i) {
    const ItemField f = field(i);
    out.push_back(proto::FieldSpec{std::string(f.id), f.kind,
                                   f.label ? std::optional<std::string>(*f.label) : std::nullopt, b64(f.value)});
  }
  if (const auto n = notes()) out.push_back(proto::FieldSpec{"notes", FieldKind::note, std::nullopt, b64(*n)});
  return out;
}

// Carries the value and the fields in a single request, so a new secret needs no
// set_field_methods() afterwards.
proto::Method ImportItem::add_method(std::string_view secret_name) const {
  return proto::method::AddWithFields{std::string(secret_name), kind, std::nullopt, purpose(), b64(value()),
                                      field_specs()};
}

// Replaces the value alone; fields and tags of an existing secret go through set_field_methods()
// and tag_method().
proto::Method ImportItem::update_method(std::string_view secret_name) const {
  return proto::method::Update{std::string(secret_name), b64(value())};
}

// Makes one request per entry of field_specs(), notes included. The specs are a temporary that
// lives for the whole loop, so their strings can be moved out.
std::vector<RoleRequest> ImportItem::set_field_methods(std::string_view secret_name, proto::ClientRole role) const {
  std::vector<RoleRequest> out;
  for (auto& spec : field_specs()) {
    out.push_back(RoleRequest{proto::method::SecretSetField{std::string(secret_name), std::move(spec.slug), spec.kind,
                                                            std::move(spec.label), std::move(spec.value_b64)},
                              role});
  }
  return out;
}

// Adds the folder and extra tags to the item's own, skipping those already listed: own tags a, b
// with extra tags b, c give a, b, c. A folder name that yields no usable tag is left out. The role
// is fixed to cli here, unlike in set_field_methods().
RoleRequest ImportItem::tag_method(std::string_view secret_name, const std::vector<std::string>& extra_tags) const {
  proto::method::UpdateMetadata m;
  m.name = std::string(secret_name);
  m.add_tags = tags();
  auto add = [&](const std::string& t) {
    if (std::find(m.add_tags.begin(), m.add_tags.end(), t) == m.add_tags.end()) m.add_tags.push_back(t);
  };
  // The folder (or vault) the entry was filed in is kept as a tag.
  if (const auto f = folder()) {
    if (auto t = sanitize_tag(*f)) add(*t);
  }
  for (const auto& t : extra_tags) add(t);
  // Set only for a favourite; otherwise the member keeps its default, so the request does not ask
  // for unpinning.
  if (favorite) m.pinned = true;
  return RoleRequest{std::move(m), proto::ClientRole::cli};
}

}  // namespace zelk::import
