// The whole round trip of the socket client against the fake daemon: the
// request frame it writes, how each kind of reply is taken, the frame limits,
// and calls that overlap on a pool and on a single thread.

#include <algorithm>
#include <atomic>
#include <cctype>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include <fmt/format.h>

#include "zelk/ipc/client.hpp"
#include "zelk/proto/codec.hpp"
#include "zelk/testing/fake_daemon.hpp"
#include "zelk/testing/run.hpp"

namespace {

namespace proto = zelk::proto;
using zelk::ipc::CallResult;
using zelk::ipc::IpcError;
using zelk::testing::FakeDaemon;
using zelk::testing::Reply;

// Runs the socket client against a fake daemon in the same process and checks both ends of each
// exchange. The daemon's record shows what the client wrote, and the CallResult shows how the
// reply was taken: a typed body, or an IpcError naming the kind of failure. Most tests choose the
// fake's replies first and then make blocking calls through one helper. The wiping test hands
// reply text straight to the reader, and the last two start several coroutines on one executor to
// show that waiting calls do not hold each other up.
constexpr const char* kStatusBody =
    R"({"kind":"status","protocol_version":13,"unlocked":true,"vault_path":"/v/vault.zelk"})";

// Blocks until the coroutine has finished, so the daemon's record can be read as soon as this
// returns.
CallResult call_at(const FakeDaemon& daemon, proto::Method method, proto::ClientRole role = proto::ClientRole::ui) {
  return zelk::testing::run(zelk::ipc::call(daemon.socket_path(), std::move(method), role));
}

std::string upper(std::string s) {
  // toupper is undefined for negative values, which a plain char may hold, hence the cast first.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(Client, StatusRequestIsOneCompactFrame) {
  FakeDaemon daemon;
  daemon.set_fallback(Reply::ok(kStatusBody));

  const CallResult first = call_at(daemon, proto::method::Status{});
  ASSERT_TRUE(first) << first.error().display();
  // A body of another kind gives null here, so the pointer is checked before its fields are read.
  const auto* status = first->get<proto::body::Status>();
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->protocol_version, 13u);
  EXPECT_TRUE(status->unlocked);
  EXPECT_EQ(status->vault_path, "/v/vault.zelk");

  // The second call is there for the comparison of ids at the end.
  ASSERT_TRUE(call_at(daemon, proto::method::Status{}));
  const auto requests = daemon.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The whole body must match, so a space, an extra field or another field order fails. The fixed
  // 4 and the [89ab] are the version and variant digits of a random UUID.
  const std::regex shape(
      R"(\{"id":"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}","protocol_version":13,"method":\{"method":"status"\}\})");
  for (const auto& r : requests) {
    EXPECT_TRUE(std::regex_match(r.body, shape)) << r.body;
  }
  EXPECT_NE(requests[0].id, requests[1].id) << "every call draws a new id";
}

TEST(Client, RoleIsWrittenForMethodsThatCarryIt) {
  FakeDaemon daemon;
  daemon.set_fallback(Reply::ok(R"({"kind":"ok","detail":null})"));
  ASSERT_TRUE(call_at(daemon, proto::method::Describe{.name = "gh"}, proto::ClientRole::browser));
  // Compared as text, which fixes the field order too. A status request carries no role, as the
  // pattern in the test above shows.
  EXPECT_EQ(daemon.requests().at(0).method_json, R"({"method":"describe","name":"gh","role":"browser"})");
}

