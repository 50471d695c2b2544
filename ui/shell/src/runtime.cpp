#include "runtime.hpp"

#include "own_thread.hpp"

#include <algorithm>
#include <new>
#include <system_error>
#include <thread>

namespace orvanta::runtime {

// Never destroyed: a job on a thread of its own may still hand its result
// to the command pool while the program exits.
asio::thread_pool& tasks() {
  static auto* pool = new asio::thread_pool(std::max(2u, std::thread::hardware_concurrency()));
  return *pool;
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
