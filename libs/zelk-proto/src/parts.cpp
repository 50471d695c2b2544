// The helper threads behind run_parts: started on first use, at most three,
// and never more than the process has processors besides the caller's.
//
// Waking a sleeping thread takes some tens of microseconds, as long as a
// piece of work itself: a helper watches for work for a moment after a batch
// before it sleeps (a reply is read in a few batches in a row: its runs, its
// records, the wipe), and the caller watches for its helpers to finish before
// it sleeps. The moments are short and bounded: a client that polls must not
// keep processors busy between its calls.
#include "zelk/proto/parts.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace zelk::proto::detail {
namespace {

constexpr std::size_t max_helpers = 3;
// After a batch: long enough for the next batch of the same reply, which
// follows within a few microseconds; a longer watch only burnt processor time
// (at 10,000 secrets a twentieth of a list's whole cost).
constexpr std::chrono::microseconds helper_watch{15};
constexpr std::chrono::microseconds ahead_watch{200};  // after a wake just ahead of work
constexpr std::chrono::microseconds caller_watch{100};
// Steps of a thread waiting for an earlier part's progress before it sleeps:
// a few microseconds (a pause takes up to some 140 cycles).
constexpr int progress_spins = 64;

// Spins until `ready()` or until `limit` has passed; whether it became ready.
template <class Ready>
bool watch(Ready ready, std::chrono::microseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    for (int k = 0; k < 64; ++k) {
      if (ready()) return true;
      relax();
    }
    if (std::chrono::steady_clock::now() >= until) return ready();
  }
}

// One call of run_parts. Threads take parts by moving `next` on; a helper
// that has taken the batch counts in `active` until it is done with it.
struct Batch {
  void (*job)(void*, std::size_t);
  void* context;
  std::size_t count;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> active{0};  // raised under the pool's lock
  std::exception_ptr error;            // the first part that threw (guarded by the pool's lock)
};

class Helpers {
 public:
  static Helpers& get() {
    static Helpers helpers;
    return helpers;
  }

  // Once started, there may be fewer helpers (a thread failed to start).
  std::size_t parts() const noexcept { return wanted_ + 1; }

  void run(std::size_t count, void (*job)(void*, std::size_t), void* context) {
    Batch batch{job, context, count};
    const std::size_t tickets = std::min(count - 1, start());
    if (tickets > 0) {
      {
        std::lock_guard lock(mutex_);
        queue_.insert(queue_.end(), tickets, &batch);
        queued_.store(queue_.size(), std::memory_order_relaxed);
      }
      if (tickets == 1) work_.notify_one();
      else work_.notify_all();
    }
    take_parts(batch);
    {
      // Tickets no helper took yet are withdrawn: their parts have all run.
      std::lock_guard lock(mutex_);
      std::erase(queue_, &batch);
      queued_.store(queue_.size(), std::memory_order_relaxed);
    }
    if (!watch([&] { return batch.active.load(std::memory_order_acquire) == 0; }, caller_watch)) {
      std::unique_lock lock(mutex_);
      done_.wait(lock, [&] { return batch.active.load(std::memory_order_acquire) == 0; });
    }
    if (batch.error) std::rethrow_exception(batch.error);
  }

  void wake() {
    if (start() == 0) return;
    {
      std::lock_guard lock(mutex_);
      ++wakes_;
    }
    work_.notify_all();
  }

  void on_each(void (*fn)()) {
    if (!started_.load(std::memory_order_acquire) || running_ == 0) return;
    {
      std::lock_guard lock(mutex_);
      chore_ = fn;
      ++chores_;
    }
    work_.notify_all();
  }

