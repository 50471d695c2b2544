#include "onboarding.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "home.hpp"

namespace orvanta {
namespace {

std::mutex g_args_mutex;
std::vector<std::string> g_args;

// Exists when the system can report the path's status, following links.
bool path_exists(const std::filesystem::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

void set_program_arguments(std::span<char* const> argv) {
  std::lock_guard lock(g_args_mutex);
  g_args.clear();
  for (char* a : argv) {
    if (a != nullptr) g_args.emplace_back(a);
  }
}

bool should_launch_onboarding(std::span<const std::string> args) {
  for (const auto& a : args) {
    if (a == "--launch-onboarding") return true;
  }
  auto dir = product_dir();
  if (!dir) return false;
  const char* vault_env = std::getenv("ZELK_VAULT_PATH");
  const std::filesystem::path vault = vault_env != nullptr ? std::filesystem::path(vault_env) : *dir / "vault.zelk";
  if (path_exists(vault)) return false;
  if (path_exists(*dir / "install.json")) return false;
  return true;
}

bool should_launch_onboarding() {
  std::vector<std::string> args;
  {
    std::lock_guard lock(g_args_mutex);
    args = g_args;
  }
  return should_launch_onboarding(args);
}

}  // namespace orvanta
