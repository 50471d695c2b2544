// Breach checks and strength grades: the daemon looks at the values, the
// application relays its report and keeps the last breach counts in memory.
#include <string>
#include <vector>

#include "breach.hpp"
#include "bridge/commands.hpp"
#include "bridge/secret_support.hpp"
#include "config.hpp"
#include "zelk/proto/codec.hpp"
#include "zelk/proto/json.hpp"
#include "zelk/proto/time.hpp"

namespace orvanta::bridge::cmd {

namespace proto = zelk::proto;

namespace {

Outcome unexpected_reply() {
  return std::unexpected(rejection(ipc::UiIpcError(ipc::UiIpcError::UnexpectedResponse{})));
}

}  // namespace

asio::awaitable<Outcome> breach_check(Call c) {
  ORVANTA_ARG(names, c.args.optional<std::vector<std::string>>("names"));
  // Unreadable settings load as the defaults, in which breach checks are off.
  if (!config::load().breach_check_enabled) {
    co_return std::unexpected(rejection(ipc::UiIpcError(ipc::UiIpcError::Local{
        "breach_check_disabled", "breach checking is turned off (Settings \xE2\x86\x92 Security)"})));
  }
  proto::Method method = proto::method::BreachCheck{std::move(names)};
  auto reply = co_await ipc::call(std::move(method));
  if (!reply) co_return std::unexpected(rejection(reply.error()));
  const auto* report = reply->get<proto::body::BreachReport>();
  if (report == nullptr) co_return unexpected_reply();

  std::string checked_at = proto::now_ts();
  std::vector<breach::FindingRow> rows;
  rows.reserve(report->results.size());
  for (const auto& f : report->results) rows.push_back({f.name, f.field, f.pwned_count});
  breach::record(rows, checked_at);

  std::string out;
  proto::json::ObjectWriter w(out);
  proto::write_json(w.key("results"), report->results);
  w.uint("failed", report->failed);
  w.string("checked_at", checked_at);
  w.finish();
  co_return out;
}

asio::awaitable<Outcome> secret_strength_report(Call) {
  proto::Method method = proto::method::SecretStrengthReport{};
  auto reply = co_await ipc::call(std::move(method));
  if (!reply) co_return std::unexpected(rejection(reply.error()));
  const auto* report = reply->get<proto::body::StrengthReport>();
  if (report == nullptr) co_return unexpected_reply();

  std::string out;
  proto::json::ObjectWriter w(out);
  w.uint("checked", report->checked);
  proto::write_json(w.key("entries"), report->entries);
  w.finish();
  co_return out;
}

}  // namespace orvanta::bridge::cmd
