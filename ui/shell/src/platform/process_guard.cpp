#include "platform/process_guard.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

#include "process.hpp"

namespace orvanta::platform {

namespace {

// A file, and the folder it is in, that only root or this user can change:
// the dynamic loader runs whatever is at that path inside WebKit's processes.
bool safe_to_load(const std::filesystem::path& file) {
  const auto owned_and_closed = [](const struct stat& st) {
    return (st.st_uid == 0 || st.st_uid == ::geteuid()) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  };
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !owned_and_closed(st)) return false;
  struct stat folder {};
  return ::stat(file.parent_path().c_str(), &folder) == 0 && owned_and_closed(folder);
}

}  // namespace

std::optional<std::filesystem::path> guard_library_for(const std::filesystem::path& exe) {
  const std::filesystem::path dir = exe.parent_path();
  for (const auto& candidate : {dir / kGuardLibrary, dir / kGuardFromProgram / kGuardLibrary}) {
    std::error_code ec;
    const auto canonical = std::filesystem::canonical(candidate, ec);
    if (!ec && safe_to_load(canonical)) return canonical;
  }
  return std::nullopt;
}

ProcessGuard::ProcessGuard() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) library_ = guard_library_for(exe);
  if (!library_) {
    std::fprintf(stderr,
                 "orvanta-ui: %s was not found beside the program or in %s: WebKit's processes stay readable by "
                 "other processes of this user\n",
                 kGuardLibrary, kGuardFromProgram);
    return;
  }
  // The loader takes entries separated by spaces or colons; a path with
  // either in it cannot be named (canonical paths of an install have none).
  const std::string path = library_->string();
  if (path.find_first_of(": ") != std::string::npos) {
    library_.reset();
    return;
  }
  const char* before = std::getenv("LD_PRELOAD");
  if (before != nullptr && *before != '\0') {
    // The person's own preload stays first, and reaches every program as before.
    ::setenv("LD_PRELOAD", (std::string(before) + ":" + path).c_str(), 1);
  } else {
    ::setenv("LD_PRELOAD", path.c_str(), 1);
    process::keep_from_children("LD_PRELOAD");
  }
}

}  // namespace orvanta::platform
