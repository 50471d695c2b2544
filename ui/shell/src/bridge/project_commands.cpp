// Projects and parties (the people and organisations secrets are linked to):
// list, describe, create, update and delete, each a relay of one request.
#include "bridge/commands.hpp"
#include "bridge/org_support.hpp"
#include "bridge/secret_support.hpp"

namespace orvanta::bridge::cmd {

namespace proto = zelk::proto;

asio::awaitable<Outcome> project_list(Call) {
  proto::Method method = proto::method::ProjectList{};
  co_return co_await org_cmd::relay(std::move(method), &proto::body::Projects::projects);
}

asio::awaitable<Outcome> project_describe(Call c) {
  ORVANTA_ARG(id, c.args.required<std::string>("id"));
  proto::Method method = proto::method::ProjectDescribe{std::move(id)};
  co_return co_await org_cmd::relay(std::move(method), &proto::body::Project::project);
}

asio::awaitable<Outcome> project_create(Call c) {
  ORVANTA_ARG(draft, c.args.required_record<proto::ProjectDraft>("draft"));
  proto::Method method = proto::method::ProjectCreate{std::move(draft)};
  co_return co_await org_cmd::relay(std::move(method), &proto::body::Project::project);
}

asio::awaitable<Outcome> project_update(Call c) {
  ORVANTA_ARG(id, c.args.required<std::string>("id"));
  ORVANTA_ARG(patch, c.args.required_record<proto::ProjectPatch>("patch"));
  proto::Method method = proto::method::ProjectUpdate{std::move(id), std::move(patch)};
  co_return co_await org_cmd::relay(std::move(method), &proto::body::Project::project);
}

asio::awaitable<Outcome> project_delete(Call c) {
  ORVANTA_ARG(id, c.args.required<std::string>("id"));
  proto::Method method = proto::method::ProjectDelete{std::move(id)};
  co_return co_await secret_cmd::answer_null(std::move(method));
}

asio::awaitable<Outcome> party_list(Call) {
  proto::Method method = proto::method::PartyList{};
  co_return co_await org_cmd::relay(std::move(method), &proto::body::Parties::parties);
}

asio::awaitable<Outcome> party_describe(Call c) {
  ORVANTA_ARG(id, c.args.required<std::string>("id"));
  proto::Method method = proto::method::PartyDescribe{std::move(id)};
  co_return co_await org_cmd::relay(std::move(method), &proto::body::Party::party);
}

asio::awaitable<Outcome> party_create(Call c) {
  ORVANTA_ARG(draft, c.args.required_record<proto::PartyDraft>("draft"));
  proto::Method method = proto::method::PartyCreate{std::move(draft)};
  co_return co_await org_cmd::relay(std::move(method), &proto::body::Party::party);
}

asio::awaitable<Outcome> party_update(Call c) {
  ORVANTA_ARG(id, c.args.required<std::string>("id"));
  ORVANTA_ARG(patch, c.args.required_record<proto::PartyPatch>("patch"));
  proto::Method method = proto::method::PartyUpdate{std::move(id), std::move(patch)};
  co_return co_await org_cmd::relay(std::move(method), &proto::body::Party::party);
}

asio::awaitable<Outcome> party_delete(Call c) {
  ORVANTA_ARG(id, c.args.required<std::string>("id"));
  proto::Method method = proto::method::PartyDelete{std::move(id)};
  co_return co_await secret_cmd::answer_null(std::move(method));
}

}  // namespace orvanta::bridge::cmd
