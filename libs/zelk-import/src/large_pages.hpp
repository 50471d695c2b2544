#pragma once
// Large pages for the long arrays an export fills.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace zelk::import::detail {

// Asks for large pages over the whole 2 MiB spans inside [p, p + bytes),
// before they are first written: the item list or the name table of a
// million entries is then faulted in some twenty times instead of ten
// thousand. Only advice: where it is refused, the usual pages serve.
inline void advise_large_pages(const void* p, std::size_t bytes) noexcept {
  constexpr std::uintptr_t kLarge = std::uintptr_t{2} << 20;
  if (bytes < 2 * kLarge) return;
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t from = (start + kLarge - 1) & ~(kLarge - 1);
  const std::uintptr_t to = (start + bytes) & ~(kLarge - 1);
#ifdef MADV_HUGEPAGE
  if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#endif
}

}  // namespace zelk::import::detail
