// Writing a secret (or a plain text) to the clipboard and clearing it again
// only while it is still ours. The change count is the only token of
// ownership: the program keeps no copy of the value it wrote.
//
// The desktop shell installs the backend that talks to the system clipboard
// (on its main thread); without one, both operations fail with
// "NSPasteboard unavailable".
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace orvanta::clipboard {

// How long a copied secret stays on the clipboard before the application's
// own clearing runs.
inline constexpr std::chrono::milliseconds kAutoClearDelay{25'000};

class Backend {
 public:
  virtual ~Backend() = default;
  // Offers `text` as the clipboard's content, marked so that clipboard
  // managers skip it; returns the change count after the write.
  virtual std::expected<std::int64_t, std::string> write_secret(std::string_view text) = 0;
  // Offers `text` as ordinary text, without the marker; returns the change
  // count after the write.
  virtual std::expected<std::int64_t, std::string> write_text(std::string_view text) = 0;
  // Empties the clipboard when its change count still equals `expected`;
  // otherwise leaves it alone. Both are success.
  virtual std::expected<void, std::string> clear_if_matches(std::int64_t expected) = 0;
};

// Process-wide; nullptr removes the backend. The backend must outlive every
// call made while it is installed.
void install(Backend* backend) noexcept;

std::expected<std::int64_t, std::string> write_secret(std::string_view text);
std::expected<std::int64_t, std::string> write_text(std::string_view text);
std::expected<void, std::string> clear_if_matches(std::int64_t expected);

}  // namespace orvanta::clipboard
