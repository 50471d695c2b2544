// The built-in layout of each secret kind: what its primary value is called,
// whether that value is multi-line, and which named fields belong beside it.
// Constant data shared by the completeness scan and the application's field
// templates and required-field check.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/proto/records/enums.hpp"

namespace zelk::proto {

struct FieldTemplate {
  std::string_view slug;       // the field's name inside a secret, compared byte for byte
  std::string_view label;      // English label
  std::string_view label_key;  // "secrets.field." + slug
  FieldKind kind{};
  bool optional = true;        // false: a secret of the kind is incomplete without it
};

struct KindTemplate {
  std::string_view label;              // English name of the kind
  std::string_view label_key;          // "secrets.add.kind." + the kind's tag
  std::string_view primary_label;      // English name of the primary value
  std::string_view primary_label_key;  // a "secrets.field." key
  bool primary_multiline = false;
  std::span<const FieldTemplate> fields;  // in template order; may be empty
};

// The template of `kind`: a direct lookup by the kind's position.
const KindTemplate& template_for(SecretKind kind) noexcept;

// True when one of `names` equals the template field's slug exactly.
bool has_template_field(const FieldTemplate& field, std::span<const std::string> names) noexcept;

// The slugs of the kind's required fields that are not among `present`, in
// template order.
std::vector<std::string> missing_required_fields(SecretKind kind, std::span<const std::string> present);

}  // namespace zelk::proto
