// The fast first pass of the JSON layer: simdjson reads well-formed text into
// its tape, which one pass leaves in the form of nodes that the value builder
// and the record readers walk. Anything it refuses or cannot decide the way
// the exact tokenizer does is left to the exact path (see json.hpp).
#include <simdjson.h>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstring>
#include <initializer_list>
#include <string.h>
#include <limits>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "zelk/proto/json.hpp"

namespace zelk::proto::json {

struct Document::Slot {
  simdjson::dom::parser parser;
  std::unique_ptr<char[]> buffer;
  std::size_t buffer_size = 0;
  std::size_t text_size = 0;     // of the last text copied into `buffer`
  const char* text = nullptr;    // the bytes simdjson reads: `buffer`, or the caller's string
  std::size_t strings_used = 0;  // bytes of the string buffer it took
};

static_assert(Document::text_padding == simdjson::SIMDJSON_PADDING);

namespace {

// Parsers (and their buffers) are reused: a slot that read a short text
// stays with its thread for that thread's next calls. A slot that read a
// long one (a `list` reply: megabytes of buffer and tape) is freed after
// use: one list at a time is read, on any of a pool's threads.
constexpr std::size_t long_text_from = std::size_t{256} << 10;

std::vector<std::unique_ptr<Document::Slot>>& free_slots() {
  thread_local std::vector<std::unique_ptr<Document::Slot>> slots;
  return slots;
}

bool holds_long_text(const Document::Slot& s) noexcept {
  return s.parser.capacity() >= long_text_from || s.buffer_size >= long_text_from;
}

// Keeps `slot` (wiped) for the thread's next short text; a long text's is
// freed.
void give_back(std::unique_ptr<Document::Slot> slot) noexcept {
  if (holds_long_text(*slot)) return;
  try {
    free_slots().push_back(std::move(slot));
  } catch (...) {
    // Not kept.
  }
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
    tape_ = doc.tape.get();
    strings_ = doc.string_buf.get();
    // tape[0] is the root word; it holds the index just past the closing
    // root word.
    const std::size_t words = static_cast<std::size_t>(tape_[0] & payload_mask);
    if (words < 3 || static_cast<char>(tape_[words - 1] >> 56) != 'r') return false;
    end_ = words - 1;
    Part all;
    if (!walk(1, end_, all)) return false;
    if (all.level != 0) return false;
    depth = all.depth;
    saw_zero = all.saw_zero;
    if (all.last_string != nullptr) {
      std::uint32_t len;
      std::memcpy(&len, all.last_string, sizeof len);
      strings_used = static_cast<std::size_t>(all.last_string - strings_) + sizeof len + len + 1;  // and its NUL
    }
    return true;
  }

  std::size_t depth = 0;
  bool saw_zero = false;
  std::size_t strings_used = 0;  // bytes of the string buffer the text took

 private:
  static constexpr std::uint64_t payload_mask = simdjson::internal::JSON_VALUE_MASK;
  // What a walk over a run of words saw. A piece starts at the level of the
  // container its entries belong to, and may not close it.
  struct Part {
    std::size_t level = 0;
    std::size_t base = 0;  // the level below which the run may not close
    std::size_t depth = 0;
    bool saw_zero = false;
    const std::uint8_t* last_string = nullptr;  // simdjson writes the strings in text order
  };

  // Leaves the words [from, to), whole values and container words, in node
  // form.
  bool walk(std::size_t from, std::size_t to, Part& out) noexcept {
    // Copies in locals: the tape's words have the type of the counts, and
    // every word written would otherwise reload them.
    std::uint64_t* const tape = tape_;
    const std::uint8_t* const strings = strings_;
    const std::size_t end = end_;
    Part part = out;
    const bool done = walk(tape, strings, end, from, to, part);
    out = part;
    return done;
  }

