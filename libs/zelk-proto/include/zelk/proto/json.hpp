// The JSON layer shared by every reader and writer of the system.
//
// Two value trees come out of the parser:
//  - the buffered reply value (parse_reply): objects keep their members in
//    text order, a repeated key included, exactly as the daemon wrote them;
//  - the command-argument value (parse_argument): objects hold each key once,
//    in ascending byte order, the last repeat winning.
// Numbers are told apart as the record readers need them: unsigned integers
// (0 ..= u64 max), negative integers (i64 min ..= -1) and floating-point
// numbers (everything else, "-0", "1.0" and out-of-range integers included).
//
// Reading never throws: malformed text, invalid UTF-8 and nesting deeper than
// `max_depth` give an Error value.
#pragma once

#include <cstddef>
#include <bit>
#include <charconv>
#include <cstring>
#include <string.h>  // explicit_bzero
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zelk::proto::json {

inline constexpr std::size_t max_depth = 128;

enum class ErrorKind : std::uint8_t {
  syntax,           // the text is not JSON (or nests too deep)
  missing_field,    // "missing field `{}`"
  duplicate_field,  // "duplicate field `{}`"
  invalid_type,     // "invalid type: {}, expected {}"
  invalid_value,    // "invalid value: {}, expected {}"
  invalid_length,   // "invalid length {}, expected {}"
  unknown_variant,  // "unknown variant `{}`, expected {}"
  unknown_field,    // "unknown field `{}`, expected {}" (records that refuse other keys)
  custom,           // a reader's own message
};

// A reader error. `message` is the reader's message alone; `line` and
// `column` (both from 1) say where reading of the text stopped, and are 0 for
// errors raised while reading an already-parsed value until a caller that
// knows the position attaches one.
struct Error {
  ErrorKind kind = ErrorKind::custom;
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;

  bool has_position() const noexcept { return line != 0; }
  // "{message} at line {line} column {column}" once a position is attached,
  // else the message alone.
  std::string to_string() const;
  Error&& at(std::size_t l, std::size_t c) && noexcept {
    line = l;
    column = c;
    return std::move(*this);
  }

  friend bool operator==(const Error&, const Error&) = default;
};

// Line and column (both from 1) of the position after `offset` bytes of
// `text`: the line holding the last byte read, and the number of bytes read on
// that line (0 right after a newline).
struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
};
Position position_at(std::string_view text, std::size_t offset) noexcept;

class Value;
using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;
using Object = std::vector<Member>;

class Value {
 public:
  enum class Type : std::uint8_t { null, boolean, unsigned_int, negative_int, floating, string, array, object };

  Value() noexcept = default;
  Value(std::nullptr_t) noexcept {}
  Value(bool b) noexcept : v_(b) {}
  Value(std::uint64_t u) noexcept : v_(u) {}
  // Negative integers only; a non-negative one is stored as unsigned.
  Value(std::int64_t i) noexcept {
    if (i < 0) v_ = i;
    else v_ = static_cast<std::uint64_t>(i);
  }
  Value(int i) noexcept : Value(static_cast<std::int64_t>(i)) {}
  Value(double d) noexcept : v_(d) {}
  Value(std::string s) noexcept : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Array a) noexcept : v_(std::move(a)) {}
  Value(Object o) noexcept : v_(std::move(o)) {}

  Type type() const noexcept { return static_cast<Type>(v_.index()); }
  bool is_null() const noexcept { return type() == Type::null; }
  bool is_bool() const noexcept { return type() == Type::boolean; }
  bool is_string() const noexcept { return type() == Type::string; }
  bool is_array() const noexcept { return type() == Type::array; }
  bool is_object() const noexcept { return type() == Type::object; }
  bool is_unsigned() const noexcept { return type() == Type::unsigned_int; }
  bool is_negative() const noexcept { return type() == Type::negative_int; }
  bool is_float() const noexcept { return type() == Type::floating; }
  bool is_integer() const noexcept { return is_unsigned() || is_negative(); }

  // Accessors; the caller checks the type first.
  bool as_bool() const noexcept { return *std::get_if<bool>(&v_); }
  std::uint64_t as_unsigned() const noexcept { return *std::get_if<std::uint64_t>(&v_); }
  std::int64_t as_negative() const noexcept { return *std::get_if<std::int64_t>(&v_); }
  double as_float() const noexcept { return *std::get_if<double>(&v_); }
  const std::string& as_string() const noexcept { return *std::get_if<std::string>(&v_); }
  std::string& as_string() noexcept { return *std::get_if<std::string>(&v_); }
  const Array& as_array() const noexcept { return *std::get_if<Array>(&v_); }
  Array& as_array() noexcept { return *std::get_if<Array>(&v_); }
  const Object& as_object() const noexcept { return *std::get_if<Object>(&v_); }
  Object& as_object() noexcept { return *std::get_if<Object>(&v_); }

  // First member with this key (objects only), or nullptr.
  const Value* find(std::string_view key) const noexcept;
  Value* find(std::string_view key) noexcept;

  friend bool operator==(const Value&, const Value&) = default;

 private:
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> v_;
};

