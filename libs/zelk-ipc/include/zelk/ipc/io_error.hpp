#pragma once

#include <cstdint>
#include <string>
#include <system_error>
#include <variant>

namespace zelk::ipc {

// Input/output failures that the client finds itself (the others come from the
// system and keep the system's code).
enum class io_errc {
  early_eof = 1,   // the stream ended before a whole frame was in
  write_zero,      // a write accepted zero bytes
  path_too_long,   // the socket path does not fit a Unix socket address
  path_has_nul,    // the socket path holds a NUL byte
  peer_not_owner,  // the process serving the socket runs under another user
};

const std::error_category& io_category() noexcept;
std::error_code make_error_code(io_errc e) noexcept;

// A failed input/output step: its code (the kind) and the text shown to people.
struct IoError {
  std::error_code code;
  std::string text;

  // From a system error: the text is the system's own.
  static IoError from(std::error_code ec);
  // From one of the client's own failures, with its standard text.
  static IoError from(io_errc e);

  friend bool operator==(const IoError&, const IoError&) = default;
};

// The request text exceeds MAX_REQUEST_LEN, or the length a reply announced
// exceeds MAX_REPLY_LEN (`reply`).
struct FrameTooLarge {
  std::uint64_t length = 0;
  bool reply = false;

  friend bool operator==(const FrameTooLarge&, const FrameTooLarge&) = default;
};

// What the socket and framing layer can fail with.
using TransportError = std::variant<IoError, FrameTooLarge>;

}  // namespace zelk::ipc

template <>
struct std::is_error_code_enum<zelk::ipc::io_errc> : std::true_type {};
