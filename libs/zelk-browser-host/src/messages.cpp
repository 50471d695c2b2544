#include "zelk/browser_host/messages.hpp"

#include <charconv>
#include <cstdint>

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

// Whether `run` is a JSON integer (-?(0|[1-9][0-9]*)) that the JSON layer
// reads as a floating-point number: "-0", or one outside the 64-bit ranges.
bool integer_read_as_float(std::string_view run) {
  const bool negative = run.starts_with('-');
  const std::string_view digits = run.substr(negative ? 1 : 0);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return false;
  if (digits.size() > 1 && digits.front() == '0') return false;
  if (negative) {
    std::int64_t v = 0;
    const auto r = std::from_chars(run.data(), run.data() + run.size(), v);
    return r.ec == std::errc::result_out_of_range || v == 0;
  }
  std::uint64_t v = 0;
  return std::from_chars(digits.data(), digits.data() + digits.size(), v).ec == std::errc::result_out_of_range;
}

// Copies `text` into `out` with ".0" after every number that the fast pass
// leaves to the exact tokenizer, which reads those as floating-point numbers:
// the copy then reads with the fast pass alone, to the same value.
void with_float_numbers(std::string_view text, SecretBuffer& out) {
  out.reserve(2 * text.size() + 2);  // never grows (an old block would keep the text): ".0" follows 2 bytes at least
  bool in_string = false;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (in_string) {
      const std::size_t n = c == '\\' && i + 1 < text.size() ? 2 : 1;
      if (c == '"') in_string = false;
      out.append(text.substr(i, n));
      i += n;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      const std::size_t end = text.find_first_not_of("+-.eE0123456789", i);
      const std::string_view run = text.substr(i, end == std::string_view::npos ? text.size() - i : end - i);
      out.append(run);
      if (integer_read_as_float(run)) out.append(".0");
      i += run.size();
    } else {
      in_string = c == '"';
      out.push_back(c);
      ++i;
    }
  }
}

// Reads a message with the JSON layer's fast pass only. The exact tokenizer
// keeps copies of the raw text it reads in buffers of its own, freed without
// being wiped; the fast pass wipes everything it held. What it refuses is
// either not JSON, or JSON whose numbers it leaves to the exact tokenizer:
// those are rewritten the way that tokenizer reads them, in a buffer of ours.
std::optional<json::Value> read_json(std::string_view bytes) {
  {
    json::Document doc;
    if (doc.parse(bytes)) return json::to_value(*doc.root(), false);
  }
  SecretBuffer copy;
  with_float_numbers(bytes, copy);
  json::Document doc;
  if (doc.parse(copy.view())) return json::to_value(*doc.root(), false);
  return std::nullopt;
}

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
  auto parsed = read_json(bytes);
  if (!parsed) return std::nullopt;
  WipeOnExit guard{*parsed};
  if (!parsed->is_object()) return std::nullopt;
  json::Object& members = parsed->as_object();

  // One pass over the members: "id" taken out, "type" set aside, every other
  // member moved into `fields`, which is sized up front so that it never
  // grows (a move leaves short texts behind in the block it leaves).
  std::optional<std::string> id;
  json::Value held(json::Object{});
  WipeOnExit held_guard{held};
  json::Object& fields = held.as_object();
  fields.reserve(members.size());
  json::Value type_value;
  WipeOnExit type_guard{type_value};
  std::size_t types = 0;
  for (auto& member : members) {
    if (member.first == "id") {
      if (id || !member.second.is_string()) {
        if (id) wipe(*id);
        return std::nullopt;
      }
      id = std::move(member.second.as_string());
    } else if (member.first == "type") {
      ++types;
      type_value = std::move(member.second);
    } else {
      fields.push_back(std::move(member));
    }
  }
  if (!id) return std::nullopt;
  const json::Value* type = &type_value;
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
  auto parsed = read_json(bytes);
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
