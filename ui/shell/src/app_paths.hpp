// Where the application's own files are: the folder of the running program,
// the browser host installed beside it, and the resource folder of the
// install prefix.
#pragma once

#include <filesystem>
#include <optional>

namespace orvanta::app_paths {

// The folder that holds the running program (from /proc/self/exe); none when
// it cannot be read.
std::optional<std::filesystem::path> executable_dir();

// "zelk-browser-host" beside the running program. Existence not checked.
std::optional<std::filesystem::path> browser_host();

// The browser extension among the resources: <prefix>/share/orvanta/
// browser-extension, the prefix being the parent of the program's folder.
// Existence not checked.
std::optional<std::filesystem::path> extension_dir();

// The folder a file the person saves goes to by default: the desktop's
// download folder (`download`, from the XDG user folders; null when none is
// set up) when it exists, else the home folder. Never a folder that is not
// there, since a save dialog or a write into it would fail.
std::filesystem::path default_save_folder(const char* download, const std::filesystem::path& home);

// Tests: stand another folder in for the running program's; none restores
// the real one.
void override_executable_dir(std::optional<std::filesystem::path> dir);

}  // namespace orvanta::app_paths
