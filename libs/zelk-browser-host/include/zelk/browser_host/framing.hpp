// Native-messaging frames: a 4-byte length in the machine's byte order, then
// that many bytes of JSON, at most 1 MiB each way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "zelk/browser_host/secret_buffer.hpp"

namespace zelk::browser_host::framing {

inline constexpr std::size_t kMaxFrame = 1024 * 1024;

// An input/output failure. `errnum` is the system's error number, 0 for the
// failures the framing finds itself (truncated frames, over-long replies).
struct IoError {
  int errnum = 0;
  std::string text;
};

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to buf.size() bytes; 0 means end of input. EINTR is reported as
  // an error with that number (read_full retries it).
  virtual std::expected<std::size_t, IoError> read(std::span<char> buf) = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;
  virtual std::expected<void, IoError> write_all(std::string_view bytes) = 0;
  virtual std::expected<void, IoError> flush() = 0;
};

// Blocking reads and writes on a file descriptor (the program's standard
// input and output). Writes go straight to the descriptor, so flush has
// nothing to do.
class FdReader final : public Reader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  std::expected<std::size_t, IoError> read(std::span<char> buf) override;

 private:
  int fd_;
};

class FdWriter final : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  std::expected<void, IoError> write_all(std::string_view bytes) override;
  std::expected<void, IoError> flush() override { return {}; }

 private:
  int fd_;
};

struct Message {
  SecretBuffer body;
};
struct End {};
struct TooLarge {
  std::uint32_t length;
};
struct Failed {
  IoError error;
};
using ReadOutcome = std::variant<Message, End, TooLarge, Failed>;

// Fills `buf` as far as the input allows; fewer bytes than asked only when
// the input ended.
std::expected<std::size_t, IoError> read_full(Reader& in, std::span<char> buf);

// Reads one frame. The length is checked before anything is allocated; an
// over-long body is left unread; a body cut short is wiped before release.
ReadOutcome read_message(Reader& in);

// Writes one frame and flushes; a body over 1 MiB is refused and nothing is
// written.
std::expected<void, IoError> write_message(Writer& out, std::string_view body);

}  // namespace zelk::browser_host::framing
