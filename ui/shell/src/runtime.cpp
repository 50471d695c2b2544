#include "runtime.hpp"

#include "own_thread.hpp"

#include <algorithm>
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
