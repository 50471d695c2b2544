// The vault daemon's background service: a systemd user unit, driven with
// `systemctl --user` (one call per action; systemd itself stops the old
// process and starts the new one). The unit's name is a build setting.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta::daemon_service {

// The daemon's user unit, e.g. "zelkd.service".
std::string_view unit();

// The systemctl program: /usr/bin/systemctl unless a test put another in its
// place.
std::filesystem::path systemctl();
void install_systemctl_for_tests(std::optional<std::filesystem::path> program);

// Runs `systemctl --user <verb> <unit>` and waits for it. The failure texts:
// "spawn systemctl: {system error}", or "systemctl --user {verb} {unit}
// failed: {its standard error as written}".
std::expected<void, std::string> run(std::string_view verb);

}  // namespace orvanta::daemon_service
