// Spaces: listing, creating, changing and deleting the vault's named groups of
// secrets. Every rule about spaces is the daemon's; these bodies read their
// arguments, relay one request and hand back the daemon's record.
#include "bridge/commands.hpp"
#include "bridge/org_support.hpp"
#include "bridge/secret_support.hpp"

namespace orvanta::bridge::cmd {

namespace proto = zelk::proto;

asio::awaitable<Outcome> space_list(Call) {
  proto::Method method = proto::method::SpaceList{};
  co_return co_await org_cmd::relay(std::move(method), &proto::body::Spaces::spaces);
}

asio::awaitable<Outcome> space_create(Call c) {
  ORVANTA_ARG(draft, c.args.required_record<proto::SpaceDraft>("draft"));
  proto::Method method = proto::method::SpaceCreate{std::move(draft)};
  co_return co_await org_cmd::relay(std::move(method), &proto::body::Space::space);
}

asio::awaitable<Outcome> space_update(Call c) {
  ORVANTA_ARG(id, c.args.required<std::string>("id"));
  ORVANTA_ARG(patch, c.args.required_record<proto::SpacePatch>("patch"));
  auto space = co_await ipc::space_update(std::move(id), std::move(patch));
  if (!space) co_return to_outcome(space.error());
  co_return proto::to_json(*space);
}

asio::awaitable<Outcome> space_delete(Call c) {
  ORVANTA_ARG(id, c.args.required<std::string>("id"));
  proto::Method method = proto::method::SpaceDelete{std::move(id)};
  co_return co_await secret_cmd::answer_null(std::move(method));
}

}  // namespace orvanta::bridge::cmd
