#include "zelk/vault/totp.hpp"

#include <cstdint>
#include <string>

#include "zelk/vault/text.hpp"

namespace zelk::vault::totp {
namespace {

int base32_value(char c) noexcept {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= '2' && c <= '7') return c - '2' + 26;
  return -1;
}

char ascii_lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char ascii_upper(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// An unsigned 32-bit decimal: optional "+", then at least one digit.
std::optional<std::uint32_t> parse_u32(std::string_view v) noexcept {
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    if (n > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

SecretBuffer canonical(const CleanedSecret& s, Algorithm alg, std::uint32_t digits, std::uint32_t period) {
  SecretBuffer out;
  out.reserve(64 + s.text.size());
  out.append("otpauth://totp/Orvanta?secret=");
  out.append(s.text.view());
  out.append("&algorithm=");
  out.append(algorithm_name(alg));
  out.append("&digits=");
  out.append(std::to_string(digits));
  out.append("&period=");
  out.append(std::to_string(period));
  return out;
}

}  // namespace

std::string_view algorithm_name(Algorithm a) noexcept {
  switch (a) {
    case Algorithm::Sha1: return "SHA1";
    case Algorithm::Sha256: return "SHA256";
    case Algorithm::Sha512: return "SHA512";
  }
  return "SHA1";
}

std::optional<CleanedSecret> clean_secret(std::string_view input) {
  CleanedSecret out;
  out.text.reserve(input.size());
  for (std::size_t p = 0; p < input.size();) {
    const std::size_t at = p;
    const char32_t c = text::next(input, p);
    if (text::is_white_space(c) || c == U'-' || c == U'_') continue;
    if (c == text::kInvalid || c >= 0x80) {
      out.text.append(input.substr(at, p - at));
    } else {
      out.text.push_back(ascii_upper(static_cast<char>(c)));
    }
  }
  std::size_t len = out.text.size();
  while (len > 0 && out.text[len - 1] == '=') --len;
  out.text.resize(len);
  if (out.text.empty()) return std::nullopt;

  out.bytes.reserve(len * 5 / 8 + 1);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : out.text.view()) {
    if (c == '=') continue;
    const int v = base32_value(c);
    if (v < 0) return std::nullopt;
    acc = ((acc << 5) | static_cast<std::uint32_t>(v)) & 0x1FFF;
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.bytes.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  acc = 0;
  if (out.bytes.empty()) return std::nullopt;
  return out;
}

std::optional<SecretBuffer> normalize_otpauth(std::string_view input) {
  const std::string_view t = text::trim(input);
  if (t.empty() || t.size() > kMaxInput) return std::nullopt;

  constexpr std::string_view kScheme = "otpauth://";
  bool is_uri = t.size() >= kScheme.size();
  for (std::size_t i = 0; is_uri && i < kScheme.size(); ++i) is_uri = ascii_lower(t[i]) == kScheme[i];

  if (!is_uri) {
    auto cleaned = clean_secret(t);
    if (!cleaned) return std::nullopt;
    return canonical(*cleaned, Algorithm::Sha1, 6, 30);
  }

  const std::size_t q = t.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = t.substr(q + 1);

  Algorithm alg = Algorithm::Sha1;
  std::uint32_t digits = 6;
  std::uint32_t period = 30;
  std::optional<std::string_view> secret;

  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string key(piece.substr(0, eq));
    for (char& c : key) c = ascii_lower(c);
    const std::string_view value = piece.substr(eq + 1);

    if (key == "algorithm") {
      std::string a(value);
      for (char& c : a) c = ascii_upper(c);
      if (a == "SHA1") alg = Algorithm::Sha1;
      else if (a == "SHA256") alg = Algorithm::Sha256;
      else if (a == "SHA512") alg = Algorithm::Sha512;
      else return std::nullopt;
    } else if (key == "secret") {
      secret = value;
    } else if (key == "digits") {
      auto n = parse_u32(value);
      if (!n) return std::nullopt;
      digits = *n;
    } else if (key == "period") {
      auto n = parse_u32(value);
      if (!n) return std::nullopt;
      period = *n;
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }

  if (!secret) return std::nullopt;
  auto cleaned = clean_secret(*secret);
  if (!cleaned) return std::nullopt;
  if (digits < 6) digits = 6;
  if (digits > 8) digits = 8;
  if (period == 0) period = 1;
  if (period > 300) period = 300;
  return canonical(*cleaned, alg, digits, period);
}

}  // namespace zelk::vault::totp
