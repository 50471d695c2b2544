// The completeness scan, its repairs, the e-mail span and the purpose
// rewrite, and the reader and writer of the repair union.
#include "zelk/proto/completeness.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <numeric>
#include <utility>

#include "zelk/proto/kind_templates.hpp"
#include "zelk/proto/parts.hpp"

namespace zelk::proto {

// ---------------------------------------------------------------- the Fix union

Read<Fix> read_fix(Value& v, const ReadCtx& ctx) {
  constexpr std::string_view tag_key = "fix";
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "internally tagged enum Fix"));
  json::Object rest;
  std::optional<std::size_t> index;
  for (auto& member : v.as_object()) {
    if (member.first != tag_key) {
      rest.push_back(std::move(member));
      continue;
    }
    if (index) return std::unexpected(json::duplicate_field(tag_key));
    const Value& tag = member.second;
    if (!tag.is_string()) return std::unexpected(json::invalid_type(tag, "variant identifier"));
    const auto found = std::ranges::find(Fix::tags, tag.as_string());
    if (found == Fix::tags.end())
      return std::unexpected(json::unknown_variant(tag.as_string(), json::one_of(Fix::tags.data(), Fix::tags.size())));
    index = static_cast<std::size_t>(found - Fix::tags.begin());
  }
  if (!index) return std::unexpected(json::missing_field(tag_key));

  auto wrap = [](auto r) -> Read<Fix> {
    if (!r) return std::unexpected(std::move(r.error()));
    return Fix{std::move(*r)};
  };
  switch (*index) {
    case 0: return wrap(read_record_members<Fix::ExtractIdentity>(rest, ctx));
    case 1: return wrap(read_record_members<Fix::MergeInto>(rest, ctx));
    case 2: return wrap(read_record_members<Fix::RedactPurpose>(rest, ctx));
    case 3: return wrap(read_record_members<Fix::Retype>(rest, ctx));
    default: return wrap(read_record_members<Fix::CollectField>(rest, ctx));
  }
}

void write_fix(std::string& out, const Fix& fix) {
  out += "{\"fix\":\"";
  out += fix.tag();
  out += '"';
  std::visit(
      [&](const auto& variant) {
        // The variant's own object, spliced in after the tag.
        const std::string body = to_json(variant);
        if (body.size() > 2) {
          out += ',';
          out.append(body, 1, std::string::npos);
        } else {
          out += '}';
        }
      },
      fix.value);
}

// ---------------------------------------------------------------- findings

namespace {

// Finding as it stands in text, with its sentence.
struct FindingText {
  std::string secret;
  Detector detector{};
  Confidence confidence{};
  std::string detail;
  Fix fix;

  static constexpr std::string_view record_name = "Finding";
  static constexpr auto fields() {
    using R = FindingText;
    return std::tuple{required("secret", &R::secret), required("detector", &R::detector),
                      required("confidence", &R::confidence), required("detail", &R::detail),
                      required("fix", &R::fix)};
  }
};

std::string_view kind_label(SecretKind kind) { return template_for(kind).label; }

void append_all(std::string& out, std::initializer_list<std::string_view> pieces) {
  std::size_t size = out.size();
  for (const auto piece : pieces) size += piece.size();
  out.reserve(size);
  for (const auto piece : pieces) out += piece;
}

}  // namespace

void Finding::append_detail(std::string& out) const {
  if (detail_text) {
    out += *detail_text;
    return;
  }
  switch (detector) {
    case Detector::identity_in_purpose:
      append_all(out, {"`", secret, "` keeps its account identity in the purpose text, where the model can read it and `{{",
                       secret, ".username}}` cannot."});
      return;
    case Detector::pii_in_purpose:
      append_all(out, {"`", secret,
                       "` already keeps its identity in a field, but its purpose text still contains an email address "
                       "\xE2\x80\x94 which the model reads on every listing."});
      return;
    case Detector::orphan_pair: {
      const auto* merge = std::get_if<Fix::MergeInto>(&fix.value);
      const std::string_view partner = merge != nullptr ? std::string_view(merge->target) : std::string_view();
      const std::string_view field = merge != nullptr ? std::string_view(merge->field) : std::string_view();
      append_all(out, {"`", secret, "` and `", partner,
                       "` are two halves of one credential stored as two secrets. Merged, it becomes `{{", partner,
                       "}}` + `{{", partner, ".", field, "}}`."});
      return;
    }
    case Detector::kind_mismatch: {
      const auto* retype = std::get_if<Fix::Retype>(&fix.value);
      const SecretKind to = retype != nullptr ? retype->to : secret_kind;
      append_all(out, {"`", secret, "` carries the fields of a `", kind_label(to), "` but is typed `",
                       kind_label(secret_kind), "`, so the app lays it out wrong and nothing reports it as incomplete."});
      return;
    }
    case Detector::template_gap: {
      const auto* collect = std::get_if<Fix::CollectField>(&fix.value);
      const std::string_view slug = collect != nullptr ? std::string_view(collect->field) : std::string_view();
      append_all(out, {"`", secret, "` is a `", kind_label(secret_kind), "` with no `", slug,
                       "` \xE2\x80\x94 only the human can supply that value."});
      return;
    }
  }
}

std::string Finding::detail() const {
  std::string out;
  append_detail(out);
  return out;
}

bool operator==(const Finding& a, const Finding& b) {
  if (a.secret != b.secret || a.detector != b.detector || a.confidence != b.confidence || a.fix != b.fix) return false;
  // Two scans' findings with equal parts differ in their sentences only by
  // the kind these name.
  if (!a.detail_text && !b.detail_text)
    return a.secret_kind == b.secret_kind ||
           (a.detector != Detector::kind_mismatch && a.detector != Detector::template_gap);
  return a.detail() == b.detail();
}

Read<Finding> read_finding(Value& v, const ReadCtx& ctx) {
  auto text = Codec<FindingText>::read(v, ctx);
  if (!text) return std::unexpected(std::move(text.error()));
  return Finding{std::move(text->secret), text->detector, text->confidence, std::move(text->detail),
                 std::move(text->fix)};
}

