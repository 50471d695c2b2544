// The daemon's audit log: one page for a screen, or as many entries as asked
// for written to a file as CSV or JSON.
#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "audit_export.hpp"
#include "bridge/commands.hpp"
#include "bridge/secret_support.hpp"
#include "runtime.hpp"
#include "zelk/proto/json.hpp"

namespace orvanta::bridge::cmd {
namespace {

namespace proto = zelk::proto;

// The most entries the daemon is asked for in one request.
constexpr std::uint32_t kPageLimit = 1000;

// Entries from the newest on, page after page, until `limit` are read or the
// daemon has no more. The daemon is always asked at least once, so a refusal
// (a locked vault) is reported even for a limit of 0.
asio::awaitable<ipc::Result<std::vector<proto::AuditEntry>>> fetch_entries(std::uint32_t limit) {
  std::vector<proto::AuditEntry> entries;
  do {
    const auto want = std::min<std::uint32_t>(limit - static_cast<std::uint32_t>(entries.size()), kPageLimit);
    auto page = co_await ipc::audit_page(want, static_cast<std::uint32_t>(entries.size()));
    if (!page) co_return std::unexpected(std::move(page.error()));
    const std::size_t got = std::min<std::size_t>(page->size(), want);
    entries.insert(entries.end(), std::make_move_iterator(page->begin()),
                   std::make_move_iterator(page->begin() + static_cast<std::ptrdiff_t>(got)));
    if (got < want) break;
  } while (entries.size() < limit);
  co_return entries;
}

}  // namespace

asio::awaitable<Outcome> audit_log(Call c) {
  ORVANTA_ARG(limit, c.args.required<std::uint32_t>("limit"));
  ORVANTA_ARG(offset, c.args.optional<std::uint32_t>("offset"));
  auto page = co_await ipc::audit_page(limit, offset.value_or(0));
  if (!page) co_return to_outcome(page.error());
  co_return proto::to_json(*page);
}

asio::awaitable<Outcome> export_audit(Call c) {
  ORVANTA_ARG(format, c.args.required<std::string>("format"));
  ORVANTA_ARG(dest, c.args.required<std::string>("dest"));
  ORVANTA_ARG(limit, c.args.required<std::uint32_t>("limit"));
  auto entries = co_await fetch_entries(limit);
  if (!entries) co_return to_outcome(entries.error());

  std::string bytes;
  if (format == "csv") {
    bytes = audit_export::audit_to_csv(*entries);
  } else if (format == "json") {
    bytes = audit_export::audit_to_json(*entries);
  } else {
    co_return std::unexpected(Rejection::object(
        "bad_argument", "local",
        fmt::format("unknown export format {} (expected csv or json)", proto::json::quote(format))));
  }
  const std::size_t count = entries->size();
  auto job = [dest, bytes = std::move(bytes)] { return audit_export::replace_file(dest, bytes); };
  auto written = co_await runtime::run_blocking(std::move(job));
  if (!written) {
    co_return to_outcome(ipc::UiIpcError(ipc::UiIpcError::NotReachable{"<local>", "audit export task panicked"}));
  }
  if (!*written) {
    co_return std::unexpected(
        Rejection::object("io_error", "local", fmt::format("writing {}: {}", dest, written->error())));
  }
  co_return std::to_string(count);
}

}  // namespace orvanta::bridge::cmd
