// The socket layer: product home and socket path, connecting with the peer
// check, and the framed exchange, against the fake daemon.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>

#include "zelk/ipc/connection.hpp"
#include "zelk/ipc/frame.hpp"
#include "zelk/ipc/home.hpp"
#include "zelk/ipc/request_id.hpp"
#include "zelk/testing/fake_daemon.hpp"
#include "zelk/testing/run.hpp"
#include "zelk/testing/scoped_env.hpp"

namespace {

using zelk::ipc::FrameTooLarge;
using zelk::ipc::IoError;
using zelk::ipc::MAX_REPLY_LEN;
using zelk::ipc::MAX_REQUEST_LEN;
using zelk::ipc::TransportError;
using zelk::testing::FakeDaemon;
using zelk::testing::Reply;
using zelk::testing::ScopedEnv;

std::string frame_head(std::uint32_t n) {
  const auto b = zelk::ipc::encode_frame_length(n);
  return std::string(b.begin(), b.end());
}

// Connects to `path` and exchanges `request`; the connection is closed after.
std::expected<std::string, TransportError> exchange_with(const std::filesystem::path& path,
                                                         std::string request) {
  return zelk::testing::run([&]() -> asio::awaitable<std::expected<std::string, TransportError>> {
    std::filesystem::path target = path;
    auto socket = co_await zelk::ipc::connect(std::move(target));
    if (!socket) {
      co_return std::unexpected(TransportError(socket.error()));
    }
    co_return co_await zelk::ipc::frame_exchange(*socket, request);
  }());
}

// Connects to `path`; on success runs `check` on the open socket and returns
// its result, else returns the connect error.
std::expected<std::optional<IoError>, IoError> connect_to(
    const std::filesystem::path& path,
    std::function<std::optional<IoError>(zelk::ipc::Socket&)> check = {}) {
  return zelk::testing::run(
      [&]() -> asio::awaitable<std::expected<std::optional<IoError>, IoError>> {
        std::filesystem::path target = path;
        auto socket = co_await zelk::ipc::connect(std::move(target));
        if (!socket) {
          co_return std::unexpected(socket.error());
        }
        co_return check ? check(*socket) : std::nullopt;
      }());
}

const IoError& io_error(const std::expected<std::string, TransportError>& r) {
  return std::get<IoError>(r.error());
}

// ------------------------------------------------------------ home and path

TEST(SocketPath, FollowsHomeAndOverride) {
  const std::string fallback = "/tmp/.zelk-" + std::to_string(::getuid());
  struct Case {
    const char* home;
    const char* socket;
    std::string expected_home;
    std::string expected_socket;
  };
  const Case cases[] = {
      {"/home/ann", nullptr, "/home/ann/.zelk", "/home/ann/.zelk/zelk.sock"},
      {"/home/ann/", nullptr, "/home/ann/.zelk", "/home/ann/.zelk/zelk.sock"},
      {"", nullptr, fallback, fallback + "/zelk.sock"},
      {nullptr, nullptr, fallback, fallback + "/zelk.sock"},
      {"/home/ann", "/run/z.sock", "/home/ann/.zelk", "/run/z.sock"},
      // Set but empty still wins over the home rule.
      {"/home/ann", "", "/home/ann/.zelk", ""},
  };
  for (const Case& c : cases) {
    ScopedEnv home("HOME", c.home);
    ScopedEnv socket("ZELK_SOCKET", c.socket);
    SCOPED_TRACE(std::string("HOME=") + (c.home ? c.home : "(unset)") +
                 " ZELK_SOCKET=" + (c.socket ? c.socket : "(unset)"));
    EXPECT_EQ(zelk::ipc::zelk_home(), c.expected_home);
    EXPECT_EQ(zelk::ipc::socket_path(), c.expected_socket);
  }
}

TEST(SocketPath, DisplayReplacesInvalidUtf8) {
  struct Case {
    std::string raw;
    std::string shown;
  };
  const Case cases[] = {
      {"/tmp/plain.sock", "/tmp/plain.sock"},
      {"/tmp/caf\xC3\xA9", "/tmp/caf\xC3\xA9"},
      {"/tmp/\xFF.sock", "/tmp/\xEF\xBF\xBD.sock"},
      // A cut-off three-byte sequence is one replacement, not two.
      {"/a\xE2\x82/b", "/a\xEF\xBF\xBD/b"},
      // Overlong and surrogate forms are refused byte by byte.
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF0\x9F\x94\x91", "\xF0\x9F\x94\x91"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zelk::ipc::path_display(c.raw), c.shown) << c.raw;
  }
}

TEST(SocketPath, AddressLimits) {
  EXPECT_FALSE(zelk::ipc::check_socket_path(std::string(103, 'a')));
  EXPECT_FALSE(zelk::ipc::check_socket_path(""));

  const auto too_long = zelk::ipc::check_socket_path(std::string(104, 'a'));
  ASSERT_TRUE(too_long);
  EXPECT_EQ(too_long->text, "path must be shorter than SUN_LEN");
  EXPECT_EQ(too_long->code, std::errc::invalid_argument);

  const auto nul = zelk::ipc::check_socket_path(std::string("/tmp/a\0b", 8));
  ASSERT_TRUE(nul);
  EXPECT_EQ(nul->text, "paths must not contain interior null bytes");
  EXPECT_EQ(nul->code, std::errc::invalid_argument);
}

// ------------------------------------------------------------ request id

TEST(RequestId, IsFreshLowerCaseVersion4) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = zelk::ipc::new_request_id();
    ASSERT_EQ(id.size(), 36u);
    for (std::size_t k = 0; k < id.size(); ++k) {
      if (k == 8 || k == 13 || k == 18 || k == 23) {
        ASSERT_EQ(id[k], '-') << id;
      } else {
        ASSERT_TRUE(std::isxdigit(static_cast<unsigned char>(id[k])) && !std::isupper(id[k])) << id;
      }
    }
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

// ------------------------------------------------------------ connecting

TEST(Connect, FailuresAreIoErrors) {
  // No file at the path.
  const auto missing = connect_to("/tmp/zelk-test-no-such-dir/zelk.sock");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, std::errc::no_such_file_or_directory);
  EXPECT_FALSE(missing.error().text.empty());

