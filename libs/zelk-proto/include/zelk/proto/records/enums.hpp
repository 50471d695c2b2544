// The closed sets that describe a secret and its fields. Each value is held
// as its position in the table (which is also the order of the wire texts in
// error messages) and travels as its lower-case wire text.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "zelk/proto/codec.hpp"

namespace zelk::proto {

// What one field of a secret holds.
enum class FieldKind : std::uint8_t { text, password, otp, url, note, totp, email, phone, date };

// What a secret as a whole is.
enum class SecretKind : std::uint8_t {
  api_key,
  password,
  token,
  env,
  ssh_key,
  cert,
  generic,
  login,
  database,
  cloud,
  credit_card,
  identity,
  wifi,
  secure_note,
};

// The deployment environment a secret belongs to.
enum class SecretEnv : std::uint8_t { dev, staging, prod };

// The plan or tier of the account a secret belongs to.
enum class SecretTier : std::uint8_t { free, test, paid };

// Whether an agent may use a secret without asking, from the most permissive
// to the most restrictive. The order carries meaning: see is_relaxation.
enum class ApprovalMode : std::uint8_t { always, ask, never };

template <>
struct EnumTraits<FieldKind> {
  static constexpr std::array<std::string_view, 9> names{"text", "password", "otp",   "url",  "note",
                                                         "totp", "email",    "phone", "date"};
};

template <>
struct EnumTraits<SecretKind> {
  static constexpr std::array<std::string_view, 14> names{
      "api_key", "password", "token", "env",         "ssh_key",  "cert", "generic",
      "login",   "database", "cloud", "credit_card", "identity", "wifi", "secure_note"};
};

template <>
struct EnumTraits<SecretEnv> {
  static constexpr std::array<std::string_view, 3> names{"dev", "staging", "prod"};
};

template <>
struct EnumTraits<SecretTier> {
  static constexpr std::array<std::string_view, 3> names{"free", "test", "paid"};
};

template <>
struct EnumTraits<ApprovalMode> {
  static constexpr std::array<std::string_view, 3> names{"always", "ask", "never"};
};

// True when changing a secret's mode from `from` to `to` lets agents use it
// more freely (the application confirms the person's presence first). A
// change to a stricter mode, or to the same mode, is not a relaxation.
constexpr bool is_relaxation(ApprovalMode from, ApprovalMode to) noexcept {
  return static_cast<std::uint8_t>(to) < static_cast<std::uint8_t>(from);
}

}  // namespace zelk::proto
