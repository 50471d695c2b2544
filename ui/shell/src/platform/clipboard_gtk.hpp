// The clipboard backend on GTK: the CLIPBOARD selection, owned by this
// process while it holds a copied secret.
//
// The secret is offered as UTF-8 text (GTK's text targets) together with the
// target `x-kde-passwordManagerHint` holding `secret`, which clipboard
// managers honour by not recording the value. It is never handed to the
// clipboard manager's store. A plain text (`write_text`) is offered with the
// text targets alone.
//
// The change count is our own: it goes up on every write of ours, every
// clear of ours and every change of the selection's owner, so a count handed
// out by a write still matches only while the value written then is there.
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <cstdint>

#include "clipboard.hpp"
#include "zelk/vault/secret_buffer.hpp"

namespace orvanta::platform::gtk {

class GtkClipboardBackend final : public clipboard::Backend {
 public:
  // Create and destroy on the GTK thread, after GTK is initialised. Without a
  // display every operation fails with "NSPasteboard unavailable".
  GtkClipboardBackend();
  ~GtkClipboardBackend() override;
  GtkClipboardBackend(const GtkClipboardBackend&) = delete;
  GtkClipboardBackend& operator=(const GtkClipboardBackend&) = delete;

  // Both may be called from any thread; the work runs on the GTK thread.
  std::expected<std::int64_t, std::string> write_secret(std::string_view text) override;
  std::expected<std::int64_t, std::string> write_text(std::string_view text) override;
  std::expected<void, std::string> clear_if_matches(std::int64_t expected) override;

  std::int64_t change_count() const noexcept { return count_.load(); }

 private:
  static void on_get(GtkClipboard*, GtkSelectionData* data, guint info, gpointer owner);
  static void on_clear(GtkClipboard*, gpointer owner);
  static void on_owner_change(GtkClipboard* clipboard, GdkEvent*, gpointer self);

  std::int64_t bump() noexcept { return count_.fetch_add(1) + 1; }
  bool we_own_selection() const;
  std::expected<std::int64_t, std::string> write(std::string_view text, GtkTargetList* targets);

  GtkClipboard* clipboard_ = nullptr;
  GObject* owner_ = nullptr;  // stands for this backend while it owns the selection
  GtkTargetList* targets_ = nullptr;        // text and the password-manager hint
  GtkTargetList* plain_targets_ = nullptr;  // text alone
  gulong owner_change_handler_ = 0;
  // The value while we own the selection (the get callback needs it); wiped
  // when the selection is cleared, replaced or taken by another client.
  zelk::vault::SecretBuffer value_;
  std::atomic<std::int64_t> count_{0};
};

}  // namespace orvanta::platform::gtk