// Parses a whole text holding one JSON value (white space around it allowed)
// into the buffered reply value.
std::expected<Value, Error> parse_reply(std::string_view text);

// As parse_reply; also gives, for a top-level object, the offset just past
// each member's value (in member order), and the offset just past the
// object's closing brace. Readers of an envelope use them to say where reading
// stopped.
struct ObjectOffsets {
  std::vector<std::size_t> member_ends;
  std::size_t end = 0;
};
std::expected<Value, Error> parse_reply(std::string_view text, ObjectOffsets& offsets);

// Parses a command argument (one JSON value) into the command-argument value.
std::expected<Value, Error> parse_argument(std::string_view text);

// The two parsers behind parse_reply and parse_argument, each alone: `exact`
// is the tokenizer that decides every error and its position; the functions
// above read with the fast first pass and fall back to it. Tests and the
// differential fuzzer hold the two against each other.
namespace exact {
std::expected<Value, Error> parse_reply(std::string_view text);
std::expected<Value, Error> parse_argument(std::string_view text);
}  // namespace exact

// ----- the fast first pass -----

// One value of a text read by the fast first pass: a word of simdjson's tape
// (its flat record of the document), which the pass leaves in this form:
//  - the top byte says the type: '"' string, 'u' unsigned and 'l' negative
//    integer, 'd' floating-point number, 'n' null, 't' and 'f' booleans,
//    '{' object, '[' array;
//  - a string's word holds the address of its 32-bit length, followed by its
//    bytes, in the document's string buffer;
//  - a number's value is the word after it;
//  - an object's or array's word holds the count of its members or elements
//    (bits 32 to 55) and the words it takes, its contents included (the low
//    32 bits); its members (each a key's word, then the value's words) or
//    elements follow it.
// Nodes are only ever seen through pointers into a document's tape.
class Node {
 public:
  Node() = delete;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  Value::Type type() const noexcept { return type_of(word() >> 56); }
  // The node after this value and its contents.
  const Node* next() const noexcept {
    const std::uint64_t w = word();
    switch (static_cast<char>(w >> 56)) {
      case '{':
      case '[': return this + static_cast<std::uint32_t>(w);
      case 'u':
      case 'l':
      case 'd': return this + 2;
      default: return this + 1;
    }
  }
  // Members of an object, elements of an array, bytes of a string.
  std::uint32_t size() const noexcept {
    const std::uint64_t w = word();
    if (static_cast<char>(w >> 56) == '"') return length(w);
    return static_cast<std::uint32_t>((w >> 32) & 0xFFFFFFu);
  }
  std::string_view text() const noexcept {
    const std::uint64_t w = word();
    return {reinterpret_cast<const char*>(w & address_mask) + 4, length(w)};
  }
  bool as_bool() const noexcept { return static_cast<char>(word() >> 56) == 't'; }
  std::uint64_t as_unsigned() const noexcept { return this[1].word(); }
  std::int64_t as_negative() const noexcept { return static_cast<std::int64_t>(this[1].word()); }
  double as_float() const noexcept { return std::bit_cast<double>(this[1].word()); }

