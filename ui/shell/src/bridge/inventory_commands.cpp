// Where a secret comes from and is used (its inventory), its rotation
// schedule, and the secrets whose rotation falls due. The daemon owns every
// rule; the values are forwarded as read.
#include "bridge/commands.hpp"
#include "bridge/org_support.hpp"
#include "bridge/secret_support.hpp"

namespace orvanta::bridge::cmd {

namespace proto = zelk::proto;

asio::awaitable<Outcome> set_inventory(Call c) {
  ORVANTA_ARG(name, c.args.required<std::string>("name"));
  ORVANTA_ARG(patch, c.args.required_record<proto::InventoryPatch>("patch"));
  auto changed = co_await ipc::set_inventory(std::move(name), std::move(patch));
  co_return secret_cmd::secret_answer(changed);
}

asio::awaitable<Outcome> set_rotation(Call c) {
  ORVANTA_ARG(name, c.args.required<std::string>("name"));
  ORVANTA_ARG(interval_days, c.args.optional<std::uint32_t>("intervalDays"));
  ORVANTA_ARG(clear, c.args.required<bool>("clear"));
  auto changed = co_await ipc::set_rotation(std::move(name), interval_days, clear);
  co_return secret_cmd::secret_answer(changed);
}

asio::awaitable<Outcome> rotation_due(Call c) {
  ORVANTA_ARG(within_days, c.args.required<std::int64_t>("withinDays"));
  proto::Method method = proto::method::RotationDue{within_days};
  co_return co_await org_cmd::relay(std::move(method), &proto::body::List::secrets);
}

}  // namespace orvanta::bridge::cmd
