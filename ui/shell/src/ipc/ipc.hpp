// The application's daemon calls: `call` sends one request method and gives
// the reply body or a UiIpcError; the typed calls wrap the requests the
// commands make most, check the reply kind and hand back the record wanted.
//
// Every call opens its own connection, holds no lock and keeps no state, so
// any number may run at once on the command runtime. Every call has a time
// limit (answer_limit): a daemon that takes the request and does not answer
// within it fails the call as not answering (`daemon_not_answering`), so
// that no screen waits for ever.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <asio/awaitable.hpp>

#include "ipc/error.hpp"
#include "zelk/proto/codec.hpp"
#include "zelk/proto/method.hpp"
#include "zelk/proto/params.hpp"
#include "zelk/proto/records/audit.hpp"
#include "zelk/proto/records/enums.hpp"
#include "zelk/proto/records/secret.hpp"
#include "zelk/proto/records/space.hpp"
#include "zelk/proto/response.hpp"

namespace orvanta::ipc {

template <class T>
using Result = std::expected<T, UiIpcError>;

// How long a call of `method` waits for the daemon's answer: long enough for
// the daemon's legitimate work, so that only a daemon that is stuck runs
// over. The key-deriving calls (unlock, the first run, a passphrase rotation
// or re-stash) get 30 s, a real daemon's key derivation taking a few seconds
// at most; backups 10 minutes (the whole vault through a key derivation, to
// or from a file); the calls that reach other machines (pairing, sync, the
// breach check) and the vault-wide strength report 2 minutes; every other
// call 15 s. `status` has none (kNoLimit): its readers keep one read on its
// way and show the daemon as not answering after 6 s themselves, until it
// answers; a limit would turn that into "not running".
inline constexpr std::chrono::milliseconds kNoLimit = std::chrono::milliseconds::max();
inline constexpr std::chrono::milliseconds kDefaultLimit{15'000};
std::chrono::milliseconds answer_limit(const zelk::proto::Method& method);

// Sends `method` (with `role` where the method carries one) to the daemon at
// the socket path of the environment, read anew for this call, and returns
// the reply body whatever its kind, or the failure as a UiIpcError; waits
// `limit` (by default the method's answer_limit) for the answer.
asio::awaitable<Result<zelk::proto::ResponseBody>> call(
    zelk::proto::Method method, zelk::proto::ClientRole role = zelk::proto::ClientRole::ui,
    std::optional<std::chrono::milliseconds> limit = std::nullopt);

// Sends `method` and gives the `secret` of its `describe` reply (statistics
// dropped); another reply kind is an unexpected response.
asio::awaitable<Result<zelk::proto::SecretMeta>> call_for_secret(zelk::proto::Method method);

// Sends `method` and expects `ok` (its detail ignored).
asio::awaitable<Result<void>> call_for_ok(zelk::proto::Method method);

// The vault's state as the status poll reports it.
struct VaultStatus {
  std::uint32_t protocol_version = 0;  // 0 when the daemon could not be asked
  bool unlocked = false;
  std::string vault_path;              // empty when the daemon could not be asked
  bool daemon_reachable = false;       // the daemon answered with a `status` body
  bool outdated_daemon = false;        // the daemon answered `version_mismatch`

  static constexpr std::string_view record_name = "VaultStatus";
  static constexpr auto fields() {
    using R = VaultStatus;
    using zelk::proto::required;
    return std::tuple{
        required("protocol_version", &R::protocol_version), required("unlocked", &R::unlocked),
        required("vault_path", &R::vault_path),             required("daemon_reachable", &R::daemon_reachable),
        required("outdated_daemon", &R::outdated_daemon),
    };
  }
  friend bool operator==(const VaultStatus&, const VaultStatus&) = default;
};

// `status`; never fails: a daemon that cannot be asked (or, with a `limit`,
// does not answer within it) gives the empty record.
asio::awaitable<VaultStatus> status(std::chrono::milliseconds limit = kNoLimit);

// `list` of every secret (in the daemon's order), optionally within a scope.
asio::awaitable<Result<std::vector<zelk::proto::SecretMeta>>> list(std::optional<std::string> scope);

// Sends `method`, whose reply is a `list` body, and gives its secrets as the
// JSON array proto::write_json_list writes for them: written while the reply
// is read, without keeping the records. Another reply kind is an unexpected
// response.
asio::awaitable<Result<std::string>> list_text(zelk::proto::Method method);

// A list with the digest of the daemon's reply (its bytes, the request's id
// taken out): the same digest is the same list. `value` is none when the
// digest is the `known` one the caller holds the list for; the reply is then
// not read at all.
template <class T>
struct Digested {
  std::string digest;
  std::optional<T> value;
};

// list, unless the list is the `known` one.
asio::awaitable<Result<Digested<std::vector<zelk::proto::SecretMeta>>>> list_unless(std::optional<std::string> scope,
                                                                                  std::string known);
// list_text with the list's digest D, as {"digest":D,"secrets":[...]}, or
// {"digest":D,"unchanged":true} when D is the `known` one.
asio::awaitable<Result<std::string>> list_text_with_digest(zelk::proto::Method method, std::string known);
// The last list reply a digest was taken of, kept so that the same bytes are
// known without hashing them again, goes (at a lock).
void forget_held_list();

// `describe`: the secret and its use statistics.
asio::awaitable<Result<zelk::proto::body::Describe>> describe(std::string name);

// One page of the audit log; a limit above 1000 is sent as 1000.
asio::awaitable<Result<std::vector<zelk::proto::AuditEntry>>> audit_page(std::uint32_t limit,
                                                                          std::uint32_t offset);

// `set_rotation`: sets or clears the rotation interval.
asio::awaitable<Result<zelk::proto::SecretMeta>> set_rotation(std::string name,
                                                              std::optional<std::uint32_t> interval_days,
                                                              bool clear);

// `space_update`: changes a space.
asio::awaitable<Result<zelk::proto::Space>> space_update(std::string id, zelk::proto::SpacePatch patch);

// `secret_set_inventory`: changes a secret's inventory.
asio::awaitable<Result<zelk::proto::SecretMeta>> set_inventory(std::string name,
                                                               zelk::proto::InventoryPatch patch);

// The metadata changes of `update_metadata`.
struct MetadataChange {
  std::string name;
  std::vector<std::string> add_tags;
  std::vector<std::string> remove_tags;
  std::optional<std::string> notes;
  bool clear_notes = false;
  std::optional<zelk::proto::SecretEnv> env;
  bool clear_env = false;
  std::optional<zelk::proto::SecretTier> tier;
  bool clear_tier = false;
};

// `update_metadata` with tags, notes, environment and tier (no expiry, no pin).
asio::awaitable<Result<zelk::proto::SecretMeta>> update_metadata(MetadataChange change);

// `secret_set_never_reveal`.
asio::awaitable<Result<zelk::proto::SecretMeta>> set_never_reveal(std::string name, bool value);

// `update_metadata` with only the expiry and the pin; absent values are left out.
asio::awaitable<Result<zelk::proto::SecretMeta>> set_expiry_pinned(std::string name,
                                                                   std::optional<std::string> expires_at,
                                                                   bool clear_expires_at,
                                                                   std::optional<bool> pinned);

// `add` of a secret with its value (Base64 text); the daemon answers `ok`.
asio::awaitable<Result<void>> add(std::string name, zelk::proto::SecretKind kind, std::optional<std::string> scope,
                                  std::optional<std::string> purpose, std::string value_b64);

// `add_with_fields`: the same with the secret's fields.
asio::awaitable<Result<void>> add_with_fields(std::string name, zelk::proto::SecretKind kind,
                                              std::optional<std::string> scope,
                                              std::optional<std::string> purpose, std::string value_b64,
                                              std::vector<zelk::proto::FieldSpec> fields);

}  // namespace orvanta::ipc
