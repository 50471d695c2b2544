// Who may use a secret and how: its approval mode and allowed paths, the
// agents' pending approval and reveal requests, and the live grants. A change
// that loosens a secret's agent access waits for Touch ID; tightening, or
// setting the same value again, never asks.
#include <algorithm>

#include "biometric.hpp"
#include "bridge/commands.hpp"
#include "bridge/org_support.hpp"
#include "bridge/secret_support.hpp"

namespace orvanta::bridge::cmd {
namespace {

namespace proto = zelk::proto;

// The modes in order of increasing strictness are always, ask, never, which
// is their declaration order.
bool relaxes(proto::ApprovalMode requested, proto::ApprovalMode current) {
  return static_cast<int>(requested) < static_cast<int>(current);
}

// An empty list allows every folder. Path texts are compared byte for byte.
bool widens(const std::vector<std::string>& requested, const std::vector<std::string>& current) {
  if (current.empty()) return false;
  if (requested.empty()) return true;
  return std::ranges::any_of(requested,
                             [&](const std::string& p) { return std::ranges::find(current, p) == current.end(); });
}

}  // namespace

asio::awaitable<Outcome> set_approval(Call c) {
  ORVANTA_ARG(name, c.args.required<std::string>("name"));
  ORVANTA_ARG(mode, c.args.required<proto::ApprovalMode>("mode"));
  auto described = co_await ipc::describe(name);
  if (!described) co_return to_outcome(described.error());
  if (relaxes(mode, described->secret.approval)) {
    std::string reason = "Relax agent approval for " + name;
    auto present = co_await biometric::require_biometric(std::move(reason));
    if (!present) co_return to_outcome(present.error());
  }
  proto::Method method = proto::method::SecretSetApproval{std::move(name), mode};
  co_return co_await secret_cmd::answer_secret(std::move(method));
}

asio::awaitable<Outcome> set_acl(Call c) {
  ORVANTA_ARG(name, c.args.required<std::string>("name"));
  ORVANTA_ARG(allowed_paths, c.args.required<std::vector<std::string>>("allowedPaths"));
  auto described = co_await ipc::describe(name);
  if (!described) co_return to_outcome(described.error());
  if (widens(allowed_paths, described->secret.allowed_paths)) {
    std::string reason = "Widen where " + name + " can be used";
    auto present = co_await biometric::require_biometric(std::move(reason));
    if (!present) co_return to_outcome(present.error());
  }
  proto::Method method = proto::method::SecretSetAcl{std::move(name), std::move(allowed_paths)};
  co_return co_await secret_cmd::answer_secret(std::move(method));
}

asio::awaitable<Outcome> pending_approvals(Call c) {
  return org_cmd::listing<proto::method::PendingApprovals>(std::move(c), &proto::body::PendingApprovals::requests);
}

asio::awaitable<Outcome> approval_decide(Call c) {
  ORVANTA_ARG(request_id, c.args.required<std::string>("requestId"));
  ORVANTA_ARG(approve, c.args.required<bool>("approve"));
  ORVANTA_ARG(ttl_secs, c.args.optional<std::uint64_t>("ttlSecs"));
  ORVANTA_ARG(once, c.args.required<bool>("once"));
  proto::Method method = proto::method::ApprovalDecide{std::move(request_id), approve, ttl_secs, once};
  co_return co_await secret_cmd::answer_null(std::move(method));
}

asio::awaitable<Outcome> list_grants(Call) {
  proto::Method method = proto::method::ListGrants{std::nullopt};
  co_return co_await org_cmd::relay(std::move(method), &proto::body::Grants::grants);
}

asio::awaitable<Outcome> release_grants(Call c) {
  ORVANTA_ARG(name, c.args.optional<std::string>("name"));
  proto::Method method = proto::method::ReleaseGrants{std::move(name), std::nullopt};
  co_return co_await secret_cmd::answer_null(std::move(method));
}

asio::awaitable<Outcome> pending_reveal_requests(Call c) {
  return org_cmd::listing<proto::method::PendingRevealRequests>(std::move(c),
                                                                &proto::body::PendingRevealRequests::requests);
}

asio::awaitable<Outcome> reveal_request_dismiss(Call c) {
  ORVANTA_ARG(request_id, c.args.required<std::string>("requestId"));
  proto::Method method = proto::method::RevealRequestDismiss{std::move(request_id)};
  co_return co_await secret_cmd::answer_null(std::move(method));
}

}  // namespace orvanta::bridge::cmd
