#pragma once

#include <filesystem>
#include <string>

namespace zelk::ipc {

// The product home: `.zelk` in the folder named by HOME when HOME is set and
// not empty, otherwise `/tmp/.zelk-<real uid>`. Reads the environment on every
// call; never fails and creates nothing.
std::filesystem::path zelk_home();

// The daemon socket: the value of ZELK_SOCKET whenever the variable is set
// (even when it is empty), otherwise `zelk.sock` in the product home. Read anew
// on every call.
std::filesystem::path socket_path();

// The socket path as text for messages: its bytes read as UTF-8, each invalid
// sequence replaced by U+FFFD.
std::string path_display(const std::filesystem::path& path);

}  // namespace zelk::ipc
