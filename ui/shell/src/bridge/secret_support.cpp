#include "bridge/secret_support.hpp"

#include "ipc/secret_calls.hpp"
#include "zelk/proto/codec.hpp"

namespace orvanta::bridge::secret_cmd {

Outcome secret_answer(const ipc::Result<zelk::proto::SecretMeta>& r) {
  if (!r) return std::unexpected(rejection(r.error()));
  std::string out;
  zelk::proto::write_json(out, *r);
  return out;
}

asio::awaitable<Outcome> answer_secret(zelk::proto::Method method) {
  auto r = co_await ipc::call_for_secret(std::move(method));
  co_return secret_answer(r);
}

asio::awaitable<Outcome> answer_null(zelk::proto::Method method) {
  auto r = co_await ipc::call_for_ok(std::move(method));
  co_return to_outcome(r);
}

}  // namespace orvanta::bridge::secret_cmd
