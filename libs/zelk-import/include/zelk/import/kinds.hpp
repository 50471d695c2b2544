#pragma once
// The secret and field kinds an import produces (the vault's closed sets, in
// their wire order).
#include <cstdint>
#include <string_view>

namespace zelk::import {

enum class SecretKind : std::uint8_t {
  api_key, password, token, env, ssh_key, cert, generic, login, database, cloud, credit_card, identity, wifi,
  secure_note
};

enum class FieldKind : std::uint8_t { text, password, otp, url, note, totp, email, phone, date };

}  // namespace zelk::import
