// Vault health: the completeness scan over the daemon's secret list, and the
// repair of one finding, checked against a fresh scan before anything is
// sent. The scan and the repair decisions are local; the changes travel as
// ordinary daemon requests, one at a time.
#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "bridge/commands.hpp"
#include "bridge/secret_support.hpp"
#include "zelk/proto/completeness.hpp"
#include "zelk/proto/json.hpp"
#include "zelk/vault/secret_buffer.hpp"

namespace orvanta::bridge::cmd {

namespace proto = zelk::proto;
namespace completeness = zelk::proto::completeness;

namespace {

Outcome local_error(std::string code, std::string message) {
  return to_outcome(ipc::UiIpcError(ipc::UiIpcError::Local{std::move(code), std::move(message)}));
}

proto::Method to_method(proto::RepairStep step) {
  return std::visit(
      [](auto&& s) -> proto::Method {
        using S = std::remove_cvref_t<decltype(s)>;
        if constexpr (std::is_same_v<S, proto::RepairStep::SetField>) {
          const zelk::vault::SecretBuffer encoded = zelk::vault::base64(s.value);
          return proto::method::SecretSetField{std::move(s.secret), std::move(s.field), s.kind, std::nullopt,
                                               zelk::vault::heap_text(encoded.view())};
        } else if constexpr (std::is_same_v<S, proto::RepairStep::SetPurpose>) {
          const bool clear = !s.purpose.has_value();
          return proto::method::UpdateBasics{std::move(s.secret), std::move(s.purpose), clear, std::nullopt, false};
        } else if constexpr (std::is_same_v<S, proto::RepairStep::SetKind>) {
          return proto::method::SecretRetype{std::move(s.secret), s.kind};
        } else {
          proto::method::SecretMergeField m;
          m.source = std::move(s.source);
          m.target = std::move(s.target);
          m.field = std::move(s.field);
          m.kind = s.kind;
          m.consume = false;  // the source secret is kept
          return m;
        }
      },
      std::move(step.value));
}

// The last scan's answer and the digest of the list it was made from. The
// window's badge and the health page ask for a scan every half minute: a vault
// that did not change meanwhile is then neither read nor scanned again.
class LastScan {
 public:
  struct Held {
    std::string digest;
    std::string answer;
  };
  Held get() {
    std::lock_guard lock(m_);
    return held_;
  }
  void set(Held held) {
    std::lock_guard lock(m_);
    wipe(held_);
    held_ = std::move(held);
  }
  void clear() {
    std::lock_guard lock(m_);
    wipe(held_);
    held_.answer.shrink_to_fit();
  }

 private:
  // The answer names every secret with a finding: wiped, not only freed.
  static void wipe(Held& h) noexcept {
    zelk::vault::secure_zero(h.answer.data(), h.answer.capacity());
    h.answer.clear();
    h.digest.clear();
  }

  std::mutex m_;
  Held held_;
};

LastScan& last_scan() {
  static LastScan last;
  return last;
}

}  // namespace

void forget_health_scan() { last_scan().clear(); }

asio::awaitable<Outcome> secret_health_scan(Call) {
  LastScan::Held held = last_scan().get();
  auto listed = co_await ipc::list_unless(std::nullopt, held.digest);
  if (!listed) {
    // Locked or unreachable: what was held no longer describes the vault.
    last_scan().clear();
    co_return to_outcome(listed.error());
  }
  if (!listed->value) co_return std::move(held.answer);
  const auto& secrets = *listed->value;
  proto::HealthScan result{secrets.size(), completeness::scan(secrets)};
  std::string answer = proto::to_json(result);
  last_scan().set({listed->digest, answer});
  co_return answer;
}

asio::awaitable<Outcome> secret_health_apply(Call c) {
  ORVANTA_ARG(finding, c.args.required_record<proto::Finding>("finding"));

  auto secrets = co_await ipc::list(std::nullopt);
  if (!secrets) co_return to_outcome(secrets.error());
  const auto fresh = completeness::scan(*secrets);
  if (std::ranges::find(fresh, finding) == fresh.end())
    co_return local_error("stale_finding", "the vault changed since the scan \xE2\x80\x94 refresh and try again");

  auto steps = completeness::repair_steps(*secrets, finding);
  if (!steps) {
    const auto code = steps.error() == proto::RepairError::only_human ? "needs_human" : "stale_finding";
    co_return local_error(code, std::string(proto::repair_error_text(steps.error())));
  }

  // Not a transaction: a failed step leaves the earlier ones applied and
  // sends none of the later ones; the next scan shows what is left.
  std::uint64_t sent = 0;
  for (auto& step : *steps) {
    auto reply = co_await ipc::call(to_method(std::move(step)));
    if (!reply) co_return to_outcome(reply.error());
    if (!reply->get<proto::body::Ok>() && !reply->get<proto::body::Describe>())
      co_return to_outcome(ipc::UiIpcError(ipc::UiIpcError::UnexpectedResponse{}));
    ++sent;
  }
  std::string out;
  proto::json::write_uint(out, sent);
  co_return out;
}

}  // namespace orvanta::bridge::cmd
