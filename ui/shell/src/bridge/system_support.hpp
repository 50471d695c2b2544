// What the system commands (pairing, sync, backup, first run) share: one
// request, one accepted reply kind, and the reply's fields handed on as the
// result in the order the daemon wrote them.
#pragma once

#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>

#include "bridge/ipc_outcome.hpp"
#include "ipc/ipc.hpp"
#include "zelk/proto/codec.hpp"
#include "zelk/proto/method.hpp"
#include "zelk/proto/response.hpp"

namespace orvanta::bridge::system_cmd {

// Sends `method`; a reply of kind `Body` is answered with its fields (`ok`
// with null), any other kind is the unexpected-response error.
template <class Body>
asio::awaitable<Outcome> answer_body(zelk::proto::Method method) {
  auto reply = co_await ipc::call(std::move(method));
  if (!reply) co_return to_outcome(reply.error());
  const Body* body = reply->template get<Body>();
  if (body == nullptr) co_return to_outcome(ipc::UiIpcError(ipc::UiIpcError::UnexpectedResponse{}));
  if constexpr (std::is_same_v<Body, zelk::proto::body::Ok>) {
    co_return json_null();
  } else {
    co_return zelk::proto::to_json(*body);
  }
}

}  // namespace orvanta::bridge::system_cmd
