// Readers and writers of the records that are tagged unions: the space
// anchor and the audit destination, both tagged by a `kind` key.
#include <fmt/format.h>

#include <string>
#include <utility>

#include "zelk/proto/records/audit.hpp"
#include "zelk/proto/records/space.hpp"

namespace zelk::proto {
namespace {

// The tag value: a wire text, or (in a reply) the variant's index.
Read<std::size_t> read_tag(Value& v, const ReadCtx& ctx, const std::string_view* names, std::size_t count) {
  if (v.is_string()) {
    const auto& text = v.as_string();
    for (std::size_t i = 0; i < count; ++i)
      if (names[i] == text) return i;
    return std::unexpected(json::unknown_variant(text, json::one_of(names, count)));
  }
  if (v.is_unsigned() && ctx.source == Source::reply) {
    if (v.as_unsigned() < count) return static_cast<std::size_t>(v.as_unsigned());
    return std::unexpected(json::invalid_value(v, fmt::format("variant index 0 <= i < {}", count)));
  }
  return std::unexpected(json::invalid_type(v, "variant identifier"));
}

// A tagged value split into its variant and what stands beside the tag: the
// other members of the object form in their order, or the elements after the
// tag in the array form.
struct Tagged {
  std::size_t index = 0;
  bool array_form = false;
  json::Object members;
  json::Array elements;
};

Read<Tagged> split_tagged(Value& v, const ReadCtx& ctx, std::string_view enum_name, const std::string_view* names,
                          std::size_t count) {
  constexpr std::string_view tag_key = "kind";
  Tagged t;
  if (v.is_object()) {
    bool seen = false;
    for (auto& member : v.as_object()) {
      if (member.first != tag_key) {
        t.members.push_back(std::move(member));
        continue;
      }
      if (seen) return std::unexpected(json::duplicate_field(tag_key));
      seen = true;
      auto i = read_tag(member.second, ctx, names, count);
      if (!i) return std::unexpected(std::move(i.error()));
      t.index = *i;
    }
    if (!seen) return std::unexpected(json::missing_field(tag_key));
    return t;
  }
  if (v.is_array()) {
    auto& a = v.as_array();
    if (a.empty()) return std::unexpected(json::missing_field(tag_key));
    auto i = read_tag(a.front(), ctx, names, count);
    if (!i) return std::unexpected(std::move(i.error()));
    t.index = *i;
    t.array_form = true;
    t.elements.reserve(a.size() - 1);
    for (std::size_t k = 1; k < a.size(); ++k) t.elements.push_back(std::move(a[k]));
    return t;
  }
  return std::unexpected(json::invalid_type(v, fmt::format("internally tagged enum {}", enum_name)));
}

// A variant without data: the object form ignores what stands beside the
// tag; the array form must hold nothing after it.
std::optional<Error> check_unit_variant(const Tagged& t) {
  if (t.array_form && !t.elements.empty()) return json::invalid_length(t.elements.size(), "0 elements in sequence");
  return std::nullopt;
}

// A variant with fields, read as a record from what stands beside the tag.
// Whatever source the anchor came from, its data is read by the rules for
// replies.
template <class V>
Read<V> read_variant_record(Tagged& t) {
  const auto ctx = ReadCtx::reply();
  return t.array_form ? read_record_elements<V>(t.elements, ctx) : read_record_members<V>(t.members, ctx);
}

}  // namespace

Read<SpaceAnchor> read_space_anchor(Value& v, const ReadCtx& ctx) {
  auto t = split_tagged(v, ctx, "SpaceAnchor", SpaceAnchor::tags.data(), SpaceAnchor::tags.size());
  if (!t) return std::unexpected(std::move(t.error()));
  auto wrap = [](auto r) -> Read<SpaceAnchor> {
    if (!r) return std::unexpected(std::move(r.error()));
    return SpaceAnchor{std::move(*r)};
  };
  switch (static_cast<SpaceAnchor::Kind>(t->index)) {
    case SpaceAnchor::Kind::manual:
      if (auto e = check_unit_variant(*t)) return std::unexpected(std::move(*e));
      return SpaceAnchor{};
    case SpaceAnchor::Kind::party: return wrap(read_variant_record<SpaceAnchor::Party>(*t));
    case SpaceAnchor::Kind::project: return wrap(read_variant_record<SpaceAnchor::Project>(*t));
    case SpaceAnchor::Kind::filter: return wrap(read_variant_record<SpaceAnchor::Filter>(*t));
  }
  return SpaceAnchor{};
}

void write_space_anchor(std::string& out, const SpaceAnchor& anchor) {
  out += "{\"kind\":\"";
  out += SpaceAnchor::tags[anchor.value.index()];
  out += '"';
  std::visit(
      [&](const auto& variant) {
        using V = std::remove_cvref_t<decltype(variant)>;
        if constexpr (std::is_same_v<V, SpaceAnchor::Party>) {
          out += ",\"party_id\":";
          json::write_string(out, variant.party_id);
        } else if constexpr (std::is_same_v<V, SpaceAnchor::Project>) {
          out += ",\"project_id\":";
          json::write_string(out, variant.project_id);
        } else if constexpr (std::is_same_v<V, SpaceAnchor::Filter>) {
          out += ",\"rule\":";
          write_json(out, variant.rule);
        }
      },
      anchor.value);
  out += '}';
}

Read<Destination> read_destination(Value& v, const ReadCtx& ctx) {
  const auto& names = EnumTraits<Destination>::names;
  auto t = split_tagged(v, ctx, "Destination", names.data(), names.size());
  if (!t) return std::unexpected(std::move(t.error()));
  if (auto e = check_unit_variant(*t)) return std::unexpected(std::move(*e));
  return static_cast<Destination>(t->index);
}

}  // namespace zelk::proto
