// Projects and parties (the people and organisations secrets are linked to):
// list, describe, create, update and delete, each a relay of one request.
#include "bridge/commands.hpp"
#include "bridge/org_support.hpp"

namespace orvanta::bridge::cmd {

namespace proto = zelk::proto;
namespace m = proto::method;
namespace b = proto::body;

// Not a coroutine itself: it returns the awaitable of `listing`, which takes its Call by value, so
// nothing in this frame has to outlive the return.
asio::awaitable<Outcome> project_list(Call c) {
  return org_cmd::listing<m::ProjectList>(std::move(c), &b::Projects::projects);
}
asio::awaitable<Outcome> project_describe(Call c) {
  return org_cmd::by_id<m::ProjectDescribe>(std::move(c), &b::Project::project);
}
// The draft's type is taken from the `draft` member of m::ProjectCreate, so a change to that
// record changes what this command accepts.
asio::awaitable<Outcome> project_create(Call c) {
  return org_cmd::create<m::ProjectCreate>(std::move(c), &b::Project::project);
}
asio::awaitable<Outcome> project_update(Call c) {
  return org_cmd::update<m::ProjectUpdate>(std::move(c), &b::Project::project);
}
// Names no body member, because success is answered as null.
asio::awaitable<Outcome> project_delete(Call c) {
  return org_cmd::remove<m::ProjectDelete>(std::move(c));
}

// `listing` leaves its Call unread, so arguments sent along have no effect.
asio::awaitable<Outcome> party_list(Call c) {
  return org_cmd::listing<m::PartyList>(std::move(c), &b::Parties::parties);
}
asio::awaitable<Outcome> party_describe(Call c) {
  return org_cmd::by_id<m::PartyDescribe>(std::move(c), &b::Party::party);
}
asio::awaitable<Outcome> party_create(Call c) {
  return org_cmd::create<m::PartyCreate>(std::move(c), &b::Party::party);
}
// Reads `id` before `patch`, matching the member order of m::PartyUpdate.
asio::awaitable<Outcome> party_update(Call c) {
  return org_cmd::update<m::PartyUpdate>(std::move(c), &b::Party::party);
}
asio::awaitable<Outcome> party_delete(Call c) {
  return org_cmd::remove<m::PartyDelete>(std::move(c));
}

}  // namespace orvanta::bridge::cmd
