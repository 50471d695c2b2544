// WipedEntryBuffer: the text storage of the unlock form's passphrase field. A
// GtkEntryBuffer whose text lives in one block, reserved for the most the
// field takes and never moved, so no copy of what was typed is left behind by
// growth; the bytes that leave it (a deletion, a replacement, a clear) are
// wiped at once, and the whole block when the buffer goes.
#pragma once

#include <gtk/gtk.h>

namespace orvanta::platform::gtk {

// The most characters the buffer holds; longer input is refused.
inline constexpr int kWipedBufferMaxChars = 512;

// A new WipedEntryBuffer (one reference, owned by the caller).
GtkEntryBuffer* wiped_entry_buffer_new();

}  // namespace orvanta::platform::gtk