  ~Helpers() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
      stopping_.store(true, std::memory_order_relaxed);
    }
    work_.notify_all();
    for (auto& t : threads_) t.join();
  }

 private:
  Helpers() : wanted_(std::min<std::size_t>(max_helpers, processors() - 1)) {}

  // The processors this process may run on (fewer than the machine's under
  // taskset or in a container), at least one.
  static std::size_t processors() noexcept {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
  }

  // Starts the helpers on first use; how many there are.
  std::size_t start() {
    if (started_.load(std::memory_order_acquire)) return running_;
    std::lock_guard lock(mutex_);
    if (!started_.load(std::memory_order_relaxed)) {
      while (threads_.size() < wanted_) {
        try {
          threads_.emplace_back([this] { serve(); });
        } catch (const std::system_error&) {
          break;  // the parts run on the threads there are
        }
        pthread_setname_np(threads_.back().native_handle(), "zelk-parts");
      }
      running_ = threads_.size();
      started_.store(true, std::memory_order_release);
    }
    return running_;
  }

  void serve() {
    std::unique_lock lock(mutex_);
    std::uint64_t wakes = wakes_;
    std::uint64_t chores = chores_;
    bool woken_ahead = false;
    for (;;) {
      if (queue_.empty() && !stop_ && chores_ == chores) {
        lock.unlock();
        watch([&] { return queued_.load(std::memory_order_relaxed) != 0 || stopping_.load(std::memory_order_relaxed); },
              woken_ahead ? ahead_watch : helper_watch);
        lock.lock();
        work_.wait(lock, [&] { return stop_ || !queue_.empty() || wakes_ != wakes || chores_ != chores; });
        woken_ahead = wakes_ != wakes;
        wakes = wakes_;
      }
      if (stop_) return;
      if (chores_ != chores && queue_.empty()) {
        // Between batches only: a chore never holds up parts.
        chores = chores_;
        void (*chore)() = chore_;
        lock.unlock();
        chore();
        lock.lock();
        continue;
      }
      if (queue_.empty()) continue;  // woken ahead of work: watch for it
      Batch& batch = *queue_.back();
      queue_.pop_back();
      queued_.store(queue_.size(), std::memory_order_relaxed);
      batch.active.fetch_add(1, std::memory_order_relaxed);
      lock.unlock();
      take_parts(batch);
      lock.lock();
      // The caller may return as soon as it sees no helper active: nothing
      // of the batch is touched after this.
      const bool last = batch.active.fetch_sub(1, std::memory_order_release) == 1;
      if (last) {
        lock.unlock();
        done_.notify_all();
        lock.lock();
      }
    }
  }

  void take_parts(Batch& batch) {
    for (;;) {
      const std::size_t i = batch.next.fetch_add(1, std::memory_order_relaxed);
      if (i >= batch.count) return;
      try {
        batch.job(batch.context, i);
      } catch (...) {
        std::lock_guard lock(mutex_);
        if (!batch.error) batch.error = std::current_exception();
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::vector<Batch*> queue_;
  std::atomic<std::size_t> queued_{0};  // the queue's length, for helpers watching it
  std::vector<std::thread> threads_;
  const std::size_t wanted_;
  std::size_t running_ = 0;  // written once, before started_ is set
  std::atomic<bool> started_{false};
  bool stop_ = false;
  std::atomic<bool> stopping_{false};
  std::uint64_t wakes_ = 0;  // calls of wake, which end a helper's sleep
  void (*chore_)() = nullptr;  // the last of on_each, run once by each helper
  std::uint64_t chores_ = 0;   // calls of on_each
};

}  // namespace

std::size_t parallel_parts() noexcept { return Helpers::get().parts(); }

void wake_helpers() noexcept {
  try {
    Helpers::get().wake();
  } catch (...) {
    // The parts run on the threads there are.
  }
}

void on_each_helper(void (*fn)()) noexcept {
  try {
    Helpers::get().on_each(fn);
  } catch (...) {
    // Not run.
  }
}

std::uint32_t await_progress(const std::atomic<std::uint32_t>& progress, std::uint32_t wanted) noexcept {
  std::uint32_t seen = progress.load(std::memory_order_acquire);
  for (int k = 0; k < progress_spins && seen < wanted; ++k) {
    relax();
    seen = progress.load(std::memory_order_acquire);
  }
  while (seen < wanted) {
    progress.wait(seen, std::memory_order_acquire);
    seen = progress.load(std::memory_order_acquire);
  }
  return seen;
}

void run_parts_raw(std::size_t count, void (*job)(void*, std::size_t), void* context) {
  if (count == 0) return;
  if (count == 1) {
    job(context, 0);
    return;
  }
  Helpers::get().run(count, job, context);
}

}  // namespace zelk::proto::detail
