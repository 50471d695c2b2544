// The supported Chromium-family browsers, where each keeps its data on Linux,
// and the native-messaging manifest that registers the browser host with it.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/browser_host/trust.hpp"

namespace zelk::browser_setup {

namespace fs = std::filesystem;

// The executables that count as an installed browser: the same table the
// browser host accepts as its parent.
using Executable = browser_host::trust::KnownBrowser;

// Where the browsers live: the home folder and the executables to look for.
// Tests point both at a temporary folder.
struct Where {
  fs::path home;
  std::span<const Executable> executables = browser_host::trust::known_browsers();
};

struct Browser {
  std::string_view id;     // used by the commands and the front end
  std::string_view label;  // shown to the person; also names its executables
  std::string_view data_folder;  // relative to ~/.config
  bool linux_build = true;       // false: never installed here

  // The browser's data folder: home / ".config" / data_folder.
  fs::path data_dir(const fs::path& home) const;
  // The folder the browser reads host manifests from.
  fs::path manifest_dir(const fs::path& home) const;
  fs::path manifest_path(const fs::path& home) const;
  // The first of the browser's executables that passes is_executable.
  std::optional<fs::path> app_path(const Where& where) const;
};

inline constexpr std::string_view kHostName = "com.orvanta.browser";
inline constexpr std::string_view kManifestFile = "com.orvanta.browser.json";
inline constexpr std::string_view kManifestFolder = "NativeMessagingHosts";
inline constexpr std::string_view kDescription = "Orvanta browser autofill";

// The six rows, in the order of every result list.
std::span<const Browser> browsers() noexcept;
// The row with exactly this id, or none.
const Browser* browser(std::string_view id) noexcept;

// The product extension identifier and the one origin the manifest allows.
std::string_view extension_id() noexcept;
std::string_view allowed_origin() noexcept;

// A regular file (after following links) with any execute bit.
bool is_executable(const fs::path& path) noexcept;

// A path as text, invalid UTF-8 replaced by U+FFFD.
std::string path_text(const fs::path& path);

// The manifest file's exact bytes for a host program at `host_path`.
std::string manifest_bytes(const fs::path& host_path);

struct BrowserState {
  std::string id;
  std::string label;
  bool found = false;
  bool app_installed = false;
  bool manifest_installed = false;
  bool manifest_ok = false;
  std::string manifest_path;
  std::optional<std::string> host_path;
};

BrowserState browser_state(const Browser& b, const Where& where, const std::optional<fs::path>& expected_host);
std::vector<BrowserState> status(const Where& where, const std::optional<fs::path>& expected_host);

struct InstallResult {
  enum class Result { written, unchanged, not_found, failed };
  Result result = Result::failed;
  std::string id;
  std::string path;   // written, unchanged
  std::string error;  // failed
};

std::string_view to_string(InstallResult::Result r) noexcept;

// The whole install refused because the host program is unusable.
struct SetupError {
  enum class Kind { invalid_input, not_found };
  Kind kind;
  std::string message;
};

// Writes the manifest into every browser whose data folder exists. Each
// write takes a lock on the manifest folder, writes a temporary file of its
// own beside the manifest, flushes it to disk and renames it over the
// manifest; an unchanged manifest is left alone.
std::expected<std::vector<InstallResult>, SetupError> install(const Where& where, const fs::path& host_path);

// Two paths name the same place component by component (repeated or trailing
// "/" and "." components make no difference; ".." is not resolved).
bool same_path(const fs::path& a, const fs::path& b);

}  // namespace zelk::browser_setup
