// The fast first pass of the JSON layer: simdjson reads well-formed text into
// its DOM, which is flattened into nodes that the value builder and the record
// readers walk. Anything it refuses or cannot decide the way the exact
// tokenizer does is left to the exact path (see json.hpp).
#include <simdjson.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "zelk/proto/json.hpp"

namespace zelk::proto::json {

// Texts read here carry passphrases and secret values: the copy of the text
// and simdjson's unescaped strings are wiped whenever a document is released,
// so nothing lingers in a pooled or freed slot.
struct Document::Slot {
  simdjson::dom::parser parser;
  std::unique_ptr<char[]> buffer;
  std::size_t buffer_size = 0;
  std::size_t used = 0;  // bytes of the last text read, not yet wiped
  std::vector<Node> nodes;

  Slot() = default;
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  ~Slot() { wipe(); }

  void wipe() noexcept {
    if (used == 0) return;
    if (buffer) explicit_bzero(buffer.get(), std::min(used, buffer_size));
    // simdjson sizes its string buffer from the parser's capacity, and the
    // unescaped strings of a text take at most the same share of it.
    const auto share = [](std::size_t n) {
      return (5 * n / 3 + simdjson::SIMDJSON_PADDING + 63) / 64 * 64;
    };
    if (parser.doc.string_buf) {
      explicit_bzero(parser.doc.string_buf.get(), std::min(share(used), share(parser.capacity())));
    }
    used = 0;
  }
};

namespace {

// Parsers (and their buffers) are reused by the calls of one thread; a slot
// that grew past this is freed after use rather than kept.
constexpr std::size_t keep_limit = std::size_t{16} << 20;

std::vector<std::unique_ptr<Document::Slot>>& free_slots() {
  thread_local std::vector<std::unique_ptr<Document::Slot>> slots;
  return slots;
}

class Flattener {
 public:
  explicit Flattener(std::vector<Node>& nodes) : nodes_(nodes) {}

  bool add(simdjson::dom::element e, std::size_t level) {
    using T = simdjson::dom::element_type;
    const std::size_t at = nodes_.size();
    nodes_.emplace_back();
    switch (e.type()) {
      case T::NULL_VALUE: nodes_[at].type = Value::Type::null; return true;
      case T::BOOL:
        nodes_[at].type = Value::Type::boolean;
        nodes_[at].bits = e.get_bool().value_unsafe() ? 1 : 0;
        return true;
      case T::INT64: {
        const std::int64_t i = e.get_int64().value_unsafe();
        // "-0" and "0" both arrive as 0; the caller looks for "-0" in the text.
        if (i == 0) saw_zero = true;
        nodes_[at].type = i < 0 ? Value::Type::negative_int : Value::Type::unsigned_int;
        nodes_[at].bits = static_cast<std::uint64_t>(i);
        return true;
      }
      case T::UINT64:
        nodes_[at].type = Value::Type::unsigned_int;
        nodes_[at].bits = e.get_uint64().value_unsafe();
        return true;
      case T::DOUBLE:
        nodes_[at].type = Value::Type::floating;
        nodes_[at].bits = std::bit_cast<std::uint64_t>(e.get_double().value_unsafe());
        return true;
      case T::STRING: return string(at, e.get_string().value_unsafe());
      case T::ARRAY: {
        if (level + 1 > depth) depth = level + 1;
        std::uint32_t count = 0;
        const simdjson::dom::array array = e.get_array().value_unsafe();
        for (simdjson::dom::element child : array) {
          if (!add(child, level + 1)) return false;
          ++count;
        }
        close(at, Value::Type::array, count);
        return true;
      }
      case T::OBJECT: {
        if (level + 1 > depth) depth = level + 1;
        std::uint32_t count = 0;
        const simdjson::dom::object object = e.get_object().value_unsafe();
        for (simdjson::dom::key_value_pair kv : object) {
          const std::size_t key_at = nodes_.size();
          nodes_.emplace_back();
          if (!string(key_at, kv.key) || !add(kv.value, level + 1)) return false;
          ++count;
        }
        close(at, Value::Type::object, count);
        return true;
      }
    }
    return false;
  }

