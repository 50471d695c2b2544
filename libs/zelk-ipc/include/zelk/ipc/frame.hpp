#pragma once

// One framed exchange on a connected byte stream: a 4-byte big-endian length,
// then the body, each way. The stream is neither opened nor closed here.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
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

// The largest frame body either side may send: exactly 1 MiB is allowed.
inline constexpr std::size_t MAX_FRAME_LEN = 1'048'576;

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

// Sends `request` as one frame and reads one frame back, returning the reply
// body exactly as received. A request over MAX_FRAME_LEN fails before anything
// is written; a reply announcing more than MAX_FRAME_LEN fails before its body
// is read. Nothing beyond the one reply frame is read. There is no time-out:
// the exchange waits as long as the peer keeps the stream open.
template <class AsyncStream>
asio::awaitable<std::expected<std::string, TransportError>> frame_exchange(AsyncStream& stream,
                                                                      std::string_view request) {
  using Result = std::expected<std::string, TransportError>;
  constexpr auto token = asio::experimental::as_tuple(asio::use_awaitable);

  if (request.size() > MAX_FRAME_LEN) {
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
  if (length > MAX_FRAME_LEN) {
    co_return Result(std::unexpect, FrameTooLarge{length});
  }

  // Not zero-filled first: the read below writes every byte, and on a
  // failure the body is dropped unread. (The operation returns `length`
  // itself: libstdc++ 12 hands it the new capacity rather than the size.)
  std::string body;
  body.reserve(std::size_t{length} + FRAME_READ_SLACK);
  body.resize_and_overwrite(length, [length](char*, std::size_t) noexcept { return std::size_t{length}; });
  if (length != 0) {
    const auto [body_ec, body_read] = co_await asio::async_read(stream, asio::buffer(body), token);
    if (body_ec || body_read != body.size()) {
      co_return Result(std::unexpect, detail::read_failure(body_ec));
    }
  }
  co_return Result(std::move(body));
}

}  // namespace zelk::ipc
