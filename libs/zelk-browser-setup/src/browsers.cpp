/*
 * Holds the table of supported browsers and derives from it the paths that installing and status
 * reporting use. Folder paths build on each other, from data_dir through manifest_dir to
 * manifest_path, and none of the three touches the disk. Only is_executable, which app_path calls
 * for each candidate, looks at real files.
 */
#include <sys/stat.h>

#include <array>

#include "zelk/browser_setup/browsers.hpp"
#include "zelk/ipc/home.hpp"

namespace zelk::browser_setup {
namespace {

// A label must equal the browser name in the executables table exactly, because app_path joins the
// two tables on it. The order here is also the order of install and status results.
constexpr std::array<Browser, 6> kBrowsers{{
    {"chrome", "Google Chrome", "google-chrome", true},
    {"chrome_beta", "Google Chrome Beta", "google-chrome-beta", true},
    {"chromium", "Chromium", "chromium", true},
    {"edge", "Microsoft Edge", "microsoft-edge", true},
    {"brave", "Brave", "BraveSoftware/Brave-Browser", true},
    // No Linux build: listed so that every list has the same six rows, and
    // never found or installed.
    {"atlas", "ChatGPT Atlas", "com.openai.atlas/browser-data/host", false},
}};

}  // namespace

fs::path Browser::data_dir(const fs::path& home) const { return home / ".config" / data_folder; }

fs::path Browser::manifest_dir(const fs::path& home) const { return data_dir(home) / kManifestFolder; }

fs::path Browser::manifest_path(const fs::path& home) const { return manifest_dir(home) / kManifestFile; }

std::optional<fs::path> Browser::app_path(const Where& where) const {
  if (!linux_build) return std::nullopt;
  for (const auto& e : where.executables) {
    // Several executables may share a label, as the three Chromium paths do; the first usable one
    // in table order is taken.
    if (e.browser == label && is_executable(fs::path(e.path))) return fs::path(e.path);
  }
  return std::nullopt;
}

std::span<const Browser> browsers() noexcept { return kBrowsers; }

// The pointer refers to the constant table, so it stays valid for the whole run and the caller
// must not free it.
const Browser* browser(std::string_view id) noexcept {
  for (const auto& b : kBrowsers)
    if (b.id == id) return &b;
  return nullptr;
}

std::string_view allowed_origin() noexcept { return browser_host::trust::allowed_origin(); }

std::string_view extension_id() noexcept {
  // "chrome-extension://" + id + "/"
  constexpr std::size_t scheme = std::string_view("chrome-extension://").size();
  const std::string_view origin = allowed_origin();
  // Cuts the scheme in front and the "/" behind: 52 - 19 - 1 leaves the 32 letters.
  return origin.substr(scheme, origin.size() - scheme - 1);
}

bool is_executable(const fs::path& path) noexcept {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

std::string path_text(const fs::path& path) { return ipc::path_display(path); }

bool same_path(const fs::path& a, const fs::path& b) {
  if (a.native() == b.native()) return true;
  // Needed because the split below drops the leading slash: "/a/b" and "a/b" would give equal
  // parts.
  if (a.is_absolute() != b.is_absolute()) return false;
  // "/usr//lib/./host/" and "/usr/lib/host" both give usr, lib, host. The views point into the
  // paths' own text, which outlives the comparison.
  auto parts = [](const fs::path& p) {
    std::vector<std::string_view> out;
    std::string_view s = p.native();
    while (!s.empty()) {
      const auto slash = s.find('/');
      const std::string_view part = s.substr(0, slash);
      if (!part.empty() && part != ".") out.push_back(part);
      if (slash == std::string_view::npos) break;
      s.remove_prefix(slash + 1);
    }
    return out;
  };
  return parts(a) == parts(b);
}

}  // namespace zelk::browser_setup
