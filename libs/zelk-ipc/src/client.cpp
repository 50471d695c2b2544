#include "zelk/ipc/client.hpp"

#include "zelk/ipc/connection.hpp"
#include "zelk/ipc/frame.hpp"
#include "zelk/ipc/home.hpp"
#include "zelk/proto/json.hpp"

namespace zelk::ipc {

static_assert(FRAME_READ_SLACK == proto::json::Document::text_padding);

CallResult read_reply(std::string_view request_id, std::string& body, proto::ListText* list_text) {
  // A reply may carry a secret (a revealed value's Base64, a field): what
  // was read from it lives on in the answer alone.
  const WipeOnExit wipe_body(body);
  auto response = proto::read_response_in_place(body, list_text);
  if (!response) {
    return CallResult(std::unexpect, IpcError(std::move(response.error())));
  }
  if (response->id != request_id) {
    return CallResult(std::unexpect, IpcError(UnexpectedResponse{}));
  }
  if (!response->outcome) {
    return CallResult(std::unexpect, IpcError(std::move(response->outcome.error())));
  }
  return CallResult(std::move(*response->outcome));
}

asio::awaitable<std::expected<std::optional<std::string>, IpcError>> exchange(std::filesystem::path path,
                                                                             std::string request,
                                                                             const ExpectedReply& expected) {
  using Reply = std::expected<std::optional<std::string>, IpcError>;
  // Wiped on every way out, a refused connection, a failed write or a frame
  // too large included, and when the call is dropped unfinished.
  const WipeOnExit wipe_request(request);
  auto socket = co_await connect(std::move(path));
  if (!socket) {
    co_return Reply(std::unexpect, IpcError(std::move(socket.error())));
  }
  auto reply = co_await frame_exchange_expecting(*socket, request, expected);
  if (!reply) {
    co_return Reply(std::unexpect, IpcError(std::move(reply.error())));
  }
  co_return Reply(std::move(*reply));
}

asio::awaitable<std::expected<std::string, IpcError>> exchange(std::filesystem::path path, std::string request) {
  using Reply = std::expected<std::string, IpcError>;
  // Nothing expected: every reply is given.
  static constexpr ExpectedReply nothing{};
  auto reply = co_await exchange(std::move(path), std::move(request), nothing);
  if (!reply) co_return Reply(std::unexpect, std::move(reply.error()));
  co_return Reply(std::move(**reply));
}

asio::awaitable<CallResult> call(std::filesystem::path path, proto::Method method, proto::ClientRole role,
                                 proto::ListText* list_text) {
  const std::string id = new_request_id();
  std::string request = proto::request_text(id, method, role);
  proto::wipe_texts(method);
  auto reply = co_await exchange(std::move(path), std::move(request));
  if (!reply) {
    co_return CallResult(std::unexpect, std::move(reply.error()));
  }
  co_return read_reply(id, *reply, list_text);
}

asio::awaitable<CallResult> call(proto::Method method, proto::ClientRole role, proto::ListText* list_text) {
  std::filesystem::path path = socket_path();
  co_return co_await call(std::move(path), std::move(method), role, list_text);
}

}  // namespace zelk::ipc