  static constexpr std::uint64_t address_mask = (std::uint64_t{1} << 56) - 1;

 private:
  std::uint64_t word() const noexcept {
    std::uint64_t w;
    std::memcpy(&w, raw_, sizeof w);
    return w;
  }
  static std::uint32_t length(std::uint64_t w) noexcept {
    std::uint32_t n;
    std::memcpy(&n, reinterpret_cast<const void*>(w & address_mask), sizeof n);
    return n;
  }
  static constexpr Value::Type type_of(std::uint64_t tag) noexcept {
    switch (static_cast<char>(tag)) {
      case '"': return Value::Type::string;
      case 'u': return Value::Type::unsigned_int;
      case 'l': return Value::Type::negative_int;
      case 'd': return Value::Type::floating;
      case 't':
      case 'f': return Value::Type::boolean;
      case '{': return Value::Type::object;
      case '[': return Value::Type::array;
      default: return Value::Type::null;
    }
  }

  alignas(std::uint64_t) unsigned char raw_[8];
};

// Whether two short texts (keys, variant names) are equal: lengths first,
// then the bytes in place, without a call per comparison up to 16 bytes. Two
// overlapping loads from each end cover every length from 4 to 16 and never
// read outside either text.
inline bool same_text(std::string_view a, std::string_view b) noexcept {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  const auto load8 = [](const char* at) noexcept {
    std::uint64_t w;
    std::memcpy(&w, at, sizeof w);
    return w;
  };
  const auto load4 = [](const char* at) noexcept {
    std::uint32_t w;
    std::memcpy(&w, at, sizeof w);
    return w;
  };
  if (n >= 8) {
    if (n > 16) return std::memcmp(p, q, n) == 0;
    return load8(p) == load8(q) && load8(p + n - 8) == load8(q + n - 8);
  }
  if (n >= 4) return load4(p) == load4(q) && load4(p + n - 4) == load4(q + n - 4);
  for (std::size_t i = 0; i < n; ++i)
    if (p[i] != q[i]) return false;
  return true;
}

// A text parsed by the fast first pass. parse() gives false when the text is
// not JSON, nests deeper than `max_depth`, or holds anything the fast pass
// cannot decide the way the exact path does ("-0", integers out of range,
// objects or arrays of 16 million entries or more); the caller then reads it
// with the exact path, which gives the error and its position. The nodes live
// in the document's tape, as long as the document.
class Document {
 public:
  Document() noexcept = default;
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  bool parse(std::string_view text) noexcept;
  // The same, reading `text` where it lies rather than a copy of it: the
  // reader's padding is appended for the read and taken off again, which
  // moves nothing when the string has `text_padding` bytes of capacity to
  // spare. The bytes are the caller's to wipe.
  bool parse_in_place(std::string& text) noexcept;
  static constexpr std::size_t text_padding = 64;
  const Node* root() const noexcept { return root_; }
  // The deepest nesting of objects and arrays (0 for a scalar).
  std::size_t depth() const noexcept { return depth_; }
  // Overwrites with zeros the document's copy of the text and its strings
  // (the bytes the last parse used); the nodes are left without a root.
  // Readers of secrets call it before the document goes.
  void wipe() noexcept;

  // The first member of an object node named `key` (its value node), or
  // nullptr; the value builder's Value::find on nodes.
  static const Node* find(const Node& object, std::string_view key) noexcept;

  // Reads `text` with the fast first pass straight into the value tree (the
  // buffered reply value, or with `argument` the command-argument value),
  // without the nodes; false in the cases where parse() gives false. The
  // text's copy and strings are wiped before it returns.
  static bool read_value(std::string_view text, bool argument, Value& out) noexcept;

