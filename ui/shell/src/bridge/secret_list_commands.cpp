// Listing the live and trashed secrets and describing one: each sends one
// request and passes the daemon's records on.
#include "bridge/commands.hpp"
#include "bridge/ipc_outcome.hpp"
#include "ipc/ipc.hpp"
#include "zelk/proto/json.hpp"

namespace orvanta::bridge::cmd {
namespace {

namespace proto = zelk::proto;

void write_bucket(std::string& out, const proto::UsageBucket& b) {
  proto::json::ObjectWriter w(out);
  w.uint("ok", b.ok);
  w.uint("denied", b.denied);
  w.uint("error", b.error);
  w.finish();
}

void write_optional_text(proto::json::ObjectWriter& w, std::string_view key, const std::optional<std::string>& v) {
  if (v) w.string(key, *v);
  else w.null(key);
}

// {"secret":SecretMeta,"stats":{...}}, every statistics key always present.
std::string detail_json(const proto::body::Describe& d) {
  std::string out;
  proto::json::ObjectWriter top(out);
  proto::write_json(top.key("secret"), d.secret);
  proto::json::ObjectWriter stats(top.key("stats"));
  write_bucket(stats.key("last_7d"), d.stats.last_7d);
  write_bucket(stats.key("last_30d"), d.stats.last_30d);
  std::string& tools = stats.key("by_tool_30d");
  tools += '[';
  for (std::size_t i = 0; i < d.stats.by_tool_30d.size(); ++i) {
    if (i != 0) tools += ',';
    proto::json::ObjectWriter t(tools);
    t.string("tool", d.stats.by_tool_30d[i].tool);
    t.uint("count", d.stats.by_tool_30d[i].count);
    t.finish();
  }
  tools += ']';
  write_optional_text(stats, "last_resolved_at", d.stats.last_resolved_at);
  write_optional_text(stats, "last_revealed_at", d.stats.last_revealed_at);
  stats.finish();
  top.finish();
  return out;
}

}  // namespace

// The records as a JSON array; with `withDigest`, {"digest":D,"secrets":[...]}
// instead, or {"digest":D,"unchanged":true} when D is the `known` digest the
// caller holds the list of. A page that polls the list so gets a quiet
// vault's answer in a few bytes, and the reply is not even read here.
asio::awaitable<Outcome> list_secrets(Call c) {
  auto scope = c.args.optional<std::string>("scope");
  if (!scope) co_return std::unexpected(scope.error());
  auto with_digest = c.args.optional<bool>("withDigest");
  if (!with_digest) co_return std::unexpected(with_digest.error());
  auto known = c.args.optional<std::string>("known");
  if (!known) co_return std::unexpected(known.error());
  proto::method::List request;
  request.scope = std::move(*scope);
  proto::Method method = std::move(request);
  if (!with_digest->value_or(false)) {
    auto listed = co_await ipc::list_text(std::move(method));
    if (!listed) co_return to_outcome(listed.error());
    co_return std::move(*listed);
  }
  auto listed = co_await ipc::list_text_with_digest(std::move(method), known->value_or(std::string()));
  if (!listed) co_return to_outcome(listed.error());
  co_return std::move(*listed);
}

asio::awaitable<Outcome> describe_secret(Call c) {
  auto name = c.args.required<std::string>("name");
  if (!name) co_return std::unexpected(name.error());
  auto described = co_await ipc::describe(std::move(*name));
  if (!described) co_return to_outcome(described.error());
  co_return detail_json(*described);
}

asio::awaitable<Outcome> list_deleted_secrets(Call) {
  proto::Method method = proto::method::ListDeleted{};
  auto listed = co_await ipc::list_text(std::move(method));
  if (!listed) co_return to_outcome(listed.error());
  co_return std::move(*listed);
}

}  // namespace orvanta::bridge::cmd
