// The user settings commands: read and change single fields of config.json.
// They answer inline; the vault daemon is never asked.
#include <algorithm>

#include "breach.hpp"
#include "bridge/commands.hpp"
#include "config.hpp"
#include "otp_live.hpp"
#include "zelk/proto/json.hpp"

namespace orvanta::bridge::cmd {
namespace {

// Load, change one field, save, under the settings file's writer lock. A
// failed save is `config_write_failed` with the save's own text, reported
// with kind daemon.
template <class Change>
Outcome update(Change change) {
  if (auto saved = config::update(change); !saved) {
    return std::unexpected(Rejection::object("config_write_failed", "daemon", saved.error()));
  }
  return json_null();
}

}  // namespace

Outcome get_user_config(Call&) {
  const config::UserConfig c = config::load();
  std::string out;
  zelk::proto::json::ObjectWriter w(out);
  w.boolean("screen_record_block", c.screen_record_block);
  w.uint("idle_lock_secs", c.idle_lock_secs);
  w.uint("otp_live_window_secs", c.otp_live_window_secs);
  w.boolean("breach_check_enabled", c.breach_check_enabled);
  w.finish();
  return out;
}

Outcome set_idle_lock_timeout(Call& c) {
  auto seconds = c.args.required<std::uint32_t>("seconds");
  if (!seconds) return std::unexpected(seconds.error());
  const std::uint32_t v = *seconds == 0 ? 0 : std::clamp<std::uint32_t>(*seconds, 60, 86'400);
  return update([v](config::UserConfig& cfg) { cfg.idle_lock_secs = v; });
}

Outcome set_otp_live_window(Call& c) {
  auto seconds = c.args.required<std::uint32_t>("seconds");
  if (!seconds) return std::unexpected(seconds.error());
  const std::uint32_t v = std::min<std::uint32_t>(*seconds, 600);
  auto out = update([v](config::UserConfig& cfg) { cfg.otp_live_window_secs = v; });
  if (out) otp_live::clear();
  return out;
}

Outcome set_screen_record_block(Call& c) {
  auto value = c.args.required<bool>("value");
  if (!value) return std::unexpected(value.error());
  return update([v = *value](config::UserConfig& cfg) { cfg.screen_record_block = v; });
}

Outcome set_breach_check_enabled(Call& c) {
  auto value = c.args.required<bool>("value");
  if (!value) return std::unexpected(value.error());
  auto out = update([v = *value](config::UserConfig& cfg) { cfg.breach_check_enabled = v; });
  if (out && !*value) breach::reset();
  return out;
}

Outcome otp_live_stop(Call&) {
  otp_live::clear();
  return json_null();
}

Outcome breach_last(Call&) { return breach::snapshot_json(breach::last()); }

}  // namespace orvanta::bridge::cmd