void write_finding(std::string& out, const Finding& f) {
  out += "{\"secret\":";
  json::write_string(out, f.secret);
  out += ",\"detector\":";
  write_json(out, f.detector);
  out += ",\"confidence\":";
  write_json(out, f.confidence);
  out += ",\"detail\":";
  if (f.detail_text) {
    json::write_string(out, *f.detail_text);
  } else {
    // One buffer per thread for the sentences of a whole scan.
    thread_local std::string sentence;
    sentence.clear();
    f.append_detail(sentence);
    json::write_string(out, sentence);
  }
  out += ",\"fix\":";
  write_fix(out, f.fix);
  out += '}';
}

std::string_view repair_error_text(RepairError e) noexcept {
  switch (e) {
    case RepairError::secret_vanished: return "secret vanished between scan and fix";
    case RepairError::purpose_changed: return "purpose changed since the scan \xE2\x80\x94 re-run the scan";
    case RepairError::only_human: return "only you can supply this value";
  }
  return {};
}

namespace completeness {
namespace {

// ---------------------------------------------------------------- text helpers

bool ascii_alnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool ascii_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool local_part_byte(unsigned char c) {
  return ascii_alnum(c) || c == '%' || c == '+' || c == '-' || c == '.' || c == '_';
}
bool domain_byte(unsigned char c) { return ascii_alnum(c) || c == '-' || c == '.'; }

// The code point that starts at `i` (advancing `i`), or a negative value for
// a malformed sequence.
UChar32 next_char(std::string_view s, std::size_t& i) {
  UChar32 c = 0;
  auto pos = static_cast<std::int32_t>(i);
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), pos, static_cast<std::int32_t>(s.size()), c);
  i = static_cast<std::size_t>(pos);
  return c;
}

UChar32 prev_char(std::string_view s, std::size_t& i) {
  UChar32 c = 0;
  auto pos = static_cast<std::int32_t>(i);
  U8_PREV(reinterpret_cast<const std::uint8_t*>(s.data()), 0, pos, c);
  i = static_cast<std::size_t>(pos);
  return c;
}

