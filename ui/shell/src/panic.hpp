// Panics: broken invariants. A panic appends one line to `ui-panic.log` in the
// product folder, prints the standard report on standard error and aborts the
// process. Nothing catches a panic.
#pragma once

#include <functional>
#include <source_location>
#include <string>
#include <string_view>

namespace orvanta {

struct PanicInfo {
  // Empty optional payload is written as "<non-string panic payload>".
  const std::string* message;
  std::source_location location;
};

using PanicHook = std::function<void(const PanicInfo&)>;

// Installs the panic-log hook in front of the hook in place now (at first the
// standard report). Also routes uncaught exceptions (std::terminate) to panic.
void install_panic_evidence_hook();

// Replaces the current hook; returns the one it replaces. For tests.
PanicHook set_panic_hook(PanicHook hook);

// Runs the hook and aborts. Never returns.
[[noreturn]] void panic(std::string_view message, std::source_location where = std::source_location::current());
// A panic whose payload is not text.
[[noreturn]] void panic_opaque(std::source_location where = std::source_location::current());

// Names the calling thread for panic reports (and for the system, cut to 15 bytes).
void set_thread_name(std::string_view name);
// The calling thread's name as panic reports give it: its own name, else
// "main" on the program's main thread, else "<unnamed>".
std::string current_thread_name();

// The line the hook appends, without the time stamp logic: exposed for tests.
std::string panic_log_line(std::string_view timestamp, std::string_view thread, const PanicInfo& info);

// Appends the line for `info` to `ui-panic.log`; every failure is ignored.
void write_panic_evidence(const PanicInfo& info);

}  // namespace orvanta
