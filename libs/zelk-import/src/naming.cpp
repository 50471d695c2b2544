/*
 * Turns free text from an export into identifiers of narrow ASCII forms, and keeps the names of
 * one import distinct. derive_name tries the title, then the URL's host, then a digest, then a
 * fixed word; its result may repeat, and unique_name settles that by claiming a free name in a
 * NameSet. The set is a hash table whose slots point into text blocks it owns. Names are added but
 * not taken out, which both the probing and the remembered suffixes depend on. The slug, tag, host
 * and day helpers keep no state.
 */
#include "zelk/import/naming.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#include "large_pages.hpp"
#include "zelk/vault/text.hpp"

namespace zelk::import {
namespace {

namespace text = vault::text;

// ASCII ranges only, whatever the locale: the bytes of a multi-byte UTF-8 character match none of
// these tests.
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char to_lower(char c) { return is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

void trim_trailing(std::string& s, char c) {
  while (!s.empty() && s.back() == c) s.pop_back();
}

// Cuts `s` to `max` bytes and removes the "_" the cut leaves at the end.
void cut(std::string& s, std::size_t max) {
  if (s.size() > max) {
    s.resize(max);
    trim_trailing(s, '_');
  }
}

// For a title with no ASCII letter or digit that holds a character beyond
// ASCII other than white space (a title in another script, an emoji): ITEM_
// and twelve hexadecimal digits of the trimmed title's FNV-1a digest. Distinct
// titles get distinct names (a rare clash is settled by unique_name), and the
// same title the same name in every import.
std::optional<std::string> digest_name(std::string_view title) {
  const std::string_view t = text::trim(title);
  bool other = false;
  for (std::size_t p = 0; p < t.size() && !other;) {
    const char32_t c = text::next(t, p);
    other = c >= 0x80 && !text::is_white_space(c);
  }
  if (!other) return std::nullopt;
  std::uint64_t h = 0xcbf29ce484222325ull;
  // The bytes are read as unsigned: a negative char would be sign-extended and change the digest
  // between platforms.
  for (unsigned char c : t) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  // Dropping 16 of the 64 bits leaves 48, which are twelve digits; the zero padding keeps the
  // length fixed.
  return fmt::format("ITEM_{:012X}", h >> 16);
}

// `name` followed by "_{n}", the name cut (and its trailing "_" removed) so
// that the whole stays within 64 bytes.
std::string with_suffix(std::string_view name, std::uint32_t n) {
  const std::string suffix = fmt::format("_{}", n);
  std::string base(name);
  // A 64-byte name with "_2" is cut to 62 bytes; if byte 62 is "_", it goes too, so the result has
  // no "__2".
  if (base.size() + suffix.size() > kMaxNameBytes) {
    base.resize(kMaxNameBytes > suffix.size() ? kMaxNameBytes - suffix.size() : 0);
    trim_trailing(base, '_');
  }
  return base + suffix;
}

}  // namespace

// Each run of other bytes becomes one "_", written only once a kept character follows, so none
// stands at either end: "my-bank (old)" gives "MY_BANK_OLD". A result that would start with a
// digit is returned empty, for the caller to try something else.
std::string normalize_name(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  bool pending_sep = false;
  for (char c : t) {
    char kept = 0;
    if (is_lower(c)) kept = static_cast<char>(c - 'a' + 'A');
    else if (is_upper(c) || is_digit(c)) kept = c;
    if (kept == 0) {
      pending_sep = !out.empty();
      continue;
    }
    if (pending_sep) out.push_back('_');
    pending_sep = false;
    out.push_back(kept);
  }
  if (out.empty() || !is_upper(out.front())) return {};
  return out;
}

std::string derive_name(std::string_view title, std::optional<std::string_view> url) {
  std::string name = normalize_name(title);
  if (name.empty()) {
    std::string candidate = normalize_name(fmt::format("ITEM {}", title));
    // "1st bank" arrives here and becomes "ITEM_1ST_BANK". A title without ASCII letters or digits
    // leaves the bare "ITEM", whose 4 bytes say nothing, so the host or digest gets its turn.
    if (candidate.size() > 4) name = std::move(candidate);
  }
  if (name.empty() && url) {
    if (auto host = url_host(*url)) {
      name = normalize_name(*host);
      if (name.empty()) name = normalize_name(fmt::format("ITEM {}", *host));
    }
  }
  // A host has always filled the name by now, so the digest serves only entries without one.
  if (name.empty()) {
    if (auto digest = digest_name(title)) name = std::move(*digest);
  }
  if (name.empty()) name = "IMPORTED_ITEM";
  cut(name, kMaxNameBytes);
  return name;
}

void NameSet::reserve(std::size_t n) {
  // Sizes must be powers of two, since slot_of masks the hash: 1000 names ask for 2000 slots and
  // get 2048.
  if (n * 2 > slots_.size()) rehash(std::bit_ceil(std::max<std::size_t>(16, n * 2)));
}

// Returns the slot that holds the name or the empty one where it belongs; callers tell them apart
// by its data pointer. The table must not be empty, and a free slot must exist or the loop would
// not end. The tag, from the hash's upper half, spares most comparisons of the text.
std::size_t NameSet::slot_of(std::string_view name, std::size_t hash) const noexcept {
  // Linear probing; the table is never more than half full.
  const std::size_t mask = slots_.size() - 1;
  const auto tag = static_cast<std::uint32_t>(hash >> 32);
  std::size_t i = hash & mask;
  while (true) {
    const Slot& s = slots_[i];
    if (s.data == nullptr) return i;
    if (s.tag == tag && s.size == name.size() && std::memcmp(s.data, name.data(), name.size()) == 0) return i;
    i = (i + 1) & mask;
  }
}

bool NameSet::contains(std::string_view name) const noexcept {
  return !slots_.empty() && !name.empty() &&
         slots_[slot_of(name, std::hash<std::string_view>{}(name))].data != nullptr;
}

void NameSet::rehash(std::size_t slots) {
  std::vector<Slot> fresh;
  fresh.reserve(slots);
  // Between reserve and resize on purpose: the memory exists but has not been written, and the
  // advice has to precede the first write.
  detail::advise_large_pages(fresh.data(), slots * sizeof(Slot));
  fresh.resize(slots);
  std::vector<Slot> old = std::exchange(slots_, std::move(fresh));
  for (const Slot& s : old) {
    if (s.data == nullptr) continue;
    const std::string_view name(s.data, s.size);
    // Only the slot is copied; the text stays in its block. The hash is computed again because the
    // slot keeps just its upper 32 bits.
    slots_[slot_of(name, std::hash<std::string_view>{}(name))] = s;
  }
}

std::string_view NameSet::keep(std::string_view name) {
  // A set of a million names (a table of 2^21 slots) keeps them in blocks
  // of large pages.
  constexpr std::size_t kBlock = 256 * 1024;
  constexpr std::size_t kLargeBlock = 8 << 20;
  // The rest of a full block is left unused. Blocks are neither moved nor regrown, as slots hold
  // pointers into them.
  if (block_cap_ - block_used_ < name.size()) {
    block_cap_ = std::max(slots_.size() >= (std::size_t{1} << 20) ? kLargeBlock : kBlock, name.size());
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(block_cap_));
    detail::advise_large_pages(blocks_.back().get(), block_cap_);
    block_used_ = 0;
  }
  char* at = blocks_.back().get() + block_used_;
  std::memcpy(at, name.data(), name.size());
  block_used_ += name.size();
  return {at, name.size()};
}

bool NameSet::insert(std::string_view name) {
  if (name.empty()) return false;  // never a name: derive_name and with_suffix give none
  // Growth comes before the lookup, since a rehash would make the slot index stale. Sixteen slots
  // hold 8 names; the ninth doubles them.
  if ((size_ + 1) * 2 > slots_.size()) rehash(std::max<std::size_t>(16, slots_.size() * 2));
  const std::size_t hash = std::hash<std::string_view>{}(name);
  const std::size_t i = slot_of(name, hash);
  if (slots_[i].data != nullptr) return false;
  // The text is stored only once the name is known to be new, so repeats take no block space.
  const std::string_view kept = keep(name);
  slots_[i] = Slot{kept.data(), static_cast<std::uint32_t>(kept.size()), static_cast<std::uint32_t>(hash >> 32)};
  ++size_;
  return true;
}

std::string unique_name(std::string_view name, NameSet& used) {
  if (used.insert(name)) return std::string(name);
  // Every candidate below the remembered suffix is taken, and names never
  // leave the set: resuming there finds what a search from _2 would.
  const auto next = used.next_suffix_.try_emplace(std::string(name), 2u).first;
  // Three entries named "LOGIN" become "LOGIN", "LOGIN_2" and "LOGIN_3", the third starting its
  // search at 3. A candidate may still be taken, by a title that reads "LOGIN_2" or by another
  // long name cut to the same start, and is then passed over.
  for (std::uint32_t n = next->second;; ++n) {
    std::string candidate = with_suffix(name, n);
    if (used.insert(candidate) || n == 0xFFFFFFFFu) {  // 4 billion names: cannot happen in one file
      next->second = n == 0xFFFFFFFFu ? n : n + 1;
      return candidate;
    }
  }
}

// Returns the message of the first rule broken, or none for an accepted name.
std::optional<std::string> validate_name(std::string_view name) {
  if (name.empty()) return std::string("empty name");
  if (!is_upper(name.front())) return fmt::format("'{}' must start with an uppercase letter (A-Z)", name);
  for (char c : name)
    if (!is_upper(c) && !is_digit(c) && c != '_')
      return fmt::format("'{}' contains invalid character; use UPPER_SNAKE_CASE [A-Z0-9_]", name);
  return std::nullopt;
}

std::string slugify(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  for (char c : t) {
    if (is_upper(c) || is_lower(c)) out.push_back(to_lower(c));
    else if (is_digit(c)) out.push_back(c);
    else if (!out.empty() && out.back() != '_') out.push_back('_');
  }
  // Separators are written at once here, unlike in normalize_name, and cut trims only what it
  // shortens, so a short slug needs this.
  trim_trailing(out, '_');
  cut(out, kMaxSlugBytes);
  // "2nd PIN" becomes "f_2nd_pin", and a text with nothing to keep becomes "f_".
  if (out.empty() || !(is_lower(out.front()))) return "f_" + out;
  return out;
}

std::optional<std::string> sanitize_tag(std::string_view input) {
  const std::string_view t = text::trim(input);
  std::string out;
  out.reserve(t.size());
  for (std::size_t p = 0; p < t.size();) {
    const char32_t c = text::next(t, p);
    if (c < 0x80) {
      const char a = to_lower(static_cast<char>(c));
      if (is_lower(a) || is_digit(a) || a == '-' || a == '.' || a == '/' || a == '_') {
        out.push_back(a);
        continue;
      }
    }
    // Other characters vanish without a separator, and white space adds no second "-": "Home &
    // Garden" gives "home-garden".
    if (text::is_white_space(c) && (out.empty() || out.back() != '-')) out.push_back('-');
  }
  std::size_t b = 0;
  while (b < out.size() && out[b] == '-') ++b;
  out.erase(0, b);
  trim_trailing(out, '-');
  if (out.empty()) return std::nullopt;
  if (out.size() > kMaxTagChars) out.resize(kMaxTagChars);  // ASCII only: bytes are characters
  return out;
}

// The order of cuts matters: the path goes before the "@" search, as it may hold one, and the user
// part before the ":" cut, as a password follows a colon. "u:p@host:8080/x" leaves "host".
// Builder::complete compares this result with an entry's name to spot rows that hold only a URL.
std::optional<std::string> url_host(std::string_view input) {
  std::string_view t = text::trim(input);
  if (auto p = t.find("://"); p != std::string_view::npos) t.remove_prefix(p + 3);
  t = t.substr(0, t.find_first_of("/?#"));
  if (auto at = t.rfind('@'); at != std::string_view::npos) t.remove_prefix(at + 1);
  t = t.substr(0, t.find(':'));
  if (t.empty()) return std::nullopt;
  if (t.starts_with("www.")) t.remove_prefix(4);
  if (t.empty()) return std::nullopt;
  std::string out(t);
  for (char& c : out) c = to_lower(c);
  return out;
}

std::string utc_day(std::chrono::system_clock::time_point t) {
  // floor rounds towards the past, so a time before 1970 still falls on its own day.
  const std::chrono::year_month_day d{std::chrono::floor<std::chrono::days>(t)};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                     static_cast<unsigned>(d.day()));
}

std::string today_utc() { return utc_day(std::chrono::system_clock::now()); }

// The day is inserted as given; text from utc_day has only digits and "-", which sanitize_tag
// would keep too.
std::vector<std::string> import_tags(Format format, std::string_view day) {
  return {fmt::format("imported/{}", format.source_word()), fmt::format("imported-{}", day)};
}

}  // namespace zelk::import