// Each reply and the outcome it must give; the checks say which IpcError.
TEST(Client, ReplyOutcomes) {
  enum class Want { body, daemon_locked, unexpected, json };
  struct Case {
    const char* what;
    // A function of the request, because a reply has to repeat an id that is not known until the
    // call is made.
    std::function<Reply(const zelk::testing::Request&)> reply;
    Want want;
  };
  auto frame = [](std::string body) {
    // The body is captured by value, since the returned function runs long after the argument is
    // gone. The ok cases pass only if `{id}` in it is replaced by the request's id.
    return [body](const zelk::testing::Request&) { return Reply::frame(body); };
  };
  // Status may be a name or an index, "ok" or 0 and "err" or 1, but "OK" and 2 are reading errors.
  // Ids are compared exactly, so capitals do not match. Four zero bytes are a length prefix of 0,
  // which makes an empty body.
  const std::vector<Case> cases = {
      {"ok", [](auto&) { return Reply::ok(kStatusBody); }, Want::body},
      {"ok with code and message too",
       frame(std::string(R"({"id":"{id}","status":"ok","code":"locked","message":"m","result":)") + kStatusBody + "}"),
       Want::body},
      {"status as index 0", frame(std::string(R"({"id":"{id}","status":0,"result":)") + kStatusBody + "}"),
       Want::body},
      {"white space after the object", frame(std::string(R"({"id":"{id}","status":"ok","result":)") + kStatusBody +
                                             "} \n\t\r"),
       Want::body},
      {"err", [](auto&) { return Reply::err("locked", "vault is locked"); }, Want::daemon_locked},
      {"err as index 1 with a result that is not read",
       frame(R"({"id":"{id}","status":1,"code":"locked","message":"vault is locked","result":{"kind":"nope"}})"),
       Want::daemon_locked},
      {"err, code as one-key object",
       frame(R"({"id":"{id}","status":"err","code":{"locked":null},"message":"vault is locked"})"),
       Want::daemon_locked},
      {"err with another id",
       [](auto&) { return Reply::err_with_id("00000000-0000-4000-8000-000000000000", "locked", "m"); },
       Want::unexpected},
      {"ok with the id in capitals",
       [](const zelk::testing::Request& r) { return Reply::ok_with_id(upper(r.id), kStatusBody); }, Want::unexpected},
      {"empty body", [](auto&) { return Reply::raw(std::string(4, '\0')); }, Want::json},
      {"not JSON", frame("hello"), Want::json},
      {"an array", frame(R"(["{id}","ok"])"), Want::json},
      {"characters after the object",
       frame(std::string(R"({"id":"{id}","status":"ok","result":)") + kStatusBody + "}x"), Want::json},
      {"unknown kind", frame(R"({"id":"{id}","status":"ok","result":{"kind":"future_kind"}})"), Want::json},
      {"unknown error code", frame(R"({"id":"{id}","status":"err","code":"on_fire","message":"m"})"), Want::json},
      {"status OK in capitals",
       frame(std::string(R"({"id":"{id}","status":"OK","result":)") + kStatusBody + "}"), Want::json},
      {"status 2", frame(std::string(R"({"id":"{id}","status":2,"result":)") + kStatusBody + "}"), Want::json},
      {"missing id", frame(std::string(R"({"status":"ok","result":)") + kStatusBody + "}"), Want::json},
      // A bad body is a reading failure even when the id is wrong too.
      {"unknown kind and another id",
       frame(R"({"id":"x","status":"ok","result":{"kind":"future_kind"}})"), Want::json},
  };

  FakeDaemon daemon;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case replaces the handler of the one shared daemon before its call.
    daemon.set_handler(c.reply);
    const CallResult result = call_at(daemon, proto::method::Status{});
    switch (c.want) {
      case Want::body:
        // An ASSERT, since `result` is used as a value on the next line; the failure branches
        // guard error() in the same way.
        ASSERT_TRUE(result) << result.error().display();
        EXPECT_TRUE(result->is<proto::body::Status>());
        break;
      case Want::daemon_locked:
        ASSERT_FALSE(result);
        // Equality covers the message as well as the code, so the daemon's text must arrive
        // unchanged.
        EXPECT_EQ(result.error(), IpcError(proto::DaemonError{proto::ErrorCode::locked, "vault is locked"}));
        break;
      case Want::unexpected:
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().is<zelk::ipc::UnexpectedResponse>()) << result.error().display();
        break;
      case Want::json:
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().is<proto::json::Error>()) << result.error().display();
        EXPECT_TRUE(result.error().display().starts_with("json: ")) << result.error().display();
        break;
    }
  }
}

