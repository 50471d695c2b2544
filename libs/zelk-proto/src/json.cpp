#include "zelk/proto/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>
#include <string.h>
#include <type_traits>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace zelk::proto::json {

// ---------------------------------------------------------------- errors

std::string Error::to_string() const {
  if (!has_position()) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

Position position_at(std::string_view text, std::size_t offset) noexcept {
  offset = std::min(offset, text.size());
  Position p;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++p.line;
      line_start = i + 1;
    }
  }
  p.column = offset - line_start;
  return p;
}

std::string format_float(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string s(buf, r.ptr);
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
        else out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

namespace {

Error make(ErrorKind k, std::string msg) { return Error{k, std::move(msg), 0, 0}; }

}  // namespace

std::string describe(const Value& v) {
  switch (v.type()) {
    case Value::Type::null: return "null";
    case Value::Type::boolean: return fmt::format("boolean `{}`", v.as_bool());
    case Value::Type::unsigned_int: return fmt::format("integer `{}`", v.as_unsigned());
    case Value::Type::negative_int: return fmt::format("integer `{}`", v.as_negative());
    case Value::Type::floating: return fmt::format("floating point `{}`", format_float(v.as_float()));
    case Value::Type::string: return "string " + quote(v.as_string());
    case Value::Type::array: return "sequence";
    case Value::Type::object: return "map";
  }
  return "value";
}

std::string one_of(const std::string_view* names, std::size_t count) {
  switch (count) {
    case 0: return "there are no variants";
    case 1: return fmt::format("`{}`", names[0]);
    case 2: return fmt::format("`{}` or `{}`", names[0], names[1]);
    default: {
      std::string s = "one of ";
      for (std::size_t i = 0; i < count; ++i) {
        if (i) s += ", ";
        s += '`';
        s += names[i];
        s += '`';
      }
      return s;
    }
  }
}

Error missing_field(std::string_view key) {
  return make(ErrorKind::missing_field, fmt::format("missing field `{}`", key));
}
Error duplicate_field(std::string_view key) {
  return make(ErrorKind::duplicate_field, fmt::format("duplicate field `{}`", key));
}
Error invalid_type(const Value& found, std::string_view expected) {
  return make(ErrorKind::invalid_type, fmt::format("invalid type: {}, expected {}", describe(found), expected));
}
Error invalid_value(const Value& found, std::string_view expected) {
  return make(ErrorKind::invalid_value, fmt::format("invalid value: {}, expected {}", describe(found), expected));
}
Error invalid_value_text(std::string_view found, std::string_view expected) {
  return make(ErrorKind::invalid_value, fmt::format("invalid value: {}, expected {}", found, expected));
}
Error invalid_length(std::size_t len, std::string_view expected) {
  return make(ErrorKind::invalid_length, fmt::format("invalid length {}, expected {}", len, expected));
}
Error unknown_variant(std::string_view text, std::string_view expected) {
  return make(ErrorKind::unknown_variant, fmt::format("unknown variant `{}`, expected {}", text, expected));
}
Error unknown_field(std::string_view key, std::string_view expected) {
  return make(ErrorKind::unknown_field, fmt::format("unknown field `{}`, expected {}", key, expected));
}
Error custom_error(std::string message) { return make(ErrorKind::custom, std::move(message)); }

// ---------------------------------------------------------------- value

const Value* Value::find(std::string_view key) const noexcept {
  if (!is_object()) return nullptr;
  for (const auto& [k, v] : as_object())
    if (k == key) return &v;
  return nullptr;
}

Value* Value::find(std::string_view key) noexcept {
  return const_cast<Value*>(static_cast<const Value*>(this)->find(key));
}

namespace {

void sort_unique(Object& o) {
  // Stable sort keeps repeats in text order; then keep the last of each run.
  std::stable_sort(o.begin(), o.end(), [](const Member& a, const Member& b) { return a.first < b.first; });
  Object out;
  out.reserve(o.size());
  for (std::size_t i = 0; i < o.size(); ++i) {
    if (i + 1 < o.size() && o[i + 1].first == o[i].first) continue;
    out.push_back(std::move(o[i]));
  }
  o = std::move(out);
}

}  // namespace

void normalize_argument(Value& v) {
  if (v.is_array()) {
    for (auto& e : v.as_array()) normalize_argument(e);
  } else if (v.is_object()) {
    auto& o = v.as_object();
    for (auto& m : o) normalize_argument(m.second);
    sort_unique(o);
  }
}

Value to_value(const Node& n, bool argument) {
  switch (n.type) {
    case Value::Type::null: return Value();
    case Value::Type::boolean: return Value(n.as_bool());
    case Value::Type::unsigned_int: return Value(n.as_unsigned());
    case Value::Type::negative_int: return Value(n.as_negative());
    case Value::Type::floating: return Value(n.as_float());
    case Value::Type::string: return Value(std::string(n.text()));
    case Value::Type::array: {
      Array a;
      a.reserve(n.size);
      for (const Node* e = &n + 1; a.size() < n.size; e = e->next()) a.push_back(to_value(*e, argument));
      return Value(std::move(a));
    }
    case Value::Type::object: {
      Object o;
      o.reserve(n.size);
      for (const Node* k = &n + 1; o.size() < n.size; k = (k + 1)->next())
        o.emplace_back(std::string(k->text()), to_value(*(k + 1), argument));
      if (argument) sort_unique(o);
      return Value(std::move(o));
    }
  }
  return Value();
}


// ---------------------------------------------------------------- parsing

namespace {

// The tokenizer takes a NUL byte for the end of the text and skips a UTF-8
// byte-order mark in front of the value; neither is JSON. The iterator below
// hands it a byte that no JSON token starts with (U+0001) in their place, so
// that it stops there with its own error.
constexpr char stand_in_byte = '\x01';

bool needs_stand_in(std::string_view text) noexcept {
  return (!text.empty() && static_cast<unsigned char>(text.front()) == 0xEF) ||
         std::memchr(text.data(), '\0', text.size()) != nullptr;
}

// Input iterator over the text that remembers how far the tokenizer has read,
// so that errors raised from inside the event handler carry a position.
class TrackingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  TrackingIterator() = default;
  TrackingIterator(const char* begin, const char* p, const char** seen) : begin_(begin), p_(p), seen_(seen) {}
  char operator*() const {
    const char c = *p_;
    if (c == '\0' || (p_ == begin_ && static_cast<unsigned char>(c) == 0xEF)) return stand_in_byte;
    return c;
  }
  TrackingIterator& operator++() {
    ++p_;
    *seen_ = p_;
    return *this;
  }
  TrackingIterator operator++(int) {
    auto t = *this;
    ++*this;
    return t;
  }
  bool operator==(const TrackingIterator& o) const { return p_ == o.p_; }

 private:
  const char* begin_ = nullptr;
  const char* p_ = nullptr;
  const char** seen_ = nullptr;
};

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (auto p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
}

class Builder {
 public:
  using nj = nlohmann::json;
  using number_integer_t = nj::number_integer_t;
  using number_unsigned_t = nj::number_unsigned_t;
  using number_float_t = nj::number_float_t;
  using string_t = nj::string_t;
  using binary_t = nj::binary_t;

  Builder(std::string_view text, const char** seen, bool argument, ObjectOffsets* offsets)
      : text_(text), seen_(seen), argument_(argument), offsets_(offsets) {
    stack_.reserve(max_depth);  // never moved: the keys it holds stay where they are wiped
  }

  bool null() { return put(Value()); }
  bool boolean(bool b) { return put(Value(b)); }
  bool number_integer(number_integer_t i) {
    // The tokenizer hands negative integers here; "-0" has no negative
    // integer form and counts as a floating-point number.
    number_read_ahead();
    if (i == 0) return put(Value(-0.0));
    return put(Value(static_cast<std::int64_t>(i)));
  }
  bool number_unsigned(number_unsigned_t u) {
    number_read_ahead();
    return put(Value(static_cast<std::uint64_t>(u)));
  }
  bool number_float(number_float_t d, const string_t&) {
    number_read_ahead();
    if (!std::isfinite(d)) return fail("number out of range");
    return put(Value(static_cast<double>(d)));
  }
  bool string(string_t& s) { return put(Value(take(s))); }
  bool binary(binary_t&) { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) {
    if (stack_.size() >= max_depth) return fail("recursion limit exceeded");
    stack_.push_back(Frame{Value(Object{}), {}});
    return true;
  }
  bool key(string_t& k) {
    stack_.back().key = take(k);
    return true;
  }
  bool end_object() {
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    if (argument_) sort_unique(f.value.as_object());
    if (offsets_ && stack_.empty()) offsets_->end = offset();
    return put(std::move(f.value));
  }
  bool start_array(std::size_t) {
    if (stack_.size() >= max_depth) return fail("recursion limit exceeded");
    stack_.push_back(Frame{Value(Array{}), {}});
    return true;
  }
  bool end_array() {
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    return put(std::move(f.value));
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::json::exception& ex) {
    // The tokenizer's text reads "[json.exception.parse_error.101] parse
    // error at line 1, column 2: syntax error while parsing value - <what>;
    // last read: '<token>'". Keep <what>, never the token: a broken reply can
    // hold secret values. A number too large for a double comes as its own
    // exception whose text quotes the whole number; it gets a text of ours.
    std::string what;
    if (dynamic_cast<const nlohmann::json::out_of_range*>(&ex) != nullptr) {
      what = "number out of range";
    } else {
      what = ex.what();
      if (auto p = what.find(" - "); p != std::string::npos) what = what.substr(p + 3);
      else if (auto q = what.find(": "); q != std::string::npos) what = what.substr(q + 2);
      if (auto p = what.find("; last read"); p != std::string::npos) what.resize(p);
      // Anything still carrying the exception's tag is not a text of ours.
      if (what.empty() || what.front() == '[') what = "syntax error";
      // A NUL inside a string reached the tokenizer as the stand-in byte.
      if (position > 0 && position <= text_.size() && text_[position - 1] == '\0') {
        replace_all(what, "U+0001 (SOH)", "U+0000 (NUL)");
        replace_all(what, "\\u0001", "\\u0000");
      }
    }
    auto pos = position_at(text_, position);
    error_ = make(ErrorKind::syntax, std::move(what));
    error_.line = pos.line;
    error_.column = pos.column;
    failed_ = true;
    return false;
  }

  bool failed() const { return failed_; }
  bool handler_failed() const { return handler_failed_; }
  Error take_error() { return std::move(error_); }
  Value take_root() { return std::move(root_); }

 private:
  struct Frame {
    Value value;
    std::string key;
  };

  std::size_t offset() const {
    if (!seen_) return 0;
    return static_cast<std::size_t>(*seen_ - text_.data()) - read_ahead_;
  }
  // The tokenizer reads one byte past a number to find its end (unless the
  // text ends there); that byte is not part of the value.
  void number_read_ahead() {
    if (seen_) read_ahead_ = *seen_ != text_.data() + text_.size() ? 1 : 0;
  }

  // Texts may be passphrases or secret values. The tokenizer's buffer is
  // wiped once its text is copied out (and made as large as the whole text,
  // so that it never grows again and leaves no copy behind in a freed block);
  // the copy is made at its exact size.
  std::string take(string_t& s) {
    std::string out(s.data(), s.size());
    explicit_bzero(s.data(), s.capacity());
    s.clear();
    s.reserve(text_.size());
    return out;
  }

  // Grows a vector of values or members itself, so that the short texts that
  // moving leaves behind in the old elements are wiped before it is freed.
  template <class V>
  static void make_room(std::vector<V>& v) {
    if (v.size() < v.capacity()) return;
    std::vector<V> bigger;
    bigger.reserve(v.empty() ? 4 : v.size() * 2);
    for (auto& e : v) bigger.push_back(std::move(e));
    for (auto& e : v) {
      if constexpr (std::is_same_v<V, Member>) {
        explicit_bzero(e.first.data(), e.first.capacity());
        if (e.second.is_string()) explicit_bzero(e.second.as_string().data(), e.second.as_string().capacity());
      } else if (e.is_string()) {
        explicit_bzero(e.as_string().data(), e.as_string().capacity());
      }
    }
    v.swap(bigger);
  }

  bool put(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Frame& top = stack_.back();
    if (top.value.is_array()) {
      make_room(top.value.as_array());
      top.value.as_array().push_back(std::move(v));
    } else {
      make_room(top.value.as_object());
      top.value.as_object().emplace_back(std::move(top.key), std::move(v));
      if (offsets_ && stack_.size() == 1) offsets_->member_ends.push_back(offset());
    }
    read_ahead_ = 0;
    return true;
  }

  bool fail(std::string msg) {
    if (!failed_) {
      auto pos = position_at(text_, offset());
      error_ = make(ErrorKind::syntax, std::move(msg));
      error_.line = pos.line;
      error_.column = pos.column;
      failed_ = true;
      handler_failed_ = true;
    }
    return false;
  }

  std::string_view text_;
  const char** seen_;
  bool argument_;
  ObjectOffsets* offsets_;
  std::vector<Frame> stack_;
  Value root_;
  Error error_;
  bool failed_ = false;
  bool handler_failed_ = false;
  std::size_t read_ahead_ = 0;
};

// One pass of the tokenizer. With `track` the input goes through the
// position-keeping iterator (needed for member offsets and for the position
// of errors the handler raises itself); without it, through plain pointers.
std::expected<Value, Error> run(std::string_view text, bool argument, ObjectOffsets* offsets, bool track,
                                bool& handler_failed) {
  const char* seen = text.data();
  // Only the iterator puts the stand-in byte in place of a NUL or a leading
  // byte-order mark.
  if (!track && needs_stand_in(text)) track = true;
  Builder b(text, track ? &seen : nullptr, argument, offsets);
  bool ok = false;
  try {
    if (track) {
      TrackingIterator first(text.data(), text.data(), &seen), last(text.data(), text.data() + text.size(), &seen);
      ok = nlohmann::json::sax_parse(first, last, &b, nlohmann::json::input_format_t::json, true, false);
    } else {
      ok = nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &b,
                                     nlohmann::json::input_format_t::json, true, false);
    }
  } catch (const std::exception& e) {
    // The tokenizer reports through parse_error; this guards against any
    // other exception (allocation) so that nothing escapes the reader.
    return std::unexpected(make(ErrorKind::syntax, e.what()));
  }
  handler_failed = b.handler_failed();
  if (!ok || b.failed()) {
    if (b.failed()) return std::unexpected(b.take_error());
    auto pos = position_at(text, track ? static_cast<std::size_t>(seen - text.data()) : text.size());
    return std::unexpected(make(ErrorKind::syntax, "invalid JSON").at(pos.line, pos.column));
  }
  return b.take_root();
}

