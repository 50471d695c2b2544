// A secret's history of replaced values (when and how long, never the values)
// and its restore, and duplicating a secret under a new name.
#include "bridge/commands.hpp"
#include "bridge/secret_support.hpp"
#include "ipc/secret_calls.hpp"

namespace orvanta::bridge::cmd {

namespace proto = zelk::proto;

asio::awaitable<Outcome> secret_history_list(Call c) {
  ORVANTA_ARG(name, c.args.required<std::string>("name"));
  proto::method::SecretHistoryList request{std::move(name)};
  proto::Method method = std::move(request);
  auto body = co_await ipc::call(std::move(method));
  if (!body) co_return std::unexpected(rejection(body.error()));
  const auto* history = body->get<proto::body::SecretHistory>();
  if (history == nullptr) {
    co_return std::unexpected(rejection(ipc::UiIpcError(ipc::UiIpcError::UnexpectedResponse{})));
  }
  std::string out = "[";
  for (const proto::SecretHistoryEntry& e : history->entries) {
    if (out.size() > 1) out += ',';
    proto::json::ObjectWriter w(out);
    w.uint("index", e.index);
    w.string("replaced_at", e.replaced_at);
    w.uint("length", e.length);
    w.finish();
  }
  co_return out + "]";
}

asio::awaitable<Outcome> secret_history_restore(Call c) {
  ORVANTA_ARG(name, c.args.required<std::string>("name"));
  ORVANTA_ARG(index, c.args.required<std::uint32_t>("index"));
  proto::Method method = proto::method::SecretHistoryRestore{std::move(name), index};
  co_return co_await secret_cmd::answer_secret(std::move(method));
}

asio::awaitable<Outcome> duplicate_secret(Call c) {
  ORVANTA_ARG(name, c.args.required<std::string>("name"));
  ORVANTA_ARG(new_name, c.args.required<std::string>("newName"));
  proto::Method method = proto::method::SecretDuplicate{std::move(name), std::move(new_name)};
  co_return co_await secret_cmd::answer_secret(std::move(method));
}

}  // namespace orvanta::bridge::cmd
