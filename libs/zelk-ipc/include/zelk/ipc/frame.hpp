#pragma once

// One framed exchange on a connected byte stream: a 4-byte big-endian length,
// then the body, each way. The stream is neither opened nor closed here.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <asio/experimental/as_tuple.hpp>
#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "zelk/ipc/io_error.hpp"

namespace zelk::ipc {

// The largest request body the client sends: exactly 1 MiB is allowed, which
// is what the daemon reads.
inline constexpr std::size_t MAX_REQUEST_LEN = 1'048'576;

// The largest reply body the client reads: 64 MiB. The daemon writes a reply
// whatever its size, and a `list` of the whole vault grows with it (some
// 300 to 600 bytes a secret), so this holds the list of well over 100,000
// secrets; what it bounds is the memory one reply may take here (its bytes,
// then the reading of them), since the length is checked before the body is
// allocated or read.
inline constexpr std::size_t MAX_REPLY_LEN = std::size_t{64} << 20;

// Capacity kept past a body that is read, so that the reply reader can pad
// it where it lies (zelk::proto::json::Document::text_padding).
inline constexpr std::size_t FRAME_READ_SLACK = 64;

inline std::array<unsigned char, 4> encode_frame_length(std::uint32_t length) noexcept {
  return {static_cast<unsigned char>(length >> 24), static_cast<unsigned char>(length >> 16),
          static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)};
}

