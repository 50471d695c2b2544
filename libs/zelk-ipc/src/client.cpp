#include "zelk/ipc/client.hpp"

#include "zelk/ipc/connection.hpp"
#include "zelk/ipc/home.hpp"
#include "zelk/proto/codec.hpp"

namespace zelk::ipc {

std::string write_request(std::string_view id, const proto::Method& method) {
  std::string out;
  out.reserve(128);
  out += R"({"id":)";
  proto::json::write_string(out, id);
  out += R"(,"protocol_version":)";
  proto::json::write_uint(out, PROTOCOL_VERSION);
  out += R"(,"method":)";
  proto::write_json(out, method);
  out += '}';
  return out;
}

CallResult read_reply(std::string_view request_id, std::string_view body) {
  auto response = proto::read_response(body);
  if (!response) {
    return CallResult(std::unexpect, IpcError(std::move(response.error())));
  }
  if (response->id != request_id) {
    return CallResult(std::unexpect, IpcError(UnexpectedResponse{}));
  }
  if (auto* failure = std::get_if<proto::ResponseError>(&response->outcome)) {
    return CallResult(std::unexpect, IpcError(DaemonError{failure->code, std::move(failure->message)}));
  }
  return CallResult(std::move(std::get<proto::ResponseBody>(response->outcome)));
}

asio::awaitable<CallResult> call(std::filesystem::path path, proto::Method method) {
  auto socket = co_await connect(std::move(path));
  if (!socket) {
    co_return CallResult(std::unexpect, IpcError(std::move(socket.error())));
  }
  co_return co_await call_impl(*socket, std::move(method));
}

asio::awaitable<CallResult> call(proto::Method method) {
  co_return co_await call(socket_path(), std::move(method));
}

}  // namespace zelk::ipc
