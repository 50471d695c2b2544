// Finding and running the `zelk` command-line tool: starting the daemon's
// service, wiring agents and asking which agents are wired.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "ipc/ipc.hpp"

namespace orvanta::tool_runner {

struct Agent {
  std::string_view id;
  std::string_view label;
};

// The agents that `agent_status` probes and `wire_agent` accepts, in order.
std::span<const Agent> known_agents() noexcept;
bool is_known_agent(std::string_view id) noexcept;

// The failure text of a run that did not succeed: the last line of standard
// error that holds more than white space, unchanged, else "the command
// failed".
std::string failure_text(std::string_view stderr_bytes);

// Runs the tool with `args` and waits (no shell, empty input). Blocking. A
// failure is its text: not found, could not start, or failure_text.
std::expected<void, std::string> run_zelk_blocking(const std::vector<std::string>& args);

// Runs the tool on a thread of its own; a failure is the daemon-kind error
// with `code`.
asio::awaitable<ipc::Result<void>> run_zelk(std::vector<std::string> args, std::string code);

struct AgentRow {
  std::string id;
  std::string label;
  bool wired = false;
};

// Probes every known agent with "doctor --client <id>", one after another.
// Without the tool: no rows. Blocking.
std::vector<AgentRow> probe_agents();

}  // namespace orvanta::tool_runner
