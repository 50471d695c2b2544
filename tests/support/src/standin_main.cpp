// zelk-standin: serves the stand-in vault daemon on a socket until SIGINT or
// SIGTERM, then removes the socket. For demos and manual testing; every value
// in it is made up and held in clear in memory.

#include <charconv>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zelk/testing/standin.hpp"

namespace {

// Turns the command line into a StandinOptions value, builds one daemon from it and keeps it alive
// until a stop signal arrives. Sample data, delays and generated secrets go in through calls on
// the finished daemon, so parsing only remembers them. main then waits in sigwait, and leaving the
// try block destroys the daemon. The exit code is 0 after a normal stop or --help, 2 for a bad
// command line and 1 for an exception.
constexpr std::string_view kDemoPassphrase = "orvanta-demo";

void usage(std::FILE* to) {
  std::fputs(
      "usage: zelk-standin [--socket PATH] [--sample] [--generated N] [--locked] [--fresh] [--passphrase TEXT]\n"
      "                    [--vault-path PATH] [--delay METHOD=MS]...\n"
      "  --socket PATH       where to listen (default: $ZELK_SOCKET)\n"
      "  --sample            load the demonstration secrets and audit rows\n"
      "  --generated N       add N generated secrets (GEN_00000 upwards), a large vault\n"
      "  --locked            start with the vault locked\n"
      "  --fresh             no vault yet: the first run creates it and writes its file at\n"
      "                      the vault path (starts locked)\n"
      "  --passphrase TEXT   the unlock passphrase (default: orvanta-demo)\n"
      "  --vault-path PATH   the vault path that `status` reports\n"
      "  --delay METHOD=MS   answer requests for METHOD (a wire name such as unlock) only\n"
      "                      MS milliseconds after they came in: a slow daemon\n",
      to);
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> socket;
  std::optional<std::string> passphrase;
  zelk::testing::StandinOptions options;
  options.keep_requests = false;
  bool sample = false;
  std::vector<std::pair<std::string, std::chrono::milliseconds>> delays;
  std::size_t generated = 0;

  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Takes the next argument as the option's value and moves i on, so the loop does not read it
    // as an option. With nothing left i stays put, so argv[i] still names the option in the
    // message below.
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (arg == "--help" || arg == "-h") {
      usage(stdout);
      return 0;
    } else if (arg == "--sample") {
      sample = true;
    } else if (arg == "--generated") {
      const auto v = value();
      std::size_t n = 0;
      const char* end = v ? v->data() + v->size() : nullptr;
      // from_chars stops at the first character that is no digit, so 12x leaves ptr short of end
      // and is refused, as is a minus sign.
      if (!v || v->empty() || std::from_chars(v->data(), end, n).ptr != end) {
        std::fputs("zelk-standin: --generated needs a count\n", stderr);
        return 2;
      }
      generated = n;
    } else if (arg == "--locked") {
      options.locked = true;
    } else if (arg == "--fresh") {
      options.fresh = true;
      options.locked = true;
    } else if (arg == "--delay") {
      auto v = value();
      const std::size_t eq = v ? v->find('=') : std::string::npos;
      char* end = nullptr;
      // For unlock=250, eq is 6, ms becomes 250 and end lands on the terminating null. Without an
      // equals sign end stays null, so the condition below has to test eq before it reads *end.
      const long long ms = eq != std::string::npos ? std::strtoll(v->c_str() + eq + 1, &end, 10) : -1;
      if (eq == std::string::npos || eq == 0 || ms < 0 || end == v->c_str() + eq + 1 || *end != '\0') {
        std::fputs("zelk-standin: --delay needs METHOD=MS\n", stderr);
        return 2;
      }
      delays.emplace_back(v->substr(0, eq), std::chrono::milliseconds(ms));
    } else if (arg == "--socket" || arg == "--passphrase" || arg == "--vault-path") {
      auto v = value();
      if (!v) {
        std::fprintf(stderr, "zelk-standin: %s needs a value\n", argv[i]);
        return 2;
      }
      if (arg == "--socket") socket = std::move(*v);
      else if (arg == "--passphrase") passphrase = std::move(*v);
      else options.vault_path = std::move(*v);
    } else {
      std::fprintf(stderr, "zelk-standin: unknown argument: %s\n", argv[i]);
      usage(stderr);
      return 2;
    }
  }
  if (!socket) {
    // --socket wins over the environment, and an empty variable counts as unset.
    if (const char* env = std::getenv("ZELK_SOCKET"); env != nullptr && *env != '\0') socket = env;
  }
  if (!socket) {
    std::fputs("zelk-standin: no socket path (give --socket or set ZELK_SOCKET)\n", stderr);
    return 2;
  }
  options.socket_path = *socket;
  options.passphrase = passphrase.value_or(std::string(kDemoPassphrase));
  // Without a vault there is no passphrase to tell: onboarding sets one.
  const bool tell_passphrase = !passphrase && !options.fresh;

  // Block the stop signals before the serving thread starts, so that only
  // sigwait below receives them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  // Left unblocked, either signal would by default end the process at once, without running the
  // daemon's destructor.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  try {
    zelk::testing::StandinDaemon daemon(std::move(options));
    if (sample) zelk::testing::load_sample_vault(daemon);
    for (auto& [method, delay] : delays) daemon.delay_method(std::move(method), delay);
    zelk::testing::load_generated_secrets(daemon, generated);
    std::cout << "zelk-standin: serving " << daemon.socket_path().native() << (daemon.locked() ? " (locked)" : "")
              << '\n';
    // options has been moved from by now, so the constant is printed; tell_passphrase is true only
    // when that constant is the passphrase in use.
    if (tell_passphrase) std::cout << "zelk-standin: demo passphrase: " << kDemoPassphrase << '\n';
    // sigwait can block for a long time, and a piped stdout could otherwise hold these lines back
    // until exit.
    std::cout.flush();
    int signal = 0;
    sigwait(&stop, &signal);
    std::cout << "zelk-standin: stopping\n";
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zelk-standin: %s\n", e.what());
    return 1;
  }
  return 0;
}
