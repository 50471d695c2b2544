// The command handler: looks the command name up in the table, reads the
// arguments, runs the body at once (inline commands) or as a task of the
// async runtime, and answers once.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "bridge/args.hpp"
#include "bridge/outcome.hpp"
#include "platform/platform.hpp"

namespace orvanta::bridge {

using platform::Invocation;

// What a body is given besides its arguments.
struct Call {
  Args args;
  platform::App* app = nullptr;        // none in the headless runner
  platform::Window* window = nullptr;  // the invoking window, none when not a window
};

using InlineBody = Outcome (*)(Call&);
using TaskBody = asio::awaitable<Outcome> (*)(Call);

struct Command {
  std::string_view name;
  InlineBody inline_body = nullptr;  // exactly one of the two is set
  TaskBody task_body = nullptr;
  bool secret_answer = false;  // its answer may hold a secret value
};

// The application's commands, sorted by name.
std::span<const Command> commands();

// Exact, byte-for-byte lookup; allocates nothing.
const Command* find_command(std::span<const Command> table, std::string_view name);

// Handles one invocation. False when the name is not in the table: the
// invocation is left untouched and the caller sends the unknown-command
// rejection. For a task command the answer comes later, from the task.
bool handle(Invocation& inv, platform::App* app, platform::Window* window,
            std::span<const Command> table = commands());

// Runs one command without windows and waits for its answer (the headless
// runner and the tests).
platform::Answer invoke_headless(std::string_view command, std::string_view args_json,
                                 std::span<const Command> table = commands());

}  // namespace orvanta::bridge
