#pragma once

// The stand-in daemon's vault and its method handlers (one overload per
// method it serves; a method without one is answered `bad_request`).

#include <chrono>
#include <deque>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/proto/method.hpp"
#include "zelk/proto/response.hpp"
#include "zelk/testing/fake_daemon.hpp"
#include "zelk/testing/read_method.hpp"
#include "zelk/testing/standin.hpp"

namespace zelk::testing {

using Outcome = std::expected<proto::ResponseBody, proto::DaemonError>;

Outcome refuse(proto::ErrorCode code, std::string message);
inline Outcome bad_request(std::string message) { return refuse(proto::ErrorCode::bad_request, std::move(message)); }
inline Outcome ok() { return proto::ResponseBody{proto::body::Ok{}}; }
// A filter left out matches every value.
inline bool matches(const std::optional<std::string>& wanted, const std::optional<std::string>& have) {
  return !wanted || have == wanted;
}
// Length in Unicode scalar values of UTF-8 text.
std::uint32_t char_count(std::string_view utf8);
std::string in_quotes(std::string_view name);
// The time of a timestamp text of the form YYYY-MM-DDTHH:MM:SS (anything may
// follow; it is read as UTC), or none.
std::optional<std::chrono::system_clock::time_point> parse_ts(std::string_view text);

struct StandinDaemon::State {
  mutable std::mutex mutex;
  StandinOptions options;
  std::string passphrase;
  bool locked = false;
  std::map<std::string, StandinSecret> secrets;  // by name, trashed ones included
  std::vector<proto::AuditEntry> audit;          // oldest first

  struct PurgeGrant {
    std::string token;
    std::chrono::system_clock::time_point expires;
  };
  std::map<std::string, PurgeGrant> purge_tokens;  // by secret name

  std::map<std::string, std::deque<proto::DaemonError>> failures;  // by method name, see fail_next
  std::set<std::string, std::less<>> oversized;                    // method names, see answer_oversized
  std::string actor;  // the role of the request being served

  // Organisation records and access requests (standin_org.cpp), in creation
  // order.
  std::vector<proto::Space> spaces;
  std::vector<proto::Project> projects;
  std::vector<proto::Party> parties;
  std::vector<proto::PendingApprovalInfo> pending_approvals;
  std::vector<proto::PendingRevealInfo> reveal_requests;
  struct Grant {
    std::string name;
    std::optional<std::string> session_id;  // none: any session
    std::chrono::system_clock::time_point expires;
    std::optional<std::uint32_t> remaining_uses;
  };
  std::vector<Grant> grants;
  std::uint64_t next_org_id = 1;

  std::chrono::system_clock::time_point now() const;
  std::string ts(std::chrono::system_clock::time_point t) const;

  StandinSecret* find(std::string_view name);
  StandinSecret* live(std::string_view name);  // not in the trash
  Outcome no_secret(std::string_view name) const;
  // The secret's metadata as reported: its fields listed in order, and the
  // days left of its rotation counted from now.
  proto::SecretMeta report(const StandinSecret& s) const;
  Outcome described(const StandinSecret& s) const;
  void log(std::string tool, std::optional<std::string> secret, std::optional<proto::Destination> destination,
           std::string outcome);

  Reply answer(const Request& request);
  Outcome dispatch(const ReadMethod& request);

