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
#include <pthread.h>
#include <system_error>
#include <thread>
#include <vector>

namespace orvanta::runtime {

namespace {

// The name the system shows for the calling thread (top, /proc, a profiler),
// so that the pools' threads are told apart from the web engine's unnamed
// ones. The panic report's thread name (set_thread_name) stays as it was.
void name_os_thread(const char* name) noexcept { pthread_setname_np(pthread_self(), name); }

// How many threads the command pool is meant to have.
unsigned wanted_task_threads() { return std::max(2u, std::thread::hardware_concurrency()); }

struct TaskPool {
  asio::thread_pool* pool;
  std::vector<std::thread> threads;
};

// Never destroyed: a job on a thread of its own may still hand its result
// to the command pool while the program exits.
TaskPool& task_pool() {
  static auto* p = [] {
    std::vector<std::thread> threads;
    auto* pool = detail::start_pool(wanted_task_threads(), [&threads](std::function<void()> body) {
      threads.emplace_back([body = std::move(body)] {
        name_os_thread("commands");
        body();
      });
    });
    return new TaskPool{pool, std::move(threads)};
  }();
  return *p;
}

}  // namespace

asio::thread_pool& tasks() { return *task_pool().pool; }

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

namespace {

// A turn is posted for each thread of the command pool; a thread that took
// one already posts the turn it gets again, for a thread still waiting for
// work to take (a post wakes one of those), up to a few times over. No
// thread waits for the others: a thread held by a long task meanwhile is
// left out this time.
struct Round {
  std::function<void()> fn, done;
  std::mutex mutex;
  std::vector<std::thread::id> served;
  unsigned expected = 0, ended = 0;
};

struct Turn {
  std::shared_ptr<Round> round;
  unsigned passes_left;
  void operator()() const {
    Round& r = *round;
    const auto me = std::this_thread::get_id();
    bool mine = false;
    {
      std::lock_guard lock(r.mutex);
      mine = std::ranges::find(r.served, me) == r.served.end();
      if (mine) {
        r.served.push_back(me);
      } else if (passes_left > 0) {
        try {
          asio::post(tasks(), Turn{round, passes_left - 1});
          return;
        } catch (...) {
          // This turn ends here.
        }
      }
    }
    if (mine) r.fn();
    bool last = false;
    {
      std::lock_guard lock(r.mutex);
      last = ++r.ended == r.expected;
    }
    if (last && r.done) r.done();
  }
};

}  // namespace

void on_each_task_thread(std::function<void()> fn, std::function<void()> done) {
  auto round = std::make_shared<Round>();
  round->fn = std::move(fn);
  round->done = std::move(done);
  round->expected = static_cast<unsigned>(task_pool().threads.size());
  for (unsigned i = 0; i < round->expected; ++i) asio::post(tasks(), Turn{round, 4 * round->expected});
}

namespace detail {

asio::thread_pool* start_pool(unsigned threads, const std::function<void(std::function<void()>)>& start) {
  auto* pool = new asio::thread_pool(0);
  unsigned started = 0;
  for (unsigned i = 0; i < threads; ++i) {
    // A plain thread: nothing in it allocates before its first job, so that
    // an idle pool thread takes no allocator arena of its own.
    try {
      start([pool] { pool->attach(); });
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

}  // namespace detail

asio::thread_pool& blocking() {
  static auto* pool = detail::start_pool(16, [](std::function<void()> body) {
    std::thread([body = std::move(body)] {
      name_os_thread("blocking");
      body();
    }).detach();
  });
  return *pool;
}

void shutdown() {
  blocking().stop();
  TaskPool& p = task_pool();
  p.pool->stop();
  for (auto& t : p.threads)
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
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
