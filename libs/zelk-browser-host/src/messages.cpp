#include "zelk/browser_host/messages.hpp"

#include <string.h>

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "message_json.hpp"
#include "utf8.hpp"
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

// What the fast pass refuses in an integer `run` (-?(0|[1-9][0-9]*)): "-0",
// which is the integer 0, or a value outside the 64-bit ranges, which the
// exact tokenizer reads as a floating-point number.
enum class IntegerRun { other, negative_zero, out_of_range };

IntegerRun classify_integer(std::string_view run) {
  const bool negative = run.starts_with('-');
  const std::string_view digits = run.substr(negative ? 1 : 0);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return IntegerRun::other;
  if (digits.size() > 1 && digits.front() == '0') return IntegerRun::other;
  if (negative) {
    if (digits == "0") return IntegerRun::negative_zero;
    std::int64_t v = 0;
    const auto r = std::from_chars(run.data(), run.data() + run.size(), v);
    return r.ec == std::errc::result_out_of_range ? IntegerRun::out_of_range : IntegerRun::other;
  }
  std::uint64_t v = 0;
  return std::from_chars(digits.data(), digits.data() + digits.size(), v).ec == std::errc::result_out_of_range
             ? IntegerRun::out_of_range
             : IntegerRun::other;
}

// White space the reader is given after the text: more than the widest block
// its first stage reads at once. That stage copies the last, partial block of
// a text onto its stack, where nobody wipes it; with this tail that block
// holds nothing but white space.
constexpr std::size_t kTrailingBlock = 256;

// Copies `text` into `out` in the form the fast pass reads to the value the
// exact tokenizer gives: "-0" becomes 0, an integer beyond 64 bits gets ".0"
// (the exact tokenizer reads it as a floating-point number); then the white
// space of kTrailingBlock.
void readable_copy(std::string_view text, SecretBuffer& out) {
  // Never grows (an old block would keep the text): ".0" follows 2 bytes at least.
  out.reserve(2 * text.size() + 2 + kTrailingBlock);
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
      switch (classify_integer(run)) {
        case IntegerRun::negative_zero: out.push_back('0'); break;
        case IntegerRun::out_of_range:
          out.append(run);
          out.append(".0");
          break;
        case IntegerRun::other: out.append(run); break;
      }
      i += run.size();
    } else {
      in_string = c == '"';
      out.push_back(c);
      ++i;
    }
  }
  for (std::size_t k = 0; k < kTrailingBlock; ++k) out.push_back(' ');
}

}  // namespace

// Reads a message with the JSON layer's fast pass only, from a copy of ours
// (see readable_copy). The exact tokenizer keeps copies of the raw text it
// reads in buffers of its own, freed without being wiped; the fast pass wipes
// everything it held.
std::optional<json::Value> detail::read_json(std::string_view bytes) {
  SecretBuffer copy;
  readable_copy(bytes, copy);
  json::Document doc;
  if (doc.parse(copy.view())) return json::to_value(*doc.root(), false);
  return std::nullopt;
}

namespace {

using detail::read_json;

// The outline of a well-formed JSON text, read without building values and
// without a limit on nesting or on numbers: whether it is one value with
// only white space around it, and for an object its members, for an array
// its elements, as spans of the text.
struct Outline {
  char top = 0;  // '{', '[', or 0 for any other value
  struct Member {
    std::string_view key;    // as written, quotes included
    std::string_view value;  // as written
  };
  std::vector<Member> members;              // of an object
  std::vector<std::string_view> elements;  // of an array
};

class OutlineReader {
 public:
  explicit OutlineReader(std::string_view s) : s_(s) {}

