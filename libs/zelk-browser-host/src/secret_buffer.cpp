#include "zelk/browser_host/secret_buffer.hpp"

namespace zelk::browser_host {

void wipe(std::string& s) noexcept {
  // capacity() bytes are ours to overwrite, the inline buffer included.
  vault::secure_zero(s.data(), s.capacity());
  s.clear();
}

}  // namespace zelk::browser_host