  // The parser and buffers behind a document, kept between documents.
  struct Slot;

  // Frees the slots the calling thread keeps for its short texts. Slots in
  // use are not touched. For a program that has gone idle (see memory.hpp).
  static void drop_thread_slots() noexcept;

 private:
  Slot* slot_ = nullptr;
  const Node* root_ = nullptr;
  std::size_t depth_ = 0;

  // A kept slot (or a new one) for this document, wiped.
  Slot& take_slot();
  // Runs simdjson over a padded copy of the text in the document's slot, or
  // over `in_place` (the text itself) with the padding appended.
  bool parse_tape(std::string_view text, std::string* in_place);
  bool parse_nodes(std::string_view text, std::string* in_place);
};

// Builds the value tree of a node: the buffered reply value, or with
// `argument` the command-argument value.
Value to_value(const Node& n, bool argument);

// ----- the compact tree -----

// One value of a compact document: a view of its bytes, or no value (a
// missing member, or a question asked of the wrong type). Read-only.
//
// A compact document packs the buffered reply value of a text into one byte
// array, in text order: a tag byte (the type in its low three bits, a
// boolean's value in the fourth), then
//  - integers: the magnitude as a base-128 varint (a negative integer i as
//    -(i+1));
//  - floating-point numbers: the eight bytes of the double;
//  - strings: the length as a varint, then the bytes;
//  - arrays and objects: four bytes (little-endian) counting the bytes of
//    their contents, then the elements, or each member's key (as a string)
//    followed by its value.
// No value takes more than three times its text, so reading a large export
// costs a small multiple of its size whatever its shape.
class CompactValue {
 public:
  CompactValue() noexcept = default;
  explicit CompactValue(const std::uint8_t* at) noexcept : p_(at) {}

  explicit operator bool() const noexcept { return p_ != nullptr; }
  Value::Type type() const noexcept { return static_cast<Value::Type>(*p_ & 7u); }
  bool is(Value::Type t) const noexcept { return p_ != nullptr && type() == t; }
  bool is_null() const noexcept { return is(Value::Type::null); }
  bool is_bool() const noexcept { return is(Value::Type::boolean); }
  bool is_string() const noexcept { return is(Value::Type::string); }
  bool is_array() const noexcept { return is(Value::Type::array); }
  bool is_object() const noexcept { return is(Value::Type::object); }
  bool is_unsigned() const noexcept { return is(Value::Type::unsigned_int); }
  bool is_negative() const noexcept { return is(Value::Type::negative_int); }
  bool is_float() const noexcept { return is(Value::Type::floating); }

  // Accessors; the caller checks the type first.
  bool as_bool() const noexcept { return (*p_ >> 3) & 1u; }
  std::uint64_t as_unsigned() const noexcept {
    const std::uint8_t* q = p_ + 1;
    return varint(q);
  }
  std::int64_t as_negative() const noexcept {
    const std::uint8_t* q = p_ + 1;
    return -static_cast<std::int64_t>(varint(q)) - 1;
  }
  double as_float() const noexcept {
    double d;
    std::memcpy(&d, p_ + 1, sizeof d);
    return d;
  }
  std::string_view as_string() const noexcept {
    const std::uint8_t* q = p_ + 1;
    const std::uint64_t n = varint(q);
    return {reinterpret_cast<const char*>(q), static_cast<std::size_t>(n)};
  }

  // The bytes just past this value.
  const std::uint8_t* end() const noexcept;

  // The elements of an array, or the keys and values of an object in turn
  // (empty for anything else).
  class Iterator {
   public:
    Iterator() noexcept = default;
    explicit Iterator(const std::uint8_t* at) noexcept : p_(at) {}
    CompactValue operator*() const noexcept { return CompactValue(p_); }
    Iterator& operator++() noexcept {
      p_ = CompactValue(p_).end();
      return *this;
    }
    bool operator==(const Iterator&) const noexcept = default;

