// The account's home folder and the product folder inside it.
#pragma once

#include <filesystem>
#include <optional>

namespace orvanta {

// `HOME` when it is set and not empty, else the home folder of the user
// database entry of the real user id; none when neither gives one.
std::optional<std::filesystem::path> account_home();

// `.zelk` in the account's home folder (panic log, settings file, markers).
std::optional<std::filesystem::path> product_dir();

}  // namespace orvanta