  static bool walk(std::uint64_t* const tape, const std::uint8_t* const strings, const std::size_t end,
                   std::size_t from, std::size_t to, Part& part) noexcept {
    for (std::size_t i = from; i < to;) {
      const std::uint64_t word = tape[i];
      switch (static_cast<char>(word >> 56)) {
        case '"': {
          const std::uint8_t* at = strings + (word & payload_mask);
          const auto address = reinterpret_cast<std::uintptr_t>(at);
          if ((address & ~Node::address_mask) != 0) return false;
          tape[i] = (std::uint64_t{'"'} << 56) | address;
          part.last_string = at;
          ++i;
          break;
        }
        case 'l': {
          if (i + 1 >= to) return false;
          const auto v = static_cast<std::int64_t>(tape[i + 1]);
          if (v >= 0) {
            // "-0" and "0" both arrive as 0; the caller looks for "-0" in the text.
            if (v == 0) part.saw_zero = true;
            tape[i] = std::uint64_t{'u'} << 56;
          }
          i += 2;
          break;
        }
        case 'u':
        case 'd':
          if (i + 1 >= to) return false;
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
          if (++part.level > part.depth) part.depth = part.level;
          ++i;
          break;
        }
        case '}':
        case ']':
          if (part.level == part.base) return false;
          --part.level;
          ++i;
          break;
        default: return false;
      }
    }
    return true;
  }

  std::uint64_t* tape_ = nullptr;
  const std::uint8_t* strings_ = nullptr;
  std::size_t end_ = 0;  // the index of the closing root word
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

// Whether the bytes "-0" at `i` of the padded copy are a number: at a place
// where simdjson's first stage saw a value start, and neither a fraction nor
// an exponent follows. The cheap tests come first: a byte that may come
// before a value (':', ',', '[' or white space) and none of a number's after
// the zero. Dates ("2026-03-01") and names hold many "-0" pairs; the bytes
// around them keep them out of the look-up.
inline bool is_negative_zero(const char* p, std::size_t i, const std::uint32_t* first, const std::uint32_t* last) {
  const char after = p[i + 2];  // the padding's NUL past the end
  if (after == '.' || after == 'e' || after == 'E' || (after >= '0' && after <= '9')) return false;
  const char before = i == 0 ? ' ' : p[i - 1];
  if (before != ':' && before != ',' && before != '[' && before != ' ' && before != '\t' && before != '\n' &&
      before != '\r') {
    return false;
  }
  return std::binary_search(first, last, static_cast<std::uint32_t>(i));
}

// The text just parsed, as the look below needs it: `p` is the `n` bytes
// simdjson read, followed by its zeroed padding; `zeros` says the tape holds
// a 0, which may have been written "-0".
struct Look {
  const char* p;
  std::size_t n;
  bool zeros;
  const std::uint32_t* first;  // simdjson's structural indexes
  const std::uint32_t* last;

  // Whether the block of `width` bytes at `i`, in which `nuls` marks the NUL
  // bytes and `pairs` the bytes "-0", refuses the text.
  bool refuses(std::size_t i, std::size_t width, std::uint64_t nuls, std::uint64_t pairs) const {
    if (i + width > n) nuls &= (std::uint64_t{1} << (n - i)) - 1;  // the padding's zeros
    if (nuls != 0) return true;
    while (pairs != 0) {
      const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(pairs));
      pairs &= pairs - 1;
      if (at + 1 < n && is_negative_zero(p, at, first, last)) return true;
    }
    return false;
  }
};

#if defined(__SSE2__)
// Blocks of 32 bytes, for processors with AVX2. Each reads 34 bytes, which
// the padding covers at the end.
[[gnu::target("avx2")]] bool refuses_avx2(const Look& look) {
  static_assert(simdjson::SIMDJSON_PADDING >= 34);
  const __m256i nul = _mm256_setzero_si256();
  const __m256i minus = _mm256_set1_epi8('-');
  const __m256i zero = _mm256_set1_epi8('0');
  // A byte is a digit when, moved by 0x80 - '0', it is below -118 as a
  // signed byte; "-0" before a digit is in a date or a name, never a number.
  const __m256i digit_shift = _mm256_set1_epi8(static_cast<char>(0x80 - '0'));
  const __m256i digit_limit = _mm256_set1_epi8(static_cast<char>(0x80 + 10));
  for (std::size_t i = 0; i < look.n; i += 32) {
    const char* at = look.p + i;
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const auto nuls = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, nul)));
    std::uint32_t pairs = 0;
    if (look.zeros) {
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 1));
      const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 2));
      const __m256i pair = _mm256_and_si256(_mm256_cmpeq_epi8(a, minus), _mm256_cmpeq_epi8(b, zero));
      const __m256i digit = _mm256_cmpgt_epi8(digit_limit, _mm256_add_epi8(c, digit_shift));
      pairs = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_andnot_si256(digit, pair)));
    }
    if ((nuls | pairs) != 0 && look.refuses(i, 32, nuls, pairs)) return true;
  }
  return false;
}

