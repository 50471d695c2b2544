// Small services around a request: the prompt language and text, cleaning
// untrusted text for the prompt, a site's host, and opening the application.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::browser_host {

enum class Lang : std::uint8_t { En = 0, Es = 1 };

// Looks up an environment variable; nothing when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const char*)>;

// The prompt language: the first of LC_ALL, LC_MESSAGES and LANG that is set,
// valid UTF-8, not empty and neither "C" nor "POSIX" decides (Spanish when it
// begins with "es", letters in any case); when none counts, the first entry of
// the LANGUAGE list (Spanish when it begins with "es"); English otherwise.
Lang detect_lang(const EnvLookup& env);
Lang detect_lang();  // from the process environment

// "fill {name} on {host}" / "rellenar {name} en {host}".
std::string fill_reason(Lang lang, std::string_view name, std::string_view host);

// Drops control characters (U+0000-U+001F, U+007F-U+009F), keeps at most 64
// characters, and appends "…" when anything was dropped or cut.
std::string prompt_safe(std::string_view text);

// The host of an http(s) origin, lower-cased; nothing when the origin is not
// one the host accepts.
std::optional<std::string> origin_host(std::string_view origin);

struct PlatformError {
  std::string text;
};

class Platform {
 public:
  virtual ~Platform() = default;
  virtual std::expected<void, PlatformError> open_app() = 0;
};

// Opens the desktop application through D-Bus activation of com.orvanta.ui
// on the session bus.
class SystemPlatform final : public Platform {
 public:
  std::expected<void, PlatformError> open_app() override;
};

}  // namespace zelk::browser_host
