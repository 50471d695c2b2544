/*
 * Opens the daemon stream in a fixed order: the path is checked, the socket connects, then the
 * peer's user id is compared with ours before the socket is handed over. A failure at one of these
 * steps comes back as an IoError, and a socket refused after connecting is closed when the
 * coroutine's local is destroyed.
 */
#include "zelk/ipc/connection.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace zelk::ipc {

std::optional<IoError> check_socket_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    return IoError::from(io_errc::path_has_nul);
  }
  // The limit is inclusive: 103 bytes pass, 104 are refused.
  if (path.size() > MAX_SOCKET_PATH_LEN) {
    return IoError::from(io_errc::path_too_long);
  }
  return std::nullopt;
}

std::optional<IoError> check_peer_uid(int fd, uid_t expected_uid) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  // For a connected client the kernel reports the ids the peer had when it called listen, not its
  // present ones.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    return IoError::from(std::error_code(errno, std::system_category()));
  }
  if (len != sizeof cred) {
    return IoError{make_error_code(io_errc::peer_not_owner),
                   "the daemon socket's peer credentials could not be read"};
  }
  if (cred.uid != expected_uid) {
    return IoError{make_error_code(io_errc::peer_not_owner),
                   fmt::format("the daemon socket is served by user id {}, not by our user id {}",
                               cred.uid, expected_uid)};
  }
  return std::nullopt;
}

asio::awaitable<std::expected<Socket, IoError>> connect(std::filesystem::path path) {
  using Result = std::expected<Socket, IoError>;
  // Must come before the endpoint is built, because Asio's endpoint constructor throws on a path
  // too long for the address.
  if (auto bad = check_socket_path(path.native())) {
    co_return Result(std::unexpect, std::move(*bad));
  }
  Socket socket(co_await asio::this_coro::executor);
  const asio::local::stream_protocol::endpoint endpoint(path.native());
  const auto [ec] = co_await socket.async_connect(endpoint, asio::experimental::as_tuple(asio::use_awaitable));
  if (ec) {
    co_return Result(std::unexpect, IoError::from(ec));
  }
  if (auto refused = check_peer_uid(socket.native_handle(), ::geteuid())) {
    co_return Result(std::unexpect, std::move(*refused));
  }
  co_return Result(std::move(socket));
}

}  // namespace zelk::ipc
