// Reply bodies of the browser methods: login candidates, fill values, a saved
// login's name, a tab's taint state, a queued fill request and the pending
// fill requests.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "zelk/proto/bodies/elements.hpp"
#include "zelk/proto/codec.hpp"

namespace zelk::proto::body {

// Candidates in the daemon's three groups, each in the daemon's order.
struct BrowserCandidates {
  std::vector<BrowserCandidate> exact;
  std::vector<BrowserCandidate> related;
  std::vector<BrowserCandidate> others;

  static constexpr std::string_view kind = "browser_candidates";
  static constexpr std::string_view record_name = "variant ResponseBody::BrowserCandidates";
  static constexpr auto fields() {
    using R = BrowserCandidates;
    return std::tuple{required("exact", &R::exact), required("related", &R::related),
                      defaulted("others", &R::others)};
  }
  friend bool operator==(const BrowserCandidates&, const BrowserCandidates&) = default;
};

struct BrowserFillValues {
  std::vector<BrowserFillValue> values;
  std::optional<std::string> otp_expires_at;

  static constexpr std::string_view kind = "browser_fill_values";
  static constexpr std::string_view record_name = "variant ResponseBody::BrowserFillValues";
  static constexpr auto fields() {
    using R = BrowserFillValues;
    return std::tuple{required("values", &R::values), optional("otp_expires_at", &R::otp_expires_at).array_default()};
  }
  friend bool operator==(const BrowserFillValues&, const BrowserFillValues&) = default;
};

struct BrowserSaved {
  std::string name;

  static constexpr std::string_view kind = "browser_saved";
  static constexpr std::string_view record_name = "variant ResponseBody::BrowserSaved";
  static constexpr auto fields() { return std::tuple{required("name", &BrowserSaved::name)}; }
  friend bool operator==(const BrowserSaved&, const BrowserSaved&) = default;
};

struct BrowserTaint {
  bool dom = false;
  bool network = false;
  std::optional<std::string> origin;
  std::optional<std::string> expires_at;

  static constexpr std::string_view kind = "browser_taint";
  static constexpr std::string_view record_name = "variant ResponseBody::BrowserTaint";
  static constexpr auto fields() {
    using R = BrowserTaint;
    return std::tuple{required("dom", &R::dom), required("network", &R::network),
                      optional("origin", &R::origin).array_default(),
                      optional("expires_at", &R::expires_at).array_default()};
  }
  friend bool operator==(const BrowserTaint&, const BrowserTaint&) = default;
};

struct BrowserFillRequested {
  std::string request_id;

  static constexpr std::string_view kind = "browser_fill_requested";
  static constexpr std::string_view record_name = "variant ResponseBody::BrowserFillRequested";
  static constexpr auto fields() { return std::tuple{required("request_id", &BrowserFillRequested::request_id)}; }
  friend bool operator==(const BrowserFillRequested&, const BrowserFillRequested&) = default;
};

struct BrowserRequests {
  std::vector<BrowserFillRequestInfo> requests;

  static constexpr std::string_view kind = "browser_requests";
  static constexpr std::string_view record_name = "variant ResponseBody::BrowserRequests";
  static constexpr auto fields() { return std::tuple{required("requests", &BrowserRequests::requests)}; }
  friend bool operator==(const BrowserRequests&, const BrowserRequests&) = default;
};

}  // namespace zelk::proto::body