// (The ASCII white space is tab to carriage return and the space.)
bool white(UChar32 c) {
  if (c >= 0 && c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return c >= 0 && u_isUWhiteSpace(c);
}

std::string_view trim_end(std::string_view s) {
  while (!s.empty()) {
    std::size_t i = s.size();
    if (!white(prev_char(s, i))) break;
    s = s.substr(0, i);
  }
  return s;
}

std::string_view trim_start(std::string_view s) {
  while (!s.empty()) {
    std::size_t i = 0;
    if (!white(next_char(s, i))) break;
    s.remove_prefix(i);
  }
  return s;
}

bool lower_case(UChar32 c) { return (c >= 'a' && c <= 'z') || (c >= 0x80 && u_isULowercase(c)); }
bool upper_case(UChar32 c) { return (c >= 'A' && c <= 'Z') || (c >= 0x80 && u_isUUppercase(c)); }

// The full upper-case mapping of one code point, as UTF-8 (it may be several
// characters, as "SS" for the sharp s).
std::string upper_mapping(UChar32 c) {
  if (c >= 'a' && c <= 'z') return std::string(1, ascii_upper(static_cast<char>(c)));
  UChar src[2];
  std::int32_t len = 0;
  UBool failed = false;
  U16_APPEND(src, len, 2, c, failed);
  UChar dest[8];
  UErrorCode err = U_ZERO_ERROR;
  const std::int32_t n = u_strToUpper(dest, 8, src, len, "", &err);
  std::string out;
  if (failed || U_FAILURE(err) || n > 8) return out;
  char buf[4 * 8];
  std::int32_t w = 0;
  for (std::int32_t i = 0; i < n;) {
    UChar32 u = 0;
    U16_NEXT(dest, i, n, u);
    UBool bad = false;
    U8_APPEND(reinterpret_cast<std::uint8_t*>(buf), w, static_cast<std::int32_t>(sizeof buf), u, bad);
    if (bad) return std::string();
  }
  out.assign(buf, static_cast<std::size_t>(w));
  return out;
}

// The words that introduce an identity, longest match first when several end
// the text.
constexpr std::array<std::string_view, 9> LEAD_INS{"login as", "log in as", "usuario", "user", "username",
                                                    "email",    "as",        "for",     "de"};

bool ends_with_lower(std::string_view text, std::string_view phrase) {
  if (phrase.size() > text.size()) return false;
  const std::string_view tail = text.substr(text.size() - phrase.size());
  for (std::size_t i = 0; i < phrase.size(); ++i)
    if (ascii_lower(tail[i]) != phrase[i]) return false;
  return true;
}

// The purpose before the address, without the lead-in words and separators.
std::string_view left_part(std::string_view left) {
  left = trim_end(left);
  constexpr std::string_view separators = " (,-:=";
  while (!left.empty()) {
    while (!left.empty() && separators.find(left.back()) != std::string_view::npos) left.remove_suffix(1);
    if (left.empty()) return left;
    std::string_view phrase;
    for (const auto p : LEAD_INS)
      if (p.size() > phrase.size() && ends_with_lower(left, p)) phrase = p;
    if (phrase.empty()) return left;
    if (phrase.size() == left.size()) return {};
    if (ascii_alnum(static_cast<unsigned char>(left[left.size() - phrase.size() - 1]))) return left;
    left.remove_suffix(phrase.size());
  }
  return left;
}

bool on_boundary(std::string_view s, std::size_t i) {
  return i == s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}

// ---------------------------------------------------------------- name suffixes

// A suffix with its last (up to) eight bytes as they lie at the end of a
// text read as a little-endian number, and the mask of those bytes: most
// names are told apart from a suffix by one comparison of numbers.
struct Suffix {
  std::string_view text;
  std::uint64_t tail = 0, mask = 0;
  template <std::size_t N>
  constexpr Suffix(const char (&s)[N]) : Suffix(std::string_view(s, N - 1)) {}
  constexpr explicit Suffix(std::string_view s) : text(s) {
    for (std::size_t i = 0; i < std::min<std::size_t>(s.size(), 8); ++i) {
      tail |= std::uint64_t{static_cast<unsigned char>(s[s.size() - 1 - i])} << (8 * (7 - i));
      mask |= std::uint64_t{0xFF} << (8 * (7 - i));
    }
  }
};

struct IdentitySuffix {
  Suffix suffix;
  std::string_view field;
};

constexpr std::array<IdentitySuffix, 9> IDENTITY_SUFFIXES{{
    {"_SECRET_ACCESS_KEY_ID", "access_key_id"},
    {"_ACCESS_KEY_ID", "access_key_id"},
    {"_ACCOUNT_SID", "account_id"},
    {"_ACCOUNT_ID", "account_id"},
    {"_CLIENT_ID", "client_id"},
    {"_USERNAME", "username"},
    {"_EMAIL", "username"},
    {"_USER", "username"},
    {"_LOGIN", "username"},
}};

constexpr std::array<Suffix, 10> SECRET_SUFFIXES{
    "_SECRET_ACCESS_KEY", "_CLIENT_SECRET", "_AUTH_TOKEN", "_API_TOKEN", "_API_KEY",
    "_PASSWORD",          "_SECRET",        "_TOKEN",      "_PASS",      "_KEY"};

// The last eight bytes of a text as a little-endian number; zero for a
// shorter text (which the suffixes are compared with as text).
std::uint64_t last_bytes(std::string_view text) {
  std::uint64_t v = 0;
  if (text.size() >= 8) std::memcpy(&v, text.data() + text.size() - 8, 8);
  return v;
}

// The stem of `upper` (whose last_bytes are `last`) if it ends with the
// suffix and is longer; empty otherwise (a stem is never empty).
std::string_view stem_of(std::string_view upper, std::uint64_t last, const Suffix& suffix) {
  if (upper.size() <= suffix.text.size()) return {};
  if (std::endian::native == std::endian::little && upper.size() >= 8) {
    if ((last & suffix.mask) != suffix.tail) return {};
    if (suffix.text.size() > 8 && !upper.ends_with(suffix.text)) return {};
  } else if (!upper.ends_with(suffix.text)) {
    return {};
  }
  return upper.substr(0, upper.size() - suffix.text.size());
}

bool has_field(const SecretMeta& s, std::string_view name) {
  return std::ranges::any_of(s.field_list, [&](const SecretFieldMeta& f) { return f.name == name; });
}

// Makes `f` the finding about the e-mail address at `span` in the purpose;
// `identity_in_field`: the secret keeps an identity in a field already.
void purpose_finding(const SecretMeta& s, const ByteSpan& span, bool identity_in_field, Finding& f) {
  std::string after = strip_span(*s.purpose, span.start, span.end);
  std::optional<std::string> purpose_after;
  if (!after.empty()) purpose_after = std::move(after);

  f.secret = s.name;
  f.secret_kind = s.kind;
  if (identity_in_field) {
    f.detector = Detector::pii_in_purpose;
    f.confidence = Confidence::low;
    f.fix.value.emplace<Fix::RedactPurpose>(span, std::move(purpose_after));
  } else {
    f.detector = Detector::identity_in_purpose;
    f.confidence = Confidence::high;
    std::optional<SecretKind> retype;
    if (s.kind == SecretKind::generic || s.kind == SecretKind::password) retype = SecretKind::login;
    f.fix.value.emplace<Fix::ExtractIdentity>("username", span, std::move(purpose_after), retype);
  }
}

// The kind a secret's fields say it should have, when it has another.
std::optional<SecretKind> suggested_kind(const SecretMeta& s) {
  if (s.field_list.empty()) return std::nullopt;
  const bool identity = has_field(s, "username") || has_field(s, "email");
  const bool access_key = has_field(s, "access_key_id");
  switch (s.kind) {
    case SecretKind::password:
      if (identity) return SecretKind::login;
      break;
    case SecretKind::generic:
      if (identity) return SecretKind::login;
      if (access_key) return SecretKind::cloud;
      break;
    case SecretKind::token:
      if (access_key) return SecretKind::cloud;
      break;
    default: break;
  }
  return std::nullopt;
}

void kind_finding(const SecretMeta& s, SecretKind suggest, Finding& f) {
  f.secret = s.name;
  f.detector = Detector::kind_mismatch;
  f.confidence = Confidence::high;
  f.secret_kind = s.kind;
  f.fix.value.emplace<Fix::Retype>(suggest);
}

void gap_finding(const SecretMeta& s, const FieldTemplate& t, Finding& f) {
  f.secret = s.name;
  f.detector = Detector::template_gap;
  f.confidence = Confidence::low;
  f.secret_kind = s.kind;
  f.fix.value.emplace<Fix::CollectField>(std::string(t.slug), t.kind, std::string(t.label));
}

// The first 16 bytes of a text as two big-endian numbers, zeros past its
// end: texts whose keys differ are ordered as their keys are, so that a sort
// compares most pairs without reading the texts.
struct TextKey {
  std::uint64_t high, low;  // (TextKey{} is zero)
  TextKey() = default;
  explicit TextKey(std::string_view s) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
      // Loads of the text itself: bytes copied one by one to a buffer and
      // read back as a number wait for the copies to land.
      high = std::byteswap(first_bytes(s.data(), std::min<std::size_t>(s.size(), 8)));
      low = s.size() > 8 ? std::byteswap(first_bytes(s.data() + 8, std::min<std::size_t>(s.size() - 8, 8))) : 0;
    } else {
      unsigned char bytes[16] = {};
      std::memcpy(bytes, s.data(), std::min<std::size_t>(s.size(), 16));
      std::memcpy(&high, bytes, 8);
      std::memcpy(&low, bytes + 8, 8);
    }
  }

 private:
  // The first k <= 8 bytes at p as a little-endian number, zeros above them
  // (two loads that may overlap, where k is not a power of two).
  static std::uint64_t first_bytes(const char* p, std::size_t k) noexcept {
    if (k == 8) {
      std::uint64_t v;
      std::memcpy(&v, p, 8);
      return v;
    }
    if (k >= 4) {
      std::uint32_t a, b;
      std::memcpy(&a, p, 4);
      std::memcpy(&b, p + k - 4, 4);
      return a | (std::uint64_t{b} << (8 * (k - 4)));
    }
    if (k == 0) return 0;
    const auto byte = [&](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i); };
    return byte(0) | byte(k / 2) | byte(k - 1);
  }

 public:
  friend auto operator<=>(const TextKey&, const TextKey&) = default;
};

