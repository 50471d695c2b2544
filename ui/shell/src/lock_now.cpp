// The tray's "Lock now": a detached task that sends the daemon `lock`.
#include "diag.hpp"
#include "tray.hpp"

#if ORVANTA_HAVE_IPC
#include "lock_now_ipc.inc"
#else

namespace orvanta::tray {

void start_lock_now_task() {
  // Built without the daemon client: the request cannot be sent.
  diag::warn("lock_now from tray failed", {{"error", "daemon client not built into this program"}});
}

}  // namespace orvanta::tray
#endif
