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

// The command tasks as the command handler runs them: once none has run for
// zelk::proto::release_after_idle, the memory kept for the next call is
// given back (release_idle_memory). Calls of the two pair up.
void command_started() noexcept;
void command_finished() noexcept;

// Gives back the memory the readers keep for the next call and the free
// memory of the command pool's threads and of the readers' helpers; it is
// done on the pool's threads, each when it is free, after this returns.
void release_idle_memory();

// Runs `fn` once on each thread of the command pool, each as soon as it is
// free, and then `done`. Each waits there for the others for a moment, so
// that no thread takes two turns while another is only busy for a moment; a
// thread busy for longer takes its turn when it is free, and another may
// then have taken two. After this returns.
void on_each_task_thread(std::function<void()> fn, std::function<void()> done = {});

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
