#include "tool_runner.hpp"

#include <array>

#include "process.hpp"
#include "own_thread.hpp"
#include "runtime.hpp"
#include "zelk_tool.hpp"

namespace orvanta::tool_runner {
namespace {

namespace fs = std::filesystem;

constexpr std::array<Agent, 4> kKnownAgents{{
    {"cursor", "Cursor"},
    {"codex", "Codex"},
    {"windsurf", "Windsurf"},
    {"gemini", "Gemini CLI"},
}};

bool is_blank(std::string_view line) {
  return line.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos;
}

}  // namespace

std::span<const Agent> known_agents() noexcept { return kKnownAgents; }

bool is_known_agent(std::string_view id) noexcept {
  for (const auto& a : kKnownAgents)
    if (a.id == id) return true;
  return false;
}

std::string failure_text(std::string_view stderr_bytes) {
  const std::string text = process::lossy_utf8(stderr_bytes);
  std::string_view rest(text);
  bool ended = false;  // the line in hand was followed by "\n"
  // A last line without its "\n" counts; the empty tail after a final "\n"
  // is blank anyway.
  while (!rest.empty()) {
    const auto nl = rest.rfind('\n');
    std::string_view line = nl == std::string_view::npos ? rest : rest.substr(nl + 1);
    if (ended && line.ends_with('\r')) line.remove_suffix(1);
    if (!is_blank(line)) return std::string(line);
    if (nl == std::string_view::npos) break;
    rest = rest.substr(0, nl);
    ended = true;
  }
  return "the command failed";
}

std::expected<void, std::string> run_zelk_blocking(const std::vector<std::string>& args) {
  auto tool = zelk_tool::zelk_binary();
  if (!tool) return std::unexpected(std::string(zelk_tool::kNotFound));
  auto ran = process::run(*tool, args);
  if (!ran) return std::unexpected("running " + process::lossy_utf8(tool->native()) + ": " + ran.error().message);
  if (ran->success()) return {};
  return std::unexpected(failure_text(ran->err));
}

asio::awaitable<ipc::Result<void>> run_zelk(std::vector<std::string> args, std::string code) {
  // The tool may run for as long as it likes: a thread of its own, never one
  // of the blocking pool's.
  // A named job: g++ 12 destroys temporaries in a co_await expression twice.
  auto job = [args = std::move(args)] { return run_zelk_blocking(args); };
  auto ran = co_await runtime::run_on_own_thread(std::move(job));
  if (!ran) {
    co_return std::unexpected(ipc::UiIpcError(ipc::UiIpcError::NotReachable{"<local>", "task panicked: " + ran.error()}));
  }
  if (!*ran) co_return std::unexpected(ipc::UiIpcError(ipc::UiIpcError::Daemon{std::move(code), std::move(ran->error())}));
  co_return ipc::Result<void>{};
}

std::vector<AgentRow> probe_agents() {
  std::vector<AgentRow> rows;
  auto tool = zelk_tool::zelk_binary();
  if (!tool) return rows;
  for (const auto& a : kKnownAgents) {
    auto ran = process::run(*tool, {"doctor", "--client", std::string(a.id)});
    rows.push_back(AgentRow{std::string(a.id), std::string(a.label), ran && ran->success()});
  }
  return rows;
}

}  // namespace orvanta::tool_runner
