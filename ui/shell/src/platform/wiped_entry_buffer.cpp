#include "platform/wiped_entry_buffer.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "zelk/vault/secret_buffer.hpp"

namespace orvanta::platform::gtk {

namespace {

// UTF-8 takes at most four bytes a character.
constexpr std::size_t kWipedBufferMaxBytes = 4 * kWipedBufferMaxChars;

struct WipedBuffer {
  GtkEntryBuffer parent;
  // One block reserved up front, never grown: no copy is left behind by a
  // move to a larger block.
  zelk::vault::SecretBuffer* text;
  guint chars;
};
struct WipedBufferClass {
  GtkEntryBufferClass parent;
};

GType wiped_buffer_get_type();
G_DEFINE_TYPE(WipedBuffer, wiped_buffer, GTK_TYPE_ENTRY_BUFFER)

WipedBuffer* as_wiped(GtkEntryBuffer* b) { return G_TYPE_CHECK_INSTANCE_CAST(b, wiped_buffer_get_type(), WipedBuffer); }

const gchar* wiped_get_text(GtkEntryBuffer* b, gsize* n_bytes) {
  WipedBuffer* w = as_wiped(b);
  if (n_bytes != nullptr) *n_bytes = w->text->size();
  return w->text->data();  // the string keeps its terminating zero
}

guint wiped_get_length(GtkEntryBuffer* b) { return as_wiped(b)->chars; }

guint wiped_insert_text(GtkEntryBuffer* b, guint position, const gchar* chars, guint n_chars) {
  WipedBuffer* w = as_wiped(b);
  zelk::vault::SecretBuffer& t = *w->text;
  const std::size_t bytes = static_cast<std::size_t>(g_utf8_offset_to_pointer(chars, n_chars) - chars);
  if (t.size() + bytes > kWipedBufferMaxBytes) return 0;
  position = std::min(position, w->chars);
  const std::size_t at = static_cast<std::size_t>(g_utf8_offset_to_pointer(t.data(), position) - t.data());
  const std::size_t old = t.size();
  t.resize(old + bytes);
  std::memmove(t.data() + at + bytes, t.data() + at, old - at);
  std::memcpy(t.data() + at, chars, bytes);
  w->chars += n_chars;
  gtk_entry_buffer_emit_inserted_text(b, position, chars, n_chars);
  return n_chars;
}

guint wiped_delete_text(GtkEntryBuffer* b, guint position, guint n_chars) {
  WipedBuffer* w = as_wiped(b);
  zelk::vault::SecretBuffer& t = *w->text;
  position = std::min(position, w->chars);
  n_chars = std::min(n_chars, w->chars - position);
  if (n_chars == 0) return 0;
  const std::size_t from = static_cast<std::size_t>(g_utf8_offset_to_pointer(t.data(), position) - t.data());
  const std::size_t to = static_cast<std::size_t>(g_utf8_offset_to_pointer(t.data() + from, n_chars) - t.data());
  const std::size_t old = t.size();
  std::memmove(t.data() + from, t.data() + to, old - to);
  t.resize(old - (to - from));  // wipes the freed tail
  w->chars -= n_chars;
  gtk_entry_buffer_emit_deleted_text(b, position, n_chars);
  return n_chars;
}

void wiped_buffer_finalize(GObject* o) {
  auto* w = reinterpret_cast<WipedBuffer*>(o);
  delete w->text;  // wipes
  w->text = nullptr;
  G_OBJECT_CLASS(wiped_buffer_parent_class)->finalize(o);
}

void wiped_buffer_class_init(WipedBufferClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = wiped_buffer_finalize;
  GtkEntryBufferClass* b = GTK_ENTRY_BUFFER_CLASS(klass);
  b->get_text = wiped_get_text;
  b->get_length = wiped_get_length;
  b->insert_text = wiped_insert_text;
  b->delete_text = wiped_delete_text;
}

void wiped_buffer_init(WipedBuffer* w) {
  w->text = new zelk::vault::SecretBuffer();
  w->text->reserve(kWipedBufferMaxBytes + 1);
  w->chars = 0;
}

}  // namespace

GtkEntryBuffer* wiped_entry_buffer_new() {
  auto* b = GTK_ENTRY_BUFFER(g_object_new(wiped_buffer_get_type(), nullptr));
  gtk_entry_buffer_set_max_length(b, kWipedBufferMaxChars);
  return b;
}

}  // namespace orvanta::platform::gtk
