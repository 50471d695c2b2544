#include "zelk/vault/secret_buffer.hpp"

#include <sodium.h>

namespace zelk::vault {

void secure_zero(void* p, std::size_t n) noexcept {
  if (p != nullptr && n != 0) sodium_memzero(p, n);
}

}  // namespace zelk::vault
