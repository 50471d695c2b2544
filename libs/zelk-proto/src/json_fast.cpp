// The fast first pass of the JSON layer: simdjson reads well-formed text into
// its tape, which one pass leaves in the form of nodes that the value builder
// and the record readers walk. Anything it refuses or cannot decide the way
// the exact tokenizer does is left to the exact path (see json.hpp).
#include <simdjson.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstring>
#include <string.h>
#include <limits>
#include <memory>
#include <vector>

#include "zelk/proto/json.hpp"

namespace zelk::proto::json {

struct Document::Slot {
  simdjson::dom::parser parser;
  std::unique_ptr<char[]> buffer;
  std::size_t buffer_size = 0;
  std::size_t text_size = 0;     // of the last text parsed
  std::size_t strings_used = 0;  // bytes of the string buffer it took
};

namespace {

// Parsers (and their buffers) are reused by the calls of one thread; a slot
// that grew past this is freed after use rather than kept.
constexpr std::size_t keep_limit = std::size_t{16} << 20;

std::vector<std::unique_ptr<Document::Slot>>& free_slots() {
  thread_local std::vector<std::unique_ptr<Document::Slot>> slots;
  return slots;
}

// Leaves simdjson's tape (the flat record its DOM is built on: one 64-bit
// word per value, the type in the top byte, a second word for numbers,
// strings in a separate buffer as a 32-bit length and the bytes) in the form
// that Node reads, in place and in one pass: string words get the address of
// their length, non-negative integers the type 'u', and objects and arrays
// the words they take instead of the index past their end. It touches only
// the tape, not the strings.
class TapePass {
 public:
  bool run(simdjson::dom::document& doc) {
    std::uint64_t* const tape = doc.tape.get();
    const std::uint8_t* const strings = doc.string_buf.get();
    constexpr std::uint64_t payload_mask = simdjson::internal::JSON_VALUE_MASK;
    // tape[0] is the root word; it holds the index just past the closing
    // root word.
    const std::size_t words = static_cast<std::size_t>(tape[0] & payload_mask);
    if (words < 3 || static_cast<char>(tape[words - 1] >> 56) != 'r') return false;
    const std::size_t end = words - 1;
    const std::uint8_t* last_string = nullptr;
    std::size_t level = 0;
    for (std::size_t i = 1; i < end;) {
      const std::uint64_t word = tape[i];
      switch (static_cast<char>(word >> 56)) {
        case '"': {
          const std::uint8_t* at = strings + (word & payload_mask);
          const auto address = reinterpret_cast<std::uintptr_t>(at);
          if ((address & ~Node::address_mask) != 0) return false;
          tape[i] = (std::uint64_t{'"'} << 56) | address;
          last_string = at;  // simdjson writes the strings in text order
          ++i;
          break;
        }
        case 'l': {
          if (i + 1 >= end) return false;
          const auto v = static_cast<std::int64_t>(tape[i + 1]);
          if (v >= 0) {
            // "-0" and "0" both arrive as 0; the caller looks for "-0" in the text.
            if (v == 0) saw_zero = true;
            tape[i] = std::uint64_t{'u'} << 56;
          }
          i += 2;
          break;
        }
        case 'u':
        case 'd':
          if (i + 1 >= end) return false;
          i += 2;
          break;
        case 'n':
        case 't':
        case 'f': ++i; break;
        case '{':
        case '[': {
          const std::size_t after = static_cast<std::uint32_t>(word);
          const std::uint64_t count = (word >> 32) & simdjson::internal::JSON_COUNT_MASK;
          // A saturated count no longer says how many entries there are.
          if (count == simdjson::internal::JSON_COUNT_MASK || after <= i + 1 || after > end) return false;
          tape[i] = (word & ~std::uint64_t{0xFFFFFFFF}) | (after - i);
          if (++level > depth) depth = level;
          ++i;
          break;
        }
        case '}':
        case ']':
          if (level == 0) return false;
          --level;
          ++i;
          break;
        default: return false;
      }
    }
    if (level != 0) return false;
    if (last_string != nullptr) {
      std::uint32_t len;
      std::memcpy(&len, last_string, sizeof len);
      strings_used = static_cast<std::size_t>(last_string - strings) + sizeof len + len + 1;  // and its NUL
    }
    return true;
  }

  std::size_t depth = 0;
  bool saw_zero = false;
  std::size_t strings_used = 0;  // bytes of the string buffer the text took
};

// Builds the value tree straight from simdjson's tape (see TapePass), for
// readers that want the tree and not the nodes.
class TapeValues {
 public:
  explicit TapeValues(const simdjson::dom::document& doc) noexcept
      : tape_(doc.tape.get()), strings_(doc.string_buf.get()) {}

  bool read(Value& out) {
    const std::size_t words = static_cast<std::size_t>(tape_[0] & payload_mask);
    if (words < 2 || static_cast<char>(tape_[words - 1] >> 56) != 'r') return false;
    std::size_t i = 1;
    return value(i, words - 1, 0, out) && i == words - 1;
  }

