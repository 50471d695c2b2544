#include "app_paths.hpp"

#include <mutex>
#include <system_error>

namespace orvanta::app_paths {
namespace {

std::mutex g_mutex;
std::optional<std::filesystem::path> g_override;

}  // namespace

std::optional<std::filesystem::path> executable_dir() {
  {
    std::lock_guard lock(g_mutex);
    if (g_override) return g_override;
  }
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

std::optional<std::filesystem::path> browser_host() {
  auto dir = executable_dir();
  if (!dir) return std::nullopt;
  return *dir / "zelk-browser-host";
}

std::optional<std::filesystem::path> extension_dir() {
  auto dir = executable_dir();
  if (!dir || !dir->has_parent_path()) return std::nullopt;
  return dir->parent_path() / "share" / "orvanta" / "browser-extension";
}

std::filesystem::path default_save_folder(const char* download, const std::filesystem::path& home) {
  std::error_code ec;
  if (download != nullptr && *download != '\0' && std::filesystem::is_directory(download, ec)) return download;
  return home;
}

void override_executable_dir(std::optional<std::filesystem::path> dir) {
  std::lock_guard lock(g_mutex);
  g_override = std::move(dir);
}

}  // namespace orvanta::app_paths
