#pragma once

// The daemon client: one request method out, one reply body (or an IpcError)
// back, over one connection per call.
//
//   auto body = co_await zelk::ipc::call(zelk::proto::method::Status{}, ClientRole::ui);
//
// Works on any executor: a multi-threaded pool or a single-threaded
// io_context. A call holds no lock and shares no state with other calls.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <asio/awaitable.hpp>

#include "zelk/ipc/error.hpp"
#include "zelk/ipc/frame.hpp"
#include "zelk/ipc/request_id.hpp"
#include "zelk/proto/method.hpp"
#include "zelk/proto/request.hpp"
#include "zelk/proto/response.hpp"
#include "zelk/proto/wire_enums.hpp"

namespace zelk::ipc {

using CallResult = std::expected<proto::ResponseBody, IpcError>;

// Overwrites a request text with zeros (over its capacity) when it goes out
// of scope, however the scope is left.
class WipeOnExit {
 public:
  explicit WipeOnExit(std::string& text) noexcept : text_(text) {}
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;
  ~WipeOnExit() { proto::wipe_text(text_); }

 private:
  std::string& text_;
};

// Reads a reply frame body as a Response and checks that it answers
// `request_id` (byte for byte); status `err` becomes DaemonError. The body is
// read where it lies (see proto::read_response_in_place), then wiped (over
// its capacity), whatever it held and however the reading ended.
// With `list_text`, the reply's list of its type is written there as JSON
// rather than kept in the body (see proto::ListText).
CallResult read_reply(std::string_view request_id, std::string& body, proto::ListText* list_text = nullptr);

// The round trip on an already connected stream, which is lent for the call
// and neither opened nor closed here.
// `role` is what the methods that carry a role send: `ui` from the
// application, `browser` from the browser host.
// The request's texts may be secrets (a passphrase, a value): the method's
// and the request text's are wiped once sent, or when the call ends unsent.
template <class AsyncStream>
asio::awaitable<CallResult> call_impl(AsyncStream& stream, proto::Method method, proto::ClientRole role,
                                      proto::ListText* list_text = nullptr) {
  const std::string id = new_request_id();
  std::string request = proto::request_text(id, method, role);
  const WipeOnExit wipe_request(request);
  proto::wipe_texts(method);
  auto reply = co_await frame_exchange(stream, request);
  if (!reply) {
    co_return CallResult(std::unexpect, IpcError(std::move(reply.error())));
  }
  co_return read_reply(id, *reply, list_text);
}

// Connects to the daemon at `path` (with the peer check), sends the request
// text and gives back the reply frame's body, unread; closes. The request
// text is wiped before its memory goes, on every way out.
asio::awaitable<std::expected<std::string, IpcError>> exchange(std::filesystem::path path, std::string request);

// exchange with a reply the caller holds (frame_exchange_expecting): none
// when the reply is `expected` byte for byte. `expected` must outlive the call.
asio::awaitable<std::expected<std::optional<std::string>, IpcError>> exchange(std::filesystem::path path,
                                                                             std::string request,
                                                                             const ExpectedReply& expected);

// One whole call to the daemon at `path`: connect (with the peer check), round
// trip, close. The method's texts are wiped once the request is written.
asio::awaitable<CallResult> call(std::filesystem::path path, proto::Method method, proto::ClientRole role,
                                 proto::ListText* list_text = nullptr);

// The same, at the socket path of the environment (ZELK_SOCKET, else
// zelk.sock in the product home), read anew for this call.
asio::awaitable<CallResult> call(proto::Method method, proto::ClientRole role, proto::ListText* list_text = nullptr);

}  // namespace zelk::ipc