// Texts with their keys, compared as their bytes are, reading past the
// first 16 bytes only where the keys leave it open: texts of equal keys
// have equal bytes up to the shorter one's end or the 16th byte, and zeros
// after that up to the 16th.
[[gnu::noinline]] bool tail_less(std::string_view a, std::string_view b) {
  const std::size_t known = std::min({a.size(), b.size(), std::size_t{16}});
  return a.substr(known) < b.substr(known);
}

inline bool key_less(const TextKey& ka, std::string_view a, const TextKey& kb, std::string_view b) {
  if (ka != kb) return ka < kb;
  return tail_less(a, b);
}

inline bool key_equal(const TextKey& ka, std::string_view a, const TextKey& kb, std::string_view b) {
  return ka == kb && a.size() == b.size() && (a.size() <= 16 || a.substr(16) == b.substr(16));
}

// How many pieces a scan step over `n` secrets is split into: pieces of at
// least 500 secrets, at most four for each thread that can take one (small
// pieces, so that a thread that is slow to come takes little with it).
std::size_t pieces_for(std::size_t n) {
  constexpr std::size_t least = 500;
  return std::max<std::size_t>(1, std::min(detail::parallel_parts() * 4, n / least));
}

// The bounds of piece p of `pieces` over n items.
std::size_t piece_start(std::size_t n, std::size_t pieces, std::size_t p) { return n * p / pieces; }

const SecretMeta* look_up(std::span<const SecretMeta> secrets, std::string_view name) {
  const auto it = std::ranges::find_if(secrets, [&](const SecretMeta& s) { return s.name == name; });
  return it == secrets.end() ? nullptr : &*it;
}

}  // namespace

// ---------------------------------------------------------------- e-mail span and purpose rewrite

std::optional<ByteSpan> find_email(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  // An at sign never occurs inside a multi-byte UTF-8 sequence, so a byte
  // walk meets exactly the at signs that a character walk meets.
  for (std::size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at + 1)) {
    std::size_t start = at;
    while (start > 0 && local_part_byte(bytes[start - 1])) --start;
    if (start == at) continue;

    std::size_t end = at + 1;
    while (end < text.size() && domain_byte(bytes[end])) ++end;
    while (end > at + 1 && (bytes[end - 1] == '-' || bytes[end - 1] == '.')) --end;

    const std::string_view domain = text.substr(at + 1, end - at - 1);
    const std::size_t dot = domain.rfind('.');
    if (dot == std::string_view::npos) continue;
    const std::string_view top = domain.substr(dot + 1);
    if (top.size() < 2 || !std::ranges::all_of(top, [](char c) { return ascii_alpha(static_cast<unsigned char>(c)); }))
      continue;
    return ByteSpan{start, end};
  }
  return std::nullopt;
}

std::string strip_span(std::string_view purpose, std::size_t start, std::size_t end) {
  if (start > end || end > purpose.size() || !on_boundary(purpose, start) || !on_boundary(purpose, end))
    return std::string(purpose);

  const std::string_view left = trim_start(left_part(purpose.substr(0, start)));
  std::string_view right = purpose.substr(end);
  while (!right.empty() && std::string_view(",. ):").find(right.front()) != std::string_view::npos)
    right.remove_prefix(1);
  right = trim_end(trim_start(right));
  const std::string_view left_trimmed = trim_end(left);

  std::string out;
  out.reserve(left_trimmed.size() + right.size() + 1);
  out += left_trimmed;
  if (!left_trimmed.empty() && !right.empty()) out += ' ';
  out += right;
  if (out.empty() || purpose.empty()) return out;

  std::size_t first_end = 0;
  const UChar32 first = next_char(out, first_end);
  std::size_t purpose_first_end = 0;
  const UChar32 purpose_first = next_char(purpose, purpose_first_end);
  if (lower_case(first) && upper_case(purpose_first)) {
    const std::string upper = upper_mapping(first);
    if (!upper.empty()) out.replace(0, first_end, upper);
  }
  return out;
}

// ---------------------------------------------------------------- the scan

std::optional<Finding> kind_mismatch(const SecretMeta& s) {
  const auto suggest = suggested_kind(s);
  if (!suggest) return std::nullopt;
  Finding f;
  kind_finding(s, *suggest, f);
  return f;
}

