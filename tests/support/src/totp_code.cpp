// Time-based one-time codes (RFC 6238) for the stand-in daemon's reveal of a
// `totp` field.

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "zelk/testing/standin.hpp"
#include "zelk/vault/totp.hpp"

namespace zelk::testing {

namespace {

// The value of `key` in the query of a canonical otpauth URI.
std::string_view query_value(std::string_view uri, std::string_view key) {
  // The first matching pair wins, and the key comparison is case-sensitive. An absent key and a
  // key with nothing after its equals sign both give an empty view. Results point into `uri`, so
  // its storage must outlive them.
  const auto q = uri.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view rest = uri.substr(q + 1);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    const auto eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == key) return pair.substr(eq + 1);
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return {};
}

// Accepts only a number that fills the whole text: empty text, an overflow or a trailing character
// as in "6x" gives `fallback`.
std::uint32_t to_uint(std::string_view text, std::uint32_t fallback) {
  std::uint32_t out = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc{} && end == text.data() + text.size() ? out : fallback;
}

}  // namespace

std::optional<TotpCode> totp_code(std::string_view secret, std::chrono::system_clock::time_point now) {
  // Normalizing comes first because the lookups below match lower-case keys and upper-case
  // algorithm names exactly.
  const auto uri = vault::totp::normalize_otpauth(secret);
  if (!uri) return std::nullopt;
  const std::string_view text = uri->view();
  const auto cleaned = vault::totp::clean_secret(query_value(text, "secret"));
  if (!cleaned) return std::nullopt;

  const std::string_view algorithm = query_value(text, "algorithm");
  const EVP_MD* md = algorithm == "SHA256" ? EVP_sha256() : algorithm == "SHA512" ? EVP_sha512() : EVP_sha1();
  const std::uint32_t digits = to_uint(query_value(text, "digits"), 6);
  const std::uint32_t period = to_uint(query_value(text, "period"), 30);
  // A zero period would divide by zero below.
  if (period == 0 || digits < 6 || digits > 8) return std::nullopt;

  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // A clock before the epoch counts as 0 instead of wrapping to a huge unsigned value.
  const std::uint64_t unix = seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
  const std::uint64_t counter = unix / period;
  std::array<unsigned char, 8> message{};
  // The counter is written most significant byte first. At second 59 with period 30 it is 1, so
  // the message is seven zero bytes and then 01.
  for (std::size_t i = 0; i < message.size(); ++i) {
    message[i] = static_cast<unsigned char>(counter >> (8 * (7 - i)));
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int mac_len = 0;
  if (HMAC(md, cleaned->bytes.data(), static_cast<int>(cleaned->bytes.size()), message.data(), message.size(),
           mac.data(), &mac_len) == nullptr ||
      mac_len < 20) {
    return std::nullopt;
  }
  // The offset is 0 to 15, so the four bytes read end at index 18 at most, inside the 20 bytes
  // required above.
  const unsigned offset = mac[mac_len - 1] & 0x0f;
  const std::uint32_t binary = (std::uint32_t{mac[offset]} & 0x7f) << 24 | std::uint32_t{mac[offset + 1]} << 16 |
                               std::uint32_t{mac[offset + 2]} << 8 | std::uint32_t{mac[offset + 3]};
  std::uint32_t modulus = 1;
  for (std::uint32_t i = 0; i < digits; ++i) modulus *= 10;
  std::string code = std::to_string(binary % modulus);
  // Restores leading zeros: 42 with six digits becomes "000042".
  code.insert(0, digits - code.size(), '0');
  // The last value is the second when the next code starts, 60 in the example above.
  return TotpCode{std::move(code), period, (counter + 1) * period};
}

}  // namespace zelk::testing