std::expected<Value, Error> parse(std::string_view text, bool argument, ObjectOffsets* offsets) {
  bool handler_failed = false;
  auto v = run(text, argument, offsets, offsets != nullptr, handler_failed);
  // Errors the handler raises (nesting, number range) need the tracking pass
  // for their position; they are rare, so the fast pass stays untracked.
  if (!v && handler_failed && offsets == nullptr) v = run(text, argument, nullptr, true, handler_failed);
  return v;
}

}  // namespace

namespace exact {
std::expected<Value, Error> parse_reply(std::string_view text) { return parse(text, false, nullptr); }
std::expected<Value, Error> parse_argument(std::string_view text) { return parse(text, true, nullptr); }
}  // namespace exact

std::expected<Value, Error> parse_reply(std::string_view text) {
  if (Value v; Document::read_value(text, false, v)) return v;
  return exact::parse_reply(text);
}

std::expected<Value, Error> parse_reply(std::string_view text, ObjectOffsets& offsets) {
  offsets = {};
  return parse(text, false, &offsets);
}

std::expected<Value, Error> parse_argument(std::string_view text) {
  if (Value v; Document::read_value(text, true, v)) return v;
  return exact::parse_argument(text);
}

// ---------------------------------------------------------------- writing

namespace detail {

void write_escaped_string(std::string& out, std::string_view s, std::size_t clean) {
  static constexpr char hex[] = "0123456789abcdef";
  out.reserve(out.size() + s.size() + 8);
  out += '"';
  std::size_t i = clean;
  out.append(s.data(), i);
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i++]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default: {
        const char esc[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xf]};
        out.append(esc, sizeof esc);
      }
    }
    const std::size_t run = escape_free_prefix(s.substr(i));
    out.append(s.data() + i, run);
    i += run;
  }
  out += '"';
}

}  // namespace detail

