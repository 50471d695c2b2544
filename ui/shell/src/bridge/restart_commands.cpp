// Restarting the vault daemon through its service manager. The application
// does not talk to the daemon for this; one `systemctl --user restart` both
// stops the running daemon and starts the new one, so nothing here signals
// processes itself.
#include "bridge/commands.hpp"
#include "bridge/ipc_outcome.hpp"
#include "daemon_service.hpp"
#include "own_thread.hpp"
#include "runtime.hpp"

namespace orvanta::bridge::cmd {

asio::awaitable<Outcome> restart_daemon(Call) {
  auto done = co_await runtime::run_on_own_thread([] { return daemon_service::run("restart"); });
  if (!done) {
    co_return to_outcome(ipc::UiIpcError(
        ipc::UiIpcError::NotReachable{"<local>", "restart task panicked: " + done.error()}));
  }
  if (!*done) co_return to_outcome(ipc::UiIpcError(ipc::UiIpcError::Daemon{"restart_failed", std::move(done->error())}));
  co_return json_null();
}

}  // namespace orvanta::bridge::cmd