// A reply's bytes are wiped once read, however the reading ends: a revealed
// value's Base64 lives on in the answer alone.
TEST(Client, ReadReplyWipesTheBodyItRead) {
  const std::string id = "4a1c3b2e-0f5d-4e6a-9b7c-1d2e3f405162";
  const std::string value = "c2VjcmV0LXZhbHVlLW9mLXRoZS1yZXBseQ==";
  std::string resolved, refused;
  // The bodies come from the real response writer, so the reader gets what a daemon using the same
  // codec would send.
  proto::write_response(resolved, id, proto::ResponseBody{proto::body::Resolved{value, std::nullopt, std::nullopt}});
  proto::write_response(refused, id, proto::DaemonError{proto::ErrorCode::locked, "vault is locked"});
  struct Case {
    const char* what;
    std::string body;
    std::string expected_id;
    bool taken;
  };
  // The four cases end the reading in different ways: success, an id that does not match, a daemon
  // error, and JSON that lacks its last three characters.
  const Case cases[] = {
      {"taken", resolved, id, true},
      {"another request's", resolved, "00000000-0000-4000-8000-000000000000", false},
      {"refused", refused, id, false},
      {"cut short", resolved.substr(0, resolved.size() - 3), id, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A copy for each case, because the call clears the text it is given.
    std::string body = c.body;
    // Reserved beforehand, so that growth within the slack needs no new buffer. A reallocation
    // would free the old text without clearing it.
    body.reserve(body.size() + zelk::ipc::FRAME_READ_SLACK);
    CallResult read = zelk::ipc::read_reply(c.expected_id, body);
    ASSERT_EQ(read.has_value(), c.taken);
    if (c.taken) {
      const auto* r = read->get<proto::body::Resolved>();
      ASSERT_NE(r, nullptr);
      // The decoded value has to be a copy of its own: a view into `body` would now show zeros.
      EXPECT_EQ(r->value_b64, value);
    }
    // Counts over the whole capacity, not just the size, so bytes left behind the string's end
    // would be found too.
    EXPECT_EQ(std::count(body.data(), body.data() + body.capacity(), '\0'), static_cast<long>(body.capacity()));
  }
}

TEST(Client, FrameLimits) {
  FakeDaemon daemon;

  // A list of 10,000 secrets, some 3 MiB, is read whole: a reply may be far
  // longer than a request.
  proto::body::List listed;
  for (int i = 0; i < 10'000; ++i) {
    proto::SecretMeta meta;
    // Padding to five digits makes the last of the 10,000 names IMPORTED_LOGIN_09999, which is
    // checked below.
    meta.name = fmt::format("IMPORTED_LOGIN_{:05}", i);
    meta.kind = proto::SecretKind::password;
    meta.created_at = "2026-01-02T03:04:05Z";
    meta.purpose = "login for https://accounts.example.com/" + std::to_string(i);
    meta.tags = {"imported", "browser"};
    listed.secrets.push_back(std::move(meta));
  }
  daemon.push(Reply::ok(proto::to_json(proto::ResponseBody{listed})));
  const CallResult long_reply = call_at(daemon, proto::method::List{});
  ASSERT_TRUE(long_reply) << long_reply.error().display();
  const auto* got = long_reply->get<proto::body::List>();
  ASSERT_NE(got, nullptr);
  ASSERT_EQ(got->secrets.size(), 10'000u);
  EXPECT_EQ(got->secrets.back().name, "IMPORTED_LOGIN_09999");
  // Guards the test itself: were the list to shrink below three times the request limit, it would
  // no longer show that replies have a larger one.
  EXPECT_GT(proto::to_json(proto::ResponseBody{listed}).size(), 3 * zelk::ipc::MAX_REQUEST_LEN);

  // A reply announcing more than the reply limit is refused before its body
  // is read (the fake then hangs up: reading on would be an early end).
  const std::uint64_t over_limit = zelk::ipc::MAX_REPLY_LEN + 1;
  // A big-endian length of 0x04000001, or 67,108,865, one more than 64 MiB. The explicit 4 is
  // needed because the string would otherwise stop at the first zero byte.
  daemon.push(Reply::raw(std::string("\x04\x00\x00\x01", 4)));
  const CallResult over = call_at(daemon, proto::method::Status{});
  ASSERT_FALSE(over);
  // The flag is true for a reply over its limit and false for a request, as in the last check of
  // this test.
  EXPECT_EQ(over.error(), IpcError(zelk::ipc::FrameTooLarge{over_limit, true}));
  EXPECT_EQ(over.error().display(), "frame too large: 67108865 bytes");

  // Requests: a passphrase sized so that the request text is exactly 1 MiB
  // is sent; one byte more fails and nothing reaches the socket.
  daemon.set_fallback(Reply::ok(R"({"kind":"ok","detail":null})"));
  // Measures the request with an empty passphrase. Any 36-character id gives the same size, and
  // each 'p' adds exactly one byte as it needs no escape, so `fits` fills the text up to the
  // limit.
  const std::size_t base = proto::request_text(std::string(36, '0'), proto::method::Unlock{}, proto::ClientRole::ui).size();
  const std::size_t fits = zelk::ipc::MAX_REQUEST_LEN - base;
  const std::size_t before = daemon.requests().size();

  ASSERT_TRUE(call_at(daemon, proto::method::Unlock{.passphrase = std::string(fits, 'p')}));
  ASSERT_EQ(daemon.requests().size(), before + 1);
  // Exactly at the limit, so a check that refused equality would fail here.
  EXPECT_EQ(daemon.requests().back().body.size(), zelk::ipc::MAX_REQUEST_LEN);

  const CallResult too_long = call_at(daemon, proto::method::Unlock{.passphrase = std::string(fits + 1, 'p')});
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(), IpcError(zelk::ipc::FrameTooLarge{zelk::ipc::MAX_REQUEST_LEN + 1, false}));
  // The count has not moved since the accepted request, so the longer one was refused before it
  // was sent.
  EXPECT_EQ(daemon.requests().size(), before + 1);
}

TEST(Client, EarlyEndOfReply) {
  FakeDaemon daemon;
  // The first reply stops inside the four length bytes. The second announces 0x20, 32 bytes, and
  // delivers 5. Explicit sizes keep the zero bytes in the strings.
  for (const std::string& bytes : {std::string("\x00\x00", 2), std::string("\x00\x00\x00\x20{\"id\"", 9)}) {
    daemon.push(Reply::raw(bytes));
    const CallResult result = call_at(daemon, proto::method::Status{});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "io: early eof");
  }
}

