// Secret kinds: parsing the kind text of the creating commands, and the
// field template the add-secret form and field editor draw from.
#include <algorithm>

#include "bridge/commands.hpp"
#include "bridge/secret_kinds.hpp"
#include "zelk/proto/kind_templates.hpp"

namespace orvanta::bridge {

std::expected<zelk::proto::SecretKind, ipc::UiIpcError> parse_secret_kind(std::string_view text) {
  if (auto kind = zelk::proto::from_wire_name<zelk::proto::SecretKind>(text)) return *kind;
  return std::unexpected(
      ipc::UiIpcError(ipc::UiIpcError::Daemon{"invalid_kind", "unknown secret kind: " + std::string(text)}));
}

namespace cmd {

// Runs without a coroutine since the answer comes from the kind's template and the arguments
// alone, with no daemon request. `kind` is read before `have`, so when both are bad the rejection
// is the one for `kind`.
Outcome field_template(Call& c) {
  auto kind = c.args.required<zelk::proto::SecretKind>("kind");
  if (!kind) return std::unexpected(kind.error());
  auto have = c.args.required<std::vector<std::string>>("have");
  if (!have) return std::unexpected(have.error());

  namespace json = zelk::proto::json;
  const zelk::proto::KindTemplate& t = zelk::proto::template_for(*kind);
  std::string out;
  json::ObjectWriter w(out);
  w.string("primary_label_key", t.primary_label_key);
  w.boolean("primary_multiline", t.primary_multiline);
  // The key's text is appended to directly, so the array must be closed with its bracket before
  // `w` writes another key.
  std::string& fields = w.key("fields");
  fields += '[';
  for (const zelk::proto::FieldTemplate& f : t.fields) {
    // Only an empty array still ends in `[`; after one field the text ends in `}`, so the second
    // gets its comma: `[{...},{...}`. This relies on `fw.finish()` having closed the previous
    // object.
    if (fields.back() != '[') fields += ',';
    json::ObjectWriter fw(fields);
    fw.string("slug", f.slug);
    fw.string("kind", zelk::proto::wire_name(f.kind));
    fw.string("label", f.label);
    fw.string("label_key", f.label_key);
    fw.boolean("optional", f.optional);
    fw.boolean("present", zelk::proto::has_template_field(f, *have));
    fw.finish();
  }
  fields += ']';
  std::string& missing = w.key("missing_required");
  missing += '[';
  for (const std::string& slug : zelk::proto::missing_required_fields(*kind, *have)) {
    // A written slug ends in its closing quote, so even a slug whose last character is `[` still
    // gets a comma after it.
    if (missing.back() != '[') missing += ',';
    json::write_string(missing, slug);
  }
  missing += ']';
  w.finish();
  return out;
}

}  // namespace cmd
}  // namespace orvanta::bridge