   private:
    const std::uint8_t* p_ = nullptr;
  };
  struct Range {
    Iterator first, last;
    Iterator begin() const noexcept { return first; }
    Iterator end() const noexcept { return last; }
  };
  Range contents() const noexcept;

  // Calls `fn(value)` for each element of an array.
  template <class Fn>
  void each_element(Fn&& fn) const {
    if (!is_array()) return;
    for (CompactValue e : contents()) fn(e);
  }
  // Calls `fn(key, value)` for each member of an object, in text order.
  template <class Fn>
  void each_member(Fn&& fn) const {
    if (!is_object()) return;
    const Range r = contents();
    for (Iterator i = r.first; i != r.last;) {
      const std::string_view key = (*i).as_string();
      ++i;
      fn(key, *i);
      ++i;
    }
  }
  // Elements of an array or members of an object (0 for anything else);
  // counted, not stored.
  std::size_t size() const noexcept;
  // The first member named `key`, or no value (also when this is no object).
  CompactValue find(std::string_view key) const noexcept;

  static std::uint64_t varint(const std::uint8_t*& p) noexcept {
    std::uint64_t v = 0;
    for (unsigned shift = 0;; shift += 7) {
      const std::uint8_t b = *p++;
      v |= static_cast<std::uint64_t>(b & 0x7Fu) << shift;
      if ((b & 0x80u) == 0) return v;
    }
  }

 private:
  const std::uint8_t* p_ = nullptr;
};

// A text read into the compact form: the same values, errors and positions
// as parse_reply, read by the exact tokenizer without building the tree.
// Wipes its bytes when it goes.
class CompactDocument {
 public:
  CompactDocument() noexcept = default;
  ~CompactDocument();
  CompactDocument(CompactDocument&& o) noexcept;
  CompactDocument& operator=(CompactDocument&& o) noexcept;
  CompactDocument(const CompactDocument&) = delete;
  CompactDocument& operator=(const CompactDocument&) = delete;

  static std::expected<CompactDocument, Error> parse(std::string_view text);

  CompactValue root() const noexcept { return used_ ? CompactValue(bytes_) : CompactValue(); }
  // Bytes the packed values take.
  std::size_t size() const noexcept { return used_; }

 private:
  std::uint8_t* bytes_ = nullptr;
  std::size_t used_ = 0;
  std::size_t mapped_ = 0;  // the length of the mapping bytes_ lies in; 0 when it came from malloc
};

// The buffered reply value of a compact value (for tests and small parts).
Value to_value(CompactValue v);

// Turns a buffered reply value into a command-argument value: every object's
// keys sorted and made unique, the last repeat winning.
void normalize_argument(Value& v);

// ----- describing values in error messages -----

// `s` in double quotes, as messages show a text: the quotation mark, reverse
// solidus and control characters escaped so the message stays on one line.
std::string quote(std::string_view s);

// "null", "boolean `true`", "integer `-5`", "floating point `1.0`",
// "string \"text\"", "sequence", "map".
std::string describe(const Value& v);
// A floating-point number as the error texts show it: shortest round-trip
// decimal, never an exponent, always with a fraction ("1.0", "-0.0").
std::string format_float(double d);

// ----- error constructors (the six reader errors) -----
Error missing_field(std::string_view key);
Error duplicate_field(std::string_view key);
Error invalid_type(const Value& found, std::string_view expected);
Error invalid_value(const Value& found, std::string_view expected);
Error invalid_value_text(std::string_view found, std::string_view expected);
Error invalid_length(std::size_t len, std::string_view expected);
Error unknown_variant(std::string_view text, std::string_view expected);
Error unknown_field(std::string_view key, std::string_view expected);
Error custom_error(std::string message);
// Lists names the way variant and field errors do: "`a`" for one,
// "`a` or `b`" for two, "one of `a`, `b`, `c`" for more, and
// "there are no variants" for none.
std::string one_of(const std::string_view* names, std::size_t count);

