// Work split into parts that a few helper threads share with the caller: the
// record readers use it for long arrays (a `list` reply of a large vault),
// whose elements are read independently of each other.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace zelk::proto::detail {

// The least share of a document's nodes (tape words) worth handing to
// another thread: reading that many takes some tens of microseconds, several
// times what waking a helper costs.
inline constexpr std::size_t part_min_words = 8192;

// How many parts at once are worth making: the threads that can run them,
// the caller's included (1 where there are no helpers).
std::size_t parallel_parts() noexcept;

// Wakes the helpers for parts that are about to come, so that they are
// watching for them when they come: a sleeping thread takes some tens of
// microseconds to wake. For work that is sure to be split (a long text
// about to be parsed).
void wake_helpers() noexcept;

// Has each helper thread, if they were started, run `fn` once on its own
// thread as soon as it is not working on parts (without waiting for it).
// For giving back a thread's free memory once a program is idle.
void on_each_helper(void (*fn)()) noexcept;

// Runs job(context, 0) .. job(context, count - 1), some on the helper
// threads and the rest on the calling thread, and returns when all have
// returned. Parts are taken in order by whichever thread is free; a part
// nobody has taken when the caller is done with its own runs on the caller,
// so that a part may itself split its work without waiting on a busy helper.
// An exception from a part is rethrown here once every part has finished.
void run_parts_raw(std::size_t count, void (*job)(void*, std::size_t), void* context);

// One step of a thread's wait for another's progress (parts that depend on
// an earlier part).
inline void relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Waits until `progress` is at least `wanted` and returns its value: a few
// microseconds of watching, then asleep until the thread that moves it on
// calls notify_all() (a thread that is descheduled, or still at work on a
// long piece, costs no processor time to wait for).
std::uint32_t await_progress(const std::atomic<std::uint32_t>& progress, std::uint32_t wanted) noexcept;

template <class F>
void run_parts(std::size_t count, F& job) {
  run_parts_raw(
      count, [](void* c, std::size_t i) { (*static_cast<F*>(c))(i); },
      const_cast<void*>(static_cast<const void*>(std::addressof(job))));
}

}  // namespace zelk::proto::detail
