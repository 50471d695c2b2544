// The health report of the `zelk` tool, and the diagnostic summary that the
// person pastes into a support ticket.
#include "biometric.hpp"
#include "bridge/commands.hpp"
#include "bridge/ipc_outcome.hpp"
#include "config.hpp"
#include "doctor.hpp"
#include "own_thread.hpp"
#include "runtime.hpp"
#include "setup.hpp"
#include "zelk/proto/json.hpp"
#include "zelk/proto/time.hpp"
#include "zelk_tool.hpp"

namespace orvanta::bridge::cmd {

asio::awaitable<Outcome> run_doctor(Call) {
  auto ran = co_await runtime::run_on_own_thread([]() -> std::expected<std::string, std::string> {
    const auto tool = zelk_tool::zelk_binary();
    if (!tool) return std::unexpected(std::string(zelk_tool::kNotFound));
    return doctor::run_tool(*tool);
  });
  if (!ran) {
    co_return to_outcome(ipc::UiIpcError(
        ipc::UiIpcError::NotReachable{"<local>", "doctor task panicked: " + ran.error()}));
  }
  if (!*ran) co_return to_outcome(ipc::UiIpcError(ipc::UiIpcError::Daemon{"doctor_failed", std::move(ran->error())}));
  auto rows = doctor::parse_report(**ran);
  if (!rows) co_return to_outcome(ipc::UiIpcError(ipc::UiIpcError::Daemon{"doctor_parse", std::move(rows.error())}));
  co_return doctor::rows_json(*rows);
}

asio::awaitable<Outcome> copy_diagnostic_json(Call) {
  doctor::DiagnosticInputs in;
  in.config = config::load();
  // The report does not wait for a daemon that never answers.
  in.ipc = co_await ipc::status(ipc::kDefaultLimit);
  in.biometrics = co_await biometric::probe_capability();
  in.generated_at = zelk::proto::now_ts();
  in.ui_version = std::string(kVersion);
  std::string out;
  zelk::proto::json::write_string(out, doctor::diagnostic_json(in));
  co_return out;
}

}  // namespace orvanta::bridge::cmd
