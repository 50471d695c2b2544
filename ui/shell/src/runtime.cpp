#include "runtime.hpp"

#include "own_thread.hpp"

#include <algorithm>
#include <system_error>
#include <thread>

namespace orvanta::runtime {

// Never destroyed: a job on a thread of its own may still hand its result
// to the command pool while the program exits.
asio::thread_pool& tasks() {
  static auto* pool = new asio::thread_pool(std::max(2u, std::thread::hardware_concurrency()));
  return *pool;
}

asio::thread_pool& blocking() {
  static auto* pool = new asio::thread_pool(16);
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
