/*
 * Moves length-prefixed frames over byte streams. read_message takes the prefix and then the body
 * through read_full, which hides short and interrupted reads, and sorts the outcome into message,
 * end, over-long or failed. write_message sends prefix, body and flush in that order and stops at
 * the first error.
 */
#include "zelk/browser_host/framing.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zelk::browser_host::framing {
namespace {

IoError os_error(int errnum) { return IoError{errnum, std::strerror(errnum)}; }

}  // namespace

std::expected<std::size_t, IoError> FdReader::read(std::span<char> buf) {
  const ssize_t n = ::read(fd_, buf.data(), buf.size());
  if (n < 0) return std::unexpected(os_error(errno));
  return static_cast<std::size_t>(n);
}

std::expected<void, IoError> FdWriter::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    // A write may take only part of the bytes: if 3 of 10 are accepted, the next pass sends the
    // other 7.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<std::size_t, IoError> read_full(Reader& in, std::span<char> buf) {
  std::size_t filled = 0;
  while (filled < buf.size()) {
    auto n = in.read(buf.subspan(filled));
    if (!n) {
      if (n.error().errnum == EINTR) continue;
      return std::unexpected(n.error());
    }
    if (*n == 0) break;
    filled += *n;
  }
  return filled;
}

ReadOutcome read_message(Reader& in) {
  char prefix[4];
  auto got = read_full(in, prefix);
  if (!got) return Failed{got.error()};
  // Input that ends before any prefix byte is a normal end; one to three bytes mean a frame cut
  // short.
  if (*got == 0) return End{};
  if (*got < sizeof prefix) return Failed{IoError{0, "truncated length prefix"}};

  std::uint32_t length = 0;
  std::memcpy(&length, prefix, sizeof length);  // native byte order
  // A length of exactly 1048576 passes and 1048577 is refused, before the body buffer exists.
  if (length > kMaxFrame) return TooLarge{length};

  SecretBuffer body;
  body.reserve(length);
  body.resize(length);  // zeros, in a block of exactly this size
  got = read_full(in, std::span<char>(body.data(), body.size()));
  if (!got) return Failed{got.error()};  // body's destructor wipes it
  if (*got < length) return Failed{IoError{0, "truncated message body"}};
  return Message{std::move(body)};
}

std::expected<void, IoError> write_message(Writer& out, std::string_view body) {
  if (body.size() > kMaxFrame) return std::unexpected(IoError{0, "reply exceeds 1 MiB"});
  // The size check above keeps this cast from losing bits.
  const auto length = static_cast<std::uint32_t>(body.size());
  char prefix[4];
  std::memcpy(prefix, &length, sizeof prefix);
  if (auto w = out.write_all(std::string_view(prefix, sizeof prefix)); !w) return w;
  if (auto w = out.write_all(body); !w) return w;
  return out.flush();
}

}  // namespace zelk::browser_host::framing
