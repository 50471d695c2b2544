#include "zelk/proto/memory.hpp"

#include "zelk/proto/codec.hpp"
#include "zelk/proto/json.hpp"
#include "zelk/proto/parts.hpp"

#include <mutex>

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

namespace zelk::proto {

namespace {

// A collect frees a thread's empty pages, but mimalloc (2.0) gives a free
// page back to the system only once it has been free for its decommit delay
// (cmake/allocator_options.cpp), and then only when the thread next takes a
// page from the same segment: a thread left idle after a long reply so kept
// the megabytes it had freed for good, collected or not. While memory is
// given back here the delay is lifted, so that what the drops and the
// collects free goes back to the system at once. The threads that give back
// overlap, so the first in lifts it and the last out puts it back; a call
// that runs meanwhile only gives its own freed pages back at once too.
class AtOnce {
 public:
  AtOnce() noexcept {
#ifdef ZELK_MIMALLOC_OPTIONS
    if (mi_option_get == nullptr || mi_option_set == nullptr) return;
    std::lock_guard lock(mutex_);
    if (users_++ == 0) {
      delay_ = mi_option_get(mi_option_decommit_delay);
      mi_option_set(mi_option_decommit_delay, 0);
    }
#endif
  }
  ~AtOnce() {
#ifdef ZELK_MIMALLOC_OPTIONS
    if (mi_option_get == nullptr || mi_option_set == nullptr) return;
    std::lock_guard lock(mutex_);
    if (--users_ == 0) mi_option_set(mi_option_decommit_delay, delay_);
#endif
  }
  AtOnce(const AtOnce&) = delete;
  AtOnce& operator=(const AtOnce&) = delete;

 private:
  static inline std::mutex mutex_;
  static inline int users_ = 0;
  static inline long delay_ = 0;
};

void collect_thread() noexcept {
  if (mi_collect != nullptr) mi_collect(true);
}

}  // namespace

bool release_due() noexcept { return json::Document::long_text_read(false); }

void release_kept_memory() noexcept {
  const AtOnce at_once;
  json::Document::long_text_read(true);
  json::Document::drop_long_slots();
  detail::PieceTexts::drop();
  // After the drops: the helpers read a long text's runs and wrote its
  // pieces, and what was dropped went back to their pages.
  detail::on_each_helper(&release_thread_memory);
}

void release_thread_memory() noexcept {
  const AtOnce at_once;
  json::Document::drop_thread_slots();
  collect_thread();
}

}  // namespace zelk::proto