  // An empty path cannot be connected to either.
  EXPECT_FALSE(connect_to(""));

  // A socket file nobody listens on.
  std::filesystem::path dead;
  {
    FakeDaemon daemon;
    dead = daemon.socket_path().parent_path() / "dead.sock";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    dead.native().copy(addr.sun_path, dead.native().size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    const auto refused = connect_to(dead);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, std::errc::connection_refused);
  }

  // Too long: refused before any connect.
  const auto too_long = connect_to(std::string(104, 'a'));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().text, "path must be shorter than SUN_LEN");
}

TEST(Connect, RefusesPeerOfAnotherUser) {
  {
    // Our own daemon passes the check; someone else's expected uid does not.
    FakeDaemon daemon;
    const uid_t other = ::geteuid() + 1;
    const auto checked = connect_to(daemon.socket_path(), [&](zelk::ipc::Socket& socket) {
      return zelk::ipc::check_peer_uid(socket.native_handle(), other);
    });
    ASSERT_TRUE(checked) << checked.error().text;
    const std::optional<IoError>& refused = *checked;
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code, zelk::ipc::io_errc::peer_not_owner);
    EXPECT_EQ(refused->text, "the daemon socket is served by user id " + std::to_string(::geteuid()) +
                                 ", not by our user id " + std::to_string(other));
  }

  if (::geteuid() != 0) {
    GTEST_SKIP() << "a listener under another user id needs root";
  }
  FakeDaemon daemon({.listen_as_uid = 65534});
  daemon.set_fallback(Reply::ok(R"({"kind":"ok","detail":null})"));
  const auto result = exchange_with(daemon.socket_path(), R"({"secret":"x"})");
  ASSERT_FALSE(result);
  EXPECT_EQ(io_error(result).code, std::errc::permission_denied);
  EXPECT_EQ(io_error(result).text,
            "the daemon socket is served by user id 65534, not by our user id 0");
  EXPECT_TRUE(daemon.requests().empty()) << "nothing may be sent to a foreign peer";
}

