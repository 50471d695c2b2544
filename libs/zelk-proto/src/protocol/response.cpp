#include "zelk/proto/response.hpp"

#include <optional>
#include <tuple>
#include <type_traits>

namespace zelk::proto {

namespace {

// The deepest nesting of objects and arrays a reply may have, the envelope
// counting as the first level.
constexpr std::size_t max_reply_depth = 127;

constexpr std::array<std::string_view, 2> status_names{"ok", "err"};

// ---------------------------------------------------------------- body readers

template <std::size_t I>
Read<ResponseBody> read_body_members(json::Object& members, const ReadCtx& ctx) {
  using B = std::variant_alternative_t<I, ResponseBodyVariant>;
  auto r = read_record_members<B>(members, ctx);
  if (!r) return std::unexpected(std::move(r.error()));
  return ResponseBody{ResponseBodyVariant{std::in_place_index<I>, std::move(*r)}};
}

template <std::size_t I>
Read<ResponseBody> read_body_elements(json::Array& elements, const ReadCtx& ctx) {
  using B = std::variant_alternative_t<I, ResponseBodyVariant>;
  auto r = read_record_elements<B>(elements, ctx);
  if (!r) return std::unexpected(std::move(r.error()));
  return ResponseBody{ResponseBodyVariant{std::in_place_index<I>, std::move(*r)}};
}

using MembersReader = Read<ResponseBody> (*)(json::Object&, const ReadCtx&);
using ElementsReader = Read<ResponseBody> (*)(json::Array&, const ReadCtx&);

template <std::size_t... I>
constexpr std::array<MembersReader, sizeof...(I)> members_readers(std::index_sequence<I...>) {
  return {&read_body_members<I>...};
}
template <std::size_t... I>
constexpr std::array<ElementsReader, sizeof...(I)> elements_readers(std::index_sequence<I...>) {
  return {&read_body_elements<I>...};
}

template <std::size_t I>
bool read_body_members_fast(const json::Node& obj, const json::Node* tag, ResponseBody& out, const ReadCtx& ctx) {
  using B = std::variant_alternative_t<I, ResponseBodyVariant>;
  return Codec<B>::read_members_fast(obj, out.value.template emplace<I>(), ctx, tag);
}

template <std::size_t I>
bool read_body_elements_fast(const json::Node* first, std::size_t n, ResponseBody& out, const ReadCtx& ctx) {
  using B = std::variant_alternative_t<I, ResponseBodyVariant>;
  return Codec<B>::read_elements_fast(first, n, out.value.template emplace<I>(), ctx);
}

using MembersFastReader = bool (*)(const json::Node&, const json::Node*, ResponseBody&, const ReadCtx&);
using ElementsFastReader = bool (*)(const json::Node*, std::size_t, ResponseBody&, const ReadCtx&);

template <std::size_t... I>
constexpr std::array<MembersFastReader, sizeof...(I)> members_fast_readers(std::index_sequence<I...>) {
  return {&read_body_members_fast<I>...};
}
template <std::size_t... I>
constexpr std::array<ElementsFastReader, sizeof...(I)> elements_fast_readers(std::index_sequence<I...>) {
  return {&read_body_elements_fast<I>...};
}

constexpr auto by_members_fast = members_fast_readers(std::make_index_sequence<response_kind_count>{});
constexpr auto by_elements_fast = elements_fast_readers(std::make_index_sequence<response_kind_count>{});

// read_variant_index on a node: the index, or `count` when it is not taken.
std::size_t variant_index_fast(const json::Node& n, const std::string_view* names, std::size_t count) {
  if (n.type() == Value::Type::string) {
    std::size_t i = 0;
    while (i < count && !json::same_text(names[i], n.text())) ++i;
    return i;
  }
  if (n.type() == Value::Type::unsigned_int && n.as_unsigned() < count) return static_cast<std::size_t>(n.as_unsigned());
  return count;
}

// The key node of the one member named `name` (leaving out `skip`): nullptr
// when there is none, `repeated` when there are several.
const json::Node* member_key(const json::Node& obj, std::string_view name, bool& repeated,
                             const json::Node* skip = nullptr) {
  const json::Node* found = nullptr;
  const json::Node* key = &obj + 1;
  for (std::uint32_t m = 0; m < obj.size(); ++m, key = key[1].next()) {
    if (key == skip || !json::same_text(key->text(), name)) continue;
    if (found) repeated = true;
    found = key;
  }
  return found;
}

constexpr auto by_members = members_readers(std::make_index_sequence<response_kind_count>{});
constexpr auto by_elements = elements_readers(std::make_index_sequence<response_kind_count>{});

// ---------------------------------------------------------------- body writer

template <class B, class F>
void write_field(std::string& out, const B& b, const F& f) {
  const auto& value = b.*(f.member);
  if (detail::omitted(f.omit, value, f.skip)) return;
  out += ",\"";
  out += f.key;
  out += "\":";
  Codec<typename F::member_type>::write(out, value);
}

template <class B>
void write_body(std::string& out, const B& b) {
  out += "{\"kind\":\"";
  out += B::kind;
  out += '"';
  std::apply([&](const auto&... f) { (write_field(out, b, f), ...); }, B::fields());
  out += '}';
}

// ---------------------------------------------------------------- envelope

// The outcome's keys once `id` and `status` are taken out.
struct OkOutcome {
  ResponseBody result;
  static constexpr std::string_view record_name = "Response";
  static constexpr auto fields() { return std::tuple{required("result", &OkOutcome::result)}; }
};

struct ErrOutcome {
  ErrorCode code{};
  std::string message;
  static constexpr std::string_view record_name = "Response";
  static constexpr auto fields() {
    return std::tuple{required("code", &ErrOutcome::code), required("message", &ErrOutcome::message)};
  }
};

// Whether the value nests deeper than `levels` objects and arrays.
bool nests_deeper(const Value& v, std::size_t levels) {
  if (levels == 0) return true;
  if (v.is_array()) {
    for (const auto& e : v.as_array())
      if ((e.is_array() || e.is_object()) && nests_deeper(e, levels - 1)) return true;
  } else {
    for (const auto& m : v.as_object())
      if ((m.second.is_array() || m.second.is_object()) && nests_deeper(m.second, levels - 1)) return true;
  }
  return false;
}

// The offset just past the bracket that opens level `level` (the text is
// known to be valid JSON that reaches that level).
std::size_t opening_of_level(std::string_view text, std::size_t level) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth == level) return i + 1;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return text.size();
}

}  // namespace

