#pragma once

// Opening the connection to the daemon: one Unix-domain stream per call.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>

#include "zelk/ipc/io_error.hpp"

namespace zelk::ipc {

using Socket = asio::local::stream_protocol::socket;

// The longest socket path we accept, in bytes.
inline constexpr std::size_t MAX_SOCKET_PATH_LEN = 103;

// Refuses a path that holds a NUL byte or is longer than MAX_SOCKET_PATH_LEN,
// before any socket is created.
std::optional<IoError> check_socket_path(std::string_view path);

// Checks that the process on the other end of a connected Unix-domain socket
// runs under `expected_uid`. Anything else is an input/output failure.
std::optional<IoError> check_peer_uid(int fd, uid_t expected_uid);

// Connects to the daemon socket at `path` on the calling coroutine's executor,
// then checks that the peer runs under our own effective user id; passphrases
// and secret values cross this socket, so a socket served by anyone else is
// refused before a byte is sent.
asio::awaitable<std::expected<Socket, IoError>> connect(std::filesystem::path path);

}  // namespace zelk::ipc
