// Work that may wait for as long as something outside the application
// pleases (a child process, a network request) runs on a thread of its own
// rather than on the runtime's fixed blocking pool, so that it can never hold
// the threads the short blocking jobs need.
#pragma once

#include <chrono>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace orvanta::runtime {

// Stops the runtime's pools: no further task or job starts; waits for the
// command workers (which never block) to finish what they hold. Blocking jobs
// still running are left to end with the process. For the program's exit.
void shutdown();

// A blocking job's result, or the text of its failure: what it threw, that it
// could not be started, or that it ran out of time.
template <class R>
using Job = std::expected<R, std::string>;

namespace detail {

std::string failure_text(std::exception_ptr e);

template <class Fn, class R = std::invoke_result_t<Fn&>>
Job<R> run_job(Fn& fn) {
  try {
    return Job<R>(fn());
  } catch (...) {
    return std::unexpected(failure_text(std::current_exception()));
  }
}

// Starts `body` on a new detached thread named `name`; false when no thread
// could be made.
bool start_thread(const char* name, std::move_only_function<void()> body);

}  // namespace detail

// Runs `fn` on a thread of its own and resumes with its result, or with the
// text of its failure. With `limit`, the caller resumes once that much time
// has passed even when `fn` is still running (the failure "timed out"); `fn`
// then finishes on its thread and its result is dropped.
template <class Fn>
asio::awaitable<Job<std::invoke_result_t<Fn&>>> run_on_own_thread(
    Fn fn, std::optional<std::chrono::milliseconds> limit = std::nullopt) {
  using R = std::invoke_result_t<Fn&>;
  auto executor = co_await asio::this_coro::executor;
  auto initiate = [executor, limit](auto handler, Fn fn) {
    using Handler = decltype(handler);
    // Whichever ends first, the job or the time limit, takes the handler.
    // The timer is only touched on the executor, under the lock.
    struct Once {
      std::mutex m;
      std::optional<Handler> handler;
      std::optional<asio::steady_timer> timer;

      static void finish(const std::shared_ptr<Once>& once, Job<R> result, bool from_timer) {
        std::optional<Handler> h;
        {
          std::lock_guard lock(once->m);
          if (once->handler) {
            h.emplace(std::move(*once->handler));
            once->handler.reset();
          }
          if (from_timer) once->timer.reset();
        }
        if (!h) return;
        auto ex = asio::get_associated_executor(*h);
        asio::post(ex, [once, h = std::move(*h), result = std::move(result)]() mutable {
          {
            std::lock_guard lock(once->m);
            if (once->timer) once->timer->cancel();
          }
          std::move(h)(std::move(result));
        });
      }
    };
    auto once = std::make_shared<Once>();
    once->handler.emplace(std::move(handler));
    if (limit) {
      std::lock_guard lock(once->m);
      once->timer.emplace(executor, *limit);
      once->timer->async_wait(
          [once](std::error_code) { Once::finish(once, std::unexpected(std::string("timed out")), true); });
    }
    const bool started = detail::start_thread("blocking-job", [once, fn = std::move(fn)]() mutable {
      Once::finish(once, detail::run_job(fn), false);
    });
    if (!started) Once::finish(once, std::unexpected(std::string("no thread could be started for the job")), false);
  };
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Job<R>)>(
      std::move(initiate), asio::use_awaitable, std::move(fn));
}

}  // namespace orvanta::runtime