Read<std::size_t> read_variant_index(const Value& v, const std::string_view* names, std::size_t count) {
  if (v.is_string()) {
    for (std::size_t i = 0; i < count; ++i)
      if (names[i] == v.as_string()) return i;
    return std::unexpected(json::unknown_variant(v.as_string(), json::one_of(names, count)));
  }
  if (v.is_unsigned()) {
    if (v.as_unsigned() < count) return static_cast<std::size_t>(v.as_unsigned());
    return std::unexpected(json::invalid_value(v, "variant index 0 <= i < " + std::to_string(count)));
  }
  return std::unexpected(json::invalid_type(v, "variant identifier"));
}

Read<ResponseBody> Codec<ResponseBody>::read(Value& v, const ReadCtx& ctx) {
  if (v.is_object()) {
    auto& members = v.as_object();
    std::optional<std::size_t> tag_at;
    std::size_t kind = 0;
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (members[i].first != "kind") continue;
      if (tag_at) return std::unexpected(json::duplicate_field("kind"));
      auto k = read_variant_index(members[i].second, response_kinds.data(), response_kinds.size());
      if (!k) return std::unexpected(std::move(k.error()));
      tag_at = i;
      kind = *k;
    }
    if (!tag_at) return std::unexpected(json::missing_field("kind"));
    members.erase(members.begin() + static_cast<std::ptrdiff_t>(*tag_at));
    return by_members[kind](members, ctx);
  }
  if (v.is_array()) {
    auto& elements = v.as_array();
    if (elements.empty()) return std::unexpected(json::missing_field("kind"));
    auto k = read_variant_index(elements.front(), response_kinds.data(), response_kinds.size());
    if (!k) return std::unexpected(std::move(k.error()));
    elements.erase(elements.begin());
    return by_elements[*k](elements, ctx);
  }
  return std::unexpected(json::invalid_type(v, "internally tagged enum ResponseBody"));
}

bool Codec<ResponseBody>::read_fast(const json::Node& n, ResponseBody& out, const ReadCtx& ctx) {
  if (n.type() == Value::Type::object) {
    bool repeated = false;
    const json::Node* tag = member_key(n, "kind", repeated);
    if (tag == nullptr || repeated) return false;
    const std::size_t kind = variant_index_fast(tag[1], response_kinds.data(), response_kinds.size());
    if (kind >= response_kinds.size()) return false;
    return by_members_fast[kind](n, tag, out, ctx);
  }
  if (n.type() == Value::Type::array && n.size() > 0) {
    const json::Node& tag = (&n)[1];
    const std::size_t kind = variant_index_fast(tag, response_kinds.data(), response_kinds.size());
    if (kind >= response_kinds.size()) return false;
    return by_elements_fast[kind](tag.next(), n.size() - 1, out, ctx);
  }
  return false;
}

void Codec<ResponseBody>::write(std::string& out, const ResponseBody& body) {
  std::visit([&](const auto& b) { write_body(out, b); }, body.value);
}

