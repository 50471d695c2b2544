#include "zelk/proto/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <cstdlib>
#include <string>
#include <string.h>
#include <locale.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <type_traits>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

// tokenize() below uses the library's lexer (nlohmann::detail), whose
// interface and error texts may change between releases: the build takes
// the series it was tested with, and the reader's tests check each patch
// release's texts and positions (CMakeLists.txt says the same).
static_assert(NLOHMANN_JSON_VERSION_MAJOR == 3 && NLOHMANN_JSON_VERSION_MINOR == 11,
              "nlohmann_json: only the 3.11 releases were tested with the JSON reader's use of its lexer");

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
  switch (n.type()) {
    case Value::Type::null: return Value();
    case Value::Type::boolean: return Value(n.as_bool());
    case Value::Type::unsigned_int: return Value(n.as_unsigned());
    case Value::Type::negative_int: return Value(n.as_negative());
    case Value::Type::floating: return Value(n.as_float());
    case Value::Type::string: return Value(std::string(n.text()));
    case Value::Type::array: {
      Array a;
      a.reserve(n.size());
      for (const Node* e = &n + 1; a.size() < n.size(); e = e->next()) a.push_back(to_value(*e, argument));
      return Value(std::move(a));
    }
    case Value::Type::object: {
      Object o;
      o.reserve(n.size());
      for (const Node* k = &n + 1; o.size() < n.size(); k = (k + 1)->next())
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

// Wipes the tokenizer's text buffer after its text was taken, and makes it
// room for any text of the input, so that it never moves again.
void wipe_token(std::string& s, std::size_t text_size) {
  explicit_bzero(s.data(), s.size());
  s.clear();
  if (s.capacity() < text_size) {
    explicit_bzero(s.data(), s.capacity());
    s.reserve(text_size);
  }
}

// What every handler of the tokenizer's events shares: the text, how far the
// tokenizer has read it, and the first error with its position.
class Events {
 public:
  using nj = nlohmann::json;
  using number_integer_t = nj::number_integer_t;
  using number_unsigned_t = nj::number_unsigned_t;
  using number_float_t = nj::number_float_t;
  using string_t = nj::string_t;
  using binary_t = nj::binary_t;

  Events(std::string_view text, const char** seen) : text_(text), seen_(seen) {}

  // The tokenizer's error at `position` (bytes read so far): its own text
  // for a malformed token, or what came and what was expected, and never the
  // token itself, since a broken reply can hold secret values.
  bool syntax_error(std::size_t position, std::string what) {
    if (what.empty()) what = "syntax error";
    // A NUL inside a string reached the tokenizer as the stand-in byte.
    if (position > 0 && position <= text_.size() && text_[position - 1] == '\0') {
      replace_all(what, "U+0001 (SOH)", "U+0000 (NUL)");
      replace_all(what, "\\u0001", "\\u0000");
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

 protected:
  std::size_t offset() const {
    if (!seen_) return 0;
    return static_cast<std::size_t>(*seen_ - text_.data()) - read_ahead_;
  }
  // The tokenizer reads one byte past a number to find its end (unless the
  // text ends there); that byte is not part of the value.
  void number_read_ahead() {
    if (seen_) read_ahead_ = *seen_ != text_.data() + text_.size() ? 1 : 0;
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
  std::size_t read_ahead_ = 0;

 private:
  Error error_;
  bool failed_ = false;
  bool handler_failed_ = false;
};

class Builder : public Events {
 public:
  Builder(std::string_view text, const char** seen, bool argument, ObjectOffsets* offsets)
      : Events(text, seen), argument_(argument), offsets_(offsets) {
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

  Value take_root() { return std::move(root_); }

 private:
  struct Frame {
    Value value;
    std::string key;
  };

  // Texts may be passphrases or secret values. The tokenizer's buffer is
  // wiped once its text is copied out (and made as large as the whole text,
  // so that it never grows again and leaves no copy behind in a freed block);
  // the copy is made at its exact size. Only the bytes this text took are
  // wiped: those past it were wiped with the text that wrote them, and
  // wiping the whole buffer for every text would make reading quadratic.
  std::string take(string_t& s) {
    std::string out(s.data(), s.size());
    wipe_token(s, text_.size());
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

  bool argument_;
  ObjectOffsets* offsets_;
  std::vector<Frame> stack_;
  Value root_;
};

// Reads one JSON value and the end of the text with the tokenizer's lexer,
// handing its events to `h`, in the order and with the errors of the
// library's own SAX parser. That parser builds each error's text with the
// whole token that went wrong, every control character spelled out in eight
// bytes ("last read: '<U+000A>…'"), and copies it several times: a long run
// of white space before an error cost about 45 times the text in memory and
// time. Here an error's text is the lexer's fixed text or the names of the
// tokens, so malformed text costs what well-formed text of its size costs.
template <class Handler, class Iterator>
bool tokenize(Iterator first, Iterator last, Handler& h) {
  using Adapter = nlohmann::detail::iterator_input_adapter<Iterator>;
  using Lexer = nlohmann::detail::lexer<nlohmann::json, Adapter>;
  using Token = typename Lexer::token_type;

  Lexer lexer(Adapter(std::move(first), std::move(last)), false);
  Token token = lexer.scan();
  const auto next = [&] { return token = lexer.scan(); };
  const auto error = [&](Token expected) {
    const std::size_t at = lexer.get_position().chars_read_total;
    if (token == Token::parse_error) return h.syntax_error(at, lexer.get_error_message());
    std::string what = fmt::format("unexpected {}", Lexer::token_type_name(token));
    if (expected != Token::uninitialized) what += fmt::format("; expected {}", Lexer::token_type_name(expected));
    return h.syntax_error(at, std::move(what));
  };
  // A key, its separator, and the token that starts the member's value.
  const auto member = [&] {
    if (token != Token::value_string) return error(Token::value_string);
    if (!h.key(lexer.get_string())) return false;
    if (next() != Token::name_separator) return error(Token::name_separator);
    next();
    return true;
  };

  std::vector<bool> in_array;  // per open container: an array, else an object
  bool closed = false;         // a container just ended: go on with its parent
  for (;;) {
    if (!closed) {
      switch (token) {
        case Token::begin_object:
          if (!h.start_object(static_cast<std::size_t>(-1))) return false;
          if (next() == Token::end_object) {
            if (!h.end_object()) return false;
            break;
          }
          if (!member()) return false;
          in_array.push_back(false);
          continue;
        case Token::begin_array:
          if (!h.start_array(static_cast<std::size_t>(-1))) return false;
          if (next() == Token::end_array) {
            if (!h.end_array()) return false;
            break;
          }
          in_array.push_back(true);
          continue;
        case Token::value_float: {
          const auto d = lexer.get_number_float();
          if (!std::isfinite(d)) return h.syntax_error(lexer.get_position().chars_read_total, "number out of range");
          if (!h.number_float(d, lexer.get_string())) return false;
          break;
        }
        case Token::literal_false:
          if (!h.boolean(false)) return false;
          break;
        case Token::literal_true:
          if (!h.boolean(true)) return false;
          break;
        case Token::literal_null:
          if (!h.null()) return false;
          break;
        case Token::value_integer:
          if (!h.number_integer(lexer.get_number_integer())) return false;
          break;
        case Token::value_unsigned:
          if (!h.number_unsigned(lexer.get_number_unsigned())) return false;
          break;
        case Token::value_string:
          if (!h.string(lexer.get_string())) return false;
          break;
        case Token::parse_error:
          return error(Token::uninitialized);
        default:
          return error(Token::literal_or_value);
      }
    }
    closed = false;
    if (in_array.empty()) break;
    const bool array = in_array.back();
    if (next() == Token::value_separator) {
      next();
      if (!array && !member()) return false;
      continue;
    }
    if (token != (array ? Token::end_array : Token::end_object)) return error(array ? Token::end_array : Token::end_object);
    if (!(array ? h.end_array() : h.end_object())) return false;
    in_array.pop_back();
    closed = true;
  }
  if (next() != Token::end_of_input) return error(Token::end_of_input);
  return true;
}

// One pass of the tokenizer over `text`, its events going to `h`. With
// `track` the input goes through the position-keeping iterator (needed for
// member offsets and for the position of errors the handler raises itself);
// without it, through plain pointers.
template <class Handler>
std::expected<void, Error> drive(std::string_view text, bool track, const char*& seen, Handler& h) {
  bool ok = false;
  try {
    if (track) {
      TrackingIterator first(text.data(), text.data(), &seen), last(text.data(), text.data() + text.size(), &seen);
      ok = tokenize(first, last, h);
    } else {
      ok = tokenize(text.data(), text.data() + text.size(), h);
    }
  } catch (const std::exception& e) {
    // Guards against any exception (allocation) so that nothing escapes the
    // reader.
    return std::unexpected(make(ErrorKind::syntax, e.what()));
  }
  if (!ok || h.failed()) {
    if (h.failed()) return std::unexpected(h.take_error());
    auto pos = position_at(text, track ? static_cast<std::size_t>(seen - text.data()) : text.size());
    return std::unexpected(make(ErrorKind::syntax, "invalid JSON").at(pos.line, pos.column));
  }
  return {};
}

std::expected<Value, Error> run(std::string_view text, bool argument, ObjectOffsets* offsets, bool track,
                                bool& handler_failed) {
  const char* seen = text.data();
  // Only the iterator puts the stand-in byte in place of a NUL or a leading
  // byte-order mark.
  if (!track && needs_stand_in(text)) track = true;
  Builder b(text, track ? &seen : nullptr, argument, offsets);
  auto done = drive(text, track, seen, b);
  handler_failed = b.handler_failed();
  if (!done) return std::unexpected(std::move(done.error()));
  return b.take_root();
}

// Writes the tokenizer's events in the compact form (see CompactValue) into
// one buffer, allocated up front at the most the text can take: pages the
// values do not reach are never touched.
class CompactWriter : public Events {
 public:
  CompactWriter(std::string_view text, const char** seen, std::uint8_t* out, std::size_t capacity)
      : Events(text, seen), out_(out), cap_(capacity) {
    open_.reserve(max_depth);
  }

  bool null() { return room(1) && tag(Value::Type::null); }
  bool boolean(bool b) {
    if (!room(1)) return false;
    out_[used_++] = static_cast<std::uint8_t>(static_cast<unsigned>(Value::Type::boolean) | (b ? 8u : 0u));
    return true;
  }
  bool number_integer(number_integer_t i) {
    if (!room(16)) return false;
    // As the value tree: "-0" has no negative integer form.
    if (i == 0) return floating(-0.0);
    tag(Value::Type::negative_int);
    varint(static_cast<std::uint64_t>(-(i + 1)));
    return true;
  }
  bool number_unsigned(number_unsigned_t u) {
    if (!room(16)) return false;
    tag(Value::Type::unsigned_int);
    varint(u);
    return true;
  }
  bool number_float(number_float_t d, const string_t&) {
    if (!std::isfinite(d)) {
      number_read_ahead();
      return fail("number out of range");
    }
    return room(16) && floating(d);
  }
  bool string(string_t& s) { return text(s); }
  bool key(string_t& k) { return text(k); }
  bool start_object(std::size_t) { return open(Value::Type::object); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Value::Type::array); }
  bool end_array() { return close(); }

  std::size_t used() const { return used_; }

 private:
  // The buffer is sized so that this never fails (see parse()); the check
  // keeps a mistake there from writing past it.
  bool room(std::size_t n) { return cap_ - used_ >= n || fail("the text is too large to read"); }
  bool tag(Value::Type t) {
    out_[used_++] = static_cast<std::uint8_t>(t);
    return true;
  }
  void varint(std::uint64_t v) {
    while (v >= 0x80u) {
      out_[used_++] = static_cast<std::uint8_t>(v | 0x80u);
      v >>= 7;
    }
    out_[used_++] = static_cast<std::uint8_t>(v);
  }
  bool floating(double d) {
    tag(Value::Type::floating);
    std::memcpy(out_ + used_, &d, sizeof d);
    used_ += sizeof d;
    return true;
  }
  bool text(string_t& s) {
    if (!room(s.size() + 16)) return false;
    tag(Value::Type::string);
    varint(s.size());
    if (!s.empty()) std::memcpy(out_ + used_, s.data(), s.size());
    used_ += s.size();
    wipe_token(s, text_.size());
    read_ahead_ = 0;
    return true;
  }
  bool open(Value::Type t) {
    if (open_.size() >= max_depth) return fail("recursion limit exceeded");
    if (!room(5)) return false;
    tag(t);
    open_.push_back(used_);
    used_ += 4;
    return true;
  }
  bool close() {
    const std::size_t at = open_.back();
    open_.pop_back();
    const auto span = static_cast<std::uint32_t>(used_ - at - 4);
    for (int i = 0; i < 4; ++i) out_[at + i] = static_cast<std::uint8_t>(span >> (8 * i));
    read_ahead_ = 0;
    return true;
  }

  std::uint8_t* out_;
  std::size_t cap_;
  std::size_t used_ = 0;
  std::vector<std::size_t> open_;  // where each open array's or object's length goes
};

// Takes the tokenizer's events and keeps nothing, but refuses what the value
// builders refuse (nesting, numbers out of range): reads a text that the
// compact reader refused for its error alone.
class Checker : public Events {
 public:
  using Events::Events;
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(number_integer_t) { return true; }
  bool number_unsigned(number_unsigned_t) { return true; }
  bool number_float(number_float_t d, const string_t&) {
    if (std::isfinite(d)) return true;
    number_read_ahead();
    return fail("number out of range");
  }
  bool string(string_t& s) { return text(s); }
  bool key(string_t& k) { return text(k); }
  bool start_object(std::size_t) { return open(); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(); }
  bool end_array() { return close(); }

 private:
  bool text(string_t& s) {
    wipe_token(s, text_.size());
    return true;
  }
  bool open() {
    if (depth_ >= max_depth) return fail("recursion limit exceeded");
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }
  std::size_t depth_ = 0;
};

// Reads well-formed JSON straight into the compact form, byte by byte,
// without the tokenizer's per-token buffers. It gives false for anything it
// does not read exactly as the tokenizer does (malformed text, but also
// numbers at the edge of a double's range); the tokenizer then reads the
// text for its value or its error.
class CompactReader {
 public:
  CompactReader(std::string_view text, std::uint8_t* out, std::size_t capacity) noexcept
      : p_(text.data()), end_(text.data() + text.size()), out_(out), cap_(capacity) {}

  bool read() noexcept {
    skip_space();
    if (!value(0)) return false;
    skip_space();
    return p_ == end_;
  }
  std::size_t used() const noexcept { return used_; }

 private:
  void skip_space() noexcept {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  void put(std::uint8_t b) noexcept { out_[used_++] = b; }
  void put_tag(Value::Type t, unsigned extra = 0) noexcept { put(static_cast<std::uint8_t>(static_cast<unsigned>(t) | extra)); }
  void put_varint(std::uint64_t v) noexcept {
    while (v >= 0x80u) {
      put(static_cast<std::uint8_t>(v | 0x80u));
      v >>= 7;
    }
    put(static_cast<std::uint8_t>(v));
  }
  void put_float(double d) noexcept {
    put_tag(Value::Type::floating);
    std::memcpy(out_ + used_, &d, sizeof d);
    used_ += sizeof d;
  }

  bool value(std::size_t depth) noexcept {
    // The buffer is sized so that this never fails (see parse()); the check
    // keeps a mistake there from writing past it.
    if (p_ == end_ || cap_ - used_ < 16) return false;
    switch (*p_) {
      case '{': return container(depth, Value::Type::object);
      case '[': return container(depth, Value::Type::array);
      case '"': return string();
      case 't': return literal("true", Value::Type::boolean, 8);
      case 'f': return literal("false", Value::Type::boolean, 0);
      case 'n': return literal("null", Value::Type::null, 0);
      default: return number();
    }
  }

  bool literal(std::string_view word, Value::Type t, unsigned extra) noexcept {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) return false;
    p_ += word.size();
    put_tag(t, extra);
    return true;
  }

  bool container(std::size_t depth, Value::Type t) noexcept {
    if (depth >= max_depth) return false;
    const char close = t == Value::Type::object ? '}' : ']';
    put_tag(t);
    const std::size_t at = used_;
    used_ += 4;
    ++p_;
    skip_space();
    if (p_ != end_ && *p_ == close) {
      ++p_;
    } else {
      for (;;) {
        if (t == Value::Type::object) {
          if (p_ == end_ || *p_ != '"' || !string()) return false;
          skip_space();
          if (p_ == end_ || *p_ != ':') return false;
          ++p_;
          skip_space();
        }
        if (!value(depth + 1)) return false;
        skip_space();
        if (p_ == end_) return false;
        if (*p_ == close) {
          ++p_;
          break;
        }
        if (*p_ != ',') return false;
        ++p_;
        skip_space();
      }
    }
    const auto span = static_cast<std::uint32_t>(used_ - at - 4);
    for (int i = 0; i < 4; ++i) out_[at + i] = static_cast<std::uint8_t>(span >> (8 * i));
    return true;
  }

  static int hex(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  bool code_unit(unsigned& u) noexcept {
    if (end_ - p_ < 4) return false;
    u = 0;
    for (int i = 0; i < 4; ++i) {
      const int h = hex(p_[i]);
      if (h < 0) return false;
      u = u * 16 + static_cast<unsigned>(h);
    }
    p_ += 4;
    return true;
  }
  // Bytes of a well-formed UTF-8 sequence starting at p_ (lead byte 0x80 or
  // above), or 0.
  std::size_t utf8_length() const noexcept {
    const auto b = [&](std::ptrdiff_t i) { return static_cast<unsigned char>(p_[i]); };
    const auto cont = [&](std::ptrdiff_t i) { return p_ + i < end_ && (b(i) & 0xC0u) == 0x80u; };
    const unsigned c = b(0);
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
      if (!cont(1) || !cont(2)) return 0;
      if (c == 0xE0 && b(1) < 0xA0) return 0;
      if (c == 0xED && b(1) > 0x9F) return 0;
      return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
      if (!cont(1) || !cont(2) || !cont(3)) return 0;
      if (c == 0xF0 && b(1) < 0x90) return 0;
      if (c == 0xF4 && b(1) > 0x8F) return 0;
      return 4;
    }
    return 0;
  }

  // A string: the tag, its length, its bytes. The decoded text is never
  // longer than the quoted one, so the length field takes as many bytes as
  // the quoted length needs (a varint may carry high zero groups).
  bool string() noexcept {
    ++p_;
    const char* start = p_;
    bool escaped = false;
    while (p_ != end_ && *p_ != '"') {
      const auto c = static_cast<unsigned char>(*p_);
      if (c < 0x20) return false;
      if (c == '\\') {
        escaped = true;
        p_ += 2;
        if (p_ > end_) return false;
      } else if (c < 0x80) {
        ++p_;
      } else {
        const std::size_t n = utf8_length();
        if (n == 0) return false;
        p_ += n;
      }
    }
    if (p_ == end_) return false;
    const auto raw = static_cast<std::size_t>(p_ - start);
    if (cap_ - used_ < raw + 11) return false;
    ++p_;
    put_tag(Value::Type::string);
    if (!escaped) {
      put_varint(raw);
      if (raw != 0) std::memcpy(out_ + used_, start, raw);
      used_ += raw;
      return true;
    }
    std::size_t width = 1;
    for (std::size_t v = raw; v >= 0x80u; v >>= 7) ++width;
    const std::size_t length_at = used_;
    std::size_t o = used_ + width;
    const char* const stop = p_ - 1;
    const char* const resume = p_;
    p_ = start;
    while (p_ != stop) {
      if (*p_ != '\\') {
        out_[o++] = static_cast<std::uint8_t>(*p_++);
        continue;
      }
      const char e = p_[1];
      p_ += 2;
      switch (e) {
        case '"': out_[o++] = '"'; break;
        case '\\': out_[o++] = '\\'; break;
        case '/': out_[o++] = '/'; break;
        case 'b': out_[o++] = '\b'; break;
        case 'f': out_[o++] = '\f'; break;
        case 'n': out_[o++] = '\n'; break;
        case 'r': out_[o++] = '\r'; break;
        case 't': out_[o++] = '\t'; break;
        case 'u': {
          unsigned u = 0;
          if (!code_unit(u)) return false;
          if (u >= 0xDC00 && u <= 0xDFFF) return false;
          if (u >= 0xD800 && u <= 0xDBFF) {
            unsigned low = 0;
            if (stop - p_ < 6 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            if (!code_unit(low) || low < 0xDC00 || low > 0xDFFF) return false;
            u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
          }
          if (u < 0x80) {
            out_[o++] = static_cast<std::uint8_t>(u);
          } else if (u < 0x800) {
            out_[o++] = static_cast<std::uint8_t>(0xC0 | (u >> 6));
            out_[o++] = static_cast<std::uint8_t>(0x80 | (u & 0x3F));
          } else if (u < 0x10000) {
            out_[o++] = static_cast<std::uint8_t>(0xE0 | (u >> 12));
            out_[o++] = static_cast<std::uint8_t>(0x80 | ((u >> 6) & 0x3F));
            out_[o++] = static_cast<std::uint8_t>(0x80 | (u & 0x3F));
          } else {
            out_[o++] = static_cast<std::uint8_t>(0xF0 | (u >> 18));
            out_[o++] = static_cast<std::uint8_t>(0x80 | ((u >> 12) & 0x3F));
            out_[o++] = static_cast<std::uint8_t>(0x80 | ((u >> 6) & 0x3F));
            out_[o++] = static_cast<std::uint8_t>(0x80 | (u & 0x3F));
          }
          break;
        }
        default: return false;
      }
      if (p_ > stop) return false;
    }
    std::size_t len = o - (length_at + width);
    for (std::size_t i = 0; i < width; ++i, len >>= 7)
      out_[length_at + i] = static_cast<std::uint8_t>((len & 0x7Fu) | (i + 1 < width ? 0x80u : 0u));
    used_ = o;
    p_ = resume;
    return true;
  }

  bool digits() noexcept {
    const char* from = p_;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return p_ != from;
  }

  bool number() noexcept {
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_) return false;
    if (*p_ == '0') ++p_;
    else if (*p_ < '1' || *p_ > '9' || !digits()) return false;
    bool integral = true;
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      if (!digits()) return false;
      integral = false;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digits()) return false;
      integral = false;
    }
    if (integral) {
      std::uint64_t mag = 0;
      const char* from = start + (negative ? 1 : 0);
      const auto r = std::from_chars(from, p_, mag);
      if (r.ec == std::errc() && r.ptr == p_) {
        if (!negative) {
          put_tag(Value::Type::unsigned_int);
          put_varint(mag);
          return true;
        }
        // "-0" has no negative integer form: a floating-point number.
        if (mag == 0) {
          put_float(-0.0);
          return true;
        }
        if (mag <= (std::uint64_t{1} << 63)) {
          put_tag(Value::Type::negative_int);
          put_varint(mag - 1);
          return true;
        }
      }
      // Out of the integers' range: a floating-point number, as below.
    }
    double d = 0;
    const auto r = std::from_chars(start, p_, d);
    if (r.ec == std::errc::result_out_of_range) {
      // A number too small for a double reads as zero, as the tokenizer's
      // strtod gives it (in the "C" locale: the tokenizer swaps in the
      // locale's decimal point itself); too large is an error it reports.
      static const locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", nullptr);
      if (c_locale == nullptr) return false;
      try {
        const std::string token(start, p_);
        d = strtod_l(token.c_str(), nullptr, c_locale);
      } catch (...) {
        return false;
      }
    } else if (r.ec != std::errc() || r.ptr != p_) {
      return false;
    }
    if (!std::isfinite(d)) return false;
    put_float(d);
    return true;
  }

  const char* p_;
  const char* end_;
  std::uint8_t* out_;
  std::size_t cap_;
  std::size_t used_ = 0;
};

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

// ---------------------------------------------------------------- the compact tree

const std::uint8_t* CompactValue::end() const noexcept {
  const std::uint8_t* q = p_ + 1;
  switch (type()) {
    case Value::Type::null:
    case Value::Type::boolean: return q;
    case Value::Type::unsigned_int:
    case Value::Type::negative_int: varint(q); return q;
    case Value::Type::floating: return q + sizeof(double);
    case Value::Type::string: {
      const std::uint64_t n = varint(q);
      return q + n;
    }
    case Value::Type::array:
    case Value::Type::object: {
      std::uint32_t span = 0;
      for (int i = 0; i < 4; ++i) span |= static_cast<std::uint32_t>(q[i]) << (8 * i);
      return q + 4 + span;
    }
  }
  return q;
}

CompactValue::Range CompactValue::contents() const noexcept {
  if (!is_array() && !is_object()) return {};
  return {Iterator(p_ + 5), Iterator(end())};
}

std::size_t CompactValue::size() const noexcept {
  std::size_t n = 0;
  for ([[maybe_unused]] CompactValue v : contents()) ++n;
  return is_object() ? n / 2 : n;
}

CompactValue CompactValue::find(std::string_view key) const noexcept {
  if (!is_object()) return {};
  const Range r = contents();
  for (Iterator i = r.first; i != r.last;) {
    const bool hit = same_text((*i).as_string(), key);
    ++i;
    if (hit) return *i;
    ++i;
  }
  return {};
}

Value to_value(CompactValue v) {
  if (!v) return Value();
  switch (v.type()) {
    case Value::Type::null: return Value();
    case Value::Type::boolean: return Value(v.as_bool());
    case Value::Type::unsigned_int: return Value(v.as_unsigned());
    case Value::Type::negative_int: return Value(v.as_negative());
    case Value::Type::floating: return Value(v.as_float());
    case Value::Type::string: return Value(std::string(v.as_string()));
    case Value::Type::array: {
      Array a;
      v.each_element([&](CompactValue e) { a.push_back(to_value(e)); });
      return Value(std::move(a));
    }
    case Value::Type::object: {
      Object o;
      v.each_member([&](std::string_view k, CompactValue e) { o.emplace_back(std::string(k), to_value(e)); });
      return Value(std::move(o));
    }
  }
  return Value();
}

namespace {

// The compact form of a long text (an import file of some megabytes) is
// written into fresh memory, and in 4 KiB pages the first write to each page
// faults: the faults took longer than the reading itself. Such a buffer gets
// a mapping of its own, in 2 MiB pages where the system grants them
// (transparent huge pages on request), else in the usual pages.
constexpr std::size_t huge_page = std::size_t{2} << 20;
constexpr std::size_t map_from = std::size_t{4} << 20;

// A mapping of at least `size` bytes that starts on a 2 MiB boundary, and its
// length; nullptr when the system refuses it.
std::uint8_t* map_huge(std::size_t size, std::size_t& length) noexcept {
  length = (size + huge_page - 1) / huge_page * huge_page;
  // One huge page more, cut down to the boundary: not every kernel aligns
  // long anonymous mappings itself.
  const std::size_t wide = length + huge_page;
  void* p = ::mmap(nullptr, wide, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    length = 0;
    return nullptr;
  }
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t aligned = (start + huge_page - 1) & ~(huge_page - 1);
  const std::size_t head = aligned - start;  // less than a huge page: the tail is never empty
  if (head != 0) ::munmap(p, head);
  ::munmap(reinterpret_cast<void*>(aligned + length), huge_page - head);
  // Only advice: where it is refused, the usual pages serve.
  ::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
  return reinterpret_cast<std::uint8_t*>(aligned);
}

}  // namespace

CompactDocument::~CompactDocument() {
  if (bytes_ == nullptr) return;
  explicit_bzero(bytes_, used_);
  if (mapped_ != 0) ::munmap(bytes_, mapped_);
  else std::free(bytes_);
}

CompactDocument::CompactDocument(CompactDocument&& o) noexcept
    : bytes_(std::exchange(o.bytes_, nullptr)), used_(std::exchange(o.used_, 0)), mapped_(std::exchange(o.mapped_, 0)) {}

CompactDocument& CompactDocument::operator=(CompactDocument&& o) noexcept {
  if (this != &o) {
    CompactDocument gone(std::move(*this));
    bytes_ = std::exchange(o.bytes_, nullptr);
    used_ = std::exchange(o.used_, 0);
    mapped_ = std::exchange(o.mapped_, 0);
  }
  return *this;
}

std::expected<CompactDocument, Error> CompactDocument::parse(std::string_view text) {
  // No value packs into more than three times its text (a "[]" into five
  // bytes, a "-0" into nine), and contents are counted in 32 bits. Before a
  // malformed text is refused, its open arrays may have taken five bytes for
  // each "[": the buffer has room for that, and only the pages written are
  // ever touched.
  constexpr std::size_t slack = 32;
  if (text.size() > (std::numeric_limits<std::uint32_t>::max() - slack) / 3)
    return std::unexpected(custom_error("the text is too large to read"));
  const std::size_t capacity = 5 * text.size() + slack;
  CompactDocument doc;
  const auto allocate = [&] {
    if (capacity >= map_from && (doc.bytes_ = map_huge(capacity, doc.mapped_)) != nullptr) return true;
    doc.bytes_ = static_cast<std::uint8_t*>(std::malloc(capacity));
    return doc.bytes_ != nullptr;
  };
  if (!allocate()) return std::unexpected(custom_error("out of memory"));
  {
    CompactReader r(text, doc.bytes_, capacity);
    const bool read = r.read();
    doc.used_ = r.used();
    if (read) return doc;
  }
  // Refused: the pages it wrote go back before the tokenizer, whose own
  // buffers can take twice the text, reads it.
  doc = CompactDocument();

  // Only the tracking iterator puts the stand-in byte in place of a NUL or a
  // leading byte-order mark; errors the handlers raise (nesting, number
  // range) need it for their position too.
  const bool stand_in = needs_stand_in(text);
  const auto pass = [&](auto& handler, bool track, const char*& seen) {
    auto done = drive(text, track, seen, handler);
    return std::pair(std::move(done), handler.handler_failed());
  };
  {
    const char* seen = text.data();
    Checker c(text, stand_in ? &seen : nullptr);
    auto [done, handler_failed] = pass(c, stand_in, seen);
    if (!done && handler_failed && !stand_in) {
      seen = text.data();
      Checker again(text, &seen);
      done = pass(again, true, seen).first;
    }
    if (!done) return std::unexpected(std::move(done.error()));
  }
  // Well formed after all (the reader leaves some numbers to the tokenizer).
  if (!allocate()) return std::unexpected(custom_error("out of memory"));
  const char* seen = text.data();
  CompactWriter w(text, stand_in ? &seen : nullptr, doc.bytes_, capacity);
  auto done = pass(w, stand_in, seen).first;
  doc.used_ = w.used();
  if (!done) return std::unexpected(std::move(done.error()));
  return doc;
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
