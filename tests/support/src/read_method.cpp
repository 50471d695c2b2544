/*
 * Turns a parsed JSON method object into a typed proto::Method plus the optional role it carried.
 * read_method finds the wire name in proto::method_names and uses its index to pick a reader from
 * a table built at compile time. That reader, read_params, walks the object's members against the
 * parameter table of its method type. Errors stay structured inside the readers and become text in
 * read_method.
 */
#include "zelk/testing/read_method.hpp"

#include <array>
#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "zelk/proto/codec.hpp"

namespace zelk::testing {

namespace {

namespace json = proto::json;
using proto::ReadCtx;
using proto::RoleSlot;

template <class P>
constexpr bool is_role_slot = std::is_same_v<std::remove_cvref_t<P>, RoleSlot>;

template <class M, class Fn>
void for_each_param(Fn&& fn) {
  constexpr auto table = M::params();
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (fn.template operator()<I>(std::get<I>(table)), ...);
  }(std::make_index_sequence<std::tuple_size_v<decltype(table)>>{});
}

// Makes two passes: the first reads the members present and rejects duplicates, the second looks
// for required ones that are absent. A key that matches no parameter is passed over without an
// error.
template <class M>
std::expected<ReadMethod, json::Error> read_params(json::Object& members) {
  constexpr std::size_t count = std::tuple_size_v<decltype(M::params())>;
  constexpr bool carries_role = proto::detail::has_role_slot<M>();
  const ReadCtx ctx = ReadCtx::reply();

  M m{};
  std::optional<proto::ClientRole> role;
  std::array<bool, count> seen{};
  bool method_seen = false;
  bool role_seen = false;

  for (auto& [key, value] : members) {
    if (key == "method") {
      if (method_seen) return std::unexpected(json::duplicate_field("method"));
      method_seen = true;
      continue;
    }
    // For a method without a role slot, "role" falls through and is matched like an ordinary
    // parameter key.
    if (carries_role && key == "role") {
      if (role_seen) return std::unexpected(json::duplicate_field("role"));
      role_seen = true;
      auto r = proto::Codec<proto::ClientRole>::read(value, ctx);
      if (!r) return std::unexpected(std::move(r.error()));
      role = *r;
      continue;
    }
    std::optional<json::Error> err;
    for_each_param<M>([&]<std::size_t I>(const auto& p) {
      if constexpr (!is_role_slot<decltype(p)>) {
        if (err || p.key != key) return;
        if (seen[I]) {
          err = json::duplicate_field(p.key);
          return;
        }
        seen[I] = true;
        using T = typename std::remove_cvref_t<decltype(p)>::member_type;
        auto r = proto::Codec<T>::read(value, ctx);
        if (!r) err = std::move(r.error());
        else m.*(p.member) = std::move(*r);
      }
    });
    if (err) return std::unexpected(std::move(*err));
  }

  std::optional<json::Error> err;
  // Runs in table order, so with several parameters missing the first one declared is reported.
  // Optional ones keep the value from M{}.
  for_each_param<M>([&]<std::size_t I>(const auto& p) {
    if (err) return;
    if constexpr (is_role_slot<decltype(p)>) {
      if (!role_seen) err = json::missing_field("role");
    } else {
      if (!seen[I] && p.rule == proto::Rule::required) err = json::missing_field(p.key);
    }
  });
  if (err) return std::unexpected(std::move(*err));
  return ReadMethod{proto::Method{std::in_place_type<M>, std::move(m)}, role};
}

using Reader = std::expected<ReadMethod, json::Error> (*)(json::Object&);

template <std::size_t... I>
constexpr std::array<Reader, sizeof...(I)> make_readers(std::index_sequence<I...>) {
  return {&read_params<std::variant_alternative_t<I, proto::Method>>...};
}

// Entry i reads alternative i of proto::Method, so method_names must list the names in the order
// of the variant's alternatives.
constexpr auto readers = make_readers(std::make_index_sequence<proto::method_count>{});

}  // namespace

std::expected<ReadMethod, std::string> read_method(json::Value& method_object) {
  if (!method_object.is_object()) {
    return std::unexpected(json::invalid_type(method_object, "a method object").to_string());
  }
  const json::Value* name = method_object.find("method");
  if (name == nullptr) {
    return std::unexpected(json::missing_field("method").to_string());
  }
  if (!name->is_string()) {
    return std::unexpected(json::invalid_type(*name, "a method name").to_string());
  }
  for (std::size_t i = 0; i < proto::method_count; ++i) {
    if (proto::method_names[i] == name->as_string()) {
      auto read = readers[i](method_object.as_object());
      if (!read) return std::unexpected(read.error().to_string());
      return std::move(*read);
    }
  }
  return std::unexpected(
      json::unknown_variant(name->as_string(), json::one_of(proto::method_names.data(), proto::method_names.size()))
          .to_string());
}

}  // namespace zelk::testing
