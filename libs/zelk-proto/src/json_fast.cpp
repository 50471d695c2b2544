// The fast first pass of the JSON layer: simdjson reads well-formed text into
// its tape, which one pass leaves in the form of nodes that the value builder
// and the record readers walk. Anything it refuses or cannot decide the way
// the exact tokenizer does is left to the exact path (see json.hpp).
#include <simdjson.h>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <atomic>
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
#include "zelk/proto/parts.hpp"

namespace zelk::proto::json {

struct Document::Slot {
  simdjson::dom::parser parser;
  std::unique_ptr<char[]> buffer;
  std::size_t buffer_size = 0;
  std::size_t text_size = 0;     // of the last text copied into `buffer`
  const char* text = nullptr;    // the bytes simdjson reads: `buffer`, or the caller's string
  std::size_t strings_used = 0;  // bytes of the string buffer it took
  // A long text read in runs (see parse_in_runs): a slot for each run, of
  // which the last parse used the first `runs_used`, and the nodes put
  // together from the rest of the text (read in this slot) and the runs.
  std::vector<std::unique_ptr<Slot>> runs;
  std::size_t runs_used = 0;
  std::unique_ptr<std::uint64_t[]> nodes;
  std::size_t nodes_size = 0;
};

static_assert(Document::text_padding == simdjson::SIMDJSON_PADDING);

namespace {

// Parsers (and their buffers) are reused: a slot that read a short text
// stays with its thread for that thread's next calls. A slot that read a
// long one (a `list` reply: megabytes of buffer and tape, and the runs read
// on the helpers) is kept for whichever thread reads the next long text, and
// only a few of them are: the replies come on any of a pool's threads, and a
// warm slot kept by each thread would hold the memory of a long list many
// times over, while one list at a time is read. A slot that grew past
// `keep_limit` is freed after use rather than kept.
constexpr std::size_t keep_limit = std::size_t{16} << 20;

// The text length from which a slot is a long text's (see wake_helpers_from,
// from which a text may be read in runs).
constexpr std::size_t long_text_from = std::size_t{256} << 10;

// How many long texts' slots are kept: one list read while a second long
// reply (the completeness scan's, an export's) is.
constexpr std::size_t long_slots_kept = 2;

std::vector<std::unique_ptr<Document::Slot>>& free_slots() {
  thread_local std::vector<std::unique_ptr<Document::Slot>> slots;
  return slots;
}

struct LongSlots {
  std::mutex mutex;
  std::vector<std::unique_ptr<Document::Slot>> slots;
};

LongSlots& long_slots() {
  // Never destroyed: documents may still go during the program's exit.
  static LongSlots* const kept = new LongSlots;
  return *kept;
}

bool holds_long_text(const Document::Slot& s) noexcept {
  return !s.runs.empty() || s.parser.capacity() >= long_text_from || s.buffer_size >= long_text_from;
}

// Set as a document of a long text goes (see Document::long_text_read).
std::atomic<bool> long_text_went{false};

// A kept long text's slot, or nullptr.
Document::Slot* take_long_slot() noexcept {
  LongSlots& kept = long_slots();
  const std::lock_guard lock(kept.mutex);
  if (kept.slots.empty()) return nullptr;
  Document::Slot* s = kept.slots.back().release();
  kept.slots.pop_back();
  return s;
}

// Keeps `slot` (wiped, within keep_limit) for a later document; freed when
// as many are kept already.
void give_back(std::unique_ptr<Document::Slot> slot) noexcept {
  try {
    if (!holds_long_text(*slot)) {
      free_slots().push_back(std::move(slot));
      return;
    }
    LongSlots& kept = long_slots();
    const std::lock_guard lock(kept.mutex);
    if (kept.slots.size() < long_slots_kept) kept.slots.push_back(std::move(slot));
  } catch (...) {
    // Not kept.
  }
  // A slot not kept is freed here, outside the lock.
}

// Leaves simdjson's tape (the flat record its DOM is built on: one 64-bit
// word per value, the type in the top byte, a second word for numbers,
// strings in a separate buffer as a 32-bit length and the bytes) in the form
// that Node reads, in place and in one pass: string words get the address of
// their length, non-negative integers the type 'u', and objects and arrays
// the words they take instead of the index past their end. It touches only
// the tape, not the strings. The entries of a long array or object (a `list`
// reply's secrets) are done in pieces at once, on the helper threads.
class TapePass {
 public:
  // `split`: a long container's entries may be done on the helper threads.
  explicit TapePass(bool split = true) noexcept : split_(split) {}

