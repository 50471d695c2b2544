// Memory a program gives back once it is idle.
//
// Reading a long reply (a `list` of thousands of secrets) leaves the
// allocator's pages freed on the thread that read it: the allocator keeps a
// thread's freed blocks, and those other threads freed of them, with that
// thread until the thread itself collects them, which an idle thread never
// does. A program reads its long replies on one thread and calls
// release_thread_memory there once it has been idle for a while, never on
// the way of a call.
#pragma once

#include <chrono>

namespace zelk::proto {

// How long a program waits without calls before it gives the memory back.
// What the windows poll (the vault's status every two seconds, in each)
// leaves gaps of a second or less between calls, and a window's own calls
// as it opens come within tens of milliseconds of each other.
inline constexpr std::chrono::milliseconds release_after_idle{250};

// A thread's memory is released twice, the second time this long after the
// first, for what other threads freed of its blocks in between (a reply's
// text the window took over). Both give the freed pages back at once: the
// allocator's delay (a quarter of a second: cmake/allocator_options.cpp) is
// lifted while they run.
inline constexpr std::chrono::milliseconds release_again_after{300};

// Drops the calling thread's parsers kept for its next short text and gives
// the allocator's free memory of the calling thread back to the system.
void release_thread_memory() noexcept;

}  // namespace zelk::proto
