// Buffers that hold messages, replies and secret values: overwritten with
// zeros (their length, then their whole allocation) before release.
#pragma once

#include <string>

#include "zelk/vault/secret_buffer.hpp"

namespace zelk::browser_host {

using vault::SecretBuffer;

// Overwrites a string's bytes, then the rest of its allocation, with zeros,
// and leaves it empty.
void wipe(std::string& s) noexcept;

}  // namespace zelk::browser_host
