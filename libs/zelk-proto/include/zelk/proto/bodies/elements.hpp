// The small records that reply bodies carry in their lists: grants, pending
// approvals and reveal requests, breach and strength rows, scrub values and
// the browser's candidates, fill values and fill requests.
//
// In the array form an optional field holds its position (as null) unless the
// table marks it array_default(): only those may be left off the end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "zelk/proto/codec.hpp"
#include "zelk/proto/records/enums.hpp"
#include "zelk/proto/wire_enums.hpp"

namespace zelk::proto {

// One live grant.
struct GrantInfo {
  std::string name;
  bool session_scoped = false;        // for one agent session only
  std::uint64_t expires_in_secs = 0;  // seconds until it expires
  std::optional<std::uint32_t> remaining_uses;  // absent: uses are not counted

  static constexpr std::string_view record_name = "GrantInfo";
  static constexpr auto fields() {
    using R = GrantInfo;
    return std::tuple{
        required("name", &R::name),
        required("session_scoped", &R::session_scoped),
        required("expires_in_secs", &R::expires_in_secs),
        optional("remaining_uses", &R::remaining_uses),
    };
  }
  friend bool operator==(const GrantInfo&, const GrantInfo&) = default;
};

// A checked password found in the breach corpus.
struct BreachFinding {
  std::string name;
  std::optional<std::string> field;
  std::uint64_t pwned_count = 0;

  static constexpr std::string_view record_name = "BreachFinding";
  static constexpr auto fields() {
    using R = BreachFinding;
    return std::tuple{
        required("name", &R::name),
        optional("field", &R::field).array_default(),
        required("pwned_count", &R::pwned_count),
    };
  }
  friend bool operator==(const BreachFinding&, const BreachFinding&) = default;
};

// The strength of one checked value.
struct StrengthEntry {
  std::string name;
  std::optional<std::string> field;
  StrengthBucket bucket{};
  std::uint32_t entropy_bits = 0;
  std::optional<std::string> reuse_group;  // equal values share a group
  std::uint32_t length = 0;                // in characters

  static constexpr std::string_view record_name = "StrengthEntry";
  static constexpr auto fields() {
    using R = StrengthEntry;
    return std::tuple{
        required("name", &R::name),
        optional("field", &R::field).array_default(),
        required("bucket", &R::bucket),
        required("entropy_bits", &R::entropy_bits),
        optional("reuse_group", &R::reuse_group).array_default(),
        required("length", &R::length),
    };
  }
  friend bool operator==(const StrengthEntry&, const StrengthEntry&) = default;
};

// An agent's request waiting for the person's approval.
struct PendingApprovalInfo {
  std::string id;
  std::string name;  // the secret asked for
  std::optional<std::string> session_id;
  std::optional<std::string> cwd;
  std::optional<std::string> reason;
  std::string requested_at;

  static constexpr std::string_view record_name = "PendingApprovalInfo";
  static constexpr auto fields() {
    using R = PendingApprovalInfo;
    return std::tuple{
        required("id", &R::id),
        required("name", &R::name),
        optional("session_id", &R::session_id),
        optional("cwd", &R::cwd),
        optional("reason", &R::reason).array_default(),
        required("requested_at", &R::requested_at),
    };
  }
  friend bool operator==(const PendingApprovalInfo&, const PendingApprovalInfo&) = default;
};

// An agent's request that the person reveal a secret.
struct PendingRevealInfo {
  std::string id;
  std::string name;
  std::string reason;
  std::string requested_at;

  static constexpr std::string_view record_name = "PendingRevealInfo";
  static constexpr auto fields() {
    using R = PendingRevealInfo;
    return std::tuple{
        required("id", &R::id),
        required("name", &R::name),
        required("reason", &R::reason),
        required("requested_at", &R::requested_at),
    };
  }
  friend bool operator==(const PendingRevealInfo&, const PendingRevealInfo&) = default;
};

// A value to scrub from an agent's output, as Base64 text (not decoded).
struct ScrubValue {
  std::string name;
  std::string value_b64;

  static constexpr std::string_view record_name = "ScrubValue";
  static constexpr auto fields() {
    using R = ScrubValue;
    return std::tuple{required("name", &R::name), required("value_b64", &R::value_b64)};
  }
  friend bool operator==(const ScrubValue&, const ScrubValue&) = default;
};

// A login offered for a web origin.
struct BrowserCandidate {
  std::string name;
  std::optional<std::string> purpose;
  SecretKind kind{};
  bool has_username = false;
  bool has_password = false;
  bool has_otp = false;
  BrowserMatchKind match_kind{};

  static constexpr std::string_view record_name = "BrowserCandidate";
  static constexpr auto fields() {
    using R = BrowserCandidate;
    return std::tuple{
        required("name", &R::name),
        optional("purpose", &R::purpose).array_default(),
        required("kind", &R::kind),
        required("has_username", &R::has_username),
        required("has_password", &R::has_password),
        required("has_otp", &R::has_otp),
        required("match_kind", &R::match_kind),
    };
  }
  friend bool operator==(const BrowserCandidate&, const BrowserCandidate&) = default;
};

// One filled value, as Base64 text (not decoded).
struct BrowserFillValue {
  BrowserField field{};
  std::string value_b64;

  static constexpr std::string_view record_name = "BrowserFillValue";
  static constexpr auto fields() {
    using R = BrowserFillValue;
    return std::tuple{required("field", &R::field), required("value_b64", &R::value_b64)};
  }
  friend bool operator==(const BrowserFillValue&, const BrowserFillValue&) = default;
};

// A pending request to fill a login in the browser.
struct BrowserFillRequestInfo {
  std::string request_id;
  std::string name;  // the secret to fill
  std::optional<std::int64_t> tab_id;
  std::optional<std::string> reason;
  std::string created_at;

  static constexpr std::string_view record_name = "BrowserFillRequestInfo";
  static constexpr auto fields() {
    using R = BrowserFillRequestInfo;
    return std::tuple{
        required("request_id", &R::request_id),
        required("name", &R::name),
        optional("tab_id", &R::tab_id).array_default(),
        optional("reason", &R::reason).array_default(),
        required("created_at", &R::created_at),
    };
  }
  friend bool operator==(const BrowserFillRequestInfo&, const BrowserFillRequestInfo&) = default;
};

}  // namespace zelk::proto
