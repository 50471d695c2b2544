// The allocator's settings for the programs, applied as the program starts.
//
// mimalloc gives the pages a thread freed back to the system 25 ms after
// they fell empty. A reply read on a pool's threads (a `list` of thousands
// of secrets makes megabytes of records, and the page's answer as many
// again) is then faulted in anew on the next call a moment later, one page
// at a time: on a virtual machine a fault costs tens of microseconds, and a
// list of 3,000 secrets took seven times as long through the bridge as the
// bare read. Freed pages are kept for a quarter of a second instead: calls
// in a burst (a filter typed, a window opened: tens of milliseconds apart)
// find them ready, and a program left idle still gives them back soon. A
// MIMALLOC_DECOMMIT_DELAY in the environment wins.
//
// mimalloc gives a thread's freed pages back only when that thread next
// takes a page after the delay, which an idle thread never does: the
// thread that reads the daemon's replies gives its back once the program is
// idle, the delay lifted while it does (zelk/proto/memory.hpp).
#include <mimalloc.h>

#include <cstdlib>

namespace {

constexpr long kept_for_ms = 250;

[[gnu::constructor]] void tune_allocator() {
  if (std::getenv("MIMALLOC_DECOMMIT_DELAY") == nullptr) mi_option_set(mi_option_decommit_delay, kept_for_ms);
}

}  // namespace
