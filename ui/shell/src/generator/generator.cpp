/*
 * Generates a password or a passphrase as a SecretBuffer from the random source the caller passes
 * in. generate_from_spec picks the style; chars draws symbols from an alphabet, passphrase draws
 * words and joins them with hyphens. Both redraw numbers that would favour some choices over
 * others. If the source fails, the partial value is cleared and an error returned.
 */
#include "generator/generator.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "generator/wordlist.hpp"
#include "zelk/proto/json.hpp"

namespace orvanta::generator {
namespace {

using zelk::vault::SecretBuffer;

constexpr std::string_view kLower = "abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kUpper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kDigits = "0123456789";
constexpr std::string_view kSymbols = "-_.~+=@#%^*";

std::string rng_message(const std::string& error) { return "OS RNG failed: " + error; }

std::expected<SecretBuffer, ipc::UiIpcError> chars(const bridge::GenerateSpec& spec, RandomSource random) {
  // A missing length gives 24; others are pulled into range, so 3 becomes 8 and 100 becomes 64.
  const std::uint32_t length = spec.length ? std::clamp<std::uint32_t>(*spec.length, 8, 64) : 24;
  std::string alphabet;
  if (spec.lowercase.value_or(true)) alphabet += kLower;
  if (spec.uppercase.value_or(true)) alphabet += kUpper;
  if (spec.digits.value_or(true)) alphabet += kDigits;
  if (spec.symbols.value_or(false)) alphabet += kSymbols;
  // With every class switched off, fall back to 36 symbols; an empty alphabet would divide by zero
  // below.
  if (alphabet.empty()) alphabet = std::string(kLower) + std::string(kDigits);

  const std::size_t n = alphabet.size();
  // Largest multiple of n within a byte's 256 values. The default 62 symbols give 62 * 4 = 248, so
  // bytes 248 to 255 are drawn again; otherwise the first eight symbols would come up five times
  // in 256 instead of four.
  const std::size_t limit = n * (256 / n);
  SecretBuffer value;
  value.reserve(length);
  std::array<unsigned char, 1> byte{};
  while (value.size() < length) {
    if (auto got = random(byte); !got) {
      zelk::vault::secure_zero(byte.data(), byte.size());
      value.clear();
      return std::unexpected(ipc::UiIpcError(ipc::UiIpcError::Daemon{"rng_unavailable", rng_message(got.error())}));
    }
    if (byte[0] < limit) value.push_back(alphabet[byte[0] % n]);
  }
  zelk::vault::secure_zero(byte.data(), byte.size());
  return value;
}

std::expected<SecretBuffer, ipc::UiIpcError> passphrase(const bridge::GenerateSpec& spec, RandomSource random) {
  const std::uint32_t count = spec.words ? std::clamp<std::uint32_t>(*spec.words, 4, 8) : 6;
  const std::vector<std::string_view> words = split_words(kWordList);
  if (words.empty()) return std::unexpected(ipc::UiIpcError::local("wordlist_empty", "the passphrase word list is empty"));

  const std::size_t n = words.size();
  // The same rule for 16-bit numbers: 1000 words would give 65,000. The list may hold at most
  // 65,536 words; beyond that the limit is 0 and the loop below would never accept a number.
  const std::size_t limit = n * (65'536 / n);
  std::size_t longest = 0;
  for (auto w : words) longest = std::max(longest, w.size());
  SecretBuffer value;
  // Room for the longest possible result, one separator per word included, so appending stays
  // within the reservation.
  value.reserve(count * (longest + 1));
  std::array<unsigned char, 2> scratch{};
  for (std::uint32_t i = 0; i < count; ++i) {
    std::size_t number = 0;
    do {
      auto got = random(scratch);
      if (!got) {
        zelk::vault::secure_zero(scratch.data(), scratch.size());
        value.clear();
        return std::unexpected(ipc::UiIpcError::local("rng_unavailable", rng_message(got.error())));
      }
      // Low byte first: 0x34 then 0x12 gives 0x1234.
      number = static_cast<std::size_t>(scratch[0]) | (static_cast<std::size_t>(scratch[1]) << 8);
    } while (number >= limit);
    zelk::vault::secure_zero(scratch.data(), scratch.size());
    if (i > 0) value.push_back('-');
    value.append(words[number % n]);
  }
  return value;
}

}  // namespace

std::expected<void, std::string> os_random(std::span<unsigned char> out) {
  // getentropy refuses requests above 256 bytes; the generators here ask for one or two at a time.
  if (::getentropy(out.data(), out.size()) != 0) return std::unexpected(std::string(std::strerror(errno)));
  return {};
}

// The views point into `list`, so its text must outlive the result.
std::vector<std::string_view> split_words(std::string_view list) {
  constexpr std::string_view ws = " \t\n\r\f\v";
  std::vector<std::string_view> out;
  while (!list.empty()) {
    const std::size_t end = list.find('\n');
    // Without a line feed, end is npos and substr takes the rest, so an unterminated last line
    // still counts.
    std::string_view line = list.substr(0, end);
    list = end == std::string_view::npos ? std::string_view{} : list.substr(end + 1);
    const std::size_t b = line.find_first_not_of(ws);
    if (b == std::string_view::npos) continue;
    // Trims both ends: for "  abc \r" b is 2 and the last kept index 4, giving length 3.
    line = line.substr(b, line.find_last_not_of(ws) - b + 1);
    out.push_back(line);
  }
  return out;
}

std::expected<zelk::vault::SecretBuffer, ipc::UiIpcError> generate_from_spec(const bridge::GenerateSpec& spec,
                                                                             RandomSource random) {
  if (!spec.style || *spec.style == "chars") return chars(spec, random);
  if (*spec.style == "passphrase") return passphrase(spec, random);
  return std::unexpected(ipc::UiIpcError::local(
      "bad_argument", fmt::format("unknown generator style {} (expected chars or passphrase)", zelk::proto::json::quote(*spec.style))));
}

}  // namespace orvanta::generator