inline std::uint32_t decode_frame_length(const std::array<unsigned char, 4>& bytes) noexcept {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
         (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

namespace detail {

// A read that stopped short: the end of the stream is "early eof", anything
// else keeps the system's error.
inline IoError read_failure(const std::error_code& ec) {
  if (!ec || ec == asio::error::eof) {
    return IoError::from(io_errc::early_eof);
  }
  return IoError::from(ec);
}

}  // namespace detail

// A reply the caller already holds, expected byte for byte: its parts one
// after another (a held reply around the new request's id). The parts are
// only looked at during the exchange that is given them.
struct ExpectedReply {
  std::array<std::string_view, 3> parts;

  std::size_t size() const noexcept { return parts[0].size() + parts[1].size() + parts[2].size(); }

  // Whether `bytes`, found at `offset` of the reply, are the expected ones there.
  bool matches(std::size_t offset, std::string_view bytes) const noexcept {
    for (const std::string_view part : parts) {
      if (bytes.empty()) return true;
      if (offset >= part.size()) {
        offset -= part.size();
        continue;
      }
      const std::size_t n = std::min(part.size() - offset, bytes.size());
      if (bytes.substr(0, n) != part.substr(offset, n)) return false;
      bytes.remove_prefix(n);
      offset = 0;
    }
    return bytes.empty();
  }

  // Copies the first `n` expected bytes to `out`.
  void copy_prefix(char* out, std::size_t n) const noexcept {
    for (const std::string_view part : parts) {
      const std::size_t k = std::min(n, part.size());
      if (k == 0) continue;
      std::memcpy(out, part.data(), k);
      out += k;
      n -= k;
    }
  }
};

namespace detail {

// Writes `request` as one frame and reads the length of the reply frame.
template <class AsyncStream>
asio::awaitable<std::expected<std::uint32_t, TransportError>> send_and_read_length(AsyncStream& stream,
                                                                                   std::string_view request) {
  using Result = std::expected<std::uint32_t, TransportError>;
  constexpr auto token = asio::experimental::as_tuple(asio::use_awaitable);

  if (request.size() > MAX_REQUEST_LEN) {
    co_return Result(std::unexpect, FrameTooLarge{request.size()});
  }
  const auto prefix = encode_frame_length(static_cast<std::uint32_t>(request.size()));
  const std::array<asio::const_buffer, 2> out{asio::buffer(prefix), asio::buffer(request)};
  const auto [write_ec, written] = co_await asio::async_write(stream, out, token);
  if (write_ec) {
    co_return Result(std::unexpect, IoError::from(write_ec));
  }
  if (written != prefix.size() + request.size()) {
    co_return Result(std::unexpect, IoError::from(io_errc::write_zero));
  }

  std::array<unsigned char, 4> length_bytes{};
  const auto [head_ec, head_read] = co_await asio::async_read(stream, asio::buffer(length_bytes), token);
  if (head_ec || head_read != length_bytes.size()) {
    co_return Result(std::unexpect, detail::read_failure(head_ec));
  }
  const std::uint32_t length = decode_frame_length(length_bytes);
  if (length > MAX_REPLY_LEN) {
    co_return Result(std::unexpect, FrameTooLarge{length, true});
  }
  co_return length;
}

// A body of `length` bytes to be read, `done` of them already there. Not
// zero-filled first: the read writes every byte, and on a failure the body is
// dropped unread. (The operation returns `length` itself: libstdc++ 12 hands
// it the new capacity rather than the size.)
inline std::string unread_body(std::uint32_t length) {
  std::string body;
  body.reserve(std::size_t{length} + FRAME_READ_SLACK);
  body.resize_and_overwrite(length, [length](char*, std::size_t) noexcept { return std::size_t{length}; });
  return body;
}

// Reads the rest of `body` from `done` on.
template <class AsyncStream>
asio::awaitable<std::expected<std::string, TransportError>> read_rest(AsyncStream& stream, std::string body,
                                                                      std::size_t done) {
  using Result = std::expected<std::string, TransportError>;
  constexpr auto token = asio::experimental::as_tuple(asio::use_awaitable);
  if (done < body.size()) {
    const auto [body_ec, body_read] =
        co_await asio::async_read(stream, asio::buffer(body.data() + done, body.size() - done), token);
    if (body_ec || body_read != body.size() - done) {
      co_return Result(std::unexpect, detail::read_failure(body_ec));
    }
  }
  co_return Result(std::move(body));
}

}  // namespace detail

// Sends `request` as one frame and reads one frame back, returning the reply
// body exactly as received. A request over MAX_REQUEST_LEN fails before anything
// is written; a reply announcing more than MAX_REPLY_LEN fails before its body
// is read. Nothing beyond the one reply frame is read. There is no time-out:
// the exchange waits as long as the peer keeps the stream open.
template <class AsyncStream>
asio::awaitable<std::expected<std::string, TransportError>> frame_exchange(AsyncStream& stream,
                                                                      std::string_view request) {
  using Result = std::expected<std::string, TransportError>;
  auto length = co_await detail::send_and_read_length(stream, request);
  if (!length) co_return Result(std::unexpect, std::move(length.error()));
  std::string body = detail::unread_body(*length);
  co_return co_await detail::read_rest(stream, std::move(body), 0);
}

// frame_exchange with a reply the caller expects: a reply that is `expected`
// byte for byte gives none, its bytes compared as they come in a small buffer
// and never kept; any other reply is given as frame_exchange gives it. A long
// reply that does not change is so read without taking its size in memory.
// An empty expectation gives every reply, an empty one included.
template <class AsyncStream>
asio::awaitable<std::expected<std::optional<std::string>, TransportError>> frame_exchange_expecting(
    AsyncStream& stream, std::string_view request, const ExpectedReply& expected) {
  using Result = std::expected<std::optional<std::string>, TransportError>;
  constexpr auto token = asio::experimental::as_tuple(asio::use_awaitable);
  auto length = co_await detail::send_and_read_length(stream, request);
  if (!length) co_return Result(std::unexpect, std::move(length.error()));
  std::size_t done = 0;
  if (*length == expected.size() && *length != 0) {
    std::array<char, 64 * 1024> chunk;
    while (done < *length) {
      const auto [ec, n] =
          co_await stream.async_read_some(asio::buffer(chunk.data(), std::min(chunk.size(), *length - done)), token);
      if (ec) co_return Result(std::unexpect, detail::read_failure(ec));
      const std::string_view got(chunk.data(), n);
      if (!expected.matches(done, got)) {
        // Another reply: what came so far was the expected bytes, then these.
        std::string body = detail::unread_body(*length);
        expected.copy_prefix(body.data(), done);
        std::memcpy(body.data() + done, got.data(), n);
        auto rest = co_await detail::read_rest(stream, std::move(body), done + n);
        if (!rest) co_return Result(std::unexpect, std::move(rest.error()));
        co_return Result(std::move(*rest));
      }
      done += n;
    }
    co_return Result(std::nullopt);
  }
  std::string unread = detail::unread_body(*length);
  auto body = co_await detail::read_rest(stream, std::move(unread), 0);
  if (!body) co_return Result(std::unexpect, std::move(body.error()));
  co_return Result(std::move(*body));
}

}  // namespace zelk::ipc
