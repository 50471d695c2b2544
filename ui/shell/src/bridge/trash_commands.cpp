// The trash: moving a secret there, bringing it back, and purging it for good
// once its name has been repeated, presence proven and a purge token issued.
#include <fmt/format.h>

#include "biometric.hpp"
#include "bridge/commands.hpp"
#include "bridge/secret_support.hpp"
#include "ipc/secret_calls.hpp"

namespace orvanta::bridge::cmd {

namespace proto = zelk::proto;

asio::awaitable<Outcome> soft_delete_secret(Call c) {
  ORVANTA_ARG(name, c.args.required<std::string>("name"));
  proto::Method method = proto::method::Delete{std::move(name)};
  co_return co_await secret_cmd::answer_null(std::move(method));
}

asio::awaitable<Outcome> restore_secret(Call c) {
  ORVANTA_ARG(name, c.args.required<std::string>("name"));
  proto::Method method = proto::method::Restore{std::move(name)};
  co_return co_await secret_cmd::answer_null(std::move(method));
}

asio::awaitable<Outcome> purge_secret(Call c) {
  ORVANTA_ARG(name, c.args.required<std::string>("name"));
  ORVANTA_ARG(confirmed_name, c.args.required<std::string>("confirmedName"));
  ORVANTA_ARG(reason, c.args.required<std::string>("reason"));
  if (confirmed_name != name) {
    co_return std::unexpected(Rejection::object(
        "confirmation_mismatch", "daemon", fmt::format("confirmation '{}' does not match '{}'", confirmed_name, name)));
  }
  auto present = co_await biometric::require_biometric(std::move(reason));
  if (!present) co_return std::unexpected(rejection(present.error()));

  proto::method::PurgePrepare prepare{name};
  proto::Method prepare_method = std::move(prepare);
  auto prepared = co_await ipc::call(std::move(prepare_method));
  if (!prepared) co_return std::unexpected(rejection(prepared.error()));
  auto* token = prepared->get<proto::body::PurgeToken>();
  if (token == nullptr) {
    co_return std::unexpected(rejection(ipc::UiIpcError(ipc::UiIpcError::UnexpectedResponse{})));
  }
  // The token lives only between the two requests.
  proto::method::Purge purge{std::move(name), std::move(token->token)};
  proto::Method purge_method = std::move(purge);
  auto purged = co_await ipc::call_for_ok(std::move(purge_method));
  co_return to_outcome(purged);
}

}  // namespace orvanta::bridge::cmd
