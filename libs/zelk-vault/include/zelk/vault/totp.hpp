#pragma once
// One-time-code secrets: checks a bare base32 secret or an otpauth:// URI and
// rewrites it into one canonical otpauth URI.
#include <optional>
#include <string_view>

#include "zelk/vault/secret_buffer.hpp"

namespace zelk::vault::totp {

enum class Algorithm { Sha1, Sha256, Sha512 };

std::string_view algorithm_name(Algorithm a) noexcept;

inline constexpr std::size_t kMaxInput = 4096;

// A base32 secret after clean-up: the cleaned symbols (upper case, inner "="
// kept, trailing "=" removed) and the bytes they decode to.
struct CleanedSecret {
  SecretBuffer text;
  SecretBuffer bytes;
};

// Drops white space, "-" and "_", upper-cases a-z, removes trailing "=" and
// decodes the rest as RFC 4648 base32 ("=" skipped anywhere). None when
// nothing remains, a symbol is not base32, or no whole byte is decoded.
std::optional<CleanedSecret> clean_secret(std::string_view text);

// The canonical URI
//   otpauth://totp/Orvanta?secret=S&algorithm=A&digits=D&period=P
// for a bare secret (SHA1, 6 digits, 30 seconds) or an otpauth URI (its
// secret, algorithm, digits and period, the last two clamped to 6..8 and
// 1..300), or none when the text is neither.
std::optional<SecretBuffer> normalize_otpauth(std::string_view text);

}  // namespace zelk::vault::totp