std::vector<Finding> scan(std::span<const SecretMeta> secrets) {
  const std::size_t n = secrets.size();
  if (n == 0) return {};
  const std::size_t pieces = pieces_for(n);
  if (pieces > 1) detail::wake_helpers();

  // 1. Each secret on its own, in pieces on the helpers, so that each record
  // is read once here: its key for the sort by name, its name in upper case
  // (in its piece's text) with its stem if it is a secret half and its stem
  // and suffix row if it is an identity half, and what its own findings will
  // be (of its purpose, and a kind mismatch or else its template gaps).
  // Nothing is made yet: the findings are made in 5. straight into their
  // places, once those are known.
  enum class Writes : std::uint8_t { own, split, nothing };
  struct Facts {
    const SecretMeta* partner;  // 3.: the secret half of the split credential it is the identity of
    std::uint64_t email_start, email_end;  // the address in the purpose, if `has_email`
    std::uint32_t upper_at;     // its upper-case name in its piece's text
    std::uint32_t half_len;     // its stem's length as a secret half; 0: not one
    std::uint32_t identity_len;  // its stem's length as an identity half without fields; 0: not one
    std::uint32_t gaps;         // bit k: the required template field k is missing (k < 32)
    std::uint32_t own;          // how many findings of its own it has
    std::uint16_t piece;
    std::uint8_t row;      // its IDENTITY_SUFFIXES row + 1; 0: none
    std::uint8_t suggest;  // the kind its fields say + 1; 0: none
    bool has_email;
    bool identity_in_field;
  };
  // The names in the order of their bytes, each next to its place in the
  // list, for a sort that reads no record; equal names keep the list's order.
  struct Place {
    const char* name_data;
    std::size_t name_size;
    std::uint32_t index;
    std::uint32_t own;  // its own findings, and `identity` if it is an identity half
    TextKey key;        // of the name
    std::string_view name() const noexcept { return {name_data, name_size}; }
  };
  constexpr std::uint32_t identity = std::uint32_t{1} << 31;
  // 2. The secret halves in the order of their stems: the halves whose stem
  // starts with a given text are then a range, and each distinct stem is
  // found by its key (a binary search that mostly compares numbers).
  struct Half {
    std::string_view stem;  // in an upper-case text
    const SecretMeta* secret;
    TextKey key;  // of the stem
  };
  struct Stem {
    TextKey key;
    std::string_view stem;
    std::size_t first, last;  // its halves
  };
  auto by_stem = [](const Half& a, const Half& b) {
    return key_less(a.key, a.stem, b.key, b.stem);
  };
  std::vector<std::vector<Half>> halves_of(pieces);
  // The findings there can be at most: a secret's own, and one for an
  // identity half (its name's split-credential finding stands for all).
  std::vector<std::size_t> bound_of(pieces);
  std::vector<std::size_t> kept_of(pieces);
  // None of these is filled in here. Step 1 writes every secret's facts,
  // and the names that take part in the order from each piece's start on;
  // where each secret's findings start, and which it writes, are set in 4.
  // (a secret with nothing to find writes nothing from step 1 on).
  const auto facts = std::make_unique_for_overwrite<Facts[]>(n);
  auto order = std::make_unique_for_overwrite<Place[]>(n);
  const auto at_of = std::make_unique_for_overwrite<std::size_t[]>(n);
  const auto writes_of = std::make_unique_for_overwrite<Writes[]>(n);
  std::vector<std::string> upper_texts(pieces);
  auto read_secrets = [&](std::size_t p) {
    const std::size_t start = piece_start(n, pieces, p);
    const std::size_t end = piece_start(n, pieces, p + 1);
    // Built here and handed over at the end: the pieces' texts and lists
    // lie side by side, and a thread growing one would keep taking their
    // line from the threads growing its neighbours.
    std::string upper_text;
    upper_text.reserve((end - start) * 24);
    std::vector<TextKey> keys;
    keys.reserve(end - start);
    std::size_t bound = 0;
    for (std::size_t i = start; i < end; ++i) {
      const SecretMeta& s = secrets[i];
      Facts& f = facts[i];
      keys.push_back(TextKey(s.name));
      f.partner = nullptr;
      f.piece = static_cast<std::uint16_t>(p);
      f.half_len = f.identity_len = 0;
      f.row = 0;
      f.upper_at = static_cast<std::uint32_t>(upper_text.size());

      std::uint32_t own = 0;
      f.has_email = false;
      if (s.purpose) {
        if (const auto span = find_email(*s.purpose)) {
          f.has_email = true;
          f.email_start = span->start;
          f.email_end = span->end;
          f.identity_in_field = has_field(s, "email") || has_field(s, "username");
          ++own;
        }
      }
      f.gaps = 0;
      f.suggest = 0;
      if (const auto suggest = suggested_kind(s)) {
        f.suggest = static_cast<std::uint8_t>(static_cast<unsigned>(*suggest) + 1);
        ++own;
      } else {
        const auto fields = template_for(s.kind).fields;
        for (std::size_t k = 0; k < fields.size(); ++k) {
          if (fields[k].optional || has_field(s, fields[k].slug)) continue;
          ++own;
          if (k < 32) f.gaps |= std::uint32_t{1} << k;
        }
      }
      f.own = own;
      bound += own;

      // Every suffix starts with an underscore.
      if (s.name.find('_') == std::string_view::npos) continue;
      // (The new size is returned as such: this standard library hands a
      // string that grows its new capacity, not the size asked for.)
      const std::size_t grown = f.upper_at + s.name.size();
      upper_text.resize_and_overwrite(grown, [&](char* text, std::size_t) {
        for (std::size_t k = 0; k < s.name.size(); ++k) text[f.upper_at + k] = ascii_upper(s.name[k]);
        return grown;
      });
      const std::string_view upper = std::string_view(upper_text).substr(f.upper_at);
      const std::uint64_t last = last_bytes(upper);
      for (const auto& suffix : SECRET_SUFFIXES) {
        const std::string_view stem = stem_of(upper, last, suffix);
        if (stem.empty()) continue;
        f.half_len = static_cast<std::uint32_t>(stem.size());
        break;
      }
      if (s.field_list.empty()) {
        for (std::size_t r = 0; r < IDENTITY_SUFFIXES.size(); ++r) {
          const std::string_view stem = stem_of(upper, last, IDENTITY_SUFFIXES[r].suffix);
          if (stem.empty()) continue;
          f.identity_len = static_cast<std::uint32_t>(stem.size());
          f.row = static_cast<std::uint8_t>(r + 1);
          break;
        }
      }
    }
    // The names of its secrets that may have findings, from the piece's
    // start on (a name without does not take part in the order), and its
    // halves, sorted (the text holds still from here on).
    upper_texts[p] = std::move(upper_text);
    const char* const text = upper_texts[p].data();
    std::vector<Half> own_halves;
    std::size_t kept = start;
    for (std::size_t i = start; i < end; ++i) {
      const Facts& f = facts[i];
      if (f.own != 0 || f.row != 0) {
        order[kept++] = Place{secrets[i].name.data(), secrets[i].name.size(), static_cast<std::uint32_t>(i),
                              f.own | (f.row != 0 ? identity : 0), keys[i - start]};
      } else {
        writes_of[i] = Writes::nothing;
      }
      if (f.row != 0) ++bound;
      if (f.half_len == 0) continue;
      const std::string_view stem(text + f.upper_at, f.half_len);
      own_halves.push_back(Half{stem, &secrets[i], TextKey(stem)});
    }
    std::ranges::sort(own_halves, by_stem);
    halves_of[p] = std::move(own_halves);
    bound_of[p] = bound;
    kept_of[p] = kept - start;
  };
  detail::run_parts(pieces, read_secrets);
  auto upper_of = [&](const Facts& f, std::uint32_t len) {
    return std::string_view(upper_texts[f.piece].data() + f.upper_at, len);
  };

  std::vector<Half> halves;
  std::vector<Stem> stems;
  std::uint64_t stem_lengths = 0;  // bit k: a stem of k bytes (bit 0: of 64 or more)
  auto same_name = [](const Place& a, const Place& b) { return key_equal(a.key, a.name(), b.key, b.name()); };
  auto by_name = [](const Place& a, const Place& b) {
    if (a.key != b.key) return a.key < b.key;
    // Equal keys: the first 16 bytes are equal where both names have them.
    const std::size_t known = std::min({a.name_size, b.name_size, std::size_t{16}});
    if (const int c = a.name().substr(known).compare(b.name().substr(known)); c != 0) return c < 0;
    return a.index < b.index;
  };
  // The names are sorted in runs at once with the halves (a list usually
  // comes sorted already), and the runs merged.
  const std::size_t bound = std::reduce(bound_of.begin(), bound_of.end());
  bool sorted = true;
  for (std::size_t p = 0, last = n; p < pieces && sorted; ++p) {
    const Place* first = order.get() + piece_start(n, pieces, p);
    const std::size_t kept = kept_of[p];
    if (kept == 0) continue;
    sorted = (last == n || !by_name(first[0], order[last])) && std::is_sorted(first, first + kept, by_name);
    last = static_cast<std::size_t>(first - order.get()) + kept - 1;
  }
  const std::size_t runs = sorted || pieces == 1 ? 1 : std::max<std::size_t>(2, detail::parallel_parts() - 1);
  // Each run's names are gathered at the start of its pieces' range first.
  std::vector<std::size_t> run_size(runs);
  auto run_start = [&](std::size_t run) { return order.get() + piece_start(n, pieces, run * pieces / runs); };
  auto sort_halves = [&] {
    // Built aside and handed over at the end: the pairing's parts watch a
    // flag beside these for the halves to be ready.
    {
      std::vector<Half> list;
      std::vector<Stem> found;
      std::uint64_t lengths = 0;
      // The pieces' sorted halves end to end, their runs merged in pairs.
      std::vector<std::size_t> bounds{0};
      std::size_t count = 0;
      for (const auto& piece : halves_of) count += piece.size();
      list.reserve(count);
      for (const auto& piece : halves_of) {
        list.insert(list.end(), piece.begin(), piece.end());
        if (!piece.empty()) bounds.push_back(list.size());
      }
      std::vector<Half> buffer(count);
      std::vector<std::size_t> next;
      while (bounds.size() > 2) {
        next.assign(1, 0);
        const auto at = [](std::vector<Half>& v, std::size_t i) { return v.begin() + static_cast<std::ptrdiff_t>(i); };
        std::size_t k = 0;
        for (; k + 2 < bounds.size(); k += 2) {
          std::merge(at(list, bounds[k]), at(list, bounds[k + 1]), at(list, bounds[k + 1]), at(list, bounds[k + 2]),
                     at(buffer, bounds[k]), by_stem);
          next.push_back(bounds[k + 2]);
        }
        if (k + 1 < bounds.size()) {
          std::copy(at(list, bounds[k]), at(list, bounds[k + 1]), at(buffer, bounds[k]));
          next.push_back(bounds[k + 1]);
        }
        std::swap(list, buffer);
        std::swap(bounds, next);
      }
      found.reserve(list.size());
      for (std::size_t i = 0; i < list.size();) {
        std::size_t j = i + 1;
        while (j < list.size() && key_equal(list[j].key, list[j].stem, list[i].key, list[i].stem)) ++j;
        found.push_back(Stem{list[i].key, list[i].stem, i, j});
        const std::size_t len = list[i].stem.size();
        lengths |= len < 64 ? std::uint64_t{1} << len : std::uint64_t{1};
        i = j;
      }
      halves = std::move(list);
      stems = std::move(found);
      stem_lengths = lengths;
    }
  };
  auto sort_run = [&](std::size_t run) {
    Place* const first = run_start(run);
    Place* to = first;
    for (std::size_t p = run * pieces / runs; p < (run + 1) * pieces / runs; ++p) {
      const Place* from = order.get() + piece_start(n, pieces, p);
      to = to == from ? to + kept_of[p] : std::copy(from, from + kept_of[p], to);
    }
    run_size[run] = static_cast<std::size_t>(to - first);
    if (!sorted) std::sort(first, to, by_name);
  };
  auto find_stem = [&](std::string_view text) -> const Stem* {
    const TextKey key(text);
    const auto it =
        std::ranges::partition_point(stems, [&](const Stem& s) { return key_less(s.key, s.stem, key, text); });
    return it != stems.end() && key_equal(it->key, it->stem, key, text) ? &*it : nullptr;
  };

  // 3. Identity halves with exactly one partner: a secret half (another
  // secret) whose stem starts with the identity's stem or is the start of
  // it. A split-credential finding stands alone for its name (see 4.).
  //
  // Steps 2 and 3 are one batch of parts, taken in this order: the
  // findings' places (made while the others work, the longest part; those
  // left over are dropped in 4.), the halves, the runs of names, the merge
  // of the first two runs, and the pairing in pieces, which waits for the
  // halves (taken early, so they are under way by then).
  std::unique_ptr<Place[]> merged;
  std::vector<Finding> out;
  // (Taken here: memory the calling thread gave back lately is likely warm.)
  out.reserve(bound);
  std::atomic<std::uint32_t> halves_ready{0};
  std::atomic<std::uint32_t> first_runs_sorted{0};
  const std::size_t sort_jobs = runs;
  const std::size_t merge_jobs = runs > 2 ? 1 : 0;
  // Moves `progress` on as a part ends, however it ends: the parts that
  // wait for it must not wait forever on a part that threw (the batch then
  // rethrows once every part is done).
  struct Done {
    std::atomic<std::uint32_t>* progress;
    ~Done() {
      if (progress == nullptr) return;
      progress->fetch_add(1, std::memory_order_release);
      progress->notify_all();
    }
  };
  auto step = [&](std::size_t p) {
    if (p == 0) {
      out.resize(bound);
      return;
    }
    --p;
    if (p == 0) {
      const Done done{&halves_ready};
      sort_halves();
      return;
    }
    --p;
    if (p < sort_jobs) {
      const Done done{p < 2 ? &first_runs_sorted : nullptr};
      sort_run(p);
      return;
    }
    p -= sort_jobs;
    if (p < merge_jobs) {
      // Runs 0 and 1, merged aside; the later runs join them below.
      detail::await_progress(first_runs_sorted, 2);
      merged = std::make_unique_for_overwrite<Place[]>(n);
      std::merge(run_start(0), run_start(0) + run_size[0], run_start(1), run_start(1) + run_size[1], merged.get(),
                 by_name);
      return;
    }
    p -= merge_jobs;
    detail::await_progress(halves_ready, 1);
    const std::size_t end = piece_start(n, pieces, p + 1);
    for (std::size_t i = piece_start(n, pieces, p); i < end; ++i) {
      Facts& f = facts[i];
      if (f.row == 0) continue;
      const SecretMeta& s = secrets[i];
      const std::string_view stem = upper_of(f, f.identity_len);
      const SecretMeta* partner = nullptr;
      int partners = 0;
      auto count = [&](const Half& h) {
        if (h.secret == &s || h.secret->name == s.name) return;
        partner = h.secret;
        ++partners;
      };
      // Stems that start with this one (this one included)...
      const TextKey key(stem);
      auto before = [&](const Half& h) { return key_less(h.key, h.stem, key, stem); };
      for (auto it = std::ranges::partition_point(halves, before);
           it != halves.end() && partners < 2 && it->stem.starts_with(stem); ++it)
        count(*it);
      // ... and stems that are shorter starts of it.
      for (std::size_t len = 1; len < stem.size() && partners < 2; ++len) {
        if (((len < 64 ? stem_lengths >> len : stem_lengths) & 1) == 0) continue;  // no stem that long
        const Stem* shorter = find_stem(stem.substr(0, len));
        if (shorter == nullptr) continue;
        for (std::size_t h = shorter->first; h < shorter->last && partners < 2; ++h) count(halves[h]);
      }
      if (partners == 1) f.partner = partner;
    }
  };
  // (A list read in one piece is scanned on this thread alone.)
  if (const std::size_t count = 1 + sort_jobs + 1 + merge_jobs + pieces; pieces == 1) {
    for (std::size_t k = 0; k < count; ++k) step(k);
  } else {
    detail::run_parts(count, step);
  }
  std::size_t m = run_size[0];  // the names in `order`
  if (runs == 2) {
    merged = std::make_unique_for_overwrite<Place[]>(n);
    std::merge(run_start(0), run_start(0) + run_size[0], run_start(1), run_start(1) + run_size[1], merged.get(),
               by_name);
    order = std::move(merged);
    m += run_size[1];
  } else if (runs > 2) {
    m += run_size[1];
    auto into = std::make_unique_for_overwrite<Place[]>(n);
    for (std::size_t run = 2; run < runs; ++run) {
      std::merge(merged.get(), merged.get() + m, run_start(run), run_start(run) + run_size[run], into.get(), by_name);
      std::swap(merged, into);
      m += run_size[run];
    }
    order = std::move(merged);
  }

  // 4. The places of the findings, in the order of the secrets' names
  // (bytes), and of the detector for one name: a secret's own findings come
  // in that order, and a split-credential finding (that of the name's last
  // secret that has one) stands alone for its name. Several secrets of one
  // name have their findings merged by detector, each secret's in turn.
  std::size_t total = 0;
  std::vector<std::pair<std::size_t, std::size_t>> shared;  // ranges of findings of several secrets
  for (std::size_t i = 0; i < m;) {
    std::size_t j = i + 1;
    while (j < m && same_name(order[j], order[i])) ++j;
    std::size_t split = n;
    for (std::size_t k = i; k < j; ++k)
      if ((order[k].own & identity) != 0 && facts[order[k].index].partner != nullptr) split = order[k].index;
    if (split != n) {
      for (std::size_t k = i; k < j; ++k) writes_of[order[k].index] = Writes::nothing;
      writes_of[split] = Writes::split;
      at_of[split] = total++;
    } else {
      const std::size_t first = total;
      for (std::size_t k = i; k < j; ++k) {
        writes_of[order[k].index] = Writes::own;
        at_of[order[k].index] = total;
        total += order[k].own & ~identity;
      }
      if (j - i > 1 && total - first > 1) shared.emplace_back(first, total);
    }
    i = j;
  }
  out.resize(total);

  // 5. The findings, made in their places, each secret's by the piece that
  // read it. What a secret's findings are made of is asked for a few
  // secrets ahead, since most of the time here is spent waiting for memory:
  // the record's lines, the texts they point to, and the places its findings
  // go to (made by another thread).
  auto ask_ahead = [&](std::size_t i) {
    constexpr std::size_t records_ahead = 8, texts_ahead = 4;
    if (const std::size_t r = i + records_ahead; r < n && writes_of[r] != Writes::nothing) {
      const SecretMeta& s = secrets[r];
      __builtin_prefetch(&s.kind);
      __builtin_prefetch(&s.purpose);
      __builtin_prefetch(&s.field_list);
      if (at_of[r] < out.size()) {  // (an identity half with nothing to find may point past the end)
        const char* const first = reinterpret_cast<const char*>(out.data() + at_of[r]);
        for (std::size_t line = 0; line < sizeof(Finding); line += 64) __builtin_prefetch(first + line, 1);
      }
    }
    if (const std::size_t t = i + texts_ahead; t < n && writes_of[t] != Writes::nothing) {
      const SecretMeta& s = secrets[t];
      __builtin_prefetch(s.name.data());
      if (s.purpose) __builtin_prefetch(s.purpose->data());
    }
  };
  auto make_findings = [&](std::size_t p) {
    const std::size_t end = piece_start(n, pieces, p + 1);
    for (std::size_t i = piece_start(n, pieces, p); i < end; ++i) {
      ask_ahead(i);
      const Facts& f = facts[i];
      const SecretMeta& s = secrets[i];
      const Writes writes = writes_of[i];
      if (writes == Writes::nothing) continue;
      if (writes == Writes::split) {
        Finding& o = out[at_of[i]];
        o.secret = s.name;
        o.detector = Detector::orphan_pair;
        o.confidence = Confidence::high;
        o.fix.value.emplace<Fix::MergeInto>(f.partner->name, std::string(IDENTITY_SUFFIXES[f.row - 1].field),
                                            FieldKind::text);
        continue;
      }
      const std::size_t first = at_of[i];
      std::size_t at = first;
      if (f.has_email) purpose_finding(s, ByteSpan{f.email_start, f.email_end}, f.identity_in_field, out[at++]);
      if (f.suggest != 0) {
        kind_finding(s, static_cast<SecretKind>(f.suggest - 1), out[at++]);
        continue;
      }
      if (at == first + f.own) continue;
      const auto fields = template_for(s.kind).fields;
      for (std::size_t k = 0; k < fields.size(); ++k) {
        const bool missing = k < 32 ? ((f.gaps >> k) & 1) != 0 : !fields[k].optional && !has_field(s, fields[k].slug);
        if (missing) gap_finding(s, fields[k], out[at++]);
      }
    }
  };
  detail::run_parts(pieces, make_findings);
  for (const auto& [first, last] : shared)
    std::stable_sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.begin() + static_cast<std::ptrdiff_t>(last),
                     [](const Finding& a, const Finding& b) { return a.detector < b.detector; });
  return out;
}

