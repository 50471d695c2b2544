#include "zelk/proto/memory.hpp"

#include "zelk/proto/json.hpp"

// The programs allocate through mimalloc (cmake/ZelkAllocator.cmake), which
// keeps the pages a thread freed, and those other threads freed of its
// blocks, with that thread until it collects them: on its next allocations,
// or here. Weak, so that the libraries and the builds without it (the
// sanitizers bring their own allocator) need nothing of it.
#if __has_include(<mimalloc.h>)
#include <mimalloc.h>
#pragma weak mi_collect
#pragma weak mi_option_get
#pragma weak mi_option_set
#define ZELK_MIMALLOC_OPTIONS 1
#else
extern "C" void mi_collect(bool force) noexcept __attribute__((weak));
#endif

#include <mutex>

namespace zelk::proto {

// A collect frees a thread's empty pages, but mimalloc (2.0) gives a free
// page back to the system only once it has been free for its decommit delay
// (cmake/allocator_options.cpp), and then only when the thread next takes a
// page from the same segment: a thread left idle after a long reply so kept
// the megabytes it had freed for good, collected or not. While a thread
// collects here the delay is lifted, so that what it frees goes back to the
// system at once; a call that runs meanwhile on another thread only gives its
// own freed pages back at once too. (A delay of 0 for good would cost every
// long list many times its reading time.) One thread at a time, so that the
// delay put back is always the one before.
namespace {
std::mutex lifting;
}  // namespace

void release_thread_memory() noexcept {
  json::Document::drop_thread_slots();
  if (mi_collect == nullptr) return;
#ifdef ZELK_MIMALLOC_OPTIONS
  if (mi_option_get != nullptr && mi_option_set != nullptr) {
    const std::lock_guard lock(lifting);
    const long delay = mi_option_get(mi_option_decommit_delay);
    mi_option_set(mi_option_decommit_delay, 0);
    mi_collect(true);
    mi_option_set(mi_option_decommit_delay, delay);
    return;
  }
#endif
  mi_collect(true);
}

}  // namespace zelk::proto
