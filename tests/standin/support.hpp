#pragma once

// Helpers shared by the stand-in daemon's tests: a small seeded vault, calls
// through the real socket client, and raw frames for what the client never
// sends.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>

#include "zelk/ipc/client.hpp"
#include "zelk/ipc/frame.hpp"
#include "zelk/proto/response.hpp"
#include "zelk/testing/run.hpp"
#include "zelk/testing/standin.hpp"

namespace standin_test {

namespace proto = zelk::proto;
using zelk::ipc::CallResult;
using zelk::testing::StandinDaemon;
using zelk::testing::StandinField;
using zelk::testing::StandinSecret;
using zelk::testing::make_secret;

inline std::string b64(std::string_view bytes) { return zelk::testing::encode_b64(bytes); }
inline std::optional<std::string> unb64(std::string_view text) { return zelk::testing::decode_b64(text); }

// RFC 6238's SHA-1 key "12345678901234567890" in base32.
inline constexpr const char* kRfcTotp = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
inline constexpr const char* kPassphrase = "open sesame";

// gh (api key with a text and a totp field), db (view-protected), old (in the
// trash).
inline void seed_small_vault(StandinDaemon& d) {
  auto gh = make_secret("gh", proto::SecretKind::api_key, "ghp_live_value");
  gh.meta.scope = "work";
  gh.meta.env = proto::SecretEnv::prod;
  gh.meta.inventory.provider = "github";
  gh.fields = {{"user", proto::FieldKind::text, "octocat", std::string("User")},
               {"otp", proto::FieldKind::totp, kRfcTotp, std::nullopt}};
  d.seed_secret(std::move(gh));
  auto db = make_secret("db", proto::SecretKind::database, "pg-secret");
  db.meta.never_reveal = true;
  db.meta.env = proto::SecretEnv::dev;
  d.seed_secret(std::move(db));
  auto old = make_secret("old", proto::SecretKind::token, "tok");
  old.meta.deleted_at = "2026-01-03T00:00:00Z";
  old.meta.purge_after = "2026-02-02T00:00:00Z";
  d.seed_secret(std::move(old));
}

inline zelk::testing::StandinOptions options_at(std::chrono::system_clock::time_point fixed, bool locked = false) {
  zelk::testing::StandinOptions o;
  o.passphrase = kPassphrase;
  o.locked = locked;
  o.clock = [fixed] { return fixed; };
  return o;
}

inline std::chrono::system_clock::time_point unix_time(long long seconds) {
  return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}
// The tests' "now": 2026-01-02T12:00:00Z.
inline const auto kNoon = unix_time(1767355200);

// A clock the test moves by hand.
struct ManualClock {
  std::shared_ptr<std::atomic<long long>> seconds = std::make_shared<std::atomic<long long>>(0);

  explicit ManualClock(long long start) { *seconds = start; }
  void advance(long long by) { *seconds += by; }
  zelk::testing::StandinOptions options() const {
    zelk::testing::StandinOptions o;
    o.passphrase = kPassphrase;
    o.clock = [s = seconds] { return unix_time(s->load()); };
    return o;
  }
};

inline CallResult call(const StandinDaemon& d, proto::Method m, proto::ClientRole role = proto::ClientRole::ui) {
  return zelk::testing::run(zelk::ipc::call(d.socket_path(), std::move(m), role));
}

// The daemon's error code as its wire text, or "" when the call succeeded or
// failed otherwise.
inline std::string code_of(const CallResult& r) {
  if (r) return "";
  if (const auto* e = r.error().get_if<zelk::ipc::DaemonError>()) return std::string(proto::wire_name(e->code));
  return "not a daemon error: " + r.error().display();
}

// Checks that `r` is a reply of kind `want`, or, when `want` is "err:<code>",
// the daemon's refusal with that code.
inline void expect_answer(const CallResult& r, const std::string& want) {
  if (want.starts_with("err:")) {
    EXPECT_EQ(code_of(r), want.substr(4));
  } else {
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->kind(), want);
  }
}

// Sends `request` as one frame and reads the reply envelope.
inline proto::Response raw_exchange(const StandinDaemon& d, std::string request) {
  auto task = [&]() -> asio::awaitable<std::string> {
    asio::local::stream_protocol::socket socket(co_await asio::this_coro::executor);
    co_await socket.async_connect(asio::local::stream_protocol::endpoint(d.socket_path().native()),
                                  asio::use_awaitable);
    auto body = co_await zelk::ipc::frame_exchange(socket, request);
    co_return body ? *body : std::string();
  };
  const std::string body = zelk::testing::run(task());
  auto response = proto::read_response(body);
  if (!response) return proto::Response{"<unreadable>", std::unexpected(proto::DaemonError{})};
  return std::move(*response);
}

}  // namespace standin_test