// ---------------------------------------------------------------- repairs

std::expected<std::string, RepairError> current_identity(std::span<const SecretMeta> secrets, std::string_view name,
                                                         std::uint64_t start, std::uint64_t end,
                                                         const std::optional<std::string>& purpose_after) {
  const SecretMeta* s = look_up(secrets, name);
  if (s == nullptr) return std::unexpected(RepairError::secret_vanished);
  if (!s->purpose) return std::unexpected(RepairError::purpose_changed);
  const std::string& purpose = *s->purpose;
  const auto span = find_email(purpose);
  if (!span || span->start != start || span->end != end) return std::unexpected(RepairError::purpose_changed);
  std::string after = strip_span(purpose, span->start, span->end);
  const bool same = after.empty() ? !purpose_after.has_value() : (purpose_after && *purpose_after == after);
  if (!same) return std::unexpected(RepairError::purpose_changed);
  return purpose.substr(span->start, span->end - span->start);
}

std::expected<std::vector<RepairStep>, RepairError> repair_steps(std::span<const SecretMeta> secrets,
                                                                 const Finding& finding) {
  using Steps = std::vector<RepairStep>;
  return std::visit(
      [&](const auto& fix) -> std::expected<Steps, RepairError> {
        using F = std::remove_cvref_t<decltype(fix)>;
        if constexpr (std::is_same_v<F, Fix::ExtractIdentity>) {
          auto identity = current_identity(secrets, finding.secret, fix.span.start, fix.span.end, fix.purpose_after);
          if (!identity) return std::unexpected(identity.error());
          Steps steps;
          steps.push_back({RepairStep::SetField{finding.secret, fix.field, std::move(*identity), FieldKind::text}});
          steps.push_back({RepairStep::SetPurpose{finding.secret, fix.purpose_after}});
          if (fix.retype_to) steps.push_back({RepairStep::SetKind{finding.secret, *fix.retype_to}});
          return steps;
        } else if constexpr (std::is_same_v<F, Fix::RedactPurpose>) {
          auto identity = current_identity(secrets, finding.secret, fix.span.start, fix.span.end, fix.purpose_after);
          if (!identity) return std::unexpected(identity.error());
          return Steps{{RepairStep::SetPurpose{finding.secret, fix.purpose_after}}};
        } else if constexpr (std::is_same_v<F, Fix::MergeInto>) {
          if (look_up(secrets, finding.secret) == nullptr || look_up(secrets, fix.target) == nullptr)
            return std::unexpected(RepairError::secret_vanished);
          return Steps{{RepairStep::MergeField{finding.secret, fix.target, fix.field, fix.field_kind}}};
        } else if constexpr (std::is_same_v<F, Fix::Retype>) {
          if (look_up(secrets, finding.secret) == nullptr) return std::unexpected(RepairError::secret_vanished);
          return Steps{{RepairStep::SetKind{finding.secret, fix.to}}};
        } else {
          return std::unexpected(RepairError::only_human);
        }
      },
      finding.fix.value);
}

}  // namespace completeness
}  // namespace zelk::proto