// Blocks of 16 bytes, for the others; each reads 17.
bool refuses_sse2(const Look& look) {
  static_assert(simdjson::SIMDJSON_PADDING >= 17);
  const __m128i nul = _mm_setzero_si128();
  const __m128i minus = _mm_set1_epi8('-');
  const __m128i zero = _mm_set1_epi8('0');
  for (std::size_t i = 0; i < look.n; i += 16) {
    const char* at = look.p + i;
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const auto nuls = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, nul)));
    unsigned pairs = 0;
    if (look.zeros) {
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
      pairs = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, minus), _mm_cmpeq_epi8(b, zero))));
    }
    if ((nuls | pairs) != 0 && look.refuses(i, 16, nuls, pairs)) return true;
  }
  return false;
}
#endif

// Whether the text just parsed holds what simdjson takes and the exact path
// does not: a NUL byte (simdjson may take one after the value), or a number
// "-0" (the tape gives it as 0). `padded` is the text simdjson read (the
// document's copy or the caller's string), followed by its zeroed padding.
bool refuses(const simdjson::dom::parser& parser, std::string_view padded, bool zeros) {
  const auto& stage = *parser.implementation;
  const std::uint32_t* const first = stage.structural_indexes.get();
  const Look look{padded.data(), padded.size(), zeros, first, first + stage.n_structural_indexes};
#if defined(__SSE2__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2 ? refuses_avx2(look) : refuses_sse2(look);
#else
  for (std::size_t i = 0; i < look.n; ++i) {
    const char* at = look.p + i;
    if (look.refuses(i, 1, at[0] == '\0', look.zeros && at[0] == '-' && at[1] == '0')) return true;
  }
  return false;
#endif
}

// Whether the fast pass may read the text at all. Nodes count their span in
// 32 bits; far larger texts take the exact path. The value must start the
// text (no byte-order mark) and only white space may follow it (no NUL,
// looked for once simdjson has read the text): the exact path refuses both
// with its error.
bool within_reach(std::string_view text) noexcept {
  if (text.size() >= std::numeric_limits<std::uint32_t>::max() / 2) return false;
  return text.empty() || static_cast<unsigned char>(text.front()) != 0xEF;
}

// Copies the `n` bytes of `text` into the slot's buffer, followed by the
// zeros of simdjson's padding.
void copy_padded(Document::Slot& s, std::string_view text) {
  const std::size_t n = text.size();
  const std::size_t need = n + simdjson::SIMDJSON_PADDING;
  if (s.buffer_size < need) {
    s.buffer.reset();
    s.buffer_size = 0;
    s.buffer.reset(new char[need]);
    s.buffer_size = need;
  }
  std::memcpy(s.buffer.get(), text.data(), n);
  std::memset(s.buffer.get() + n, 0, simdjson::SIMDJSON_PADDING);
  s.text_size = n;
  s.text = s.buffer.get();
}

// Runs simdjson over the `n` padded bytes at `s.text` into the slot's tape.
bool read_tape(Document::Slot& s, std::size_t n) {
  if (s.parser.capacity() < n || s.parser.max_depth() != max_depth) {
    if (s.parser.allocate(std::max<std::size_t>(n + n / 4, 4096), max_depth) != simdjson::SUCCESS) return false;
  }
  // Until the whole text is read, the strings may take as much as simdjson
  // sets aside for a text of this size (never more than its buffer).
  s.strings_used = std::min(string_room(n), string_room(s.parser.capacity()));
  return s.parser.parse(reinterpret_cast<const std::uint8_t*>(s.text), n, false).error() == simdjson::SUCCESS;
}

