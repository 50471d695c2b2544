// Releasing buffers that held secret material: the bytes are overwritten with
// zeros, first for the buffer's length and then for its whole capacity,
// before the storage goes back to the allocator.
#pragma once

#include <cstddef>

#include "zelk/vault/secret_buffer.hpp"

namespace orvanta::secret_wipe {

// Wipes `buffer` and leaves it empty with its storage released.
void release(zelk::vault::SecretBuffer& buffer) noexcept;

// Sees each buffer's storage (its whole capacity) after the wipe and just
// before it is released (tests).
using Observer = void (*)(const char* data, std::size_t capacity);
void observe_for_tests(Observer observer) noexcept;

}  // namespace orvanta::secret_wipe
