// Revealing a secret's value (or one field's) for display or the clipboard:
// the screen-recording guard, then Touch ID or a still-open live code window,
// then the daemon. The decoded plaintext is wiped before it is released.
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>

#include <asio/steady_timer.hpp>

#include "biometric.hpp"
#include "bridge/commands.hpp"
#include "bridge/ipc_outcome.hpp"
#include "bridge/reveal.hpp"
#include "clipboard.hpp"
#include "config.hpp"
#include "diag.hpp"
#include "ipc/ipc.hpp"
#include "otp_live.hpp"
#include "runtime.hpp"
#include "screen_capture.hpp"
#include "secret_wipe.hpp"
#include "zelk/proto/json.hpp"
#include "zelk/vault/text.hpp"

namespace orvanta::bridge {
namespace reveal {
namespace {
std::atomic<std::chrono::milliseconds::rep> g_auto_clear_ms{kAutoClearDelay.count()};
}  // namespace

void set_auto_clear_delay(std::chrono::milliseconds delay) noexcept {
  g_auto_clear_ms.store(delay.count(), std::memory_order_relaxed);
}
}  // namespace reveal

namespace cmd {
namespace {

namespace proto = zelk::proto;
using ipc::UiIpcError;
using zelk::vault::SecretBuffer;

constexpr std::uint32_t kMaxLiveWindowSecs = 600;

Outcome refuse(std::string_view code, std::string_view message) {
  return std::unexpected(Rejection::object(code, "daemon", message));
}

// The guard before any prompt: a captured display refuses unless the person
// acknowledged it and the hard block is off. A state that cannot be had
// counts as idle.
std::optional<Outcome> screen_recording_guard(bool acknowledged) {
  if (screen_capture::probe() != screen_capture::CaptureState::capturing) return std::nullopt;
  if (config::load().screen_record_block) {
    return refuse("screen_recording_blocked",
                  "Screen recording is active and the hard-block policy is enabled in Settings → Security. Stop the "
                  "recording or disable the policy to reveal this secret.");
  }
  if (acknowledged) return std::nullopt;
  return refuse("screen_recording_active",
                "A screen recording or screen-share is currently active. Revealing this secret may expose its value "
                "to the recording app.");
}

// Whether the secret still has a time-based code field of that name.
asio::awaitable<bool> is_totp_field(std::string name, std::string_view field) {
  auto described = co_await ipc::describe(std::move(name));
  if (!described) co_return false;
  const auto& fields = described->secret.field_list;
  co_return std::ranges::any_of(
      fields, [&](const proto::SecretFieldMeta& f) { return f.name == field && f.kind == proto::FieldKind::totp; });
}

// Standard Base64 with padding into a buffer that wipes itself.
std::expected<SecretBuffer, std::string> decode_base64(std::string_view text) {
  SecretBuffer out;
  out.resize((text.size() + 3) / 4 * 3);
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::unexpected(std::string("invalid base64 text"));
  }
  out.resize(len);
  return out;
}

// The position of the first byte that does not start a well-formed UTF-8
// sequence, none when all of it is well formed.
std::optional<std::size_t> first_invalid_utf8(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t start = pos;
    if (zelk::vault::text::next(s, pos) == zelk::vault::text::kInvalid) return start;
  }
  return std::nullopt;
}

asio::awaitable<void> auto_clear(std::int64_t change_count) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(std::chrono::milliseconds(reveal::g_auto_clear_ms.load(std::memory_order_relaxed)));
  co_await timer.async_wait(asio::use_awaitable);
  if (auto cleared = clipboard::clear_if_matches(change_count); !cleared) {
    diag::warn("backend clipboard auto-clear failed", {{"error", cleared.error()}});
  }
}

struct RevealResult {
  std::optional<std::string> value;
  std::optional<std::int64_t> clipboard_change_count;
  std::optional<std::uint32_t> totp_period;
  std::optional<std::uint64_t> totp_expires_at;
  std::optional<std::uint64_t> otp_live_until;
};

std::string result_json(const RevealResult& r) {
  std::string out;
  // Written at its final size (escapes take at most six bytes a byte): a
  // buffer that grew would leave the shown value behind in its old block.
  out.reserve(256 + (r.value ? 6 * r.value->size() : 0));
  proto::json::ObjectWriter w(out);
  if (r.value) w.string("value", *r.value);
  else w.null("value");
  proto::write_json(w.key("clipboard_change_count"), r.clipboard_change_count);
  proto::write_json(w.key("totp_period"), r.totp_period);
  proto::write_json(w.key("totp_expires_at"), r.totp_expires_at);
  proto::write_json(w.key("otp_live_until"), r.otp_live_until);
  w.finish();
  return out;
}

}  // namespace

