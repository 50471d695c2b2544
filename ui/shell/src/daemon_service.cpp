/*
 * Runs a systemctl verb on the daemon's user unit and turns the outcome into success or an error
 * text. The program path sits behind a mutex, so it can be replaced while other threads read it.
 */
#include "daemon_service.hpp"

#include <mutex>

#include <fmt/format.h>

#include "process.hpp"

#ifndef ORVANTA_DAEMON_UNIT
#define ORVANTA_DAEMON_UNIT "zelkd.service"
#endif

namespace orvanta::daemon_service {
namespace {

std::mutex g_mutex;
std::optional<std::filesystem::path> g_systemctl;  // a test's stand-in

}  // namespace

std::string_view unit() { return ORVANTA_DAEMON_UNIT; }

std::filesystem::path systemctl() {
  std::lock_guard lock(g_mutex);
  // Returns a copy, so the lock is already released when run starts the process.
  return g_systemctl.value_or("/usr/bin/systemctl");
}

void install_systemctl_for_tests(std::optional<std::filesystem::path> program) {
  std::lock_guard lock(g_mutex);
  g_systemctl = std::move(program);
}

std::expected<void, std::string> run(std::string_view verb) {
  const std::vector<std::string> args{"--user", std::string(verb), std::string(unit())};
  auto out = process::run(systemctl(), args);
  // Two separate failures: here the program could not be run at all, below it ran and reported
  // failure.
  if (!out) return std::unexpected(fmt::format("spawn systemctl: {}", out.error().message));
  if (!out->success()) {
    return std::unexpected(
        fmt::format("systemctl --user {} {} failed: {}", verb, unit(), process::lossy_utf8(out->err)));
  }
  return {};
}

}  // namespace orvanta::daemon_service
