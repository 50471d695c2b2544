// Finding the `zelk` command-line tool: beside our own executable, then on
// PATH (empty and relative entries skipped, the execute bit required), then in
// /usr/local/bin and ~/.local/bin. Looked up anew at every use.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace orvanta::zelk_tool {

// "the `zelk` command could not be found — reinstall Orvanta"
inline constexpr std::string_view kNotFound = "the `zelk` command could not be found \xE2\x80\x94 reinstall Orvanta";

std::optional<std::filesystem::path> zelk_binary();

}  // namespace orvanta::zelk_tool
