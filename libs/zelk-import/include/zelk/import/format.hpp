#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace zelk::import {

// The export formats, in this order (tables index by it).
class Format {
 public:
  enum Value : std::uint8_t { OnePux, OnePasswordCsv, BitwardenJson, BitwardenCsv, BrowserCsv };

  constexpr Format(Value v) noexcept : v_(v) {}
  constexpr operator Value() const noexcept { return v_; }

  // A user-facing format name ("1pux", "bitwarden", "chrome", ...), trimmed
  // and ASCII-case-insensitive; none for anything else ("auto" included).
  static std::optional<Format> parse(std::string_view text);

  // "1pux", "1password_csv", "bitwarden_json", "bitwarden_csv", "chrome_csv".
  std::string_view wire() const noexcept;
  // The word of the import tag: "1password", "bitwarden" or "browser".
  std::string_view source_word() const noexcept;
  // The name in purpose texts: "1Password", "Bitwarden" or "a browser export".
  std::string_view source_name() const noexcept;

 private:
  Value v_;
};

}  // namespace zelk::import
