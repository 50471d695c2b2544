// Reply bodies of the daemon's reports and access decisions: the strength
// report, the approvals and reveal requests waiting for the person, the live
// grants and the breach report.
#pragma once

#include <cstdint>
#include <string_view>
#include <tuple>
#include <vector>

#include "zelk/proto/bodies/elements.hpp"
#include "zelk/proto/codec.hpp"

namespace zelk::proto::body {

struct StrengthReport {
  std::uint64_t checked = 0;  // how many values the daemon checked
  std::vector<StrengthEntry> entries;

  static constexpr std::string_view kind = "strength_report";
  static constexpr std::string_view record_name = "variant ResponseBody::StrengthReport";
  static constexpr auto fields() {
    using R = StrengthReport;
    return std::tuple{required("checked", &R::checked), required("entries", &R::entries)};
  }
  friend bool operator==(const StrengthReport&, const StrengthReport&) = default;
};

struct PendingApprovals {
  std::vector<PendingApprovalInfo> requests;

  static constexpr std::string_view kind = "pending_approvals";
  static constexpr std::string_view record_name = "variant ResponseBody::PendingApprovals";
  static constexpr auto fields() { return std::tuple{required("requests", &PendingApprovals::requests)}; }
  friend bool operator==(const PendingApprovals&, const PendingApprovals&) = default;
};

struct PendingRevealRequests {
  std::vector<PendingRevealInfo> requests;

  static constexpr std::string_view kind = "pending_reveal_requests";
  static constexpr std::string_view record_name = "variant ResponseBody::PendingRevealRequests";
  static constexpr auto fields() { return std::tuple{required("requests", &PendingRevealRequests::requests)}; }
  friend bool operator==(const PendingRevealRequests&, const PendingRevealRequests&) = default;
};

struct Grants {
  std::vector<GrantInfo> grants;

  static constexpr std::string_view kind = "grants";
  static constexpr std::string_view record_name = "variant ResponseBody::Grants";
  static constexpr auto fields() { return std::tuple{required("grants", &Grants::grants)}; }
  friend bool operator==(const Grants&, const Grants&) = default;
};

struct BreachReport {
  std::vector<BreachFinding> results;
  std::uint32_t failed = 0;  // passwords that could not be checked

  static constexpr std::string_view kind = "breach_report";
  static constexpr std::string_view record_name = "variant ResponseBody::BreachReport";
  static constexpr auto fields() {
    using R = BreachReport;
    return std::tuple{required("results", &R::results), defaulted("failed", &R::failed)};
  }
  friend bool operator==(const BreachReport&, const BreachReport&) = default;
};

}  // namespace zelk::proto::body
