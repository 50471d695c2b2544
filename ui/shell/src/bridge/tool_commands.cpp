// Commands that run the `zelk` tool: starting the daemon's service and wiring
// Claude Code.
#include "bridge/commands.hpp"
#include "bridge/ipc_outcome.hpp"
#include "tool_runner.hpp"

namespace orvanta::bridge::cmd {

asio::awaitable<Outcome> start_service(Call) {
  std::vector<std::string> args{"install", "--service-only"};
  co_return to_outcome(co_await tool_runner::run_zelk(std::move(args), "start_service_failed"));
}

asio::awaitable<Outcome> wire_claude(Call) {
  std::vector<std::string> args{"install", "--claude-only"};
  co_return to_outcome(co_await tool_runner::run_zelk(std::move(args), "wire_claude_failed"));
}

}  // namespace orvanta::bridge::cmd