asio::awaitable<Outcome> reveal_secret(Call c) {
  auto name_arg = c.args.required<std::string>("name");
  if (!name_arg) co_return std::unexpected(name_arg.error());
  auto reason = c.args.required<std::string>("reason");
  if (!reason) co_return std::unexpected(reason.error());
  auto copy_arg = c.args.required<bool>("copyToClipboard");
  if (!copy_arg) co_return std::unexpected(copy_arg.error());
  auto acknowledged = c.args.optional<bool>("acknowledgedScreenCapture");
  if (!acknowledged) co_return std::unexpected(acknowledged.error());
  auto field_arg = c.args.optional<std::string>("field");
  if (!field_arg) co_return std::unexpected(field_arg.error());
  auto live_only = c.args.optional<bool>("liveOnly");
  if (!live_only) co_return std::unexpected(live_only.error());

  const std::string name = std::move(*name_arg);
  const bool copy = *copy_arg;
  const std::optional<std::string> field = std::move(*field_arg);

  if (auto refused = screen_recording_guard(acknowledged->value_or(false))) co_return std::move(*refused);

  const std::uint32_t window = std::min(config::load().otp_live_window_secs, kMaxLiveWindowSecs);
  if (window == 0) otp_live::clear();

  // A running live window of a field that is still a time-based code saves
  // the prompt.
  bool live = false;
  std::chrono::nanoseconds live_left{};
  if (field && window != 0) {
    if (auto left = otp_live::remaining(name, *field)) {
      if (co_await is_totp_field(name, *field)) {
        live = true;
        live_left = *left;
      } else {
        otp_live::revoke(name, *field);
      }
    }
  }

  if (!live) {
    if (live_only->value_or(false)) {
      co_return refuse("otp_live_expired", "the live code window has closed; reveal it again with Touch ID");
    }
    auto gate = co_await biometric::require_biometric(std::move(*reason));
    if (!gate) co_return to_outcome(gate.error());
  }

  // From here on a failure of a live reveal closes its window.
  auto fail_live = [&](Outcome failure) -> Outcome {
    if (live && field) otp_live::revoke(name, *field);
    return failure;
  };

  proto::method::Reveal request;
  request.name = name;
  request.purpose = copy ? proto::RevealPurpose::clipboard : proto::RevealPurpose::display;
  request.field = field;
  proto::Method method = std::move(request);
  auto body = co_await ipc::call(std::move(method));
  if (!body) {
    if (const auto* d = std::get_if<UiIpcError::Daemon>(&body.error().variant()); d != nullptr && d->code == "locked") {
      otp_live::clear();
      co_return to_outcome(body.error());
    }
    co_return fail_live(to_outcome(body.error()));
  }
  const auto* resolved = body->get<proto::body::Resolved>();
  if (resolved == nullptr) co_return fail_live(to_outcome(UiIpcError(UiIpcError::UnexpectedResponse{})));

  auto plaintext = decode_base64(resolved->value_b64);
  if (!plaintext) co_return fail_live(refuse("bad_base64", plaintext.error()));
  if (auto bad = first_invalid_utf8(plaintext->view())) {
    secret_wipe::release(*plaintext);
    co_return fail_live(refuse("non_utf8_secret", fmt::format("invalid utf-8 sequence from index {}", *bad)));
  }

  RevealResult result;
  result.totp_period = resolved->totp_period;
  result.totp_expires_at = resolved->totp_expires_at;
  if (field) {
    if (resolved->totp_period) {
      if (live) {
        const auto secs = std::chrono::duration_cast<std::chrono::seconds>(live_left).count();
        result.otp_live_until = otp_live::expires_at_unix(static_cast<std::uint64_t>(secs));
      } else if (window != 0) {
        otp_live::grant(name, *field, std::chrono::seconds(window));
        result.otp_live_until = otp_live::expires_at_unix(window);
      }
    } else if (live) {
      otp_live::revoke(name, *field);
      secret_wipe::release(*plaintext);
      co_return refuse("otp_live_expired", "this field is no longer a one-time code; reveal it again with Touch ID");
    }
  }

  if (copy) {
    auto written = clipboard::write_secret(plaintext->view());
    if (!written) {
      secret_wipe::release(*plaintext);
      co_return refuse("clipboard_write_failed", written.error());
    }
    result.clipboard_change_count = *written;
    runtime::spawn(auto_clear(*written));
  } else {
    result.value = std::string(plaintext->view());
  }
  secret_wipe::release(*plaintext);
  std::string answer = result_json(result);
  if (result.value) zelk::vault::secure_zero(result.value->data(), result.value->capacity());
  co_return answer;
}

}  // namespace cmd
}  // namespace orvanta::bridge
