// The `zelk` tool's self-check ("doctor") as the health tab reads it, and the
// diagnostic summary for support tickets (versions, daemon reachability,
// presence capability and two settings; never a secret's name or value).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "config.hpp"
#include "ipc/ipc.hpp"
#include "zelk/presence/presence.hpp"
#include "zelk/proto/codec.hpp"

namespace orvanta::doctor {

// One finding of the tool. `status` is free text: the front end reads "pass"
// and "warn", anything else as a failure.
struct HealthCheck {
  std::string name;
  std::string status;
  std::optional<std::string> detail;
  std::optional<std::string> remediation;

  static constexpr std::string_view record_name = "HealthCheck";
  static constexpr auto fields() {
    using R = HealthCheck;
    using namespace zelk::proto;
    return std::tuple{required("name", &R::name), required("status", &R::status),
                      optional("detail", &R::detail).array_default(),
                      optional("remediation", &R::remediation).array_default()};
  }
  friend bool operator==(const HealthCheck&, const HealthCheck&) = default;
};

// What `zelk doctor --json` prints; other keys are ignored.
struct Report {
  std::vector<HealthCheck> checks;

  static constexpr std::string_view record_name = "Report";
  static constexpr auto fields() { return std::tuple{zelk::proto::required("checks", &Report::checks)}; }
};

// Reads the tool's output: a Report, else a bare array of checks. The
// failure text is "could not read the health report: {}" with the bare-array
// reading's complaint and where it stopped.
std::expected<std::vector<HealthCheck>, std::string> parse_report(std::string_view bytes);

// The rows as the front end receives them: an array of objects with name,
// status, detail and remediation (absent ones null).
std::string rows_json(const std::vector<HealthCheck>& rows);

// Runs `tool doctor --json` and gives its standard output, whatever its exit
// status; the failure texts: "running {path}: {system error}", or
// "`zelk doctor` produced no output: {standard error}".
std::expected<std::string, std::string> run_tool(const std::filesystem::path& tool);

// What the diagnostic summary is made of.
struct DiagnosticInputs {
  ipc::VaultStatus ipc;
  zelk::presence::PresenceCapability biometrics;
  config::UserConfig config;
  std::string generated_at;
  std::string ui_version;
};

// The summary: keys sorted at every level, two-space indent, no trailing
// newline.
std::string diagnostic_json(const DiagnosticInputs& in);

}  // namespace orvanta::doctor
