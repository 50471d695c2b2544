#include "zelk/proto/memory.hpp"

#include "zelk/proto/codec.hpp"
#include "zelk/proto/json.hpp"
#include "zelk/proto/parts.hpp"

// The programs allocate through mimalloc (cmake/ZelkAllocator.cmake), which
// keeps the pages a thread freed, and those other threads freed of its
// blocks, with that thread until it collects them: on its next allocations,
// or here. Weak, so that the libraries and the builds without it (the
// sanitizers bring their own allocator) need nothing of it.
extern "C" void mi_collect(bool force) noexcept __attribute__((weak));

namespace zelk::proto {

namespace {

void collect_thread() noexcept {
  if (mi_collect != nullptr) mi_collect(true);
}

}  // namespace

bool release_due() noexcept { return json::Document::long_text_read(false); }

void release_kept_memory() noexcept {
  json::Document::long_text_read(true);
  json::Document::drop_long_slots();
  detail::PieceTexts::drop();
  // After the drops: the helpers read a long text's runs and wrote its
  // pieces, and what was dropped went back to their pages.
  detail::on_each_helper(&release_thread_memory);
}

void release_thread_memory() noexcept {
  json::Document::drop_thread_slots();
  collect_thread();
}

}  // namespace zelk::proto