// ------------------------------------------------------------ framed exchange

TEST(Exchange, SendsOneFrameAndReturnsTheReplyBody) {
  FakeDaemon daemon;
  daemon.push(Reply::frame(R"({"answer":"{id}"})"));
  const std::string request = R"({"id":"abc","protocol_version":13,"method":{"method":"status"}})";
  const auto reply = exchange_with(daemon.socket_path(), request);
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, R"({"answer":"abc"})");
  ASSERT_EQ(daemon.requests().size(), 1u);
  EXPECT_EQ(daemon.requests()[0].body, request);
  EXPECT_EQ(daemon.requests()[0].method, "status");
}

TEST(Exchange, FrameLimitsOfRequestAndReply) {
  FakeDaemon daemon;
  daemon.set_fallback(Reply::frame("{}"));

  // Request: exactly 1 MiB goes out; one byte more fails and sends nothing.
  const auto at_limit = exchange_with(daemon.socket_path(), std::string(MAX_REQUEST_LEN, ' '));
  ASSERT_TRUE(at_limit);
  ASSERT_EQ(daemon.requests().size(), 1u);
  EXPECT_EQ(daemon.requests()[0].body.size(), MAX_REQUEST_LEN);

  const auto over = exchange_with(daemon.socket_path(), std::string(MAX_REQUEST_LEN + 1, ' '));
  ASSERT_FALSE(over);
  EXPECT_EQ(std::get<FrameTooLarge>(over.error()), (FrameTooLarge{MAX_REQUEST_LEN + 1, false}));
  EXPECT_EQ(daemon.requests().size(), 1u);

  // Reply: far past the request's limit, up to exactly the reply's, is read
  // in full.
  for (const std::size_t size : {MAX_REQUEST_LEN + 1, MAX_REPLY_LEN}) {
    daemon.push(Reply::raw(frame_head(static_cast<std::uint32_t>(size)) + std::string(size, 'x')));
    const auto read_full = exchange_with(daemon.socket_path(), "{}");
    ASSERT_TRUE(read_full) << size;
    EXPECT_EQ(read_full->size(), size);
  }

  // A reply announcing more is refused before its body is read: the fake
  // sends no body and hangs up, which a read would report as an early end.
  for (const std::uint32_t announced : {static_cast<std::uint32_t>(MAX_REPLY_LEN + 1), 0xFFFFFFFFu}) {
    daemon.push(Reply::raw(frame_head(announced)));
    const auto too_big = exchange_with(daemon.socket_path(), "{}");
    ASSERT_FALSE(too_big);
    EXPECT_EQ(std::get<FrameTooLarge>(too_big.error()), (FrameTooLarge{announced, true}));
  }
}

TEST(Exchange, EmptyReplyBodyIsReturnedEmpty) {
  FakeDaemon daemon;
  daemon.push(Reply::raw(frame_head(0)));
  const auto reply = exchange_with(daemon.socket_path(), "{}");
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->empty());
}

TEST(Exchange, ShortRepliesAreEarlyEof) {
  const std::string cases[] = {
      "",                          // closed without a byte
      frame_head(10).substr(0, 2), // two of the four length bytes
      frame_head(10) + "{\"id\"",  // half the body
  };
  FakeDaemon daemon;
  for (const std::string& bytes : cases) {
    daemon.push(bytes.empty() ? Reply::hang_up() : Reply::raw(bytes));
    const auto reply = exchange_with(daemon.socket_path(), "{}");
    ASSERT_FALSE(reply);
    EXPECT_EQ(io_error(reply).text, "early eof");
    EXPECT_EQ(io_error(reply).code, zelk::ipc::io_errc::early_eof);
  }
}

