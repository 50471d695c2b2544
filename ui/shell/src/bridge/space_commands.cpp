// Spaces: listing, creating, changing and deleting the vault's named groups of
// secrets. Every rule about spaces is the daemon's; these bodies read their
// arguments, relay one request and hand back the daemon's record.
#include "bridge/commands.hpp"
#include "bridge/org_support.hpp"

namespace orvanta::bridge::cmd {

namespace proto = zelk::proto;
namespace m = proto::method;
namespace b = proto::body;

asio::awaitable<Outcome> space_list(Call c) {
  return org_cmd::listing<m::SpaceList>(std::move(c), &b::Spaces::spaces);
}
asio::awaitable<Outcome> space_create(Call c) {
  return org_cmd::create<m::SpaceCreate>(std::move(c), &b::Space::space);
}
asio::awaitable<Outcome> space_delete(Call c) {
  return org_cmd::remove<m::SpaceDelete>(std::move(c));
}

asio::awaitable<Outcome> space_update(Call c) {
  ORVANTA_ARG(id, c.args.required<std::string>("id"));
  ORVANTA_ARG(patch, c.args.required_record<proto::SpacePatch>("patch"));
  auto space = co_await ipc::space_update(std::move(id), std::move(patch));
  if (!space) co_return to_outcome(space.error());
  co_return proto::to_json(*space);
}

}  // namespace orvanta::bridge::cmd
