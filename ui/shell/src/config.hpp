// The person's application settings: `config.json`, read fresh whenever a
// setting matters and rewritten atomically whenever one changes. The vault
// daemon reads the same file when it starts.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "zelk/proto/codec.hpp"

namespace orvanta::config {

struct UserConfig {
  bool screen_record_block = false;
  std::uint32_t idle_lock_secs = 900;
  std::uint32_t otp_live_window_secs = 90;
  bool breach_check_enabled = false;

  static constexpr std::string_view record_name = "UserConfig";
  static constexpr std::uint32_t idle_default() { return 900; }
  static constexpr std::uint32_t otp_default() { return 90; }
  static constexpr auto fields() {
    using R = UserConfig;
    using zelk::proto::defaulted;
    return std::tuple{
        defaulted("screen_record_block", &R::screen_record_block),
        defaulted("idle_lock_secs", &R::idle_lock_secs, &R::idle_default),
        defaulted("otp_live_window_secs", &R::otp_live_window_secs, &R::otp_default),
        defaulted("breach_check_enabled", &R::breach_check_enabled),
    };
  }
  friend bool operator==(const UserConfig&, const UserConfig&) = default;
};

// `config.json` in `ZELK_VAULT_DIR` (when set and valid UTF-8), else in
// ~/.zelk; none without a home folder.
std::optional<std::filesystem::path> config_path();

// The settings; the defaults when there is no path, the file cannot be read
// or does not hold a valid record. Never fails.
UserConfig load();

// Reads a settings text; the defaults for anything that is not a valid record.
UserConfig parse(std::string_view text);

// The file's text: the four keys in order, two-space indentation, no line
// feed after the closing brace.
std::string serialise(const UserConfig& c);

// Writes the settings atomically: a new temporary file of a unique name
// beside the target (`config.json.tmp.` and six random symbols, created
// exclusively and never through a link), flushed and renamed over it. The
// error is a text for the person. Every save holds the writer lock: a
// process-wide mutex and an advisory lock on `config.json.lock` in the
// settings folder; temporaries left by an interrupted save are removed.
std::expected<void, std::string> save(const UserConfig& c);

// Loads the settings, applies `change` and saves them, all under the writer
// lock that every writer of the file takes (in this process and in others),
// so that no change is lost to another writer in between. Returns the record
// saved.
std::expected<UserConfig, std::string> update(const std::function<void(UserConfig&)>& change);

}  // namespace orvanta::config
