// Whether a newer release exists. The check never fails as a command: a
// failed fetch is reported inside the result.
#include "bridge/commands.hpp"
#include "runtime.hpp"
#include "setup.hpp"
#include "update.hpp"

namespace orvanta::bridge::cmd {

asio::awaitable<Outcome> check_for_update(Call) {
  // The fetch blocks (for at most its time-out), so it runs on the blocking
  // pool rather than on a command worker.
  auto status = co_await runtime::run_blocking([] { return update::check(update::settings(), kVersion); });
  if (!status) {
    update::UpdateStatus failed;
    failed.current = std::string(kVersion);
    co_return zelk::proto::to_json(failed);
  }
  co_return zelk::proto::to_json(*status);
}

}  // namespace orvanta::bridge::cmd
