// The async runtime of the commands: a multi-threaded pool for command tasks
// (C++20 coroutines on Asio) and a second pool for blocking work. Both are
// created on first use.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include "panic.hpp"

namespace orvanta::runtime {

asio::thread_pool& tasks();
asio::thread_pool& blocking();

namespace detail {

// A pool whose threads are started one by one, by `start` (which runs its
// argument on a new thread or throws std::system_error or std::bad_alloc),
// and attached to it. asio's own constructor joins the threads it started
// when a later one cannot be (no memory left for its stack), and those wait
// for work for ever: the caller would never return. Here a thread that
// cannot be started leaves the pool with fewer; a pool without any is not
// made (std::bad_alloc, which the command boundary answers as
// out_of_memory), and the next call tries again.
asio::thread_pool* start_pool(unsigned threads, const std::function<void(std::function<void()>)>& start);

}  // namespace detail

// Starts a detached task; a task that throws is a panic.
template <class Awaitable>
void spawn(Awaitable&& task) {
  asio::co_spawn(tasks(), std::forward<Awaitable>(task), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);  // reaches std::terminate, which panics
  });
}

// Runs `fn` on the blocking pool and resumes with its result; none when the
// job threw (reported to the caller as a failure without a value).
template <class Fn>
asio::awaitable<std::optional<std::invoke_result_t<Fn>>> run_blocking(Fn fn) {
  using R = std::invoke_result_t<Fn>;
  auto job = [fn = std::move(fn)]() mutable -> asio::awaitable<std::optional<R>> {
    try {
      co_return std::optional<R>(fn());
    } catch (...) {
      co_return std::nullopt;
    }
  };
  co_return co_await asio::co_spawn(blocking(), job(), asio::use_awaitable);
}

}  // namespace orvanta::runtime
