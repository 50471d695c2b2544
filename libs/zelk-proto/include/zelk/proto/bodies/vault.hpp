// Reply bodies about the vault and its secrets: the daemon's state, the plain
// acknowledgement, secret lists and descriptions, resolved values, audit
// pages, history, scrub sets, rendered templates, taint verdicts, captured
// values and purge tokens.
//
// Every body is a record read from the members of a reply's `result` (the
// `kind` tag taken out) or from the elements that follow the tag in its array
// form; `record_name` gives the texts of the array-form errors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "zelk/proto/bodies/elements.hpp"
#include "zelk/proto/codec.hpp"
#include "zelk/proto/records/audit.hpp"
#include "zelk/proto/records/secret.hpp"
#include "zelk/proto/records/stats.hpp"

namespace zelk::proto::body {

// The daemon's vault state.
struct Status {
  std::uint32_t protocol_version = 0;
  bool unlocked = false;
  std::string vault_path;

  static constexpr std::string_view kind = "status";
  static constexpr std::string_view record_name = "variant ResponseBody::Status";
  static constexpr auto fields() {
    using R = Status;
    return std::tuple{
        required("protocol_version", &R::protocol_version),
        required("unlocked", &R::unlocked),
        required("vault_path", &R::vault_path),
    };
  }
  friend bool operator==(const Status&, const Status&) = default;
};

// The plain acknowledgement.
struct Ok {
  std::optional<std::string> detail;

  static constexpr std::string_view kind = "ok";
  static constexpr std::string_view record_name = "variant ResponseBody::Ok";
  static constexpr auto fields() { return std::tuple{optional("detail", &Ok::detail)}; }
  friend bool operator==(const Ok&, const Ok&) = default;
};

// The secrets a `list` (or `list_deleted`, `rotation_due`) request selected.
struct List {
  std::vector<SecretMeta> secrets;

  static constexpr std::string_view kind = "list";
  static constexpr std::string_view record_name = "variant ResponseBody::List";
  static constexpr auto fields() { return std::tuple{required("secrets", &List::secrets)}; }
};

// One secret with its use statistics (empty statistics when the daemon sends
// none).
struct Describe {
  SecretMeta secret;
  SecretStats stats;

  static constexpr std::string_view kind = "describe";
  static constexpr std::string_view record_name = "variant ResponseBody::Describe";
  static constexpr auto fields() {
    using R = Describe;
    return std::tuple{required("secret", &R::secret), defaulted("stats", &R::stats)};
  }
};

// A value asked for, as Base64 text (not decoded); for a time-based code also
// its period and the Unix time at which it stops being valid.
struct Resolved {
  std::string value_b64;
  std::optional<std::uint32_t> totp_period;
  std::optional<std::uint64_t> totp_expires_at;

  static constexpr std::string_view kind = "resolved";
  static constexpr std::string_view record_name = "variant ResponseBody::Resolved";
  static constexpr auto fields() {
    using R = Resolved;
    return std::tuple{
        required("value_b64", &R::value_b64),
        optional("totp_period", &R::totp_period).array_default(),
        optional("totp_expires_at", &R::totp_expires_at).array_default(),
    };
  }
  friend bool operator==(const Resolved&, const Resolved&) = default;
};

// One page of the audit log.
struct Audit {
  std::vector<AuditEntry> entries;

  static constexpr std::string_view kind = "audit";
  static constexpr std::string_view record_name = "variant ResponseBody::Audit";
  static constexpr auto fields() { return std::tuple{required("entries", &Audit::entries)}; }
};

// The replaced values of a secret.
struct SecretHistory {
  std::string name;
  std::vector<SecretHistoryEntry> entries;

  static constexpr std::string_view kind = "secret_history";
  static constexpr std::string_view record_name = "variant ResponseBody::SecretHistory";
  static constexpr auto fields() {
    using R = SecretHistory;
    return std::tuple{required("name", &R::name), required("entries", &R::entries)};
  }
};

// The values a session registered for scrubbing.
struct ScrubSet {
  std::vector<ScrubValue> values;

  static constexpr std::string_view kind = "scrub_set";
  static constexpr std::string_view record_name = "variant ResponseBody::ScrubSet";
  static constexpr auto fields() { return std::tuple{required("values", &ScrubSet::values)}; }
  friend bool operator==(const ScrubSet&, const ScrubSet&) = default;
};

// The outcome of rendering a template.
struct Rendered {
  std::string dest_path;
  std::vector<std::string> secrets_used;
  bool gitignored = false;

  static constexpr std::string_view kind = "rendered";
  static constexpr std::string_view record_name = "variant ResponseBody::Rendered";
  static constexpr auto fields() {
    using R = Rendered;
    return std::tuple{
        required("dest_path", &R::dest_path),
        required("secrets_used", &R::secrets_used),
        required("gitignored", &R::gitignored),
    };
  }
  friend bool operator==(const Rendered&, const Rendered&) = default;
};

// The daemon's verdict on a path.
struct TaintStatus {
  bool tainted = false;
  std::vector<std::string> names;

  static constexpr std::string_view kind = "taint_status";
  static constexpr std::string_view record_name = "variant ResponseBody::TaintStatus";
  static constexpr auto fields() {
    using R = TaintStatus;
    return std::tuple{required("tainted", &R::tainted), required("names", &R::names)};
  }
  friend bool operator==(const TaintStatus&, const TaintStatus&) = default;
};

// The secret into which a captured value went, and its length in bytes.
struct Captured {
  std::string name;
  std::uint64_t bytes = 0;

  static constexpr std::string_view kind = "captured";
  static constexpr std::string_view record_name = "variant ResponseBody::Captured";
  static constexpr auto fields() {
    using R = Captured;
    return std::tuple{required("name", &R::name), required("bytes", &R::bytes)};
  }
  friend bool operator==(const Captured&, const Captured&) = default;
};

// The confirmation a `purge` must carry, and when it lapses (kept as text).
struct PurgeToken {
  std::string token;
  std::string expires_at;

  static constexpr std::string_view kind = "purge_token";
  static constexpr std::string_view record_name = "variant ResponseBody::PurgeToken";
  static constexpr auto fields() {
    using R = PurgeToken;
    return std::tuple{required("token", &R::token), required("expires_at", &R::expires_at)};
  }
  friend bool operator==(const PurgeToken&, const PurgeToken&) = default;
};

}  // namespace zelk::proto::body
