#include "zelk/proto/request.hpp"

#include <tuple>
#include <type_traits>
#include <variant>

namespace zelk::proto {

namespace {

template <class M, class F>
void write_param(std::string& out, const M& m, const F& f, ClientRole role) {
  if constexpr (std::is_same_v<F, RoleSlot>) {
    out += ",\"role\":";
    Codec<ClientRole>::write(out, role);
  } else {
    const auto& value = m.*(f.member);
    if (detail::omitted(f.omit, value, f.skip)) return;
    out += ",\"";
    out += f.key;
    out += "\":";
    Codec<typename F::member_type>::write(out, value);
  }
}

template <class M>
void write_method_object(std::string& out, const M& m, ClientRole role) {
  out += "{\"method\":\"";
  out += M::method_name;
  out += '"';
  std::apply([&](const auto&... f) { (write_param(out, m, f, role), ...); }, M::params());
  out += '}';
}

}  // namespace

void write_method(std::string& out, const Method& m, ClientRole role) {
  std::visit([&](const auto& alt) { write_method_object(out, alt, role); }, m);
}

void write_request(std::string& out, std::string_view id, const Method& m, ClientRole role) {
  out += "{\"id\":";
  json::write_string(out, id);
  out += ",\"protocol_version\":";
  json::write_uint(out, PROTOCOL_VERSION);
  out += ",\"method\":";
  write_method(out, m, role);
  out += '}';
}

std::string request_text(std::string_view id, const Method& m, ClientRole role) {
  std::string out;
  out.reserve(128);
  write_request(out, id, m, role);
  return out;
}

}  // namespace zelk::proto