// ----- writing -----

namespace detail {

// The writer's small pieces are inlined into the record writers, where the
// lengths of keys are constants.
#define ZELK_JSON_WRITE_INLINE [[gnu::always_inline]] inline

// Appends what `fill(char* at)` writes (at most `max` bytes) and returns the
// end of; the buffer grows geometrically, and nothing is zero-filled first.
template <class Fill>
ZELK_JSON_WRITE_INLINE void append_with(std::string& out, std::size_t max, Fill&& fill) {
  const std::size_t old = out.size();
  out.resize_and_overwrite(old + max,
                           [&](char* p, std::size_t) noexcept { return static_cast<std::size_t>(fill(p + old) - p); });
}

ZELK_JSON_WRITE_INLINE char* put(char* at, std::string_view s) noexcept {
  if (!s.empty()) std::memcpy(at, s.data(), s.size());
  return at + s.size();
}

inline bool needs_escape(unsigned char c) noexcept { return c < 0x20 || c == '"' || c == '\\'; }

// The length of the longest prefix of `s` that a JSON string holds as it is
// (no quotation mark, reverse solidus or control character); eight bytes at a
// time.
inline std::size_t escape_free_prefix(std::string_view s) noexcept {
  constexpr std::uint64_t ones = 0x0101010101010101u;
  constexpr std::uint64_t highs = 0x8080808080808080u;
  const char* p = s.data();
  const std::size_t n = s.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x;
    std::memcpy(&x, p + i, 8);
    // A byte's high bit ends up set when it is below 0x20 or equal to one of
    // the two characters; bytes from 0x80 up never match.
    const std::uint64_t hit =
        ((x - ones * 0x20) | ((x ^ (ones * '"')) - ones) | ((x ^ (ones * '\\')) - ones)) & ~x & highs;
    if (hit != 0) break;
  }
  for (; i < n; ++i)
    if (needs_escape(static_cast<unsigned char>(p[i]))) return i;
  return n;
}

// `s` from its first byte that needs an escape (`clean` bytes before it need
// none).
void write_escaped_string(std::string& out, std::string_view s, std::size_t clean);

// `prefix` then `s` as a JSON string, in one append when `s` needs no escape.
ZELK_JSON_WRITE_INLINE void write_prefixed_string(std::string& out, std::string_view prefix, std::string_view s) {
  const std::size_t clean = escape_free_prefix(s);
  if (clean == s.size()) [[likely]] {
    append_with(out, prefix.size() + s.size() + 2, [&](char* at) noexcept {
      at = put(at, prefix);
      *at++ = '"';
      at = put(at, s);
      *at++ = '"';
      return at;
    });
    return;
  }
  out += prefix;
  write_escaped_string(out, s, clean);
}

// `prefix` then the decimal digits of `v`.
template <class Int>
ZELK_JSON_WRITE_INLINE void write_prefixed_int(std::string& out, std::string_view prefix, Int v) {
  append_with(out, prefix.size() + 20,
              [&](char* at) noexcept { return std::to_chars(put(at, prefix), at + prefix.size() + 20, v).ptr; });
}

// A block on the stack in front of the output: the record and list writers
// gather their small pieces here and append them to the output in one go.
// The owner calls flush() when done. What went through the block is wiped
// when the buffer ends, since a request's pieces include secrets (a value's
// Base64, a passphrase) and a thread's stack outlives them.
class Buffer {
 public:
  static constexpr std::size_t capacity = 4096;
  // Pieces up to this length go through the block; longer ones straight out.
  static constexpr std::size_t max_piece = 512;

  explicit Buffer(std::string& out) noexcept : out_(out) {}
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer() { explicit_bzero(buf_, len_ > used_ ? len_ : used_); }

