// Running a piece of work on the thread that runs GTK's main loop and waiting
// for its result, from any thread.
#pragma once

#include <glib.h>

#include <future>
#include <type_traits>
#include <utility>

namespace orvanta::platform::gtk {

// Runs `fn` where the default main context is dispatched and returns its
// result. On the loop's own thread, or while no thread runs the loop, GLib
// runs it at once on the calling thread; otherwise the call blocks until the
// loop has run it.
template <class F>
std::invoke_result_t<F&> invoke_on_main(F&& fn) {
  using R = std::invoke_result_t<F&>;
  std::packaged_task<R()> task(std::forward<F>(fn));
  std::future<R> result = task.get_future();
  g_main_context_invoke_full(
      g_main_context_default(), G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::packaged_task<R()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      &task, nullptr);
  return result.get();
}

}  // namespace orvanta::platform::gtk
