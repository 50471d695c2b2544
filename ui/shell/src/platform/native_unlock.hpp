// The unlock form the main window draws itself whenever the vault is locked:
// the keyhole mark, the system-password button where the presence check is
// available, the passphrase field, the unlock button and the error line, in
// the page's layout, colours and language. The passphrase is typed only here,
// never into the page, so it never reaches the web process (whose script
// strings cannot be wiped); it is kept only in storage that is wiped (see
// WipedEntryBuffer) and unlocks through the page's own command.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"

namespace orvanta::platform::gtk {

// Runs one command as the window's page would (`vault_unlock`,
// `biometrics_capability`), with its argument text (wiped by the command once
// read); `done` may be called on any thread.
using CommandRunner = std::function<void(std::string command, std::string args_json, Responder done)>;

// The languages of the page's catalogues.
enum class FormLanguage { en, es };

// The language the page's lock screen speaks while the person has chosen
// none: the system's, as the web view reads it (the character-type locale
// in force), Spanish or else English.
FormLanguage form_language(const char* ctype_locale);
FormLanguage form_language();

// The person's choices as the page keeps them: its language ("en", "es" or
// "system") and its theme ("light", "dark" or "system"). Anything else
// counts as "system", as in the page.
struct Appearance {
  std::string language = "system";
  std::string theme = "system";
  bool operator==(const Appearance&) const = default;
};
// Read from the JSON text {"language":…,"theme":…}; malformed text or
// members give "system".
Appearance parse_appearance(std::string_view json_text);
std::string appearance_json(const Appearance& a);

// How the form looks for those choices, "system" resolved as the page
// resolves it.
struct FormLook {
  FormLanguage language = FormLanguage::en;
  bool dark = true;
  bool operator==(const FormLook&) const = default;
};
FormLook resolve_look(const Appearance& a, FormLanguage system_language, bool system_dark);

// Whether the person's own presence check (the system password) can unlock,
// from a `biometrics_capability` answer; unavailable when it failed.
struct PresenceOffer {
  bool available = false;
  std::string kind = "none";  // "biometrics", "passcode" or "none"
};
PresenceOffer parse_presence_offer(const Answer& answer);

// The text the page shows for a failed unlock's answer: the catalogue's text
// for a known error code, else "kind: message", the plain text of a text
// answer, or the unknown-error text.
std::string unlock_error_text(const Answer& answer, FormLanguage language = FormLanguage::en);

// The argument text of a passphrase unlock, written once at its final size so
// that no grown-out block holds part of the passphrase.
std::string passphrase_unlock_args(std::string_view passphrase);

class NativeUnlock {
 public:
  struct Events {
    std::function<void()> changed;   // text typed or removed, an attempt began or ended
    std::function<void()> unlocked;  // an attempt succeeded
  };
  // `offer` unknown: the form shows the passphrase field until it is told.
  NativeUnlock(FormLook look, std::optional<PresenceOffer> offer, CommandRunner run, Events events);
  ~NativeUnlock();
  NativeUnlock(const NativeUnlock&) = delete;
  NativeUnlock& operator=(const NativeUnlock&) = delete;

  GtkWidget* widget() const { return root_; }
  // Gives the keyboard to the control that had it last, else to the one the
  // page's form focuses at start.
  void focus();

  void set_look(FormLook look);
  // The presence check's offer, once known. Until the person has pressed a
  // key in the form, the focus goes where the page's form puts it.
  void set_offer(PresenceOffer offer);
  bool offer_known() const { return offer_known_; }

  bool busy() const { return busy_; }
  bool unlocked() const { return unlocked_; }
  std::size_t typed_chars() const;
  // How many of them are selected (after a refused passphrase, all: the
  // next key typed replaces them).
  std::size_t selected_chars() const;
  // A passphrase attempt has waited long enough on the daemon for the form
  // to say so.
  bool waiting() const { return waiting_; }
  const std::string& error() const { return error_; }
  bool error_is_hint() const { return error_is_hint_; }
  // The presence button shows (the page's `showAutoUnlock`).
  bool offers_presence() const;
  // Which control has the keyboard: "presence", "passphrase", "submit" or "".
  std::string focused() const;
  // The family of the face the passphrase field is drawn with, as the font
  // machinery resolved it (the style asks for Inter, then sans-serif).
  std::string face() const;
  FormLook look() const { return look_; }
  // When the form was first drawn (g_get_real_time, µs), 0 before.
  gint64 first_drawn_us() const { return first_drawn_us_; }

  void submit();
  void unlock_with_presence();
  // The daemon's status reads go unanswered (or are answered again): the
  // form says so while it shows no other error, and stays usable.
  void set_not_answering(bool not_answering);
  // The keys typed while the last attempt ran, in order, for the page once
  // the vault is open (the caller frees them).
  std::vector<GdkEvent*> take_held_keys();
  std::size_t held_keys() const { return held_keys_.size(); }

 private:
  void finish(Answer answer, bool presence);
  static gboolean on_waiting_due(gpointer self);
  void stop_waiting();
  gboolean on_key(GtkWidget* widget, GdkEvent* e);
  void sync_sensitivity();
  void apply_texts();
  void apply_style();
  void default_focus();
  static gboolean on_mark_draw(GtkWidget*, cairo_t*, gpointer);
  static gboolean on_icon_draw(GtkWidget*, cairo_t*, gpointer);
  static gboolean on_arrow_draw(GtkWidget*, cairo_t*, gpointer);
  static gboolean on_root_draw(GtkWidget*, cairo_t*, gpointer);

  FormLook look_;
  CommandRunner run_;
  Events events_;
  PresenceOffer offer_;
  bool offer_known_ = false;
  int presence_failures_ = 0;
  bool key_pressed_ = false;  // the person has pressed a key in the form
  GtkWidget* root_ = nullptr;
  GtkWidget* mark_ = nullptr;
  GtkWidget* presence_button_ = nullptr;
  GtkWidget* presence_label_ = nullptr;
  GtkWidget* entry_ = nullptr;
  GtkWidget* placeholder_ = nullptr;
  GtkWidget* arrow_ = nullptr;      // the compact submit beside the field (with the presence button)
  GtkWidget* button_ = nullptr;     // the full submit under the field (without it)
  GtkWidget* button_label_ = nullptr;
  GtkWidget* error_label_ = nullptr;
  GtkWidget* last_focus_ = nullptr;
  GtkCssProvider* css_ = nullptr;
  GtkEntryBuffer* buffer_ = nullptr;
  bool busy_ = false;
  bool unlocked_ = false;
  std::string error_;
  bool error_is_hint_ = false;
  std::optional<Answer> last_failure_;
  bool not_answering_ = false;
  bool waiting_ = false;      // the attempt's wait is said on the form
  guint waiting_due_ = 0;     // when it will be
  bool from_watch_ = false;  // the error shown is the status watch's
  std::vector<GdkEvent*> held_keys_;
  gint64 first_drawn_us_ = 0;
  // Answers that arrive after the form went find it gone.
  std::shared_ptr<NativeUnlock*> self_;
};

}  // namespace orvanta::platform::gtk
