/*
 * Maps a Format to and from its texts. parse() accepts several spellings, and wire() gives one
 * that parse() reads back to the same value, so a new format needs both; the source texts name
 * only where an export came from.
 */
#include "zelk/import/format.hpp"

#include <string>

#include "zelk/vault/text.hpp"

namespace zelk::import {

std::optional<Format> Format::parse(std::string_view text) {
  const std::string_view t = vault::text::trim(text);
  if (t.empty()) return std::nullopt;
  std::string s(t);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (s == "1pux" || s == "onepux") return OnePux;
  // The bare product name stands for the CSV export here, but for the JSON one with Bitwarden
  // below.
  if (s == "1password" || s == "1password_csv" || s == "onepassword_csv") return OnePasswordCsv;
  if (s == "bitwarden" || s == "bitwarden_json") return BitwardenJson;
  if (s == "bitwarden_csv") return BitwardenCsv;
  if (s == "csv" || s == "chrome" || s == "safari" || s == "firefox" || s == "chrome_csv" || s == "browser_csv")
    return BrowserCsv;
  return std::nullopt;
}

std::string_view Format::wire() const noexcept {
  switch (v_) {
    case OnePux: return "1pux";
    case OnePasswordCsv: return "1password_csv";
    case BitwardenJson: return "bitwarden_json";
    case BitwardenCsv: return "bitwarden_csv";
    case BrowserCsv: return "chrome_csv";
  }
  return "chrome_csv";
}

// Five formats share three words, so the format cannot be found again from the word.
std::string_view Format::source_word() const noexcept {
  switch (v_) {
    case OnePux:
    case OnePasswordCsv: return "1password";
    case BitwardenJson:
    case BitwardenCsv: return "bitwarden";
    case BrowserCsv: return "browser";
  }
  return "browser";
}

// Carries its own article where one is needed, as purpose_text puts it straight after "Imported
// from ".
std::string_view Format::source_name() const noexcept {
  switch (v_) {
    case OnePux:
    case OnePasswordCsv: return "1Password";
    case BitwardenJson:
    case BitwardenCsv: return "Bitwarden";
    case BrowserCsv: return "a browser export";
  }
  return "a browser export";
}

}  // namespace zelk::import
