// Command arguments as the page sends them, through the application's real
// command table, argument readers and command bodies, without windows. The
// input is the command's name, a line feed, and the arguments' JSON text.
// There is no daemon (its socket does not exist) and the presence check
// refuses, so commands end after reading their arguments or at their first
// daemon call; commands that act on the machine outside the settings folder
// (quitting, opening programs, running tools, deleting files, restarting
// services, writing exports) are not run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "bridge/dispatch.hpp"
#include "presence_service.hpp"
#include "zelk/presence/testing.hpp"
#include "zelk/proto/json.hpp"

namespace {

bool acts_outside(std::string_view name) {
  for (std::string_view word : {"quit", "shred", "restart", "open", "start_service", "run_", "wire", "doctor",
                                "update", "install", "setup", "export", "touchid", "clipboard", "launch"}) {
    // Settings and secret updates only talk to the daemon or the settings
    // file; "update" and "setup" above mean the update check and browser setup.
    if (word == "update" && (name.starts_with("update_secret") || name.starts_with("update_space") ||
                             name.starts_with("update_project") || name.starts_with("update_party")))
      continue;
    if (name.find(word) != std::string_view::npos) return true;
  }
  return false;
}

void prepare() {
  static const bool done = [] {
    char templ[] = "/tmp/zelk-fuzz-commands-XXXXXX";
    const char* dir = ::mkdtemp(templ);
    if (dir == nullptr) std::abort();
    ::setenv("HOME", dir, 1);
    ::setenv("ZELK_VAULT_DIR", dir, 1);
    ::setenv("ZELK_SOCKET", (std::filesystem::path(dir) / "absent.sock").c_str(), 1);
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"}) ::unsetenv(v);
    static zelk::presence::ScriptedPresence refusing;  // no answers queued: every prompt fails
    orvanta::presence::install(&refusing);
    return true;
  }();
  (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  prepare();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto nl = input.find('\n');
  if (nl == std::string_view::npos) return 0;
  const std::string_view name = input.substr(0, nl);
  const std::string_view args = input.substr(nl + 1);
  if (orvanta::bridge::find_command(orvanta::bridge::commands(), name) == nullptr || acts_outside(name)) return 0;

  const auto answer = orvanta::bridge::invoke_headless(name, args);
  // A result or an error object is JSON; a rejection is plain text.
  if (answer.kind != orvanta::platform::AnswerKind::text && !zelk::proto::json::parse_reply(answer.body)) std::abort();
  return 0;
}