  std::size_t depth = 0;
  bool saw_zero = false;

 private:
  bool string(std::size_t at, std::string_view s) {
    if (s.size() > std::numeric_limits<std::uint32_t>::max()) return false;
    nodes_[at].type = Value::Type::string;
    nodes_[at].size = static_cast<std::uint32_t>(s.size());
    nodes_[at].str = s.data();
    return true;
  }
  void close(std::size_t at, Value::Type type, std::uint32_t count) {
    nodes_[at].type = type;
    nodes_[at].size = count;
    nodes_[at].span = static_cast<std::uint32_t>(nodes_.size() - at);
  }

  std::vector<Node>& nodes_;
};

// Whether the text holds a number "-0" (a minus sign, a zero, and neither a
// fraction nor an exponent). A number starts the text or follows `[`, `:` or
// `,` (white space between); inside a string the same bytes are a false
// alarm, which only sends the text down the exact path.
bool has_negative_zero(std::string_view text) {
  const char* begin = text.data();
  const char* p = begin;
  const char* end = p + text.size();
  while (p < end) {
    const auto* minus = static_cast<const char*>(std::memchr(p, '-', static_cast<std::size_t>(end - p)));
    if (minus == nullptr) return false;
    p = minus + 1;
    if (p < end && *p == '0') {
      const char* before = minus;
      while (before > begin && (before[-1] == ' ' || before[-1] == '\t' || before[-1] == '\n' || before[-1] == '\r'))
        --before;
      if (before > begin && before[-1] != '[' && before[-1] != ':' && before[-1] != ',') continue;
      const char after = p + 1 < end ? p[1] : ' ';
      if (after != '.' && after != 'e' && after != 'E' && (after < '0' || after > '9')) return true;
    }
  }
  return false;
}

}  // namespace

Document::~Document() {
  if (slot_ == nullptr) return;
  std::unique_ptr<Slot> slot(slot_);
  slot->wipe();
  if (slot->buffer_size > keep_limit) return;
  slot->nodes.clear();
  try {
    free_slots().push_back(std::move(slot));
  } catch (...) {
    // Not kept; freed here.
  }
}

bool Document::parse(std::string_view text) noexcept {
  root_ = nullptr;
  depth_ = 0;
  // Nodes count their span in 32 bits; far larger texts take the exact path.
  if (text.size() >= std::numeric_limits<std::uint32_t>::max() / 2) return false;
  try {
    if (slot_ == nullptr) {
      auto& slots = free_slots();
      if (!slots.empty()) {
        slot_ = slots.back().release();
        slots.pop_back();
      } else {
        slot_ = new Slot;
      }
    }
    Slot& s = *slot_;
    s.wipe();
    const std::size_t need = text.size() + simdjson::SIMDJSON_PADDING;
    if (s.buffer_size < need) {
      s.buffer.reset(new char[need]);
      s.buffer_size = need;
    }
    std::memcpy(s.buffer.get(), text.data(), text.size());
    s.used = text.size();
    std::memset(s.buffer.get() + text.size(), 0, simdjson::SIMDJSON_PADDING);
    if (s.parser.capacity() < text.size() || s.parser.max_depth() != max_depth) {
      if (s.parser.allocate(std::max<std::size_t>(text.size(), 4096), max_depth) != simdjson::SUCCESS) return false;
    }
    simdjson::dom::element root;
    if (s.parser.parse(s.buffer.get(), text.size(), false).get(root) != simdjson::SUCCESS) return false;
    s.nodes.clear();
    Flattener f(s.nodes);
    if (!f.add(root, 0)) return false;
    if (f.depth > max_depth) return false;
    if (f.saw_zero && has_negative_zero(text)) return false;
    root_ = s.nodes.data();
    depth_ = f.depth;
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace zelk::proto::json