TEST(Exchange, PeerClosingUnreadFailsAsIo) {
  FakeDaemon daemon;
  daemon.push(Reply::hang_up_unread());
  const auto reply = exchange_with(daemon.socket_path(), std::string(200'000, ' '));
  ASSERT_FALSE(reply);
  EXPECT_TRUE(std::holds_alternative<IoError>(reply.error()));
  EXPECT_TRUE(daemon.requests().empty());
}

// A reply the caller holds is compared as it comes, over many reads of the
// small buffer: the same bytes give none; any other reply is given whole, the
// bytes before its first difference included; a reply cut short fails as one.
TEST(Exchange, AnExpectedReplyIsComparedNotKept) {
  const std::string head = R"({"id":")";
  const std::string tail = R"(","pad":")" + std::string(300'000, 'a') + R"("})";
  const zelk::ipc::ExpectedReply expected{{head, "abc", tail}};
  const std::string same = head + "abc" + tail;
  auto changed_at = [&](std::size_t at) {
    std::string s = same;
    s[at] = s[at] == 'b' ? 'c' : 'b';
    return s;
  };
  FakeDaemon daemon;
  auto exchange = [&](Reply reply) {
    daemon.push(std::move(reply));
    return zelk::testing::run(
        [&]() -> asio::awaitable<std::expected<std::optional<std::string>, TransportError>> {
          std::filesystem::path path = daemon.socket_path();
          auto socket = co_await zelk::ipc::connect(std::move(path));
          if (!socket) co_return std::unexpected(TransportError(socket.error()));
          co_return co_await zelk::ipc::frame_exchange_expecting(*socket, R"({"id":"abc"})", expected);
        }());
  };

  const auto again = exchange(Reply::frame(head + "{id}" + tail));
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->has_value()) << "the held reply came again";

  const std::string others[] = {
      changed_at(0),                  // the first byte
      changed_at(head.size() + 1),    // the id
      changed_at(150'000),            // a later read
      changed_at(same.size() - 1),    // the last byte
      same + " ",                     // one byte longer
      same.substr(1),                 // one byte shorter
  };
  for (const std::string& other : others) {
    const auto reply = exchange(Reply::frame(other));
    ASSERT_TRUE(reply);
    ASSERT_TRUE(reply->has_value());
    EXPECT_TRUE(**reply == other) << "a reply differing from the held one is given whole";
  }

  const auto cut = exchange(Reply::raw(frame_head(static_cast<std::uint32_t>(same.size())) + same.substr(0, 100'000)));
  ASSERT_FALSE(cut);
  EXPECT_EQ(std::get<IoError>(cut.error()).code, zelk::ipc::io_errc::early_eof);
}

TEST(Exchange, OverlappingCallsOnAPoolGetTheirOwnReplies) {
  constexpr int kCalls = 16;
  FakeDaemon daemon;
  daemon.answer_after(kCalls);  // no reply leaves before every request is in
  daemon.set_fallback(Reply::frame("reply to {id}"));

  asio::thread_pool pool(4);
  std::atomic<int> matched{0};
  std::atomic<int> finished{0};
  for (int i = 0; i < kCalls; ++i) {
    asio::co_spawn(
        pool,
        [&, i]() -> asio::awaitable<void> {
          const std::string id = "call-" + std::to_string(i);
          std::filesystem::path path = daemon.socket_path();
          auto socket = co_await zelk::ipc::connect(std::move(path));
          if (socket) {
            const std::string request = R"({"id":")" + id + R"("})";
            auto reply = co_await zelk::ipc::frame_exchange(*socket, request);
            if (reply && *reply == "reply to " + id) {
              ++matched;
            }
          }
          ++finished;
        },
        [](std::exception_ptr) {});
  }
  pool.join();
  EXPECT_EQ(finished.load(), kCalls);
  EXPECT_EQ(matched.load(), kCalls);
  EXPECT_EQ(daemon.connections(), static_cast<std::size_t>(kCalls));
}

}  // namespace