  // Where the next `n` bytes go (n <= max_piece + 32); done() takes the end.
  ZELK_JSON_WRITE_INLINE char* room(std::size_t n) {
    if (capacity - len_ < n) [[unlikely]] flush();
    return buf_ + len_;
  }
  ZELK_JSON_WRITE_INLINE void done(char* end) noexcept { len_ = static_cast<std::size_t>(end - buf_); }

  ZELK_JSON_WRITE_INLINE void text(std::string_view s) {
    if (s.size() > max_piece) [[unlikely]] {
      out().append(s);
      return;
    }
    done(put(room(s.size()), s));
  }

  // The output holding everything written so far, for writers that append to
  // it themselves.
  std::string& out() {
    flush();
    return out_;
  }
  void flush() {
    if (len_ == 0) return;
    out_.append(std::string_view(buf_, len_));
    if (len_ > used_) used_ = len_;
    len_ = 0;
  }

 private:
  std::string& out_;
  std::size_t len_ = 0;
  // How far into the block anything was written: the part to wipe.
  std::size_t used_ = 0;
  char buf_[capacity];
};

ZELK_JSON_WRITE_INLINE void write_prefixed_string(Buffer& b, std::string_view prefix, std::string_view s) {
  const std::size_t clean = escape_free_prefix(s);
  if (clean == s.size() && s.size() <= Buffer::max_piece) [[likely]] {
    char* at = put(b.room(prefix.size() + s.size() + 2), prefix);
    *at++ = '"';
    at = put(at, s);
    *at++ = '"';
    b.done(at);
    return;
  }
  std::string& out = b.out();
  out += prefix;
  write_escaped_string(out, s, clean);
}

template <class Int>
ZELK_JSON_WRITE_INLINE void write_prefixed_int(Buffer& b, std::string_view prefix, Int v) {
  char* at = b.room(prefix.size() + 20);
  b.done(std::to_chars(put(at, prefix), at + prefix.size() + 20, v).ptr);
}

}  // namespace detail

// Appends `s` as a JSON string: `"` and `\` escaped, U+0008/9/A/C/D as
// \b \t \n \f \r, other controls as \u00xx (lower-case hex), everything else
// (the solidus, U+007F, non-ASCII) unchanged.
inline void write_string(std::string& out, std::string_view s) { detail::write_prefixed_string(out, {}, s); }
inline void write_uint(std::string& out, std::uint64_t v) { detail::write_prefixed_int(out, {}, v); }
inline void write_int(std::string& out, std::int64_t v) { detail::write_prefixed_int(out, {}, v); }
inline void write_bool(std::string& out, bool b) {
  if (b) out.append("true", 4);
  else out.append("false", 5);
}
inline void write_null(std::string& out) { out.append("null", 4); }
// Appends a value compactly (objects in their member order).
void write_value(std::string& out, const Value& v);
std::string to_string(const Value& v);
// Appends a value indented by two spaces per level, for files people read.
void write_pretty(std::string& out, const Value& v);

// Incremental writer for objects and arrays, no tree: inserts the commas.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;
  // Writes `"key":` (the key must need no escaping) and returns the buffer for
  // the value.
  std::string& key(std::string_view k) {
    const bool comma = !first_;
    first_ = false;
    detail::append_with(out_, k.size() + 4, [&](char* at) noexcept {
      if (comma) *at++ = ',';
      *at++ = '"';
      at = detail::put(at, k);
      *at++ = '"';
      *at++ = ':';
      return at;
    });
    return out_;
  }
  void string(std::string_view k, std::string_view v) { write_string(key(k), v); }
  void boolean(std::string_view k, bool v) { write_bool(key(k), v); }
  void uint(std::string_view k, std::uint64_t v) { write_uint(key(k), v); }
  void null(std::string_view k) { write_null(key(k)); }
  void finish() { out_ += '}'; }

 private:
  std::string& out_;
  bool first_ = true;
};

}  // namespace zelk::proto::json