  bool saw_zero = false;
  std::size_t strings_used = 0;  // bytes of the string buffer the text took

 private:
  static constexpr std::uint64_t payload_mask = simdjson::internal::JSON_VALUE_MASK;

  std::string text(std::uint64_t word) {
    const std::size_t at = static_cast<std::size_t>(word & payload_mask);
    std::uint32_t len;
    std::memcpy(&len, strings_ + at, sizeof len);
    const std::size_t end_of_string = at + sizeof len + len + 1;  // and its NUL
    if (end_of_string > strings_used) strings_used = end_of_string;
    return std::string(reinterpret_cast<const char*>(strings_ + at + sizeof len), len);
  }

  // Reads the value at word `i` (moving `i` past it) of a tape ending at
  // `end`, `level` objects and arrays deep.
  bool value(std::size_t& i, std::size_t end, std::size_t level, Value& out) {
    if (i >= end) return false;
    const std::uint64_t word = tape_[i];
    const char type = static_cast<char>(word >> 56);
    switch (type) {
      case '"':
        out = Value(text(word));
        ++i;
        return true;
      case 'l': {
        if (i + 1 >= end) return false;
        const auto v = static_cast<std::int64_t>(tape_[i + 1]);
        if (v == 0) saw_zero = true;
        out = Value(v);
        i += 2;
        return true;
      }
      case 'u':
        if (i + 1 >= end) return false;
        out = Value(static_cast<std::uint64_t>(tape_[i + 1]));
        i += 2;
        return true;
      case 'd':
        if (i + 1 >= end) return false;
        out = Value(std::bit_cast<double>(tape_[i + 1]));
        i += 2;
        return true;
      case 'n':
        out = Value();
        ++i;
        return true;
      case 't':
      case 'f':
        out = Value(type == 't');
        ++i;
        return true;
      case '[': {
        if (level >= max_depth) return false;
        Array a;
        a.reserve(static_cast<std::size_t>((word >> 32) & simdjson::internal::JSON_COUNT_MASK));
        for (++i; i < end && static_cast<char>(tape_[i] >> 56) != ']';)
          if (!value(i, end, level + 1, a.emplace_back())) return false;
        if (i >= end) return false;
        ++i;
        out = Value(std::move(a));
        return true;
      }
      case '{': {
        if (level >= max_depth) return false;
        Object o;
        o.reserve(static_cast<std::size_t>((word >> 32) & simdjson::internal::JSON_COUNT_MASK));
        for (++i; i < end && static_cast<char>(tape_[i] >> 56) != '}';) {
          if (static_cast<char>(tape_[i] >> 56) != '"') return false;
          Member& m = o.emplace_back(text(tape_[i]), Value());
          ++i;
          if (!value(i, end, level + 1, m.second)) return false;
        }
        if (i >= end) return false;
        ++i;
        out = Value(std::move(o));
        return true;
      }
      default: return false;
    }
  }

  const std::uint64_t* tape_;
  const std::uint8_t* strings_;
};

// The string buffer simdjson keeps for texts of up to `n` bytes.
std::size_t string_room(std::size_t n) {
  const std::size_t raw = 5 * n / 3 + simdjson::SIMDJSON_PADDING;
  return (raw + 63) / 64 * 64;
}

// Whether the text just parsed holds a number "-0" (a minus sign, a zero, and
// neither a fraction nor an exponent), which the tape gives as 0.
//
// `padded` is the document's copy of the text, followed by simdjson's zeroed
// padding. The bytes "-0" are looked for 16 at a time; a place where they
// stand after a byte that may come before a value (':', ',', '[' or white
// space), and not before a digit, '.', 'e' or 'E', is then looked up among
// the places where simdjson's first stage saw a value start, so that a "-0"
// inside a string is never taken for one. Dates ("2026-03-01") and names
// hold many "-0" pairs; the byte before them keeps them out of the look-up.
bool has_negative_zero(const simdjson::dom::parser& parser, std::string_view padded) {
  const auto& stage = *parser.implementation;
  const std::uint32_t* const first = stage.structural_indexes.get();
  const std::uint32_t* const last = first + stage.n_structural_indexes;
  const char* const p = padded.data();
  const std::size_t n = padded.size();
  const auto is_value_start = [&](std::size_t i) {
    const char after = p[i + 2];  // the padding's NUL past the end
    if (after == '.' || after == 'e' || after == 'E' || (after >= '0' && after <= '9')) return false;
    const char before = i == 0 ? ' ' : p[i - 1];
    if (before != ':' && before != ',' && before != '[' && before != ' ' && before != '\t' && before != '\n' &&
        before != '\r') {
      return false;
    }
    return std::binary_search(first, last, static_cast<std::uint32_t>(i));
  };
  std::size_t i = 0;
#if defined(__SSE2__)
  // Each step reads 17 bytes from i; the padding covers the last steps.
  static_assert(simdjson::SIMDJSON_PADDING >= 17);
  const __m128i minus = _mm_set1_epi8('-');
  const __m128i zero = _mm_set1_epi8('0');
  for (; i + 1 < n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
    auto pairs = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, minus), _mm_cmpeq_epi8(b, zero))));
    while (pairs != 0) {
      const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(pairs));
      pairs &= pairs - 1;
      if (at + 1 < n && is_value_start(at)) return true;
    }
  }
