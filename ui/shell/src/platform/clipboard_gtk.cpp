#include "platform/clipboard_gtk.hpp"

#include "platform/main_thread.hpp"

namespace orvanta::platform::gtk {
namespace {

constexpr std::string_view kUnavailable = "NSPasteboard unavailable";
constexpr std::string_view kSetFailed = "NSPasteboard setString failed";
constexpr const char* kHintTarget = "x-kde-passwordManagerHint";
constexpr std::string_view kHintValue = "secret";
constexpr const char* kBackendKey = "orvanta-clipboard-backend";

enum : guint { kTextInfo = 1, kHintInfo = 2 };

GtkClipboardBackend* backend_of(gpointer owner) {
  return static_cast<GtkClipboardBackend*>(g_object_get_data(G_OBJECT(owner), kBackendKey));
}

}  // namespace

GtkClipboardBackend::GtkClipboardBackend() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return;
  clipboard_ = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
  if (clipboard_ == nullptr) return;
  owner_ = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  g_object_set_data(owner_, kBackendKey, this);
  targets_ = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(targets_, kTextInfo);
  gtk_target_list_add(targets_, gdk_atom_intern_static_string(kHintTarget), 0, kHintInfo);
  plain_targets_ = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(plain_targets_, kTextInfo);
  owner_change_handler_ = g_signal_connect(clipboard_, "owner-change", G_CALLBACK(on_owner_change), this);
}

GtkClipboardBackend::~GtkClipboardBackend() {
  if (clipboard_ == nullptr) return;
  g_signal_handler_disconnect(clipboard_, owner_change_handler_);
  // A secret still on offer goes with us.
  if (gtk_clipboard_get_owner(clipboard_) == owner_) gtk_clipboard_clear(clipboard_);
  value_.clear();
  gtk_target_list_unref(targets_);
  gtk_target_list_unref(plain_targets_);
  g_object_unref(owner_);
}

bool GtkClipboardBackend::we_own_selection() const {
  if (gtk_clipboard_get_owner(clipboard_) != owner_) return false;
  // Ask the X server too: another client may have taken the selection a
  // moment ago, before its notice reached us. GDK wraps another client's
  // window as a foreign one.
  GdkWindow* owner =
      gdk_selection_owner_get_for_display(gtk_clipboard_get_display(clipboard_), GDK_SELECTION_CLIPBOARD);
  return owner != nullptr && gdk_window_get_window_type(owner) != GDK_WINDOW_FOREIGN;
}

std::expected<std::int64_t, std::string> GtkClipboardBackend::write_secret(std::string_view text) {
  return write(text, targets_);
}

std::expected<std::int64_t, std::string> GtkClipboardBackend::write_text(std::string_view text) {
  return write(text, plain_targets_);
}

std::expected<std::int64_t, std::string> GtkClipboardBackend::write(std::string_view text, GtkTargetList* targets) {
  return invoke_on_main([this, text, targets]() -> std::expected<std::int64_t, std::string> {
    if (clipboard_ == nullptr) return std::unexpected(std::string(kUnavailable));
    gint n = 0;
    GtkTargetEntry* table = gtk_target_table_new_from_list(targets, &n);
    // Taking the selection over calls on_clear for a value of ours that is
    // still on offer, so the new value is stored only afterwards.
    const gboolean taken =
        gtk_clipboard_set_with_owner(clipboard_, table, static_cast<guint>(n), on_get, on_clear, owner_);
    gtk_target_table_free(table, n);
    if (!taken) {
      value_.clear();
      bump();
      return std::unexpected(std::string(kSetFailed));
    }
    value_.assign(text);
    // No gtk_clipboard_set_can_store: without it GTK never hands the value
    // to a clipboard manager (with any target list, even an empty one, it
    // would offer the manager every form at exit).
    return bump();
  });
}

std::expected<void, std::string> GtkClipboardBackend::clear_if_matches(std::int64_t expected) {
  return invoke_on_main([this, expected]() -> std::expected<void, std::string> {
    if (clipboard_ == nullptr) return std::unexpected(std::string(kUnavailable));
    if (count_.load() != expected) return {};
    if (!we_own_selection()) {
      // Lost without our noticing yet: not ours to clear.
      bump();
      return {};
    }
    gtk_clipboard_clear(clipboard_);
    value_.clear();
    bump();
    return {};
  });
}

void GtkClipboardBackend::on_get(GtkClipboard*, GtkSelectionData* data, guint info, gpointer owner) {
  GtkClipboardBackend* self = backend_of(owner);
  if (self == nullptr) return;
  if (info == kHintInfo) {
    gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                           reinterpret_cast<const guchar*>(kHintValue.data()), static_cast<gint>(kHintValue.size()));
    return;
  }
  gtk_selection_data_set_text(data, self->value_.data(), static_cast<gint>(self->value_.size()));
}

void GtkClipboardBackend::on_clear(GtkClipboard*, gpointer owner) {
  GtkClipboardBackend* self = backend_of(owner);
  if (self == nullptr) return;
  self->value_.clear();
  self->bump();
}

void GtkClipboardBackend::on_owner_change(GtkClipboard* clipboard, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkClipboardBackend*>(data);
  // The notice of our own take-over arrives while we still own it: the
  // write has already counted it.
  if (gtk_clipboard_get_owner(clipboard) == self->owner_) return;
  self->bump();
}

}  // namespace orvanta::platform::gtk