  std::optional<Outline> read() {
    Outline out;
    std::string open;  // the objects and arrays around the next value
    std::string_view key;
    std::size_t start = 0;
    skip_space();
    for (;;) {
      // A value starts here.
      if (open.size() == 1) start = i_;
      if (i_ >= s_.size()) return std::nullopt;
      const char c = s_[i_];
      if (c == '{' || c == '[') {
        if (open.empty()) out.top = c;
        open.push_back(c);
        ++i_;
        skip_space();
        if (i_ < s_.size() && s_[i_] == (c == '{' ? '}' : ']')) {
          ++i_;
          open.pop_back();
        } else if (c == '{') {
          if (!member_key(key)) return std::nullopt;
          if (open.size() == 1) pending_key_ = key;
          continue;
        } else {
          continue;
        }
      } else if (!scalar()) {
        return std::nullopt;
      }
      // A value ended here; close what ends with it.
      for (;;) {
        if (open.size() == 1) {
          const std::string_view value = s_.substr(start, i_ - start);
          if (open.back() == '{') out.members.push_back({pending_key_, value});
          else out.elements.push_back(value);
        }
        skip_space();
        if (open.empty()) {
          if (i_ != s_.size()) return std::nullopt;
          return out;
        }
        if (i_ >= s_.size()) return std::nullopt;
        const char t = open.back();
        if (s_[i_] == ',') {
          ++i_;
          skip_space();
          if (t == '{') {
            if (!member_key(key)) return std::nullopt;
            if (open.size() == 1) pending_key_ = key;
          }
          break;
        }
        if (s_[i_] != (t == '{' ? '}' : ']')) return std::nullopt;
        ++i_;
        open.pop_back();
      }
    }
  }

 private:
  void skip_space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }

  // A key, the colon after it and the white space before the value.
  bool member_key(std::string_view& key) {
    const std::size_t at = i_;
    if (i_ >= s_.size() || s_[i_] != '"' || !string()) return false;
    key = s_.substr(at, i_ - at);
    skip_space();
    if (i_ >= s_.size() || s_[i_] != ':') return false;
    ++i_;
    skip_space();
    return true;
  }

  bool scalar() {
    const char c = s_[i_];
    if (c == '"') return string();
    if (c == '-' || (c >= '0' && c <= '9')) return number();
    for (std::string_view word : {"true", "false", "null"}) {
      if (s_.substr(i_, word.size()) == word) {
        i_ += word.size();
        return true;
      }
    }
    return false;
  }

  bool number() {
    if (s_[i_] == '-') ++i_;
    if (i_ >= s_.size() || !digit(s_[i_])) return false;
    if (s_[i_] == '0') {
      ++i_;
    } else {
      while (i_ < s_.size() && digit(s_[i_])) ++i_;
    }
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      if (!digits()) return false;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!digits()) return false;
    }
    return true;
  }

  bool digits() {
    const std::size_t at = i_;
    while (i_ < s_.size() && digit(s_[i_])) ++i_;
    return i_ > at;
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  // A string: no control characters, valid escapes (a surrogate only in a
  // pair), valid UTF-8.
  bool string() {
    ++i_;
    while (i_ < s_.size()) {
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (!escape()) return false;
      } else if (c < 0x80) {
        ++i_;
      } else {
        const auto d = utf8::decode(s_, i_);
        if (!d.valid) return false;
        i_ += d.len;
      }
    }
    return false;
  }

  bool escape() {
    if (i_ + 1 >= s_.size()) return false;
    const char e = s_[i_ + 1];
    i_ += 2;
    if (e != 'u') return std::string_view("\"\\/bfnrt").find(e) != std::string_view::npos;
    const auto unit = hex4();
    if (!unit) return false;
    if (*unit >= 0xDC00 && *unit <= 0xDFFF) return false;
    if (*unit < 0xD800 || *unit > 0xDBFF) return true;
    if (s_.substr(i_, 2) != "\\u") return false;
    i_ += 2;
    const auto low = hex4();
    return low && *low >= 0xDC00 && *low <= 0xDFFF;
  }

  std::optional<unsigned> hex4() {
    if (i_ + 4 > s_.size()) return std::nullopt;
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      const char h = s_[i_++];
      v <<= 4;
      if (h >= '0' && h <= '9') v |= static_cast<unsigned>(h - '0');
      else if (h >= 'a' && h <= 'f') v |= static_cast<unsigned>(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F') v |= static_cast<unsigned>(h - 'A' + 10);
      else return std::nullopt;
    }
    return v;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::string_view pending_key_;
};