namespace {

void write_float(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  out += s;
  if (s.find_first_of(".eE") == std::string_view::npos) out += ".0";
}

void write_any(std::string& out, const Value& v, int indent, int level) {
  auto newline = [&](int lvl) {
    if (indent < 0) return;
    out += '\n';
    out.append(static_cast<std::size_t>(indent * lvl), ' ');
  };
  switch (v.type()) {
    case Value::Type::null: out += "null"; break;
    case Value::Type::boolean: write_bool(out, v.as_bool()); break;
    case Value::Type::unsigned_int: write_uint(out, v.as_unsigned()); break;
    case Value::Type::negative_int: write_int(out, v.as_negative()); break;
    case Value::Type::floating: write_float(out, v.as_float()); break;
    case Value::Type::string: write_string(out, v.as_string()); break;
    case Value::Type::array: {
      const auto& a = v.as_array();
      out += '[';
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (i) out += ',';
        newline(level + 1);
        write_any(out, a[i], indent, level + 1);
      }
      if (!a.empty()) newline(level);
      out += ']';
      break;
    }
    case Value::Type::object: {
      const auto& o = v.as_object();
      out += '{';
      for (std::size_t i = 0; i < o.size(); ++i) {
        if (i) out += ',';
        newline(level + 1);
        write_string(out, o[i].first);
        out += indent < 0 ? ":" : ": ";
        write_any(out, o[i].second, indent, level + 1);
      }
      if (!o.empty()) newline(level);
      out += '}';
      break;
    }
  }
}

}  // namespace

void write_value(std::string& out, const Value& v) { write_any(out, v, -1, 0); }

std::string to_string(const Value& v) {
  std::string s;
  write_value(s, v);
  return s;
}

void write_pretty(std::string& out, const Value& v) { write_any(out, v, 2, 0); }

}  // namespace zelk::proto::json
