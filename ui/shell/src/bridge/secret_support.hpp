// Helpers shared by the secret commands: turning daemon results into answers,
// Base64 in wiped buffers, and the argument-reading shorthand of task bodies.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "bridge/dispatch.hpp"
#include "ipc/error.hpp"
#include "ipc/ipc.hpp"
#include "zelk/proto/method.hpp"
#include "zelk/proto/records/secret.hpp"
#include "zelk/vault/secret_buffer.hpp"

// Reads one argument into `var`, or ends the task body with the argument error.
#define ORVANTA_ARG(var, expr)                                                  \
  auto var##_arg = (expr);                                                      \
  if (!var##_arg) co_return std::unexpected(std::move(var##_arg.error()));      \
  auto var = std::move(*var##_arg)

namespace orvanta::bridge::secret_cmd {

// The front end's error object for `e`.
inline Rejection rejection(const ipc::UiIpcError& e) { return Rejection::object_json(e.to_json()); }

// The secret written as the answer, or the error object.
Outcome secret_answer(const ipc::Result<zelk::proto::SecretMeta>& r);
// JSON null, or the error object.
Outcome null_answer(const ipc::Result<void>& r);

// Sends `method` and answers the changed secret of its `describe` reply.
asio::awaitable<Outcome> answer_secret(zelk::proto::Method method);
// Sends `method` and answers JSON null on its `ok` reply.
asio::awaitable<Outcome> answer_null(zelk::proto::Method method);

// Standard Base64 (with padding) of `bytes`, in a buffer wiped on release.
zelk::vault::SecretBuffer to_base64(std::string_view bytes);

}  // namespace orvanta::bridge::secret_cmd
