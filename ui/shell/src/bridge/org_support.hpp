// The relay shared by the organisation commands: read the arguments, send one
// request, accept one reply kind, and answer a member of its body through the
// record writers.
#pragma once

#include <string>
#include <utility>

#include <asio/awaitable.hpp>

#include "bridge/dispatch.hpp"
#include "bridge/ipc_outcome.hpp"
#include "bridge/outcome.hpp"
#include "bridge/secret_support.hpp"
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

// The record commands: `M` is the daemon method, built from the arguments
// named in each helper, in that order.

// No arguments.
template <class M, class Body, class Member>
asio::awaitable<Outcome> listing(Call, Member Body::*member) {
  zelk::proto::Method method = M{};
  co_return co_await relay(std::move(method), member);
}

// `id`.
template <class M, class Body, class Member>
asio::awaitable<Outcome> by_id(Call c, Member Body::*member) {
  ORVANTA_ARG(id, c.args.required<std::string>("id"));
  zelk::proto::Method method = M{std::move(id)};
  co_return co_await relay(std::move(method), member);
}

// `draft`, read by the draft record's own reader.
template <class M, class Body, class Member>
asio::awaitable<Outcome> create(Call c, Member Body::*member) {
  ORVANTA_ARG(draft, c.args.required_record<decltype(M::draft)>("draft"));
  zelk::proto::Method method = M{std::move(draft)};
  co_return co_await relay(std::move(method), member);
}

// `id`, then `patch`, read by the patch record's own reader.
template <class M, class Body, class Member>
asio::awaitable<Outcome> update(Call c, Member Body::*member) {
  ORVANTA_ARG(id, c.args.required<std::string>("id"));
  ORVANTA_ARG(patch, c.args.required_record<decltype(M::patch)>("patch"));
  zelk::proto::Method method = M{std::move(id), std::move(patch)};
  co_return co_await relay(std::move(method), member);
}

// `id`; the daemon answers `ok`, given to the front end as null.
template <class M>
asio::awaitable<Outcome> remove(Call c) {
  ORVANTA_ARG(id, c.args.required<std::string>("id"));
  zelk::proto::Method method = M{std::move(id)};
  co_return co_await secret_cmd::answer_null(std::move(method));
}

}  // namespace orvanta::bridge::org_cmd