// Leaves the slot's tape of the `n` bytes just read in node form (see
// TapePass), and looks at the bytes for what the exact path decides; false
// as parse() gives false. `depth` is the text's deepest nesting, for the
// caller to hold against the limit.
bool tape_to_nodes(Document::Slot& s, std::size_t n, std::size_t& depth) {
  TapePass f;
  if (!f.run(s.parser.doc)) return false;
  s.strings_used = f.strings_used;
  if (refuses(s.parser, {s.text, n}, f.saw_zero)) return false;
  depth = f.depth;
  return true;
}

// Wipes the slot's copy of the text and its strings.
void wipe_slot(Document::Slot& s) noexcept {
  if (s.buffer) explicit_bzero(s.buffer.get(), std::min(s.buffer_size, s.text_size + simdjson::SIMDJSON_PADDING));
  if (s.strings_used > 0 && s.parser.doc.string_buf) explicit_bzero(s.parser.doc.string_buf.get(), s.strings_used);
  s.text_size = 0;
  s.strings_used = 0;
}

}  // namespace

void Document::drop_thread_slots() noexcept {
  std::vector<std::unique_ptr<Slot>> dropped;
  dropped.swap(free_slots());
}

// Texts read here carry passphrases and secret values: a document wipes its
// copy of the text and the strings read from it before its slot goes back to
// the pool or is freed, and before the slot is used for another text.
Document::~Document() {
  if (slot_ == nullptr) return;
  wipe();
  std::unique_ptr<Slot> slot(slot_);
  give_back(std::move(slot));
}

void Document::wipe() noexcept {
  root_ = nullptr;
  if (slot_ != nullptr) wipe_slot(*slot_);
}

const Node* Document::find(const Node& object, std::string_view key) noexcept {
  const Node* k = &object + 1;
  for (std::uint32_t m = 0; m < object.size(); ++m, k = k[1].next())
    if (same_text(k->text(), key)) return k + 1;
  return nullptr;
}

bool Document::parse_tape(std::string_view text, std::string* in_place) {
  root_ = nullptr;
  depth_ = 0;
  if (!within_reach(text)) return false;
  Slot& s = take_slot();
  if (in_place != nullptr) {
    // The caller's string, with the padding's zeros appended for the read
    // (taken off again by parse_in_place). Appending may move the string:
    // from here on only the size of `text` is used.
    in_place->append(simdjson::SIMDJSON_PADDING, '\0');
    s.text = in_place->data();
  } else {
    copy_padded(s, text);
  }
  return read_tape(s, text.size());
}

Document::Slot& Document::take_slot() {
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
  return *slot_;
}

bool Document::parse_nodes(std::string_view text, std::string* in_place) {
  if (!parse_tape(text, in_place)) return false;
  Slot& s = *slot_;
  std::size_t depth = 0;
  if (!tape_to_nodes(s, text.size(), depth) || depth > max_depth) return false;
  root_ = reinterpret_cast<const Node*>(s.parser.doc.tape.get() + 1);
  depth_ = depth;
  return true;
}

bool Document::parse(std::string_view text) noexcept {
  try {
    return parse_nodes(text, nullptr);
  } catch (...) {
    return false;
  }
}

bool Document::parse_in_place(std::string& text) noexcept {
  const std::size_t size = text.size();
  bool parsed = false;
  try {
    parsed = parse_nodes(text, &text);
  } catch (...) {
  }
  // Only the padding goes; the caller's bytes are left as they were.
  if (text.size() > size) text.resize(size);
  if (slot_ != nullptr) slot_->text = nullptr;
  return parsed;
}

}  // namespace zelk::proto::json

namespace zelk::proto::json {

bool Document::read_value(std::string_view text, bool argument, Value& out) noexcept {
  try {
    Document doc;
    if (!doc.parse_tape(text, nullptr)) return false;
    Slot& s = *doc.slot_;
    TapeValues f(s.parser.doc);
    Value v;
    if (!f.read(v)) return false;
    s.strings_used = f.strings_used;
    if (refuses(s.parser, {s.text, text.size()}, f.saw_zero)) return false;
    if (argument) normalize_argument(v);
    out = std::move(v);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace zelk::proto::json
