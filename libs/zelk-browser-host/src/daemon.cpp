/*
 * Carries one request at a time to the daemon's socket and blocks until it is answered. The socket
 * path is settled at construction. A call queues the client coroutine on the owned io_context,
 * runs that context until no work is left, and then reads the outcome the completion handler
 * stored in local variables.
 */
#include "zelk/browser_host/daemon.hpp"

#include <cstdlib>
#include <exception>
#include <optional>
#include <system_error>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "zelk/ipc/client.hpp"
#include "zelk/ipc/home.hpp"

namespace zelk::browser_host {

IpcDaemon::IpcDaemon(std::unique_ptr<asio::io_context> io, std::filesystem::path path)
    : io_(std::move(io)), path_(std::move(path)) {}

IpcDaemon::~IpcDaemon() = default;

std::expected<std::unique_ptr<IpcDaemon>, framing::IoError> IpcDaemon::from_env() {
  // An empty ZELK_SOCKET counts as unset; both fall back to zelk.sock in the home folder.
  const char* env = std::getenv("ZELK_SOCKET");
  std::filesystem::path path = env && *env ? std::filesystem::path(env) : ipc::zelk_home() / "zelk.sock";
  return at(std::move(path));
}

std::expected<std::unique_ptr<IpcDaemon>, framing::IoError> IpcDaemon::at(std::filesystem::path socket) {
  try {
    auto io = std::make_unique<asio::io_context>(1);  // one thread: ours
    return std::unique_ptr<IpcDaemon>(new IpcDaemon(std::move(io), std::move(socket)));
  } catch (const std::system_error& e) {
    return std::unexpected(framing::IoError{e.code().value(), e.what()});
  } catch (const std::exception& e) {
    return std::unexpected(framing::IoError{0, e.what()});
  }
}

std::expected<proto::ResponseBody, ipc::IpcError> IpcDaemon::call(proto::Method method) {
  std::optional<ipc::CallResult> result;
  std::exception_ptr failure;
  asio::co_spawn(*io_, ipc::call(path_, std::move(method), proto::ClientRole::browser),
                 [&](std::exception_ptr e, ipc::CallResult r) {
                   if (e) failure = e;
                   else result.emplace(std::move(r));
                 });
  // A context that ran out of work stays stopped, and run() on a stopped context returns at once,
  // so without this the second call would never be carried out.
  io_->restart();
  io_->run();  // the runtime runs only while this call is in flight
  if (result) return std::move(*result);
  std::string text = "the daemon call failed";
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
  }
  // Exceptions are reported as an IoError, which map_ipc_error turns into "daemon_unreachable".
  return std::unexpected(ipc::IpcError(ipc::IoError{std::make_error_code(std::errc::io_error), text}));
}

}  // namespace zelk::browser_host
