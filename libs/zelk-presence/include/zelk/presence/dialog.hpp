// Presence with the reason shown first. The system's own prompt (polkit)
// shows only its action's fixed message, so the person first sees why they
// are asked in a modal dialog of ours ("Orvanta", the reason, Cancel and
// Continue); Continue hands over to the system's check, Cancel ends the
// prompt as cancelled without it. A program may have it refuse a check that
// the system's probe says cannot be made at once, with the probe's reason and
// without the dialog.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "zelk/presence/presence.hpp"

namespace zelk::presence {

// The message of a prompt cancelled in our dialog. PresenceError::is_cancel
// is true for it.
inline constexpr std::string_view kCancelledByUser = "Authentication was cancelled by the user";

// The dialog's window title.
inline constexpr std::string_view kDialogTitle = "Orvanta";

// How the dialog speaks and looks: the program's interface language and
// theme, so that it matches the window it comes over.
struct DialogLook {
  enum class Language { en, es };
  Language language = Language::en;
  bool dark = false;
  // The reason in the dialog's language: a program whose own reasons are
  // written in English gives their translations here; empty keeps the
  // reason as it came.
  std::function<std::string(std::string_view)> reason;
};

// The dialog's own texts in a language.
struct DialogTexts {
  std::string_view heading;
  std::string_view cancel;    // with its mnemonic
  std::string_view proceed;   // with its mnemonic
};
const DialogTexts& dialog_texts(DialogLook::Language language);

// Queues `fn` on the default GLib main context, to run on the thread that
// dispatches it, without waiting for it. Fits DialogPresence::Post for a
// program whose GTK loop runs on the default context.
void post_to_main(std::function<void()> fn);

class DialogPresence final : public Presence {
 public:
  // Runs a piece of work on the thread that runs GTK's main loop, without
  // waiting for it.
  using Post = std::function<void(std::function<void()>)>;

  // For a program whose GTK main loop runs on another thread: the dialog is
  // shown there through `post` while the calling thread waits for the answer.
  // With `refuse_unavailable`, a prompt first asks `inner`'s probe and, when
  // the check is not available, fails with its reason without the dialog.
  DialogPresence(Presence& inner, Post post, bool refuse_unavailable = false);

  // For a program without a GTK loop (single-threaded): GTK is initialised
  // on the calling thread at the first prompt and the dialog runs there.
  // Without a display the dialog is left out and `inner` alone decides.
  // `refuse_unavailable` as above.
  explicit DialogPresence(Presence& inner, bool refuse_unavailable = false);

  // Where each dialog asks for its look, on the thread that shows it (by
  // default English and light). Set before the first prompt.
  void set_look(std::function<DialogLook()> look) { look_ = std::move(look); }

  PresenceCapability capability() override { return inner_.capability(); }
  std::expected<void, PresenceError> authenticate_detailed(std::string_view reason) override;

 private:
  Presence& inner_;
  Post post_;
  bool refuse_unavailable_ = false;
  std::function<DialogLook()> look_;
};

}  // namespace zelk::presence
