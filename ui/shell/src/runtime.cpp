#include "runtime.hpp"

#include <algorithm>
#include <thread>

namespace orvanta::runtime {

asio::thread_pool& tasks() {
  static asio::thread_pool pool(std::max(2u, std::thread::hardware_concurrency()));
  return pool;
}

asio::thread_pool& blocking() {
  static asio::thread_pool pool(16);
  return pool;
}

}  // namespace orvanta::runtime