// The decoded text of a JSON string as written (quotes included).
std::optional<std::string> decoded_string(std::string_view written) {
  auto v = read_json(written);
  if (!v || !v->is_string()) return std::nullopt;
  return std::move(v->as_string());
}

// Reads a well-formed message that the JSON layer does not read whole: one
// whose members hold values past its nesting limit or numbers beyond a
// double. Those values take no part in any request (no field of any kind
// accepts them), so each member value that the layer cannot read stands as
// 0.5, a value that every field refuses and every other key ignores.
std::optional<json::Value> read_json_outlined(std::string_view bytes) {
  const auto outline = OutlineReader(bytes).read();
  if (!outline || outline->top != '{') return std::nullopt;
  SecretBuffer copy;
  copy.reserve(bytes.size() + 3 * outline->members.size() + 2);
  copy.push_back('{');
  for (const auto& member : outline->members) {
    if (copy.size() > 1) copy.push_back(',');
    copy.append(member.key);
    copy.push_back(':');
    // Read inside an array, one level down, as it lies in the message.
    SecretBuffer alone;
    alone.reserve(member.value.size() + 2);
    alone.push_back('[');
    alone.append(member.value);
    alone.push_back(']');
    auto value = read_json(alone.view());
    copy.append(value ? member.value : std::string_view("0.5"));
    if (value) wipe_value(*value);
  }
  copy.push_back('}');
  return read_json(copy.view());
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

// The readers below leave pieces of the message in their stack frames (the
// JSON layer's blocks, short strings, temporaries of the optimised build).
// Each public entry runs its reader in a call of its own and then overwrites
// the stack that call used, so that no plaintext outlives the reading.
constexpr std::size_t kScrubBytes = 64 * 1024;

[[gnu::noinline]] void scrub_stack() {
  unsigned char block[kScrubBytes];
  ::explicit_bzero(block, sizeof block);
  asm volatile("" : : "r"(block) : "memory");
}

[[gnu::noinline]] std::optional<Envelope> parse_message_in_frame(std::string_view bytes);
[[gnu::noinline]] std::optional<std::string> probe_id_in_frame(std::string_view bytes);

}  // namespace

std::optional<Envelope> parse_message(std::string_view bytes) {
  auto envelope = parse_message_in_frame(bytes);
  scrub_stack();
  return envelope;
}

std::optional<std::string> probe_id(std::string_view bytes) {
  auto id = probe_id_in_frame(bytes);
  scrub_stack();
  return id;
}

namespace {

std::optional<Envelope> parse_message_in_frame(std::string_view bytes) {
  auto parsed = read_json(bytes);
  if (!parsed) parsed = read_json_outlined(bytes);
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

std::optional<std::string> probe_id_in_frame(std::string_view bytes) {
  // The outline alone: the value of "id" is found whatever the rest holds,
  // as long as the whole text is well-formed JSON.
  const auto outline = OutlineReader(bytes).read();
  if (!outline) return std::nullopt;
  std::optional<std::string_view> candidate;
  if (outline->top == '{') {
    for (const auto& member : outline->members) {
      auto key = decoded_string(member.key);
      const bool is_id = key && *key == "id";
      if (key) wipe(*key);
      if (!is_id) continue;
      if (candidate) return std::nullopt;  // a repeated "id"
      candidate = member.value;
    }
  } else if (outline->top == '[') {
    if (outline->elements.size() != 1) return std::nullopt;
    candidate = outline->elements.front();
  }
  if (!candidate || !candidate->starts_with('"')) return std::nullopt;
  return decoded_string(*candidate);
}

}  // namespace

}  // namespace zelk::browser_host
