// The trash: moving a secret there, bringing it back, and purging it for good
// once its name has been repeated, presence proven and a purge token issued.
#include "bridge/commands.hpp"
#include "bridge/secret_support.hpp"
#include "ipc/secret_calls.hpp"

namespace orvanta::bridge::cmd {

namespace proto = zelk::proto;

asio::awaitable<Outcome> soft_delete_secret(Call c) {
  ORVANTA_ARG(name, c.args.required<std::string>("name"));
  proto::method::Delete request{std::move(name)};
  proto::Method method = std::move(request);
  auto r = co_await ipc::call_for_ok(std::move(method));
  co_return secret_cmd::null_answer(r);
}

asio::awaitable<Outcome> restore_secret(Call c) {
  ORVANTA_ARG(name, c.args.required<std::string>("name"));
  proto::method::Restore request{std::move(name)};
  proto::Method method = std::move(request);
  auto r = co_await ipc::call_for_ok(std::move(method));
  co_return secret_cmd::null_answer(r);
}

}  // namespace orvanta::bridge::cmd