TEST(Client, OverlappingCallsOnAPool) {
  constexpr int kCalls = 8;
  FakeDaemon daemon;
  daemon.answer_after(kCalls);
  daemon.set_fallback(Reply::ok(kStatusBody));

  // Half as many threads as calls, so a call that held its thread while waiting would keep others
  // from starting.
  asio::thread_pool pool(4);
  // Atomic because coroutines on different pool threads may add to it at once.
  std::atomic<int> ok{0};
  for (int i = 0; i < kCalls; ++i) {
    // Capturing by reference is sound because join() returns before these locals go. The
    // completion handler drops exceptions, so a call that throws shows up as a count that is too
    // low.
    asio::co_spawn(
        pool,
        [&]() -> asio::awaitable<void> {
          std::filesystem::path path = daemon.socket_path();
          proto::Method method = proto::method::Status{};
          auto r = co_await zelk::ipc::call(std::move(path), std::move(method), proto::ClientRole::ui);
          if (r && r->is<proto::body::Status>()) ++ok;
        },
        [](std::exception_ptr) {});
  }
  pool.join();
  EXPECT_EQ(ok.load(), kCalls);
  // Each call opens a connection of its own; none is shared or reused.
  EXPECT_EQ(daemon.connections(), static_cast<std::size_t>(kCalls));
}

TEST(Client, OverlappingCallsOnOneThread) {
  // The browser host drives a single-threaded io_context only while a call is
  // in flight; three calls interleave on it without blocking each other.
  constexpr int kCalls = 3;
  FakeDaemon daemon;
  daemon.answer_after(kCalls);
  daemon.set_fallback(Reply::ok(kStatusBody));

  asio::io_context io;
  // A plain int is enough, as only the thread inside run() touches it.
  int ok = 0;
  for (int i = 0; i < kCalls; ++i) {
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          std::filesystem::path path = daemon.socket_path();
          proto::Method method = proto::method::Status{};
          auto r = co_await zelk::ipc::call(std::move(path), std::move(method), proto::ClientRole::browser);
          if (r) ++ok;
        },
        [](std::exception_ptr) {});
  }
  // The spawned coroutines start only here, and run() returns once none has work left, so the
  // count is final.
  io.run();
  EXPECT_EQ(ok, kCalls);
}

}  // namespace
