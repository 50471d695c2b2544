#include "keystore.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include <libsecret/secret.h>

#include "zelk/vault/text.hpp"

namespace orvanta::keystore {
namespace {

std::atomic<Reader> g_reader{nullptr};
std::atomic<StoredCheck> g_stored_check{nullptr};

constexpr const char* kService = "orvanta-passphrase";

// Matches items by their attributes only, whoever stored them (the daemon's
// set-up, or `secret-tool store`).
const SecretSchema* schema() {
  static const SecretSchema s = {
      "com.orvanta.Passphrase",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  };
  return &s;
}

// USER, else LOGNAME; a value that is not UTF-8 counts as unset, an empty one
// is used as it is.
std::optional<std::string> account_name() {
  for (const char* name : {"USER", "LOGNAME"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && zelk::vault::text::is_valid_utf8(v)) return std::string(v);
  }
  return std::nullopt;
}

// The stored text with invalid UTF-8 replaced by U+FFFD and every trailing
// line feed removed.
zelk::vault::SecretBuffer clean(std::string_view raw) {
  while (!raw.empty() && raw.back() == '\n') raw.remove_suffix(1);
  zelk::vault::SecretBuffer out;
  out.reserve(raw.size());
  std::size_t pos = 0;
  while (pos < raw.size()) {
    const std::size_t start = pos;
    if (zelk::vault::text::next(raw, pos) == zelk::vault::text::kInvalid) {
      out.append("\xEF\xBF\xBD");
    } else {
      out.append(raw.substr(start, pos - start));
    }
  }
  return out;
}

KeystoreRead read_from_secret_service() {
  auto account = account_name();
  if (!account) return Error{"$USER / $LOGNAME not set"};

  GError* error = nullptr;
  gchar* stored = secret_password_lookup_sync(schema(), nullptr, &error, "service", kService, "account",
                                              account->c_str(), nullptr);
  if (error != nullptr) {
    Error e{std::string("reading the Secret Service: ") + error->message};
    g_error_free(error);
    if (stored != nullptr) secret_password_free(stored);
    return e;
  }
  if (stored == nullptr) return NotFound{};
  zelk::vault::SecretBuffer passphrase = clean(std::string_view(stored, std::strlen(stored)));
  secret_password_free(stored);  // wipes libsecret's copy
  if (passphrase.empty()) return NotFound{};
  return Found{std::move(passphrase)};
}

}  // namespace

KeystoreRead read_passphrase() {
  if (Reader r = g_reader.load(std::memory_order_acquire)) return r();
  return read_from_secret_service();
}

bool passphrase_stored() {
  if (StoredCheck check = g_stored_check.load(std::memory_order_acquire)) return check();
  if (Reader r = g_reader.load(std::memory_order_acquire)) return std::holds_alternative<Found>(r());
  auto account = account_name();
  if (!account) return false;
  GError* error = nullptr;
  // The items' attributes only: no secret is fetched, and a locked keyring
  // is not asked to unlock (the unlock itself does that).
  GList* items = secret_password_search_sync(schema(), SECRET_SEARCH_NONE, nullptr, &error, "service", kService,
                                             "account", account->c_str(), nullptr);
  const bool found = error == nullptr && items != nullptr;
  if (error != nullptr) g_error_free(error);
  g_list_free_full(items, g_object_unref);
  return found;
}

void install_stored_check(StoredCheck check) noexcept { g_stored_check.store(check, std::memory_order_release); }

void install_reader(Reader reader) noexcept { g_reader.store(reader, std::memory_order_release); }

}  // namespace orvanta::keystore
