#pragma once

// A stateful stand-in for the vault daemon, for tests and demos: it serves the
// daemon protocol on a real Unix socket (through FakeDaemon's socket serving)
// and keeps an in-memory vault behind it: a passphrase, the locked state,
// secrets with their metadata, values, fields, replaced values, trash, flags
// and use statistics, and an audit log.
//
//   zelk::testing::StandinDaemon daemon;          // unlocked, empty vault
//   daemon.seed_secret({.meta = meta("github"), .value = "ghp_..."});
//   daemon.set_locked(true);
//   ScopedEnv socket("ZELK_SOCKET", daemon.socket_path().c_str());
//   ... run the client ...
//   EXPECT_EQ(daemon.requests().back().method, "unlock");
//
// Values are held in clear in memory: this is a test fixture, not a vault.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zelk/proto/bodies/elements.hpp"
#include "zelk/proto/records/audit.hpp"
#include "zelk/proto/records/party.hpp"
#include "zelk/proto/records/project.hpp"
#include "zelk/proto/records/space.hpp"
#include "zelk/proto/records/enums.hpp"
#include "zelk/proto/records/secret.hpp"
#include "zelk/proto/records/stats.hpp"
#include "zelk/proto/wire_enums.hpp"
#include "zelk/testing/fake_daemon.hpp"

namespace zelk::testing {

// One field of a secret with its value.
struct StandinField {
  std::string name;
  proto::FieldKind kind = proto::FieldKind::text;
  std::string value;  // for `totp`: a base32 secret or an otpauth:// URI
  std::optional<std::string> label;
};

// One replaced value, oldest first; its position is the index the daemon
// reports for it.
struct StandinHistoryEntry {
  std::string value;
  std::string replaced_at;
};

// A secret as the stand-in holds it. `meta.field_list` is derived from
// `fields` (their order is their position) whenever the secret is reported.
// A secret whose `meta.deleted_at` is set lies in the trash.
struct StandinSecret {
  proto::SecretMeta meta;
  std::string value;
  std::vector<StandinField> fields;
  std::vector<StandinHistoryEntry> history;
  proto::SecretStats stats;
};

// A secret of `kind` holding `value`, created at a fixed instant.
inline StandinSecret make_secret(std::string name, proto::SecretKind kind, std::string value) {
  StandinSecret s;
  s.meta.name = std::move(name);
  s.meta.kind = kind;
  s.meta.created_at = "2026-01-02T03:04:05Z";
  s.value = std::move(value);
  return s;
}

struct StandinOptions {
  std::string passphrase = "correct horse battery staple";
  bool locked = false;
  std::string vault_path = "/tmp/zelk-standin/vault.zelk";  // what `status` reports
  // The wall clock for timestamps, trash dates and one-time codes.
  std::function<std::chrono::system_clock::time_point()> clock;
  // Where to listen; a fresh temporary folder when not set. An existing socket
  // file that nobody serves any more is replaced.
  std::optional<std::filesystem::path> socket_path;
  // Keep every request frame for requests(); a long-running demo turns it off.
  bool keep_requests = true;
  // Days a trashed secret is kept before its purge date.
  std::uint32_t trash_days = 30;
  // No vault yet: `capabilities` reports none until `first_run_commit`
  // creates one with the passphrase it is given, and writes the vault file
  // at `vault_path` then, as a daemon does.
  bool fresh = false;
};

class StandinDaemon {
 public:
  StandinDaemon();
  explicit StandinDaemon(StandinOptions options);
  ~StandinDaemon();
  StandinDaemon(const StandinDaemon&) = delete;
  StandinDaemon& operator=(const StandinDaemon&) = delete;

  const std::filesystem::path& socket_path() const;

  // ----- seeding and state (safe from any thread while serving)
  void set_passphrase(std::string passphrase);
  void set_locked(bool locked);
  bool locked() const;
  // Adds or replaces a secret; an empty `meta.created_at` is set to now.
  void seed_secret(StandinSecret secret);
  // Appends an audit row as if the daemon had logged it.
  void seed_audit(proto::AuditEntry entry);
  // Refuses the next request for `method` (a wire name such as
  // "secret_set_never_reveal") with `code` and `message`, leaving the vault as
  // it is; several queue up in order.
  void fail_next(std::string method, proto::ErrorCode code, std::string message);
  // Answers requests for `method` late, or never (see FakeDaemon::delay_method):
  // a slow or stuck daemon. The request takes effect only when answered.
  void delay_method(std::string method, std::chrono::milliseconds delay);
  // Holds requests for `method` until released (see FakeDaemon::hold_method):
  // a daemon still working on them. They take effect only when answered.
  void hold_method(std::string method);
  void release_method(const std::string& method);
  std::size_t held() const;
  // While `on`, answers every request for `method` with a frame that announces
  // a reply longer than the client reads (zelk::ipc::MAX_REPLY_LEN + 1) and
  // hangs up: a daemon whose answer is too long to be taken.
  void answer_oversized(std::string method, bool on);

  // Organisation records and agents' requests, as if made earlier (an empty
  // id is given one, an empty creation time is set to now).
  void seed_space(proto::Space space);
  void seed_project(proto::Project project);
  void seed_party(proto::Party party);
  void seed_pending_approval(proto::PendingApprovalInfo request);
  void seed_reveal_request(proto::PendingRevealInfo request);
  // A live grant for the secret `name` that expires `ttl` from now.
  void seed_grant(std::string name, std::chrono::seconds ttl, std::optional<std::uint32_t> remaining_uses = std::nullopt,
                  std::optional<std::string> session_id = std::nullopt);

  std::optional<StandinSecret> secret(const std::string& name) const;
  // Every secret, the trashed ones included, in name order.
  std::vector<StandinSecret> secrets() const;
  // The audit log, oldest first.
  std::vector<proto::AuditEntry> audit() const;
  // Request frames received so far (empty when keep_requests is off).
  std::vector<Request> requests() const;

  struct State;  // the vault behind the socket (private to the implementation)

 private:
  std::unique_ptr<State> state_;
  std::unique_ptr<FakeDaemon> server_;
};

// Fills `daemon` with a small demonstration vault: API keys of several
// providers, a login with a one-time-code field, a database URL, a secure
// note, one secret in the trash, some audit history, two spaces, a project,
// two parties, a pending approval and a live grant.
void load_sample_vault(StandinDaemon& daemon);

// Adds `count` generated secrets, GEN_00000 upwards (five digits, more past
// 99,999), with ordinary metadata as an import or an agent would leave it: a
// kind (API key, token, password by turns), a purpose, two tags and a value.
// What a large vault's list, search and counts are tried with.
void load_generated_secrets(StandinDaemon& daemon, std::size_t count, std::string_view prefix = "GEN_");

// The current code of a time-based one-time-code secret (a base32 secret or an
// otpauth:// URI) at `now`, with its period and the Unix time at which it
// expires; none when the text is not such a secret.
struct TotpCode {
  std::string code;
  std::uint32_t period = 30;
  std::uint64_t expires_at = 0;
};
std::optional<TotpCode> totp_code(std::string_view secret, std::chrono::system_clock::time_point now);

// Values as the protocol carries them in `_b64` fields: standard Base64 with
// padding; decoding is strict (none for anything else).
std::string encode_b64(std::string_view bytes);
std::optional<std::string> decode_b64(std::string_view text);

}  // namespace zelk::testing
