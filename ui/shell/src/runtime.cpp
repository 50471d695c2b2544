#include "runtime.hpp"

#include "own_thread.hpp"

#include <asio/steady_timer.hpp>

#include "zelk/proto/memory.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace orvanta::runtime {

namespace {

unsigned task_threads() {
  static const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
  return threads;
}

}  // namespace

// Never destroyed: a job on a thread of its own may still hand its result
// to the command pool while the program exits.
asio::thread_pool& tasks() {
  static auto* pool = new asio::thread_pool(task_threads());
  return *pool;
}

namespace {

using Clock = std::chrono::steady_clock;

// The commands running and the end of the last: a timer on the command pool,
// armed when the last running command ends, gives the memory back once none
// has run for release_after_idle (and comes again while they keep coming),
// if a long reply was read since it last did, and once more
// release_again_after later, whether calls came in between or not. Never
// destroyed, as the pool.
struct IdleWatch {
  std::mutex mutex;
  int running = 0;
  bool armed = false;
  bool again = false;  // the timer is for the second release
  Clock::time_point last_end;
  asio::steady_timer timer{tasks()};
};

IdleWatch& idle_watch() {
  static auto* watch = new IdleWatch;
  return *watch;
}

void arm(IdleWatch& w, Clock::duration after) noexcept;

void on_timer(std::error_code ec) {
  if (ec) return;
  IdleWatch& w = idle_watch();
  {
    std::lock_guard lock(w.mutex);
    if (w.again) {
      // With a long reply read since the first, this is the first of its
      // own two; else the timer then watches for the next long reply.
      w.again = zelk::proto::release_due();
      arm(w, w.again ? zelk::proto::release_again_after : zelk::proto::release_after_idle);
    } else if (w.running > 0) {
      w.armed = false;  // the last of them arms it again
      return;
    } else if (const auto idle = Clock::now() - w.last_end; idle < zelk::proto::release_after_idle) {
      arm(w, zelk::proto::release_after_idle - idle);
      return;
    } else if (!zelk::proto::release_due()) {
      w.armed = false;
      return;
    } else {
      w.again = true;
      arm(w, zelk::proto::release_again_after);
    }
  }
  try {
    release_idle_memory();
  } catch (...) {
    // Given back after the next commands.
  }
}

// Under the watch's lock. Not armed when no memory was left for the wait:
// the next command's end tries again.
void arm(IdleWatch& w, Clock::duration after) noexcept {
  try {
    w.timer.expires_after(after);
    w.timer.async_wait(&on_timer);
    w.armed = true;
  } catch (...) {
    w.armed = false;
    w.again = false;
  }
}

// A moment each pool thread waits for the others in on_each_task_thread.
constexpr auto meeting_wait = std::chrono::milliseconds(20);

}  // namespace

void command_started() noexcept {
  IdleWatch& w = idle_watch();
  std::lock_guard lock(w.mutex);
  ++w.running;
}

void command_finished() noexcept {
  IdleWatch& w = idle_watch();
  std::lock_guard lock(w.mutex);
  --w.running;
  w.last_end = Clock::now();
  if (w.running == 0 && !w.armed) arm(w, zelk::proto::release_after_idle);
}

void release_idle_memory() {
  zelk::proto::release_kept_memory();
  on_each_task_thread(&zelk::proto::release_thread_memory);
}

void on_each_task_thread(std::function<void()> fn, std::function<void()> done) {
  struct Meeting {
    std::function<void()> fn, done;
    std::mutex mutex;
    std::condition_variable all_in;
    unsigned expected = 0, arrived = 0;
  };
  auto meeting = std::make_shared<Meeting>();
  meeting->fn = std::move(fn);
  meeting->done = std::move(done);
  meeting->expected = task_threads();
  for (unsigned i = 0; i < meeting->expected; ++i) {
    asio::post(tasks(), [meeting] {
      meeting->fn();
      std::unique_lock lock(meeting->mutex);
      if (++meeting->arrived == meeting->expected) {
        lock.unlock();
        meeting->all_in.notify_all();
        if (meeting->done) meeting->done();
        return;
      }
      meeting->all_in.wait_for(lock, meeting_wait, [&] { return meeting->arrived == meeting->expected; });
    });
  }
}

namespace {

// A pool whose threads are started one by one and attached to it. asio's own
// constructor joins the threads it started when a later one cannot be (no
// memory left for its stack), and those wait for work for ever: the caller
// would never return. Here a thread that cannot be started leaves the pool
// with fewer; a pool without any is not made (std::bad_alloc, which the
// command boundary answers as out_of_memory), and the next call tries again.
asio::thread_pool* attached_pool(unsigned threads) {
  auto* pool = new asio::thread_pool(0);
  unsigned started = 0;
  for (unsigned i = 0; i < threads; ++i) {
    // A plain thread: nothing in it allocates before its first job, so that
    // an idle pool thread takes no allocator arena of its own.
    try {
      std::thread([pool] { pool->attach(); }).detach();
      ++started;
    } catch (const std::system_error&) {
      break;
    } catch (const std::bad_alloc&) {
      break;
    }
  }
  if (started == 0) {
    delete pool;
    throw std::bad_alloc();
  }
  return pool;
}

}  // namespace

asio::thread_pool& blocking() {
  static auto* pool = attached_pool(16);
  return *pool;
}

void shutdown() {
  blocking().stop();
  tasks().stop();
  tasks().join();
}

namespace detail {

std::string failure_text(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "the job failed without a message";
  }
}

bool start_thread(const char* name, std::move_only_function<void()> body) {
  try {
    std::thread([name, body = std::move(body)]() mutable {
      set_thread_name(name);
      body();
    }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace detail

}  // namespace orvanta::runtime
