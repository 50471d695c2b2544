#include "zelk/vault/secret_buffer.hpp"

#include <sodium.h>

#include <algorithm>

namespace zelk::vault {

void secure_zero(void* p, std::size_t n) noexcept {
  if (p != nullptr && n != 0) sodium_memzero(p, n);
}

SecretBuffer base64(std::string_view bytes) {
  const std::size_t cap = sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  SecretBuffer out;
  out.resize(cap);
  sodium_bin2base64(out.data(), cap, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(cap - 1);  // the terminating NUL
  return out;
}

std::string heap_text(std::string_view s) {
  std::string out;
  // Past the inline buffer's 15 bytes.
  out.reserve(std::max<std::size_t>(s.size(), 32));
  out.append(s);
  return out;
}

}  // namespace zelk::vault
