// The unlock form the main window draws itself while its page is still
// starting: the keyhole mark, the passphrase field, the unlock button and the
// error line, in the page's layout and colours. It unlocks through the same
// command as the page's form; the typed passphrase is kept only in storage
// that is wiped (see WipedEntryBuffer).
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace orvanta::platform::gtk {

// Runs the unlock command with its argument text (wiped by the command once
// read); `done` may be called on any thread.
using UnlockRunner = std::function<void(std::string args_json, Responder done)>;

// The languages of the page's catalogues.
enum class FormLanguage { en, es };

// The language the page's lock screen speaks while the person has chosen
// none: the system's, as the web view reads it (the character-type locale
// in force), Spanish or else English.
FormLanguage form_language(const char* ctype_locale);
FormLanguage form_language();

// The text the page shows for a failed unlock's answer: the catalogue's text
// for a known error code, else "kind: message", the plain text of a text
// answer, or the unknown-error text.
std::string unlock_error_text(const Answer& answer, FormLanguage language = FormLanguage::en);

// The argument text of a passphrase unlock, written once at its final size so
// that no grown-out block holds part of the passphrase.
std::string passphrase_unlock_args(std::string_view passphrase);

// A GtkEntryBuffer whose text lives in one block that is wiped whenever text
// leaves it and when the buffer goes. Holds at most `kMaxChars` characters.
GtkEntryBuffer* wiped_entry_buffer_new();
inline constexpr int kWipedBufferMaxChars = 512;

class NativeUnlock {
 public:
  struct Events {
    std::function<void()> changed;   // text typed or removed, an attempt began or ended
    std::function<void()> unlocked;  // an attempt succeeded
  };
  NativeUnlock(bool dark, UnlockRunner run, Events events);
  ~NativeUnlock();
  NativeUnlock(const NativeUnlock&) = delete;
  NativeUnlock& operator=(const NativeUnlock&) = delete;

  GtkWidget* widget() const { return root_; }
  void focus();

  bool busy() const { return busy_; }
  bool unlocked() const { return unlocked_; }
  std::size_t typed_chars() const;
  const std::string& error() const { return error_; }
  // Nothing typed, no attempt running, not unlocked: the page's own form may
  // take over without anything being lost.
  bool idle() const { return !busy_ && !unlocked_ && typed_chars() == 0; }
  // When the form was first drawn (g_get_real_time, µs), 0 before.
  gint64 first_drawn_us() const { return first_drawn_us_; }

  void submit();

 private:
  void finish(Answer answer);
  void sync_sensitivity();
  static gboolean on_mark_draw(GtkWidget*, cairo_t*, gpointer);
  static gboolean on_icon_draw(GtkWidget*, cairo_t*, gpointer);
  static gboolean on_root_draw(GtkWidget*, cairo_t*, gpointer);

  bool dark_;
  FormLanguage language_ = form_language();
  UnlockRunner run_;
  Events events_;
  GtkWidget* root_ = nullptr;
  GtkWidget* mark_ = nullptr;
  GtkWidget* entry_ = nullptr;
  GtkWidget* placeholder_ = nullptr;
  GtkWidget* button_ = nullptr;
  GtkWidget* error_label_ = nullptr;
  GtkEntryBuffer* buffer_ = nullptr;
  bool busy_ = false;
  bool unlocked_ = false;
  std::string error_;
  gint64 first_drawn_us_ = 0;
  // Answers that arrive after the form went find it gone.
  std::shared_ptr<NativeUnlock*> self_;
};

}  // namespace orvanta::platform::gtk
