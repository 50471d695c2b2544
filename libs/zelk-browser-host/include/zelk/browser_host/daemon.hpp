// The host's connection to the vault daemon: one request per call, each on a
// connection of its own, driven on the host's one thread.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "zelk/browser_host/framing.hpp"
#include "zelk/ipc/error.hpp"
#include "zelk/proto/method.hpp"
#include "zelk/proto/response.hpp"

namespace asio {
class io_context;
}

namespace zelk::browser_host {

class Daemon {
 public:
  virtual ~Daemon() = default;
  // Sends one method (with the role "browser") and returns the reply body or
  // the failure of the round trip. Blocks until the round trip ends; there is
  // no time-out.
  virtual std::expected<proto::ResponseBody, ipc::IpcError> call(proto::Method method) = 0;
};

class IpcDaemon final : public Daemon {
 public:
  // The socket path is ZELK_SOCKET when that is set and not empty, else
  // zelk.sock in the product home; it is fixed here for the whole run. Fails
  // only when the single-threaded runtime cannot be built.
  static std::expected<std::unique_ptr<IpcDaemon>, framing::IoError> from_env();
  // The same with a given socket path.
  static std::expected<std::unique_ptr<IpcDaemon>, framing::IoError> at(std::filesystem::path socket);

  ~IpcDaemon() override;
  std::expected<proto::ResponseBody, ipc::IpcError> call(proto::Method method) override;

  const std::filesystem::path& socket_path() const noexcept { return path_; }

 private:
  IpcDaemon(std::unique_ptr<asio::io_context> io, std::filesystem::path path);

  std::unique_ptr<asio::io_context> io_;
  std::filesystem::path path_;
};

}  // namespace zelk::browser_host
