// The vault passphrase kept in the user's keyring, for the Touch ID unlock.
// Served by the Secret Service (libsecret): a password item with the
// attributes service = "orvanta-passphrase" and account = the logged-in user.
#pragma once

#include <string>
#include <variant>

#include "zelk/vault/secret_buffer.hpp"

namespace orvanta::keystore {

// A usable, non-empty passphrase; zeroed when released.
struct Found {
  zelk::vault::SecretBuffer passphrase;
};
// No usable item: missing, locked and not unlocked, or empty.
struct NotFound {};
// The read could not be attempted (no account name, no Secret Service).
struct Error {
  std::string message;
};

using KeystoreRead = std::variant<Found, NotFound, Error>;

// Blocking; callers run it on the blocking pool.
KeystoreRead read_passphrase();

// Whether the keyring holds the passphrase item, without reading its secret:
// what the system-password unlock needs. Blocking; callers run it off the
// main thread. With a read installed (install_reader), whether it finds one.
bool passphrase_stored();

// Replaces the check above (tests); nullptr restores it.
using StoredCheck = bool (*)();
void install_stored_check(StoredCheck check) noexcept;

// Replaces the keyring read (tests); nullptr restores it.
using Reader = KeystoreRead (*)();
void install_reader(Reader reader) noexcept;

}  // namespace orvanta::keystore
