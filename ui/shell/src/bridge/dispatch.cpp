#include "bridge/dispatch.hpp"

#include <string.h>

#include <algorithm>
#include <future>

#include "runtime.hpp"

namespace orvanta::bridge {

const Command* find_command(std::span<const Command> table, std::string_view name) {
  auto it = std::lower_bound(table.begin(), table.end(), name,
                             [](const Command& c, std::string_view n) { return c.name < n; });
  if (it == table.end() || it->name != name) return nullptr;
  return &*it;
}

namespace {

// The argument text may hold a typed value: once read, it is overwritten
// with zeros (the reader keeps what it needs, and wipes it where the command
// says so).
std::expected<Args, Rejection> read_args(const Command* cmd, Invocation& inv) {
  auto args = Args::parse(cmd->name, inv.args_json);
  ::explicit_bzero(inv.args_json.data(), inv.args_json.capacity());
  inv.args_json.clear();
  return args;
}

asio::awaitable<void> run_task(const Command* cmd, Invocation inv, platform::App* app, platform::Window* window) {
  auto args = read_args(cmd, inv);
  if (!args) {
    inv.respond(to_answer(std::unexpected(std::move(args.error()))));
    co_return;
  }
  // Named locals rather than temporaries inside the co_await expression:
  // g++ 12 destroys such temporaries twice.
  Call call{std::move(*args), app, window};
  auto body = cmd->task_body(std::move(call));
  Outcome out = co_await std::move(body);
  inv.respond(to_answer(std::move(out)));
}

}  // namespace

bool handle(Invocation& inv, platform::App* app, platform::Window* window, std::span<const Command> table) {
  const Command* cmd = find_command(table, inv.command);
  if (cmd == nullptr) return false;
  if (cmd->inline_body != nullptr) {
    auto args = read_args(cmd, inv);
    if (!args) {
      inv.respond(to_answer(std::unexpected(std::move(args.error()))));
      return true;
    }
    Call call{std::move(*args), app, window};
    inv.respond(to_answer(cmd->inline_body(call)));
    return true;
  }
  runtime::spawn(run_task(cmd, std::move(inv), app, window));
  return true;
}

platform::Answer invoke_headless(std::string_view command, std::string_view args_json,
                                 std::span<const Command> table) {
  auto promise = std::make_shared<std::promise<platform::Answer>>();
  auto answer = promise->get_future();
  Invocation inv{std::string(command), std::string(args_json),
                 [promise](platform::Answer a) { promise->set_value(std::move(a)); }};
  if (!handle(inv, nullptr, nullptr, table)) return platform::Answer::text(unknown_command_text(command));
  return answer.get();
}

}  // namespace orvanta::bridge
