/*
 * Tries the candidate paths in a fixed order and returns the first that usable() accepts, or
 * nullopt; the tool itself is not run.
 */
#include "zelk_tool.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

#include "app_paths.hpp"

namespace orvanta::zelk_tool {
namespace {

// An existing regular file (links followed) that we may execute.
bool usable(const std::filesystem::path& p) {
  std::error_code ec;
  // The error code keeps a missing or unreadable path from throwing. The file type is tested too,
  // since directories can also carry the execute bit.
  return std::filesystem::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::filesystem::path> zelk_binary() {
  if (const auto dir = app_paths::executable_dir(); dir && usable(*dir / "zelk")) return *dir / "zelk";
  if (const char* path = std::getenv("PATH"); path != nullptr) {
    std::string_view rest = path;
    while (true) {
      const auto colon = rest.find(':');
      const std::string_view entry = rest.substr(0, colon);
      if (!entry.empty() && entry.front() == '/') {
        const auto candidate = std::filesystem::path(entry) / "zelk";
        if (usable(candidate)) return candidate;
      }
      // The last entry has no colon after it; going on would add 1 to npos, remove nothing and
      // loop for ever.
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  if (usable("/usr/local/bin/zelk")) return std::filesystem::path("/usr/local/bin/zelk");
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
    const auto candidate = std::filesystem::path(home) / ".local/bin/zelk";
    if (usable(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace orvanta::zelk_tool
