#include "zelk/presence/dialog.hpp"

#include <gtk/gtk.h>

#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace zelk::presence {
namespace {

constexpr DialogTexts kEnglish{"Confirm that it is you", "_Cancel", "C_ontinue"};
constexpr DialogTexts kSpanish{"Confirma que eres tú", "_Cancelar", "C_ontinuar"};

// The interface's colours (its background, card, text, edge and accent), dark
// and light, for the dialog's own style sheet.
constexpr std::string_view kDarkSheet =
    "dialog, dialog .background, messagedialog, messagedialog box { background-color: #211c12; color: #f2ecde; }\n"
    "messagedialog label { color: #f2ecde; }\n"
    "messagedialog .dialog-action-area button, messagedialog button { background-image: none; background-color: #2e2718;"
    " border: 1px solid #3e3520; color: #f2ecde; box-shadow: none; text-shadow: none; }\n"
    "messagedialog button label { color: #f2ecde; }\n"
    "messagedialog button:focus { border-color: #d9b873; }\n"
    "messagedialog button.default, messagedialog button:focus { background-color: #3e3520; }\n"
    "messagedialog image { color: #d9b873; }\n";
constexpr std::string_view kLightSheet =
    "dialog, dialog .background, messagedialog, messagedialog box { background-color: #fffcf5; color: #241e12; }\n"
    "messagedialog label { color: #241e12; }\n"
    "messagedialog .dialog-action-area button, messagedialog button { background-image: none; background-color: #ede5d3;"
    " border: 1px solid #cfc2a6; color: #241e12; box-shadow: none; text-shadow: none; }\n"
    "messagedialog button label { color: #241e12; }\n"
    "messagedialog button:focus { border-color: #846121; }\n"
    "messagedialog image { color: #846121; }\n";

GtkCssProvider* sheet_for(bool dark) {
  static GtkCssProvider* sheets[2] = {nullptr, nullptr};
  GtkCssProvider*& css = sheets[dark ? 1 : 0];
  if (css == nullptr) {
    css = gtk_css_provider_new();
    const std::string_view text = dark ? kDarkSheet : kLightSheet;
    gtk_css_provider_load_from_data(css, text.data(), static_cast<gssize>(text.size()), nullptr);
  }
  return css;
}

// The sheet on `widget` and every widget inside it: a provider added to a
// widget reaches that widget alone.
void style_all(GtkWidget* widget, GtkCssProvider* css) {
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  if (GTK_IS_CONTAINER(widget)) {
    gtk_container_forall(
        GTK_CONTAINER(widget), [](GtkWidget* child, gpointer data) { style_all(child, static_cast<GtkCssProvider*>(data)); },
        css);
  }
}

// Shows the dialog and calls `done` once with true for Continue, false for
// anything else (Cancel, Escape, closing the window). On the GTK thread.
void show_dialog(std::string_view reason, const DialogLook& look, std::function<void(bool)> done) {
  const DialogTexts& texts = dialog_texts(look.language);
  const std::string said = look.reason ? look.reason(reason) : std::string(reason);
  gchar* text = g_utf8_make_valid(said.data(), static_cast<gssize>(said.size()));
  const std::string heading(texts.heading), cancel(texts.cancel), proceed(texts.proceed);
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
                                             heading.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text);
  g_free(text);
  const std::string title(kDialogTitle);
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  // Wide enough that a reason with a long secret name reads on one or two
  // lines rather than as a narrow column.
  gtk_widget_set_size_request(dialog, 380, -1);
  gtk_dialog_add_button(GTK_DIALOG(dialog), cancel.c_str(), GTK_RESPONSE_CANCEL);
  GtkWidget* go = gtk_dialog_add_button(GTK_DIALOG(dialog), proceed.c_str(), GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_widget_grab_focus(go);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_urgency_hint(GTK_WINDOW(dialog), TRUE);

  auto* cb = new std::function<void(bool)>(std::move(done));
  g_signal_connect_data(
      dialog, "response",
      G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        auto* f = static_cast<std::function<void(bool)>*>(data);
        // Answer once: destroying the dialog may report another response.
        g_signal_handlers_disconnect_matched(d, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, data);
        gtk_widget_destroy(GTK_WIDGET(d));
        (*f)(response == GTK_RESPONSE_ACCEPT);
        delete f;
      }),
      cb, nullptr, static_cast<GConnectFlags>(0));
  style_all(dialog, sheet_for(look.dark));
  gtk_window_present(GTK_WINDOW(dialog));
}

PresenceError cancelled() { return PresenceError{std::nullopt, std::string(kCancelledByUser)}; }

// GTK on the calling thread, initialised once; false without a display.
bool gtk_on_this_thread() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = gtk_init_check(nullptr, nullptr); });
  return ok;
}

}  // namespace

const DialogTexts& dialog_texts(DialogLook::Language language) {
  return language == DialogLook::Language::es ? kSpanish : kEnglish;
}

void post_to_main(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

DialogPresence::DialogPresence(Presence& inner, Post post, bool refuse_unavailable)
    : inner_(inner), post_(std::move(post)), refuse_unavailable_(refuse_unavailable) {}

DialogPresence::DialogPresence(Presence& inner, bool refuse_unavailable)
    : inner_(inner), refuse_unavailable_(refuse_unavailable) {}

std::expected<void, PresenceError> DialogPresence::authenticate_detailed(std::string_view reason) {
  // A check that cannot be made is refused before the person is asked
  // anything: the dialog would only lead to the same refusal.
  if (refuse_unavailable_) {
    if (auto cap = inner_.capability(); !cap.available)
      return std::unexpected(PresenceError{std::nullopt, cap.reason.value_or("local authentication unavailable")});
  }
  bool go = false;
  if (post_) {
    auto answer = std::make_shared<std::promise<bool>>();
    auto result = answer->get_future();
    post_([answer, text = std::string(reason), look = look_] {
      show_dialog(text, look ? look() : DialogLook{}, [answer](bool yes) { answer->set_value(yes); });
    });
    go = result.get();
  } else if (gtk_on_this_thread()) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    show_dialog(reason, look_ ? look_() : DialogLook{}, [&go, loop](bool yes) {
      go = yes;
      g_main_loop_quit(loop);
    });
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    // Let the display see the dialog go before the system's prompt comes.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  } else {
    return inner_.authenticate_detailed(reason);
  }
  if (!go) return std::unexpected(cancelled());
  return inner_.authenticate_detailed(reason);
}

}  // namespace zelk::presence