  // Vault.
  Outcome handle(const proto::method::Status&);
  Outcome handle(const proto::method::Unlock& m);
  Outcome handle(const proto::method::Lock&);
  Outcome handle(const proto::method::UnlockMethodStatus&);
  Outcome handle(const proto::method::Capabilities&);
  // Reading secrets.
  Outcome handle(const proto::method::List& m);
  Outcome handle(const proto::method::ListDeleted&);
  Outcome handle(const proto::method::Describe& m);
  Outcome handle(const proto::method::Reveal& m);
  Outcome handle(const proto::method::Audit& m);
  // Creating and replacing.
  Outcome create(const std::string& name, proto::SecretKind kind, const std::optional<std::string>& scope,
                 const std::optional<std::string>& purpose, std::string_view value_b64,
                 const std::vector<proto::FieldSpec>& specs);
  void replace_value(StandinSecret& s, std::string value);  // the old value goes to the history
  Outcome handle(const proto::method::Add& m);
  Outcome handle(const proto::method::AddWithFields& m);
  Outcome handle(const proto::method::AddFieldWithValue& m);
  Outcome handle(const proto::method::Update& m);
  // Trash and purge.
  Outcome handle(const proto::method::Delete& m);
  Outcome handle(const proto::method::Restore& m);
  Outcome handle(const proto::method::PurgePrepare& m);
  Outcome handle(const proto::method::Purge& m);
  // Metadata and flags.
  Outcome handle(const proto::method::SecretSetNeverReveal& m);
  Outcome handle(const proto::method::SecretSetApproval& m);
  Outcome handle(const proto::method::SecretSetAcl& m);
  Outcome handle(const proto::method::SecretSetInventory& m);
  Outcome handle(const proto::method::UpdateMetadata& m);
  Outcome handle(const proto::method::UpdateBasics& m);
  Outcome handle(const proto::method::SetRotation& m);
  Outcome handle(const proto::method::SecretRetype& m);
  // Fields.
  Outcome handle(const proto::method::SecretSetField& m);
  Outcome handle(const proto::method::SecretEditField& m);
  Outcome handle(const proto::method::SecretRemoveField& m);
  Outcome handle(const proto::method::SecretReorderFields& m);
  Outcome handle(const proto::method::SecretMergeField& m);
  // History and duplication.
  Outcome handle(const proto::method::SecretHistoryList& m);
  Outcome handle(const proto::method::SecretHistoryRestore& m);
  Outcome handle(const proto::method::SecretDuplicate& m);
  // Reports.
  Outcome handle(const proto::method::BreachCheck& m);
  Outcome handle(const proto::method::SecretStrengthReport& m);
  Outcome handle(const proto::method::RotationDue& m);

  // Pairing, sync, backups, passphrase, keystore and first run
  // (standin_system.cpp).
  struct PairSession {
    bool initiator = false;
    std::string relay_url;
  };
  std::map<std::string, PairSession> pair_sessions;  // by pair_session id
  struct Sync {
    bool paired = false;
    std::optional<std::string> repo_id;
    std::string device_id;  // made on first use
    std::optional<std::string> paired_at;
    std::optional<std::string> relay_url;
    std::optional<std::string> bearer_token;
    std::set<std::string> pushed;  // secret names already sent to the relay
  } sync;
  proto::UnlockMethod unlock_method = proto::UnlockMethod::interactive;
  bool first_run_done = false;
  std::string sync_device_id();
  bool vault_present() const;
  Outcome handle(const proto::method::PairInitStart& m);
  Outcome handle(const proto::method::PairInitFinish& m);
  Outcome handle(const proto::method::PairAcceptStart& m);
  Outcome handle(const proto::method::PairAcceptFinish& m);
  Outcome handle(const proto::method::SyncStatus&);
  Outcome handle(const proto::method::SyncConfigure& m);
  Outcome handle(const proto::method::SyncForget&);
  Outcome handle(const proto::method::SyncNow&);
  Outcome handle(const proto::method::BackupExport& m);
  Outcome handle(const proto::method::BackupImport& m);
  Outcome handle(const proto::method::RotatePassphrase& m);
  Outcome handle(const proto::method::RestashKeychain& m);
  Outcome handle(const proto::method::TryAutoRestash& m);
  Outcome handle(const proto::method::FirstRunCommit& m);
  // Spaces, projects and parties.
  Outcome handle(const proto::method::SpaceList&);
  Outcome handle(const proto::method::SpaceCreate& m);
  Outcome handle(const proto::method::SpaceUpdate& m);
  Outcome handle(const proto::method::SpaceDelete& m);
  Outcome handle(const proto::method::ProjectList&);
  Outcome handle(const proto::method::ProjectDescribe& m);
  Outcome handle(const proto::method::ProjectCreate& m);
  Outcome handle(const proto::method::ProjectUpdate& m);
  Outcome handle(const proto::method::ProjectDelete& m);
  Outcome handle(const proto::method::PartyList&);
  Outcome handle(const proto::method::PartyDescribe& m);
  Outcome handle(const proto::method::PartyCreate& m);
  Outcome handle(const proto::method::PartyUpdate& m);
  Outcome handle(const proto::method::PartyDelete& m);
  // Approvals, grants and reveal requests.
  Outcome handle(const proto::method::PendingApprovals&);
  Outcome handle(const proto::method::ApprovalDecide& m);
  Outcome handle(const proto::method::ListGrants& m);
  Outcome handle(const proto::method::ReleaseGrants& m);
  Outcome handle(const proto::method::PendingRevealRequests&);
  Outcome handle(const proto::method::RevealRequestDismiss& m);
  // The browser host.
  Outcome handle(const proto::method::BrowserCandidates& m);
};

}  // namespace zelk::testing
