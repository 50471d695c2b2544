// WebKit's web and network processes refuse other processes of the same user,
// as this one does: no reading of their memory through /proc/PID/mem, no
// debugger attached, no core dump.
//
// The flag that does it (PR_SET_DUMPABLE) is reset by every exec, so it must
// be set inside each program, and WebKit gives no hook in its network process
// (a web-process extension would cover only the web processes). What does
// reach both is the environment: the application puts the small library
// liborvanta-guard.so in LD_PRELOAD, and the dynamic loader runs it in each
// process WebKit starts, before WebKit's own code. The library drops the flag
// only in WebKit's programs, and takes itself out of the variable wherever it
// loads, so nothing those programs start loads it again; the programs the
// application starts itself get the environment without it.
//
// The library is looked for beside the program (the build tree), then where
// the install puts it (kGuardFromProgram, from the program's folder); it is
// used only when it is a regular file owned by root or by this user that no
// one else may change. Without it the application runs as before, and says
// so on its standard error.
#pragma once

#include <filesystem>
#include <optional>

namespace orvanta::platform {

inline constexpr const char* kGuardLibrary = "liborvanta-guard.so";

// The installed library's folder, relative to the installed program's: the
// build computes it from the install's folders (ui/shell/CMakeLists.txt).
inline constexpr const char* kGuardFromProgram = ORVANTA_GUARD_FROM_PROGRAM;

// The guard library for the program at `exe`, if one is there and safe to
// load.
std::optional<std::filesystem::path> guard_library_for(const std::filesystem::path& exe);

class ProcessGuard {
 public:
  // Call before any other thread exists (it changes the environment) and
  // before WebKit starts a process.
  ProcessGuard();

  // The library the web and network processes load, if one was found.
  const std::optional<std::filesystem::path>& library() const { return library_; }

 private:
  std::optional<std::filesystem::path> library_;
};

}  // namespace orvanta::platform
