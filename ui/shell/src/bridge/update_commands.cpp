// Whether a newer release exists. The check never fails as a command: a
// failed fetch is reported inside the result.
#include "bridge/commands.hpp"
#include "own_thread.hpp"
#include "runtime.hpp"
#include "setup.hpp"
#include "update.hpp"

namespace orvanta::bridge::cmd {

asio::awaitable<Outcome> check_for_update(Call) {
  // The fetch blocks, so it runs on a thread of its own rather than on a
  // command worker or the blocking pool; the answer comes within the time-out
  // even should the fetch overrun it.
  auto settings = update::settings();
  const auto limit = settings.timeout;
  // A named job rather than a temporary inside the co_await expression: g++
  // 12 destroys such temporaries twice.
  auto job = [settings = std::move(settings)] { return update::check(settings, kVersion); };
  auto status = co_await runtime::run_on_own_thread(std::move(job), limit);
  if (!status) {
    update::UpdateStatus failed;
    failed.current = std::string(kVersion);
    co_return zelk::proto::to_json(failed);
  }
  co_return zelk::proto::to_json(*status);
}

}  // namespace orvanta::bridge::cmd
