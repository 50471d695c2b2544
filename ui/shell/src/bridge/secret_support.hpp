// Helpers shared by the secret commands: turning daemon results into answers, and the argument-reading shorthand of task bodies.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "bridge/dispatch.hpp"
#include "bridge/ipc_outcome.hpp"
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

// The secret written as the answer, or the error object.
Outcome secret_answer(const ipc::Result<zelk::proto::SecretMeta>& r);

// Sends `method` and answers the changed secret of its `describe` reply.
asio::awaitable<Outcome> answer_secret(zelk::proto::Method method);
// Sends `method` and answers JSON null on its `ok` reply.
asio::awaitable<Outcome> answer_null(zelk::proto::Method method);

}  // namespace orvanta::bridge::secret_cmd
