#pragma once
// Names, slugs, tags and hosts for imported secrets. Vault names are
// UPPER_SNAKE_CASE: A-Z, 0-9 and "_", starting with a letter.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zelk/import/format.hpp"

namespace zelk::import {

inline constexpr std::size_t kMaxNameBytes = 64;
inline constexpr std::size_t kMaxSlugBytes = 48;
inline constexpr std::size_t kMaxTagChars = 32;

// The names one import has handed out. Besides the names it remembers, per
// name asked for, the suffix to try next, so that a thousand entries with one
// title cost a thousand look-ups, not half a million.
//
// An export may yield millions of names: they are kept back to back in large
// blocks, and found through an open-addressing table of views into them.
class NameSet {
 public:
  NameSet() = default;
  NameSet(NameSet&&) noexcept = default;
  NameSet& operator=(NameSet&&) noexcept = default;

  void reserve(std::size_t n);
  bool contains(std::string_view name) const noexcept;
  // Records a name taken by other means; returns false if it already was.
  bool insert(std::string_view name);
  std::size_t size() const noexcept { return size_; }

 private:
  friend std::string unique_name(std::string_view name, NameSet& used);
  // A name and the high bits of its hash, compared before the bytes are.
  struct Slot {
    const char* data = nullptr;  // none in a free slot
    std::uint32_t size = 0;
    std::uint32_t tag = 0;
  };
  std::size_t slot_of(std::string_view name, std::size_t hash) const noexcept;
  void rehash(std::size_t slots);
  std::string_view keep(std::string_view name);

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t block_used_ = 0;
  std::size_t block_cap_ = 0;
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::uint32_t, Hash, std::equal_to<>> next_suffix_;
};

// ASCII letters upper-cased, digits kept, every other run of characters one
// "_"; empty when nothing is left or the result starts with a digit.
std::string normalize_name(std::string_view text);

// A secret name for an entry: from its title, else "ITEM_" + title, else
// from the URL's host, else, for a title written without ASCII letters and
// digits but with other letters, ITEM_ and a digest of the title (so that
// distinct titles keep distinct names from one import to the next), else
// IMPORTED_ITEM; at most 64 bytes. Never empty.
std::string derive_name(std::string_view title, std::optional<std::string_view> url);

// `name`, or name_2, name_3, ... (kept within 64 bytes): the first not in
// `used`; the result is added to `used`. Names are never removed from a set,
// so the search for a name resumes where its last one ended.
std::string unique_name(std::string_view name, NameSet& used);

// Nothing for a valid name, else the reason it is refused.
std::optional<std::string> validate_name(std::string_view name);

// A field slug: lower-case ASCII letters, digits and single "_", at most 48
// bytes, prefixed "f_" unless it starts with a letter. Never empty.
std::string slugify(std::string_view text);

// A tag: lower-case ASCII letters, digits, "-", ".", "/", "_", white space as
// one "-", at most 32 characters; none when nothing is left.
std::optional<std::string> sanitize_tag(std::string_view text);

// The host of a URL (or of a bare host), lower-cased, without user
// information, port or a leading "www."; none when there is none.
std::optional<std::string> url_host(std::string_view text);

// The UTC date of a point in time as YYYY-MM-DD.
std::string utc_day(std::chrono::system_clock::time_point t);
// The current UTC date as YYYY-MM-DD.
std::string today_utc();

// "imported/<source word>" and "imported-<day>".
std::vector<std::string> import_tags(Format format, std::string_view day);

}  // namespace zelk::import
