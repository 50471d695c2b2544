// Builds a secret list from the input bytes (names made of stems and the
// credential suffixes, purposes made of words, lead-ins, addresses and
// multi-byte text, field names from the templates) and scans it. Every
// finding must name a secret of the list, point inside its purpose, propose
// only fields the secret lacks, read back from its own JSON, and be carried
// out or refused only because a person must act; the rewrite of a purpose
// must be valid UTF-8.
#include <unicode/utf8.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/proto/completeness.hpp"

namespace {

using namespace zelk::proto;

// Doles out the fuzzer's input one byte at a time as choices. Reading past the end yields 0
// instead of failing, so a secret begun on the last byte is still completed, with zeros for the
// rest. It does not own the bytes.
class Bytes {
 public:
  Bytes(const std::uint8_t* d, std::size_t n) : d_(d), n_(n) {}
  bool empty() const { return i_ >= n_; }
  std::uint8_t next() { return i_ < n_ ? d_[i_++] : 0; }

 private:
  const std::uint8_t* d_;
  std::size_t n_;
  std::size_t i_ = 0;
};

// Reduces one byte modulo the table size, so any input selects a valid entry: byte 9 on the eight
// stems gives index 1, "acme".
template <std::size_t N>
std::string_view pick(Bytes& b, const std::array<std::string_view, N>& table) {
  return table[b.next() % N];
}

constexpr std::array<std::string_view, 8> kStems{"ACME", "acme", "ACME_APP", "SHOP", "Shop_app", "X", "", "ÄPI"};
constexpr std::array<std::string_view, 22> kSuffixes{
    "_SECRET_ACCESS_KEY_ID", "_ACCESS_KEY_ID", "_ACCOUNT_SID", "_ACCOUNT_ID", "_client_id", "_USERNAME",
    "_EMAIL",                "_USER",          "_LOGIN",       "_SECRET_ACCESS_KEY", "_CLIENT_SECRET", "_AUTH_TOKEN",
    "_API_TOKEN",            "_api_key",       "_PASSWORD",    "_SECRET", "_TOKEN", "_PASS", "_KEY", "", "-db",
    "_USERNAME_KEY"};
// Each entry is complete UTF-8, so a purpose joined from them is valid, and a broken rewrite must
// come from the cut made in it.
constexpr std::array<std::string_view, 24> kWords{
    "Login as ", "log in as ", "usuario ", "user", "username: ", "Email=", " as ", "for ", "de ", "alias ",
    "ana@example.com", "a.b+c9@sub.example.org", "x@localhost", "@", "bad@a.b", "ß", "Über ", "é", "\u00a0",
    "\u2003", ", ", "(prod)", ".", "-"};
constexpr std::array<std::string_view, 14> kFieldNames{"username", "email",   "access_key_id", "host",
                                                       "cardholder", "cvv",   "expiration",    "ssid",
                                                       "otp",        "url",   "Username",      "note",
                                                       "client_id",  "region"};

// U8_NEXT advances i and sets c negative on an ill-formed sequence. Empty text is valid.
bool valid_utf8(std::string_view s) {
  std::int32_t i = 0;
  const auto n = static_cast<std::int32_t>(s.size());
  while (i < n) {
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), i, n, c);
    if (c < 0) return false;
  }
  return true;
}

// The pointer refers into the vector, so it is good only until the vector next grows.
const SecretMeta* find(const std::vector<SecretMeta>& v, std::string_view name) {
  for (const auto& s : v)
    if (s.name == name) return &s;
  return nullptr;
}

// Compares exact bytes: a secret holding "Username" still lacks "username".
bool has_field(const SecretMeta& s, std::string_view name) {
  for (const auto& f : s.field_list)
    if (f.name == name) return true;
  return false;
}

void check_span(const SecretMeta& s, const ByteSpan& span) {
  if (!s.purpose || span.start >= span.end || span.end > s.purpose->size()) std::abort();
  if (s.purpose->find('@', span.start) >= span.end) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes b(data, size);
  std::vector<SecretMeta> secrets;
  // Dropped duplicates do not count towards the 64, but each pass consumes at least one byte, so
  // the loop ends.
  while (!b.empty() && secrets.size() < 64) {
    SecretMeta s;
    s.kind = static_cast<SecretKind>(b.next() % EnumTraits<SecretKind>::names.size());
    s.name = std::string(pick(b, kStems)) + std::string(pick(b, kSuffixes));
    s.created_at = "2026-01-01T00:00:00Z";
    const std::uint8_t words = b.next() % 8;
    if (words > 0) {
      std::string purpose;
      for (std::uint8_t w = 1; w < words; ++w) purpose += pick(b, kWords);
      s.purpose = std::move(purpose);
    }
    // Up to three fields; the same name may be drawn twice.
    const std::uint8_t fields = b.next() % 4;
    for (std::uint8_t f = 0; f < fields; ++f)
      s.field_list.push_back({std::string(pick(b, kFieldNames)), FieldKind::text, std::nullopt, f});
    // The daemon keeps names unique.
    if (find(secrets, s.name) == nullptr) secrets.push_back(std::move(s));
  }

  // Scanning the same list twice must give equal findings in the same order.
  const auto findings = completeness::scan(secrets);
  if (completeness::scan(secrets) != findings) std::abort();

  for (const auto& f : findings) {
    const SecretMeta* s = find(secrets, f.secret);
    if (s == nullptr) std::abort();
    // Kinds of fix without a branch here still go through the JSON and repair checks below.
    std::visit(
        [&](const auto& fix) {
          using F = std::remove_cvref_t<decltype(fix)>;
          if constexpr (std::is_same_v<F, Fix::ExtractIdentity> || std::is_same_v<F, Fix::RedactPurpose>) {
            check_span(*s, fix.span);
            // An absent rewrite is accepted, but one that is present may not be empty.
            if (fix.purpose_after && (fix.purpose_after->empty() || !valid_utf8(*fix.purpose_after))) std::abort();
          } else if constexpr (std::is_same_v<F, Fix::MergeInto>) {
            // A merge target must be another secret of the list, never the finding's own.
            if (find(secrets, fix.target) == nullptr || fix.target == f.secret) std::abort();
          } else if constexpr (std::is_same_v<F, Fix::CollectField>) {
            if (has_field(*s, fix.field)) std::abort();
          }
        },
        f.fix.value);

    auto back = from_argument_text<Finding>(to_json(f));
    if (!back || !(*back == f)) std::abort();

    // Success must carry at least one step; an empty list would be a repair that does nothing.
    auto steps = completeness::repair_steps(secrets, f);
    if (!steps && steps.error() != RepairError::only_human) std::abort();
    if (steps && steps->empty()) std::abort();
  }
  return 0;
}