  bool run(simdjson::dom::document& doc) {
    tape_ = doc.tape.get();
    strings_ = doc.string_buf.get();
    // tape[0] is the root word; it holds the index just past the closing
    // root word.
    const std::size_t words = static_cast<std::size_t>(tape_[0] & payload_mask);
    if (words < 3 || static_cast<char>(tape_[words - 1] >> 56) != 'r') return false;
    end_ = words - 1;
    Part all;
    if (const std::size_t c = long_container(); c != 0) {
      // The words up to the container's opening word, its entries, then its
      // closing word and the rest.
      const std::size_t close = static_cast<std::uint32_t>(tape_[c]) - 1;
      if (!walk(1, c + 1, all) || !walk_entries(c, close, all) || !walk(close, end_, all)) return false;
    } else if (!walk(1, end_, all)) {
      return false;
    }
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
  // The least words of a piece handed to another thread; this pass takes
  // about a nanosecond a word.
  static constexpr std::size_t piece_words = 16384;

  // What a walk over a run of words saw. A piece starts at the level of the
  // container its entries belong to, and may not close it.
  struct Part {
    std::size_t level = 0;
    std::size_t base = 0;  // the level below which the run may not close
    std::size_t depth = 0;
    bool saw_zero = false;
    const std::uint8_t* last_string = nullptr;  // simdjson writes the strings in text order
  };

  // The index past the value at `i`, as simdjson's tape has it (0 when the
  // word is not a value's).
  std::size_t raw_next(std::size_t i) const noexcept {
    const std::uint64_t word = tape_[i];
    switch (static_cast<char>(word >> 56)) {
      case '{':
      case '[': return static_cast<std::uint32_t>(word);
      case 'l':
      case 'u':
      case 'd': return i + 2;
      case '"':
      case 'n':
      case 't':
      case 'f': return i + 1;
      default: return 0;
    }
  }

  // The container whose entries are worth splitting among threads: found
  // from the root, going into the largest entry while one entry takes most
  // of the words. 0 when there is none.
  std::size_t long_container() const noexcept {
    if (!split_ || proto::detail::parallel_parts() < 2) return 0;
    std::size_t at = 1;
    for (int hops = 0; hops < 8; ++hops) {
      const char type = static_cast<char>(tape_[at] >> 56);
      if (type != '{' && type != '[') return 0;
      const std::size_t after = static_cast<std::uint32_t>(tape_[at]);
      if (after <= at + 1 || after > end_ || after - at < 2 * piece_words) return 0;
      std::size_t largest = 0;
      std::size_t largest_at = 0;
      for (std::size_t j = at + 1; j < after - 1;) {
        if (type == '{') ++j;  // the key
        const std::size_t next = j < after - 1 ? raw_next(j) : 0;
        if (next <= j || next > after - 1) return 0;
        if (next - j > largest) {
          largest = next - j;
          largest_at = j;
        }
        j = next;
      }
      if (2 * largest < after - at) return at;
      at = largest_at;
    }
    return 0;
  }

  // The entries of the container opening at `open`, whose closing word is
  // at `close`, in pieces of about the same number of words.
  bool walk_entries(std::size_t open, std::size_t close, Part& all) {
    const bool object = static_cast<char>(tape_[open] >> 56) == '{';
    const std::size_t span = close - open - 1;
    const std::size_t pieces = std::min(proto::detail::parallel_parts() * 2, span / piece_words);
    std::vector<std::size_t> starts;
    starts.reserve(pieces + 1);
    for (std::size_t j = open + 1; j < close;) {
      if ((j - open - 1) * pieces >= span * starts.size()) starts.push_back(j);
      const std::size_t value = object ? j + 1 : j;
      const std::size_t next = value < close ? raw_next(value) : 0;
      if (next <= value || next > close) return false;
      j = next;
    }
    starts.push_back(close);
    std::vector<Part> parts(starts.size() - 1, Part{all.level, all.level});
    std::vector<char> ok(parts.size(), 0);
    auto piece = [&](std::size_t p) { ok[p] = walk(starts[p], starts[p + 1], parts[p]) && parts[p].level == all.level; };
    proto::detail::run_parts(parts.size(), piece);
    for (std::size_t p = 0; p < parts.size(); ++p) {
      if (!ok[p]) return false;
      all.depth = std::max(all.depth, parts[p].depth);
      all.saw_zero = all.saw_zero || parts[p].saw_zero;
      if (parts[p].last_string != nullptr) all.last_string = parts[p].last_string;
    }
    return true;
  }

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
  bool split_ = true;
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

// The length of text from which the helper threads are woken before it is
// parsed: about twice the words of the least tape pass split into pieces.
constexpr std::size_t wake_helpers_from = std::size_t{256} << 10;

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

// ---------------------------------------------------------------- runs

// A long text whose bulk is one array (a `list` reply's secrets) is read in
// runs at once. The array's elements are cut into runs at commas between
// them; simdjson reads each run as an array of its own on a helper thread,
// and the rest of the text, the array left empty, beside them. The runs'
// words then take the empty array's place.
//
// The array and the cuts are found by looking at the bytes, not by reading
// the text, and the reads check them: the first run starts just inside the
// array (found by reading the text from its start), and a run that reads as
// an array of its own ends outside any string, at the level of the array it
// started in, so the next run starts as it did. A cut inside a string makes
// a read fail, and the text is then read whole, which decides.

constexpr std::size_t npos = std::string_view::npos;
constexpr std::size_t lex_levels = 64;

// One step of reading the bytes forward from `i`, a string stepped over
// whole (`i` is left at its closing quote, or at `end` when the string goes
// on past it): 1 for an opening bracket, -1 for a closing one, else 0.
int step_forward(std::string_view text, std::size_t& i, std::size_t end) noexcept {
  switch (text[i]) {
    case '"':
      for (++i; i < end && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
      return 0;
    case '{':
    case '[': return 1;
    case '}':
    case ']': return -1;
    default: return 0;
  }
}

// The same backwards from `i`, down to `low`: a string is stepped back over
// to its opening quote, the first with an even run of backslashes before it.
// 1 for a closing bracket (which opens, read this way), -1 for an opening one.
int step_backward(std::string_view text, std::size_t& i, std::size_t low) noexcept {
  switch (text[i]) {
    case '"':
      while (i > low) {
        if (text[--i] != '"') continue;
        std::size_t j = i;
        while (j > low && text[j - 1] == '\\') --j;
        if (j > low && (i - j) % 2 == 0) break;
      }
      return 0;
    case '}':
    case ']': return 1;
    case '{':
    case '[': return -1;
    default: return 0;
  }
}

// The array the text is inside of for the whole second half of `window`
// bytes at one end, read from that end: where it opens (reading from the
// start) or closes (from the end), or npos.
template <bool Forward>
std::size_t bulk_bracket(std::string_view text, std::size_t window) {
  const std::size_t n = text.size();
  std::size_t brackets[lex_levels];
  std::size_t level = 0;
  std::size_t least = npos;
  for (std::size_t k = 0; k < window; ++k) {
    std::size_t i = Forward ? k : n - 1 - k;
    const int bracket = Forward ? step_forward(text, i, window) : step_backward(text, i, n - window);
    k = Forward ? i : n - 1 - i;
    if (bracket > 0) {
      if (level == lex_levels) return npos;
      brackets[level++] = i;
    } else if (bracket < 0) {
      if (level == 0) return npos;
      --level;
    }
    if (k >= window / 2 && level < least) least = level;
  }
  if (least == 0 || least == npos) return npos;
  const std::size_t at = brackets[least - 1];
  return text[at] == (Forward ? '[' : ']') ? at : npos;
}

// Whether the text from `from` on looks like elements of the array closing
// at `close`: read from there for `limit` bytes (or to the array's end), it
// closes nothing it did not open. After a comma between the objects of an
// array inside an element, the text closes that array within the element.
bool stays_at_its_level(std::string_view text, std::size_t from, std::size_t close, std::size_t limit) {
  const std::size_t end = std::min(close + 1, from + limit);
  std::size_t level = 0;
  for (std::size_t i = from; i < end; ++i) {
    const int bracket = step_forward(text, i, end);
    if (bracket > 0) {
      ++level;
    } else if (bracket < 0) {
      if (level == 0) return i == close;
      --level;
    }
  }
  return true;
}

// Where the elements between the brackets at `open` and `close` are cut
// into `count` runs: cut k (0 < k < count) is a comma between two objects
// ("},{") after the k-th of `count` evenly spaced places, and before the
// half-way point to the next, so that each is found on its own (npos when
// there is none). Of the commas there, the first after which the text looks
// like the array's elements (and not like the rest of an array inside an
// element).
std::size_t cut_at(std::string_view text, std::size_t open, std::size_t close, std::size_t count, std::size_t k) {
  constexpr std::size_t look_ahead = std::size_t{64} << 10;
  constexpr std::size_t element_limit = std::size_t{4} << 10;
  const std::size_t span = close - open - 1;
  std::size_t from = open + 1 + span * k / count;
  const std::size_t stop = std::min(close, from + std::min(look_ahead, span / count / 2));
  while (from < stop) {
    const std::size_t at = text.substr(from, stop - from).find("},{");
    if (at == npos) return npos;
    const std::size_t comma = from + at + 1;
    if (stays_at_its_level(text, comma + 1, close, element_limit)) return comma;
    from = comma;
  }
  return npos;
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

// Copies the bytes of `parts` joined (`n` of them) into the slot's buffer,
// followed by the zeros of simdjson's padding. The buffer is grown with room
// to spare: the runs of the next text differ a little in size.
void copy_padded(Document::Slot& s, std::initializer_list<std::string_view> parts, std::size_t n) {
  const std::size_t need = n + simdjson::SIMDJSON_PADDING;
  if (s.buffer_size < need) {
    s.buffer.reset();
    s.buffer_size = 0;
    s.buffer.reset(new char[need + need / 4]);
    s.buffer_size = need + need / 4;
  }
  char* at = s.buffer.get();
  for (std::string_view part : parts) {
    std::memcpy(at, part.data(), part.size());
    at += part.size();
  }
  std::memset(at, 0, simdjson::SIMDJSON_PADDING);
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
// TapePass; `split` as there), and looks at the bytes for what the exact
// path decides; false as parse() gives false. `depth` is the text's deepest
// nesting, for the caller to hold against the limit.
bool tape_to_nodes(Document::Slot& s, std::size_t n, bool split, std::size_t& depth) {
  TapePass f(split);
  if (!f.run(s.parser.doc)) return false;
  s.strings_used = f.strings_used;
  if (refuses(s.parser, {s.text, n}, f.saw_zero)) return false;
  depth = f.depth;
  return true;
}

// Reads the bytes of `parts` joined, copied into the slot's buffer, into
// nodes in the slot's tape, on the calling thread alone. With `keep_text`
// the copy stays for the caller to look at (and is wiped with the document).
bool read_joined(Document::Slot& s, std::initializer_list<std::string_view> parts, bool keep_text,
                 std::size_t& depth) {
  std::size_t n = 0;
  for (std::string_view part : parts) n += part.size();
  copy_padded(s, parts, n);
  if (!read_tape(s, n) || !tape_to_nodes(s, n, false, depth)) return false;
  if (keep_text) return true;
  // The nodes hold the numbers and the strings' addresses: the copy of the
  // text is done with, and wiped here, on the thread that read it.
  explicit_bzero(s.buffer.get(), n + simdjson::SIMDJSON_PADDING);
  s.text_size = 0;
  return true;
}

// Wipes the slot's own copy of the text and strings, not its runs'.
void wipe_own(Document::Slot& s) noexcept {
  if (s.buffer) explicit_bzero(s.buffer.get(), std::min(s.buffer_size, s.text_size + simdjson::SIMDJSON_PADDING));
  if (s.strings_used > 0 && s.parser.doc.string_buf) explicit_bzero(s.parser.doc.string_buf.get(), s.strings_used);
  s.text_size = 0;
  s.strings_used = 0;
}

void wipe_slot(Document::Slot& s) noexcept {
  // The runs' strings are most of a long text's: they are wiped on the
  // helpers, which are still watching for work after the records were read.
  // (A run's slot has no runs of its own.)
  auto wipe_part = [&](std::size_t p) { wipe_own(p == 0 ? s : *s.runs[p - 1]); };
  try {
    proto::detail::run_parts(s.runs_used + 1, wipe_part);
  } catch (...) {
    // A part never throws; only running on the helpers can (a thread that
    // failed to start): the wipe is done here, whatever was already done.
    for (std::size_t p = 0; p <= s.runs_used; ++p) wipe_part(p);
  }
  s.runs_used = 0;
}

}  // namespace

void Document::drop_long_slots() noexcept {
  std::vector<std::unique_ptr<Slot>> dropped;
  {
    LongSlots& kept = long_slots();
    const std::lock_guard lock(kept.mutex);
    dropped.swap(kept.slots);
  }
  // Freed here, outside the lock; they were wiped when given back.
}

bool Document::long_text_read(bool clear) noexcept {
  return clear ? long_text_went.exchange(false, std::memory_order_relaxed)
               : long_text_went.load(std::memory_order_relaxed);
}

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
  if (holds_long_text(*slot) && !long_text_went.load(std::memory_order_relaxed))
    long_text_went.store(true, std::memory_order_relaxed);
  if (slot->buffer_size > keep_limit || slot->nodes_size * sizeof(std::uint64_t) > keep_limit) return;
  give_back(std::move(slot));
}

void Document::wipe() noexcept {
  root_ = nullptr;
  runs_ = 0;
  if (slot_ != nullptr) wipe_slot(*slot_);
}

const Node* Document::find(const Node& object, std::string_view key) noexcept {
  const Node* k = &object + 1;
  for (std::uint32_t m = 0; m < object.size(); ++m, k = k[1].next())
    if (same_text(k->text(), key)) return k + 1;
  return nullptr;
}

bool Document::parse_tape(std::string_view text, std::string* in_place, bool nodes) {
  root_ = nullptr;
  depth_ = 0;
  if (!within_reach(text)) return false;
  if (slot_ == nullptr && text.size() >= long_text_from) slot_ = take_long_slot();
  Slot& s = take_slot();
  if (in_place != nullptr) {
    // The caller's string, with the padding's zeros appended for the read
    // (taken off again by parse_in_place). Appending may move the string:
    // from here on only the size of `text` is used.
    in_place->append(simdjson::SIMDJSON_PADDING, '\0');
    s.text = in_place->data();
  } else {
    copy_padded(s, {text}, text.size());
  }
  // A text this long is likely to have a long array or object, whose tape
  // and records are done on the helpers when it is read into nodes: they
  // wake while simdjson reads.
  if (nodes && text.size() >= wake_helpers_from) proto::detail::wake_helpers();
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

bool Document::parse_in_runs(std::string_view text) {
  root_ = nullptr;
  depth_ = 0;
  const std::size_t threads = proto::detail::parallel_parts();
  if (threads < 2 || text.size() < wake_helpers_from || !within_reach(text)) return false;
  proto::detail::wake_helpers();
  // A few elements at each end show the array's level; a wider look when
  // they are long.
  std::size_t open = npos;
  std::size_t close = npos;
  for (std::size_t window = std::size_t{4} << 10; window <= (std::size_t{64} << 10) && close == npos; window *= 4) {
    open = bulk_bracket<true>(text, window);
    close = open == npos ? npos : bulk_bracket<false>(text, window);
  }
  if (close == npos || close <= open || close - open < text.size() / 2) return false;
  // Each part finds the cuts that bound its run (a part whose first cut is
  // not found has no run: the run before it goes on to the next cut).
  const std::size_t pieces = threads * 2;

  if (slot_ == nullptr) slot_ = take_long_slot();
  Slot& s = take_slot();
  while (s.runs.size() < pieces) s.runs.push_back(std::make_unique<Slot>());
  s.runs_used = pieces;
  // Part 0 reads the rest of the text, the array left empty, in this slot;
  // part r the run r - 1.
  std::vector<std::size_t> depths(pieces + 1, 0);
  std::vector<char> read(pieces + 1, 0);
  std::vector<char> empty(pieces, 0);
  auto read_part = [&](std::size_t p) {
    if (p == 0) {
      read[0] = read_joined(s, {text.substr(0, open + 1), "]", text.substr(close + 1)}, true, depths[0]);
      return;
    }
    const std::size_t r = p - 1;
    std::size_t begin = open + 1;
    if (r > 0) {
      const std::size_t cut = cut_at(text, open, close, pieces, r);
      if (cut == npos) {
        empty[r] = 1;
        read[p] = 1;
        return;
      }
      begin = cut + 1;
    }
    std::size_t end = npos;
    for (std::size_t k = r + 1; k < pieces && end == npos; ++k) end = cut_at(text, open, close, pieces, k);
    if (end == npos) end = close;
    read[p] = read_joined(*s.runs[r], {"[", text.substr(begin, end - begin), "]"}, false, depths[p]);
  };
  proto::detail::run_parts(pieces + 1, read_part);
  if (std::find(read.begin(), read.end(), 0) != read.end()) return false;

  // The empty array's word in the rest: after a word for each value and
  // bracket before it, two for a number.
  constexpr std::uint64_t payload_mask = simdjson::internal::JSON_VALUE_MASK;
  const std::uint64_t* const rest = s.parser.doc.tape.get();
  const std::size_t rest_words = static_cast<std::size_t>(rest[0] & payload_mask);
  const auto& stage = *s.parser.implementation;
  std::size_t at = 1;
  std::uint32_t j = 0;
  for (; j < stage.n_structural_indexes && stage.structural_indexes[j] < open; ++j) {
    const char c = s.text[stage.structural_indexes[j]];
    if (c == '-' || (c >= '0' && c <= '9')) at += 2;
    else if (c != ':' && c != ',') ++at;
  }
  if (j == stage.n_structural_indexes || stage.structural_indexes[j] != open || at + 1 >= rest_words) return false;
  if (rest[at] != ((std::uint64_t{'['} << 56) | 2) || static_cast<char>(rest[at + 1] >> 56) != ']') return false;

  // The objects and arrays holding it, whose words grow by the runs'.
  std::vector<std::size_t> around;
  for (std::size_t i = 1; i < at;) {
    const char type = static_cast<char>(rest[i] >> 56);
    if ((type == '{' || type == '[') && i + static_cast<std::uint32_t>(rest[i]) > at) around.push_back(i);
    i += type == 'u' || type == 'l' || type == 'd' ? 2 : 1;
  }
  std::size_t inserted = 0;
  std::uint64_t count = 0;
  std::size_t depth = depths[0];
  std::vector<std::size_t> offsets(pieces);
  for (std::size_t r = 0; r < pieces; ++r) {
    if (empty[r]) continue;
    // A run's tape: the root word, its array's word, the elements' words,
    // the closing bracket and root words.
    const std::uint64_t array = s.runs[r]->parser.doc.tape[1];
    offsets[r] = at + 1 + inserted;
    inserted += static_cast<std::uint32_t>(array) - 2;
    count += (array >> 32) & simdjson::internal::JSON_COUNT_MASK;
    depth = std::max(depth, around.size() + depths[r + 1]);
  }
  if (count >= simdjson::internal::JSON_COUNT_MASK || depth > max_depth) return false;

  const std::size_t total = rest_words + inserted;
  if (s.nodes_size < total) {
    s.nodes.reset();
    s.nodes_size = 0;
    s.nodes.reset(new std::uint64_t[total + total / 4]);
    s.nodes_size = total + total / 4;
  }
  std::uint64_t* const nodes = s.nodes.get();
  std::memcpy(nodes, rest, at * sizeof *nodes);
  nodes[0] = (std::uint64_t{'r'} << 56) | total;
  for (const std::size_t i : around) nodes[i] += inserted;
  nodes[at] = (std::uint64_t{'['} << 56) | (count << 32) | (inserted + 2);
  std::memcpy(nodes + at + 1 + inserted, rest + at + 1, (rest_words - at - 1) * sizeof *nodes);
  auto copy_run = [&](std::size_t r) {
    if (empty[r]) return;
    const std::uint64_t* tape = s.runs[r]->parser.doc.tape.get();
    std::memcpy(nodes + offsets[r], tape + 2, (static_cast<std::uint32_t>(tape[1]) - 2) * sizeof *nodes);
  };
  proto::detail::run_parts(pieces, copy_run);
  root_ = reinterpret_cast<const Node*>(nodes + 1);
  depth_ = depth;
  runs_ = pieces - static_cast<std::size_t>(std::count(empty.begin(), empty.end(), 1));
  return true;
}

bool Document::parse_nodes(std::string_view text, std::string* in_place) {
  if (parse_in_runs(text)) return true;
  if (!parse_tape(text, in_place, true)) return false;
  Slot& s = *slot_;
  std::size_t depth = 0;
  if (!tape_to_nodes(s, text.size(), true, depth) || depth > max_depth) return false;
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
    if (!doc.parse_tape(text, nullptr, false)) return false;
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
