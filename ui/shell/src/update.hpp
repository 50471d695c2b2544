// The update check: fetches the release manifest over HTTPS, compares its
// version with ours and reports the outcome. It never downloads or installs
// anything. Only https is spoken, redirects included; the manifest is read up
// to 64 KiB; the release address it names is handed on only when it is an
// https address on the product's own site (else none, and the front end
// opens the fixed download page).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "zelk/proto/codec.hpp"

namespace orvanta::update {

inline constexpr std::string_view kManifestPath = "/releases/latest.json";
inline constexpr std::size_t kMaxManifestBytes = 64 * 1024;

struct Settings {
  std::string endpoint;                // the manifest's full https address
  std::optional<std::string> ca_file;  // trust these roots instead of the system's
  std::chrono::milliseconds timeout{6000};
  std::string product_host;            // release addresses must be on it or below it
};

// The built-in settings (endpoint and product site are build settings), or
// what a test installed in their place.
Settings settings();
void install_settings_for_tests(std::optional<Settings> settings);

// The release manifest.
struct LatestManifest {
  std::string version;
  std::optional<std::string> url;

  static constexpr std::string_view record_name = "LatestManifest";
  static constexpr auto fields() {
    using R = LatestManifest;
    return std::tuple{zelk::proto::required("version", &R::version), zelk::proto::optional("url", &R::url)};
  }
};

// The command's result.
struct UpdateStatus {
  std::string current;
  std::optional<std::string> latest;
  bool update_available = false;
  std::optional<std::string> url;
  bool checked = false;

  static constexpr std::string_view record_name = "UpdateStatus";
  static constexpr auto fields() {
    using R = UpdateStatus;
    using namespace zelk::proto;
    return std::tuple{required("current", &R::current), optional("latest", &R::latest),
                      required("update_available", &R::update_available), optional("url", &R::url),
                      required("checked", &R::checked)};
  }
  friend bool operator==(const UpdateStatus&, const UpdateStatus&) = default;
};

using Version = std::array<std::uint64_t, 3>;

// "v1.2.3", " 1.2.3-beta+5 " → (1, 2, 3); none for anything that is not
// three dot-separated runs of digits after the leading lower-case v's.
std::optional<Version> parse_semver(std::string_view text);

// The manifest body read and compared with `current` (no network).
UpdateStatus evaluate(std::string_view body, std::string_view current, std::string_view product_host);

// `url` when it is an https address whose host is `product_host` or a
// subdomain of it; else none.
std::optional<std::string> release_page(std::string_view url, std::string_view product_host);

// Fetches and evaluates; blocks for at most the time-out. Never fails: a
// failed check is reported with checked false.
UpdateStatus check(const Settings& settings, std::string_view current);

}  // namespace orvanta::update