#else
  for (; i + 1 < n; ++i)
    if (p[i] == '-' && p[i + 1] == '0' && is_value_start(i)) return true;
#endif
  return false;
}

}  // namespace

// Texts read here carry passphrases and secret values: a document wipes its
// copy of the text and the strings read from it before its slot goes back to
// the pool or is freed, and before the slot is used for another text.
Document::~Document() {
  if (slot_ == nullptr) return;
  wipe();
  std::unique_ptr<Slot> slot(slot_);
  if (slot->buffer_size > keep_limit) return;
  try {
    free_slots().push_back(std::move(slot));
  } catch (...) {
    // Not kept; freed here.
  }
}

void Document::wipe() noexcept {
  root_ = nullptr;
  if (slot_ == nullptr) return;
  Slot& s = *slot_;
  if (s.buffer) explicit_bzero(s.buffer.get(), std::min(s.buffer_size, s.text_size + simdjson::SIMDJSON_PADDING));
  if (s.strings_used > 0 && s.parser.doc.string_buf) explicit_bzero(s.parser.doc.string_buf.get(), s.strings_used);
  s.text_size = 0;
  s.strings_used = 0;
}

const Node* Document::find(const Node& object, std::string_view key) noexcept {
  const Node* k = &object + 1;
  for (std::uint32_t m = 0; m < object.size(); ++m, k = k[1].next())
    if (same_text(k->text(), key)) return k + 1;
  return nullptr;
}

bool Document::parse_tape(std::string_view text) {
  root_ = nullptr;
  depth_ = 0;
  // Nodes count their span in 32 bits; far larger texts take the exact path.
  if (text.size() >= std::numeric_limits<std::uint32_t>::max() / 2) return false;
  // The value must start the text (no byte-order mark) and only white space
  // may follow it (no NUL): the exact path refuses both with its error.
  if (!text.empty() && static_cast<unsigned char>(text.front()) == 0xEF) return false;
  if (std::memchr(text.data(), '\0', text.size()) != nullptr) return false;
  if (slot_ == nullptr) {
    auto& slots = free_slots();
    if (!slots.empty()) {
      slot_ = slots.back().release();
      slots.pop_back();
    } else {
      slot_ = new Slot;
    }
  }
  wipe();
  Slot& s = *slot_;
  const std::size_t need = text.size() + simdjson::SIMDJSON_PADDING;
  if (s.buffer_size < need) {
    s.buffer.reset(new char[need]);
    s.buffer_size = need;
  }
  s.text_size = text.size();
  s.strings_used = 0;
  std::memcpy(s.buffer.get(), text.data(), text.size());
  std::memset(s.buffer.get() + text.size(), 0, simdjson::SIMDJSON_PADDING);
  if (s.parser.capacity() < text.size() || s.parser.max_depth() != max_depth) {
    if (s.parser.allocate(std::max<std::size_t>(text.size(), 4096), max_depth) != simdjson::SUCCESS) return false;
  }
  // Until the whole text is read, the strings may take as much as simdjson
  // sets aside for a text of this size (never more than its buffer).
  s.strings_used = std::min(string_room(text.size()), string_room(s.parser.capacity()));
  return s.parser.parse(s.buffer.get(), text.size(), false).error() == simdjson::SUCCESS;
}

bool Document::parse(std::string_view text) noexcept {
  try {
    if (!parse_tape(text)) return false;
    Slot& s = *slot_;
    TapePass f;
    if (!f.run(s.parser.doc)) return false;
    s.strings_used = f.strings_used;
    if (f.depth > max_depth) return false;
    if (f.saw_zero && has_negative_zero(s.parser, {s.buffer.get(), s.text_size})) return false;
    root_ = reinterpret_cast<const Node*>(s.parser.doc.tape.get() + 1);
    depth_ = f.depth;
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace zelk::proto::json

namespace zelk::proto::json {

bool Document::read_value(std::string_view text, bool argument, Value& out) noexcept {
  try {
    Document doc;
    if (!doc.parse_tape(text)) return false;
    Slot& s = *doc.slot_;
    TapeValues f(s.parser.doc);
    Value v;
    if (!f.read(v)) return false;
    s.strings_used = f.strings_used;
    if (f.saw_zero && has_negative_zero(s.parser, {s.buffer.get(), s.text_size})) return false;
    if (argument) normalize_argument(v);
    out = std::move(v);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace zelk::proto::json
