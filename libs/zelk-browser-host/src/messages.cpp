#include "zelk/browser_host/messages.hpp"

#include "zelk/browser_host/secret_buffer.hpp"

namespace zelk::browser_host {
namespace json = proto::json;

SaveRequest::~SaveRequest() {
  wipe(username);
  wipe(password);
}

void wipe_value(json::Value& v) noexcept {
  if (v.is_string()) {
    wipe(v.as_string());
  } else if (v.is_array()) {
    for (auto& e : v.as_array()) wipe_value(e);
  } else if (v.is_object()) {
    for (auto& [key, value] : v.as_object()) {
      wipe(key);
      wipe_value(value);
    }
  }
}

namespace {

// Wipes the parsed value however reading ends.
struct WipeOnExit {
  json::Value& v;
  ~WipeOnExit() { wipe_value(v); }
};

std::optional<std::size_t> request_kind(const json::Value& type) {
  if (type.is_string()) {
    for (std::size_t i = 0; i < kRequestTypes.size(); ++i)
      if (kRequestTypes[i] == type.as_string()) return i;
    return std::nullopt;
  }
  if (type.is_unsigned() && type.as_unsigned() < kRequestTypes.size()) return type.as_unsigned();
  return std::nullopt;
}

template <class R>
std::optional<Request> read_kind(json::Object& members) {
  if constexpr (proto::Record<R>) {
    auto r = proto::read_record_members<R>(members, proto::ReadCtx::reply());
    if (!r) return std::nullopt;
    return Request{std::in_place_type<R>, std::move(*r)};
  } else {
    return Request{std::in_place_type<R>};
  }
}

std::optional<Request> read_request(std::size_t kind, json::Object& members) {
  switch (kind) {
    case 0: return read_kind<HelloRequest>(members);
    case 1: return read_kind<CandidatesRequest>(members);
    case 2: return read_kind<FillRequest>(members);
    case 3: return read_kind<SaveRequest>(members);
    case 4: return read_kind<TabEventRequest>(members);
    case 5: return read_kind<PendingRequest>(members);
    case 6: return read_kind<DismissRequest>(members);
    case 7: return read_kind<OpenAppRequest>(members);
  }
  return std::nullopt;
}

}  // namespace

std::optional<Envelope> parse_message(std::string_view bytes) {
  auto parsed = json::parse_reply(bytes);
  if (!parsed) return std::nullopt;
  WipeOnExit guard{*parsed};
  if (!parsed->is_object()) return std::nullopt;
  json::Object& members = parsed->as_object();

  std::optional<std::string> id;
  json::Object rest;
  const json::Value* type = nullptr;
  std::size_t types = 0;
  for (auto& member : members) {
    if (member.first == "id") {
      if (id || !member.second.is_string()) return std::nullopt;
      id = std::move(member.second.as_string());
    } else {
      rest.push_back(std::move(member));
    }
  }
  if (!id) return std::nullopt;
  json::Object fields;
  json::Value type_value;
  for (auto& member : rest) {
    if (member.first == "type") {
      ++types;
      type_value = std::move(member.second);
      type = &type_value;
    } else {
      fields.push_back(std::move(member));
    }
  }
  // The moved members now live in `fields`; wipe them too.
  json::Value held(std::move(fields));
  WipeOnExit held_guard{held};
  if (types != 1) {
    wipe(*id);
    return std::nullopt;
  }
  const auto kind = request_kind(*type);
  if (!kind) {
    wipe(*id);
    return std::nullopt;
  }
  auto request = read_request(*kind, held.as_object());
  if (!request) {
    wipe(*id);
    return std::nullopt;
  }
  return Envelope{std::move(*id), std::move(*request)};
}

std::optional<std::string> probe_id(std::string_view bytes) {
  auto parsed = json::parse_reply(bytes);
  if (!parsed) return std::nullopt;
  WipeOnExit guard{*parsed};
  const json::Value* candidate = nullptr;
  if (parsed->is_object()) {
    for (const auto& [key, value] : parsed->as_object()) {
      if (key != "id") continue;
      if (candidate) return std::nullopt;  // a repeated "id"
      candidate = &value;
    }
  } else if (parsed->is_array()) {
    const auto& elements = parsed->as_array();
    if (elements.size() != 1) return std::nullopt;
    candidate = &elements.front();
  }
  if (!candidate || !candidate->is_string()) return std::nullopt;
  return candidate->as_string();
}

}  // namespace zelk::browser_host
