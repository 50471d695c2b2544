// The relay shared by the organisation commands: send one request, accept one
// reply kind, and answer a member of its body through the record writers.
#pragma once

#include <string>
#include <utility>

#include <asio/awaitable.hpp>

#include "bridge/ipc_outcome.hpp"
#include "bridge/outcome.hpp"
#include "ipc/error.hpp"
#include "ipc/ipc.hpp"
#include "zelk/proto/codec.hpp"
#include "zelk/proto/method.hpp"
#include "zelk/proto/response.hpp"

namespace orvanta::bridge::org_cmd {

inline Outcome unexpected_response() { return to_outcome(ipc::UiIpcError(ipc::UiIpcError::UnexpectedResponse{})); }

// Sends `method`; a `Body` reply answers its `member` as JSON, any other kind
// is an unexpected response.
template <class Body, class Member>
asio::awaitable<Outcome> relay(zelk::proto::Method method, Member Body::*member) {
  auto reply = co_await ipc::call(std::move(method));
  if (!reply) co_return to_outcome(reply.error());
  const Body* body = reply->template get<Body>();
  if (body == nullptr) co_return unexpected_response();
  std::string out;
  zelk::proto::write_json(out, body->*member);
  co_return out;
}

}  // namespace orvanta::bridge::org_cmd