namespace {

// The reply from a document that has read its text, or nothing when the fast
// path cannot decide it.
std::optional<Response> read_parsed(const json::Document& doc, ListText* list_text = nullptr) {
  if (doc.depth() <= max_reply_depth && doc.root()->type() == Value::Type::object) {
    const json::Node& root = *doc.root();
    bool repeated = false;
    const json::Node* id = member_key(root, "id", repeated);
    const json::Node* status_key = id ? member_key(root, "status", repeated, id) : nullptr;
    if (status_key && !repeated && id[1].type() == Value::Type::string) {
      const std::size_t status = variant_index_fast(status_key[1], status_names.data(), status_names.size());
      ReadCtx ctx = ReadCtx::reply();
      ctx.list_text = list_text;
      Response response;
      response.id.assign(id[1].text());
      if (status == 0) {
        OkOutcome ok;
        if (Codec<OkOutcome>::read_members_fast(root, ok, ctx, id, status_key)) {
          response.outcome = std::move(ok.result);
          return response;
        }
      } else if (status == 1) {
        ErrOutcome err;
        if (Codec<ErrOutcome>::read_members_fast(root, err, ctx, id, status_key)) {
          response.outcome = std::unexpected(DaemonError{err.code, std::move(err.message)});
          return response;
        }
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::expected<Response, json::Error> read_response(std::string_view text) {
  json::Document doc;
  if (doc.parse(text)) {
    if (auto response = read_parsed(doc)) return std::move(*response);
  }
  return read_response_exact(text);
}

std::expected<Response, json::Error> read_response_in_place(std::string& text, ListText* list_text) {
  json::Document doc;
  if (doc.parse_in_place(text)) {
    if (auto response = read_parsed(doc, list_text)) return std::move(*response);
  }
  if (list_text != nullptr) {
    list_text->text.clear();
    list_text->written = false;
  }
  return read_response_exact(text);
}

std::expected<Response, json::Error> read_response_exact(std::string_view text) {
  auto parsed = json::exact::parse_reply(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  Value& root = *parsed;

  auto fail_at = [&](std::size_t offset, json::Error e) -> std::expected<Response, json::Error> {
    const auto p = json::position_at(text, offset);
    return std::unexpected(std::move(e).at(p.line, p.column));
  };
  // Where the envelope's members end: only an error needs them, so the text
  // is read a second time, with positions, on that path alone.
  auto fail_after_member = [&](std::optional<std::size_t> member, json::Error e) {
    json::ObjectOffsets offsets;
    (void)json::parse_reply(text, offsets);
    const std::size_t offset = member && *member < offsets.member_ends.size() ? offsets.member_ends[*member] : offsets.end;
    return fail_at(offset, std::move(e));
  };
  // Errors found once the whole envelope has been read stand at its end.
  auto fail_at_end = [&](json::Error e) { return fail_after_member(std::nullopt, std::move(e)); };

  if (!root.is_object()) {
    const auto start = text.find_first_not_of(" \t\n\r");
    return fail_at(start == std::string_view::npos ? text.size() : start + 1,
                   json::invalid_type(root, "struct Response"));
  }
  if (nests_deeper(root, max_reply_depth))
    return fail_at(opening_of_level(text, max_reply_depth + 1), json::custom_error("recursion limit exceeded"));

  auto& members = root.as_object();

  // `id` is read as it is met; everything else is kept for the outcome.
  std::optional<std::size_t> id_at;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (members[i].first != "id") continue;
    if (id_at) return fail_after_member(i, json::duplicate_field("id"));
    if (!members[i].second.is_string()) return fail_after_member(i, json::invalid_type(members[i].second, "a string"));
    id_at = i;
  }
  if (!id_at) return fail_at_end(json::missing_field("id"));

  std::optional<std::size_t> status_at;
  std::size_t status = 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i == *id_at || members[i].first != "status") continue;
    if (status_at) return fail_at_end(json::duplicate_field("status"));
    auto s = read_variant_index(members[i].second, status_names.data(), status_names.size());
    if (!s) return fail_at_end(std::move(s.error()));
    status_at = i;
    status = *s;
  }
  if (!status_at) return fail_at_end(json::missing_field("status"));

  Response response;
  response.id = std::move(members[*id_at].second.as_string());
  // Take the two keys out, the later one first so that the earlier index holds.
  const std::size_t first = std::min(*id_at, *status_at), second = std::max(*id_at, *status_at);
  members.erase(members.begin() + static_cast<std::ptrdiff_t>(second));
  members.erase(members.begin() + static_cast<std::ptrdiff_t>(first));

  const ReadCtx ctx = ReadCtx::reply();
  if (status == 0) {
    auto ok = read_record_members<OkOutcome>(members, ctx);
    if (!ok) return fail_at_end(std::move(ok.error()));
    response.outcome = std::move(ok->result);
  } else {
    auto err = read_record_members<ErrOutcome>(members, ctx);
    if (!err) return fail_at_end(std::move(err.error()));
    response.outcome = std::unexpected(DaemonError{err->code, std::move(err->message)});
  }
  return response;
}

void write_response(std::string& out, std::string_view id, const ResponseBody& body) {
  out += "{\"id\":";
  json::write_string(out, id);
  out += ",\"status\":\"ok\",\"result\":";
  Codec<ResponseBody>::write(out, body);
  out += '}';
}

void write_response(std::string& out, std::string_view id, const DaemonError& error) {
  out += "{\"id\":";
  json::write_string(out, id);
  out += ",\"status\":\"err\",\"code\":";
  Codec<ErrorCode>::write(out, error.code);
  out += ",\"message\":";
  json::write_string(out, error.message);
  out += '}';
}

}  // namespace zelk::proto
