// Commands over the local presence, clipboard and screen-capture services.
#include "biometric.hpp"
#include "bridge/commands.hpp"
#include "bridge/ipc_outcome.hpp"
#include "clipboard.hpp"
#include "runtime.hpp"
#include "screen_capture.hpp"
#include "zelk/proto/json.hpp"

namespace orvanta::bridge::cmd {

namespace json = zelk::proto::json;

// Answers true or false; a failed prompt rejects with its message as a
// plain text, not the error object.
asio::awaitable<Outcome> authenticate_with_touchid(Call c) {
  auto reason = c.args.required<std::string>("reason");
  if (!reason) co_return std::unexpected(reason.error());
  biometric::PromptOutcome outcome = co_await biometric::prompt(std::move(*reason));
  if (const bool* verified = std::get_if<bool>(&outcome)) co_return std::string(*verified ? "true" : "false");
  if (auto* panicked = std::get_if<biometric::PromptPanicked>(&outcome)) {
    co_return to_outcome(biometric::panicked_error(*panicked));
  }
  co_return std::unexpected(Rejection::text(std::move(std::get<biometric::PromptFailed>(outcome).message)));
}

asio::awaitable<Outcome> biometrics_capability(Call) {
  zelk::presence::PresenceCapability cap = co_await biometric::probe_capability();
  std::string out;
  json::ObjectWriter w(out);
  w.boolean("available", cap.available);
  w.string("kind", zelk::presence::to_string(cap.kind));
  if (cap.reason) w.string("reason", *cap.reason);
  else w.null("reason");
  w.finish();
  co_return out;
}

// Clears the clipboard only while it still holds our copy; a failure rejects
// with the clipboard's text as a plain text.
asio::awaitable<Outcome> clear_clipboard_if_ours(Call c) {
  auto expected = c.args.required<std::int64_t>("expectedChangeCount");
  if (!expected) co_return std::unexpected(expected.error());
  auto cleared = co_await runtime::run_blocking([n = *expected] { return clipboard::clear_if_matches(n); });
  if (!cleared) co_return std::unexpected(Rejection::text("the clipboard task failed"));
  if (!*cleared) co_return std::unexpected(Rejection::text(std::move(cleared->error())));
  co_return json_null();
}

Outcome screen_capture_state(Call&) {
  std::string out;
  json::write_string(out, screen_capture::to_string(screen_capture::probe()));
  return out;
}

}  // namespace orvanta::bridge::cmd
