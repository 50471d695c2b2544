// Wiring one agent through the `zelk` tool, and which agents are wired.
#include "bridge/commands.hpp"
#include "bridge/ipc_outcome.hpp"
#include "own_thread.hpp"
#include "runtime.hpp"
#include "tool_runner.hpp"
#include "zelk/proto/json.hpp"

namespace orvanta::bridge::cmd {

namespace json = zelk::proto::json;

asio::awaitable<Outcome> wire_agent(Call c) {
  auto client = c.args.required<std::string>("client");
  if (!client) co_return std::unexpected(client.error());
  if (!tool_runner::is_known_agent(*client)) {
    co_return to_outcome(ipc::UiIpcError(ipc::UiIpcError::Daemon{
        "unknown_client", "`" + *client + "` is not an agent Orvanta knows how to wire"}));
  }
  std::vector<std::string> args{"install", "--client", std::move(*client), "--no-rules"};
  co_return to_outcome(co_await tool_runner::run_zelk(std::move(args), "wire_agent_failed"));
}

asio::awaitable<Outcome> agent_status(Call) {
  auto rows = co_await runtime::run_on_own_thread([] { return tool_runner::probe_agents(); });
  if (!rows) {
    co_return to_outcome(ipc::UiIpcError(ipc::UiIpcError::NotReachable{"<local>", "agent probe panicked: " + rows.error()}));
  }
  std::string out = "[";
  for (const auto& row : *rows) {
    if (out.size() > 1) out += ',';
    json::ObjectWriter w(out);
    w.string("id", row.id);
    w.string("label", row.label);
    w.boolean("wired", row.wired);
    w.finish();
  }
  out += ']';
  co_return out;
}

}  // namespace orvanta::bridge::cmd
