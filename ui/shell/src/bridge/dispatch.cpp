#include "bridge/dispatch.hpp"

#include <string.h>

#include <algorithm>
#include <future>
#include <new>
#include <optional>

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
  // The text moves into the reader, which wipes it when it goes.
  auto args = Args::parse(cmd->name, std::move(inv.args_json));
  inv.args_json = std::string();
  return args;
}

// A body that runs out of memory answers with an error; the application stays.
Outcome out_of_memory() {
  return std::unexpected(
      Rejection::object("out_of_memory", "local", "there is not enough memory to finish this command"));
}

// Answers with `out`, or with the out-of-memory error when the answer itself
// cannot be made.
void respond(const Command* cmd, Invocation& inv, Outcome out) {
  platform::Answer answer;
  try {
    answer = to_answer(std::move(out));
  } catch (const std::bad_alloc&) {
    answer = to_answer(out_of_memory());
  }
  answer.secret = cmd->secret_answer;
  inv.respond(std::move(answer));
}

asio::awaitable<void> run_task(const Command* cmd, Invocation inv, platform::App* app, platform::Window* window) {
  std::optional<Outcome> out;
  try {
    auto args = read_args(cmd, inv);
    if (!args) {
      out.emplace(std::unexpected(std::move(args.error())));
    } else {
      // Named locals rather than temporaries inside the co_await expression:
      // g++ 12 destroys such temporaries twice.
      Call call{std::move(*args), app, window};
      auto body = cmd->task_body(std::move(call));
      out.emplace(co_await std::move(body));
    }
  } catch (const std::bad_alloc&) {
    out.reset();
  }
  respond(cmd, inv, out ? std::move(*out) : out_of_memory());
}

Outcome run_inline(const Command* cmd, Invocation& inv, platform::App* app, platform::Window* window) {
  try {
    auto args = read_args(cmd, inv);
    if (!args) return std::unexpected(std::move(args.error()));
    Call call{std::move(*args), app, window};
    return cmd->inline_body(call);
  } catch (const std::bad_alloc&) {
    return out_of_memory();
  }
}

}  // namespace

bool handle(Invocation& inv, platform::App* app, platform::Window* window, std::span<const Command> table) {
  const Command* cmd = find_command(table, inv.command);
  if (cmd == nullptr) return false;
  if (cmd->inline_body != nullptr) {
    respond(cmd, inv, run_inline(cmd, inv, app, window));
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
