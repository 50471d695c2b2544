#include "platform/native_unlock.hpp"

#include <algorithm>
#include <cmath>
#include <clocale>
#include <cstring>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "zelk/presence/dialog.hpp"
#include "zelk/proto/json.hpp"
#include "zelk/vault/secret_buffer.hpp"

namespace orvanta::platform::gtk {

namespace json = zelk::proto::json;

// ---------------------------------------------------------------------------- error texts

namespace {

// The catalogues' texts of the lock screen, in the two languages the page
// speaks: its unlock form's labels and its texts for the unlock errors' codes.
struct CodeText {
  std::string_view code;
  std::string_view text;
};

struct FormTexts {
  std::string_view placeholder;
  std::string_view field_label;
  std::string_view unlock;
  std::string_view locked_heading;
  std::string_view unknown_error;
  std::span<const CodeText> errors;
};

constexpr CodeText kEnglishErrors[] = {
    {"bad_passphrase", "Wrong passphrase. Try again."},
    {"locked", "Vault is locked. Unlock it first."},
    {"not_found", "No vault found at the configured path — run `zelk init`."},
    {"already_exists", "A secret with that name already exists."},
    {"forbidden", "This operation isn't allowed from the UI."},
    {"bad_request", "The UI sent something the daemon didn't understand."},
    {"version_mismatch",
     "Protocol mismatch between this UI and the running daemon. Restart zelkd from the same Orvanta build as this UI."},
    {"internal", "The daemon hit an internal error opening the vault. Check `zelk daemon logs` for details."},
    {"passphrase_required", "Enter your passphrase to unlock the vault."},
    {"auto_unlock_unavailable",
     "Auto-unlock isn't configured on this machine. Enter your passphrase below to unlock."},
    {"empty",
     "No passphrase is stored in the system keystore. Enter your passphrase below, or re-run `zelk install` to enable "
     "auto-unlock."},
    {"unavailable", "Auto-unlock isn't available on this machine — enter your passphrase below instead."},
    {"cancelled", "Unlock was cancelled."},
    {"denied", "Authentication was denied. Wait a moment or use your passphrase instead."},
    {"daemon_unreachable", "Can't reach the Orvanta daemon. Start it with `zelk install` or `zelkd`."},
    {"unexpected_response", "The daemon returned an unexpected response. Check its version matches this UI."},
    {"failed", "Something went wrong. Try again, or use your passphrase instead."},
};

constexpr CodeText kSpanishErrors[] = {
    {"bad_passphrase", "Frase de contraseña incorrecta. Inténtalo de nuevo."},
    {"locked", "La bóveda está bloqueada. Desbloquéala primero."},
    {"not_found", "No se encontró ninguna bóveda en la ruta configurada: ejecuta `zelk init`."},
    {"already_exists", "Ya existe un secreto con ese nombre."},
    {"forbidden", "Esta operación no está permitida desde la interfaz."},
    {"bad_request", "La interfaz envió algo que el daemon no entendió."},
    {"version_mismatch",
     "El protocolo de esta interfaz no coincide con el del daemon en ejecución. Reinicia zelkd desde la misma versión de "
     "Orvanta que esta interfaz."},
    {"internal",
     "El daemon sufrió un error interno al abrir la bóveda. Consulta `zelk daemon logs` para ver los detalles."},
    {"passphrase_required", "Introduce tu frase de contraseña para desbloquear la bóveda."},
    {"auto_unlock_unavailable",
     "El desbloqueo automático no está configurado en este equipo. Introduce tu frase de contraseña abajo para "
     "desbloquear."},
    {"empty",
     "No hay ninguna frase de contraseña guardada en el almacén de claves del sistema. Introdúcela abajo o vuelve a "
     "ejecutar `zelk install` para activar el desbloqueo automático."},
    {"unavailable",
     "El desbloqueo automático no está disponible en este equipo: introduce tu frase de contraseña abajo."},
    {"cancelled", "Se canceló el desbloqueo."},
    {"denied", "Se denegó la autenticación. Espera un momento o usa tu frase de contraseña."},
    {"daemon_unreachable", "No se puede contactar con el daemon de Orvanta. Inícialo con `zelk install` o `zelkd`."},
    {"unexpected_response",
     "El daemon devolvió una respuesta inesperada. Comprueba que su versión coincide con la de esta interfaz."},
    {"failed", "Algo salió mal. Inténtalo de nuevo o usa tu frase de contraseña."},
};

constexpr FormTexts kEnglish{"Vault passphrase", "Passphrase", "Unlock with passphrase", "Locked", "Unknown error",
                             kEnglishErrors};
constexpr FormTexts kSpanish{"Frase de contraseña de la bóveda", "Frase de contraseña",
                             "Desbloquear con frase de contraseña", "Bloqueada", "Error desconocido", kSpanishErrors};

const FormTexts& texts(FormLanguage language) { return language == FormLanguage::es ? kSpanish : kEnglish; }

}  // namespace

FormLanguage form_language(const char* ctype_locale) {
  // The page's own rule for a person who has not chosen a language: Spanish
  // when the system's is. The web view takes the system's language from the
  // process's character-type locale, so this does too: a locale that is not
  // installed is "C" to both, and the page then speaks English.
  return ctype_locale != nullptr && g_ascii_strncasecmp(ctype_locale, "es", 2) == 0 ? FormLanguage::es
                                                                                     : FormLanguage::en;
}

FormLanguage form_language() { return form_language(std::setlocale(LC_CTYPE, nullptr)); }

std::string unlock_error_text(const Answer& answer, FormLanguage language) {
  const FormTexts& t = texts(language);
  const std::string unknown(t.unknown_error);
  if (answer.kind == AnswerKind::text) return answer.body.empty() ? unknown : answer.body;
  auto parsed = json::parse_argument(answer.body);
  if (!parsed || !parsed->is_object()) return unknown;
  const auto text_of = [&](std::string_view key) -> const std::string* {
    const json::Value* v = parsed->find(key);
    return v != nullptr && v->is_string() ? &v->as_string() : nullptr;
  };
  const std::string* code = text_of("code");
  const std::string* kind = text_of("kind");
  const std::string* message = text_of("message");
  if (code != nullptr && kind != nullptr && message != nullptr) {
    for (const auto& e : t.errors) {
      if (e.code == *code) return std::string(e.text);
    }
    return fmt::format("{}: {}", *kind, *message);
  }
  if (message != nullptr && !message->empty()) return *message;
  return unknown;
}

std::string passphrase_unlock_args(std::string_view passphrase) {
  static constexpr std::string_view kOpen = "{\"passphrase\":";
  static constexpr std::string_view kClose = ",\"useTouchid\":false}";
  std::string out;
  // An escape takes at most six bytes a byte.
  out.reserve(kOpen.size() + 6 * passphrase.size() + 2 + kClose.size() + 1);
  out.append(kOpen);
  json::write_string(out, passphrase);
  out.append(kClose);
  return out;
}

// ---------------------------------------------------------------------------- the wiped entry buffer

namespace {

constexpr std::size_t kMaxBytes = 4 * kWipedBufferMaxChars;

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
  if (t.size() + bytes > kMaxBytes) return 0;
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
  w->text->reserve(kMaxBytes + 1);
  w->chars = 0;
}

}  // namespace

GtkEntryBuffer* wiped_entry_buffer_new() {
  auto* b = GTK_ENTRY_BUFFER(g_object_new(wiped_buffer_get_type(), nullptr));
  gtk_entry_buffer_set_max_length(b, kWipedBufferMaxChars);
  return b;
}

// ---------------------------------------------------------------------------- the form

namespace {

struct Palette {
  unsigned background, field, edge, paper, faint, accent, good, bad, on_accent;
};
// The style sheet's tokens of each palette.
constexpr Palette kDark{0x15120d, 0x1a160e, 0x3e3520, 0xf2ecde, 0x9a9079, 0xd9b873, 0x5bb97a, 0xd2693e, 0x15120d};
constexpr Palette kLight{0xf3ecdd, 0xede5d3, 0xcfc2a6, 0x241e12, 0x837750, 0x846121, 0x2c7d4f, 0xb4502a, 0xfffcf5};

void set_source(cairo_t* cr, unsigned hex, double alpha = 1.0) {
  cairo_set_source_rgba(cr, ((hex >> 16) & 0xff) / 255.0, ((hex >> 8) & 0xff) / 255.0, (hex & 0xff) / 255.0, alpha);
}

std::string style_sheet(const Palette& p) {
  // The page's lock overlay, field and primary button (sizes in px).
  return fmt::format(
      "#orvanta-unlock {{ background-color: transparent; background-image: none; }}\n"
      "#orvanta-unlock entry {{ min-height: 20px; padding: 8px 12px; border-radius: 8px; border: 1px solid #{edge:06x};"
      " background: #{field:06x}; background-image: none; color: #{paper:06x}; font-family: Inter, sans-serif;"
      " font-size: 14px; box-shadow: none; outline: none; caret-color: #{paper:06x}; }}\n"
      "#orvanta-unlock entry:focus {{ border-color: #{accent:06x}; box-shadow: 0 0 0 3px alpha(#{accent:06x}, 0.22); }}\n"
      "#orvanta-unlock entry:disabled {{ opacity: 0.6; }}\n"
      "#orvanta-unlock entry selection {{ background-color: alpha(#{accent:06x}, 0.3); color: #{paper:06x}; }}\n"
      "#orvanta-unlock .orvanta-placeholder {{ color: #{faint:06x}; font-family: Inter, sans-serif; font-size: 14px; }}\n"
      "#orvanta-unlock button {{ min-height: 20px; padding: 10px 14px; border-radius: 8px; border: 1px solid "
      "#{accent:06x}; background: #{accent:06x}; background-image: none; color: #{on:06x}; box-shadow: none;"
      " text-shadow: none; outline: none; font-family: Inter, sans-serif; font-size: 13px; font-weight: 500; }}\n"
      "#orvanta-unlock button:disabled {{ opacity: 0.5; }}\n"
      "#orvanta-unlock button label {{ color: #{on:06x}; }}\n"
      "#orvanta-unlock .orvanta-error {{ color: #{bad:06x}; font-family: Inter, sans-serif; font-size: 14px; }}\n",
      fmt::arg("edge", p.edge), fmt::arg("field", p.field), fmt::arg("paper", p.paper), fmt::arg("faint", p.faint),
      fmt::arg("accent", p.accent), fmt::arg("on", p.on_accent), fmt::arg("bad", p.bad));
}

// The brand mark at `size`: a keyhole between two curly braces (drawn from
// the page's 32-unit figure).
void draw_keyhole(cairo_t* cr, double size, const Palette& p, bool unlocked) {
  const double k = size / 32.0 * 0.26;
  cairo_save(cr);
  cairo_translate(cr, size / 2, size / 2);
  cairo_scale(cr, k, k);
  for (const double side : {-1.0, 1.0}) {
    const double s = side;
    cairo_move_to(cr, s * 30, -50);
    cairo_curve_to(cr, s * 44, -50, s * 44, -40, s * 44, -28);
    cairo_line_to(cr, s * 44, -12);
    cairo_curve_to(cr, s * 44, -5, s * 48, 0, s * 56, 0);
    cairo_curve_to(cr, s * 48, 0, s * 44, 5, s * 44, 12);
    cairo_line_to(cr, s * 44, 28);
    cairo_curve_to(cr, s * 44, 40, s * 44, 50, s * 30, 50);
  }
  cairo_set_line_width(cr, 8);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  set_source(cr, p.paper);
  cairo_stroke(cr);
  set_source(cr, unlocked ? p.good : p.accent);
  cairo_arc(cr, 0, -7, 13, 0, 2 * G_PI);
  cairo_fill(cr);
  cairo_move_to(cr, -6, 0);
  cairo_line_to(cr, 6, 0);
  cairo_line_to(cr, 11, 30);
  cairo_line_to(cr, -11, 30);
  cairo_close_path(cr);
  cairo_fill(cr);
  cairo_restore(cr);
}

// The button's key icon (18 px, drawn in the button's ink).
void draw_key(cairo_t* cr, double size, unsigned ink) {
  const double u = size / 24.0;
  cairo_save(cr);
  cairo_scale(cr, u, u);
  set_source(cr, ink);
  cairo_set_line_width(cr, 2);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_arc(cr, 7.5, 15.5, 5.5, 0, 2 * G_PI);
  cairo_stroke(cr);
  cairo_move_to(cr, 11.4, 11.6);
  cairo_line_to(cr, 21, 2);
  cairo_move_to(cr, 15.5, 7.5);
  cairo_line_to(cr, 18.5, 10.5);
  cairo_move_to(cr, 18.5, 4.5);
  cairo_line_to(cr, 21, 7);
  cairo_stroke(cr);
  cairo_restore(cr);
}

const Palette& palette(bool dark) { return dark ? kDark : kLight; }

}  // namespace

NativeUnlock::NativeUnlock(bool dark, UnlockRunner run, Events events)
    : dark_(dark), run_(std::move(run)), events_(std::move(events)), self_(std::make_shared<NativeUnlock*>(this)) {
  const Palette& p = palette(dark_);
  static GtkCssProvider* providers[2] = {nullptr, nullptr};
  GtkCssProvider*& css = providers[dark_ ? 1 : 0];
  if (css == nullptr) {
    css = gtk_css_provider_new();
    const std::string sheet = style_sheet(p);
    gtk_css_provider_load_from_data(css, sheet.c_str(), static_cast<gssize>(sheet.size()), nullptr);
  }

  root_ = gtk_event_box_new();
  gtk_widget_set_name(root_, "orvanta-unlock");
  gtk_style_context_add_provider(gtk_widget_get_style_context(root_), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_signal_connect(root_, "draw", G_CALLBACK(on_root_draw), this);

  // The page: a column at most 384 px wide, centred, with 24 px on each side.
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_halign(column, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(column, GTK_ALIGN_CENTER);
  gtk_widget_set_size_request(column, 384, -1);
  gtk_widget_set_margin_start(column, 24);
  gtk_widget_set_margin_end(column, 24);
  gtk_container_add(GTK_CONTAINER(root_), column);

  mark_ = gtk_drawing_area_new();
  gtk_widget_set_size_request(mark_, 84, 84);
  gtk_widget_set_halign(mark_, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_bottom(mark_, 32);
  g_signal_connect(mark_, "draw", G_CALLBACK(on_mark_draw), this);
  AtkObject* mark_a11y = gtk_widget_get_accessible(mark_);
  atk_object_set_name(mark_a11y, std::string(texts(language_).locked_heading).c_str());
  gtk_box_pack_start(GTK_BOX(column), mark_, FALSE, FALSE, 0);

  GtkWidget* form = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_box_pack_start(GTK_BOX(column), form, FALSE, FALSE, 0);

  buffer_ = wiped_entry_buffer_new();
  entry_ = gtk_entry_new_with_buffer(buffer_);
  gtk_entry_set_visibility(GTK_ENTRY(entry_), FALSE);
  gtk_entry_set_invisible_char(GTK_ENTRY(entry_), 0x2022);
  gtk_entry_set_input_purpose(GTK_ENTRY(entry_), GTK_INPUT_PURPOSE_PASSWORD);
  gtk_entry_set_activates_default(GTK_ENTRY(entry_), FALSE);
  atk_object_set_name(gtk_widget_get_accessible(entry_), std::string(texts(language_).field_label).c_str());
  // The page's field shows its placeholder while focused too, which GTK's
  // does not: a label of its own stands in the empty field.
  GtkWidget* field = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(field), entry_);
  placeholder_ = gtk_label_new(std::string(texts(language_).placeholder).c_str());
  gtk_widget_set_halign(placeholder_, GTK_ALIGN_START);
  gtk_widget_set_margin_start(placeholder_, 13);
  gtk_style_context_add_class(gtk_widget_get_style_context(placeholder_), "orvanta-placeholder");
  gtk_overlay_add_overlay(GTK_OVERLAY(field), placeholder_);
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(field), placeholder_, TRUE);
  gtk_box_pack_start(GTK_BOX(form), field, FALSE, FALSE, 0);
  g_signal_connect_swapped(entry_, "activate", G_CALLBACK(+[](NativeUnlock* self) { self->submit(); }), this);
  g_signal_connect_swapped(entry_, "changed", G_CALLBACK(+[](NativeUnlock* self) {
                             self->sync_sensitivity();
                             if (self->events_.changed) self->events_.changed();
                           }),
                           this);

  button_ = gtk_button_new();
  GtkWidget* inner = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_halign(inner, GTK_ALIGN_CENTER);
  GtkWidget* icon = gtk_drawing_area_new();
  gtk_widget_set_size_request(icon, 18, 18);
  gtk_widget_set_valign(icon, GTK_ALIGN_CENTER);
  g_signal_connect(icon, "draw", G_CALLBACK(on_icon_draw), this);
  gtk_box_pack_start(GTK_BOX(inner), icon, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(inner), gtk_label_new(std::string(texts(language_).unlock).c_str()), FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(button_), inner);
  gtk_widget_set_can_default(button_, FALSE);
  gtk_box_pack_start(GTK_BOX(form), button_, FALSE, FALSE, 0);
  g_signal_connect_swapped(button_, "clicked", G_CALLBACK(+[](NativeUnlock* self) { self->submit(); }), this);

  error_label_ = gtk_label_new(nullptr);
  gtk_label_set_line_wrap(GTK_LABEL(error_label_), TRUE);
  gtk_label_set_justify(GTK_LABEL(error_label_), GTK_JUSTIFY_CENTER);
  gtk_label_set_max_width_chars(GTK_LABEL(error_label_), 48);
  gtk_widget_set_margin_top(error_label_, 12);
  gtk_style_context_add_class(gtk_widget_get_style_context(error_label_), "orvanta-error");
  gtk_box_pack_start(GTK_BOX(column), error_label_, FALSE, FALSE, 0);

  // The provider reaches every widget of the form.
  const std::function<void(GtkWidget*)> style = [&](GtkWidget* w) {
    gtk_style_context_add_provider(gtk_widget_get_style_context(w), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    if (GTK_IS_CONTAINER(w)) {
      GList* children = gtk_container_get_children(GTK_CONTAINER(w));
      for (GList* c = children; c != nullptr; c = c->next) style(GTK_WIDGET(c->data));
      g_list_free(children);
    }
  };
  style(root_);

  sync_sensitivity();
  gtk_widget_show_all(root_);
  gtk_widget_hide(error_label_);
  sync_sensitivity();
  g_object_ref_sink(root_);
}

NativeUnlock::~NativeUnlock() {
  *self_ = nullptr;
  if (root_ != nullptr) {
    g_signal_handlers_disconnect_by_data(root_, this);
    g_signal_handlers_disconnect_by_data(entry_, this);
    g_signal_handlers_disconnect_by_data(button_, this);
    gtk_widget_destroy(root_);
    g_object_unref(root_);
  }
  if (buffer_ != nullptr) g_object_unref(buffer_);
}

void NativeUnlock::focus() {
  // The text stays as typed, not selected.
  if (entry_ != nullptr && gtk_widget_get_sensitive(entry_)) gtk_entry_grab_focus_without_selecting(GTK_ENTRY(entry_));
}

std::size_t NativeUnlock::typed_chars() const { return gtk_entry_buffer_get_length(buffer_); }

void NativeUnlock::sync_sensitivity() {
  gtk_widget_set_visible(placeholder_, typed_chars() == 0);
  gtk_widget_set_sensitive(entry_, !busy_ && !unlocked_);
  gtk_widget_set_sensitive(button_, !busy_ && !unlocked_ && typed_chars() > 0);
}

void NativeUnlock::submit() {
  if (busy_ || unlocked_ || typed_chars() == 0) return;
  busy_ = true;
  error_.clear();
  gtk_label_set_text(GTK_LABEL(error_label_), "");
  gtk_widget_hide(error_label_);
  sync_sensitivity();
  gsize n = 0;
  const char* text = gtk_entry_buffer_get_text(buffer_);
  n = gtk_entry_buffer_get_bytes(buffer_);
  std::string args = passphrase_unlock_args(std::string_view(text, n));
  std::weak_ptr<NativeUnlock*> weak = self_;
  if (events_.changed) events_.changed();
  run_(std::move(args), [weak](Answer answer) {
    zelk::presence::post_to_main([weak, answer = std::move(answer)]() mutable {
      const auto self = weak.lock();
      if (self && *self != nullptr) (*self)->finish(std::move(answer));
    });
  });
}

void NativeUnlock::finish(Answer answer) {
  busy_ = false;
  if (answer.kind == AnswerKind::ok) {
    unlocked_ = true;
    gtk_entry_buffer_delete_text(buffer_, 0, -1);
    gtk_widget_queue_draw(mark_);
  } else {
    error_ = unlock_error_text(answer, language_);
    gtk_label_set_text(GTK_LABEL(error_label_), error_.c_str());
    gtk_widget_show(error_label_);
  }
  sync_sensitivity();
  if (!unlocked_) focus();
  if (unlocked_ && events_.unlocked) events_.unlocked();
  if (events_.changed) events_.changed();
}

gboolean NativeUnlock::on_root_draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  auto* self = static_cast<NativeUnlock*>(data);
  if (self->first_drawn_us_ == 0) self->first_drawn_us_ = g_get_real_time();
  // The lock overlay's glow: a soft ellipse of the accent above the centre.
  const double w = gtk_widget_get_allocated_width(widget), h = gtk_widget_get_allocated_height(widget);
  const Palette& p = palette(self->dark_);
  set_source(cr, p.background);
  cairo_paint(cr);
  cairo_save(cr);
  cairo_translate(cr, w / 2, h * 0.3);
  cairo_scale(cr, 640, 416);
  cairo_pattern_t* glow = cairo_pattern_create_radial(0, 0, 0, 0, 0, 1);
  const auto stop = [&](double at, double alpha) {
    cairo_pattern_add_color_stop_rgba(glow, at, ((p.accent >> 16) & 0xff) / 255.0, ((p.accent >> 8) & 0xff) / 255.0,
                                      (p.accent & 0xff) / 255.0, alpha);
  };
  stop(0, 0.10);
  stop(0.7, 0);
  cairo_set_source(cr, glow);
  cairo_paint(cr);
  cairo_pattern_destroy(glow);
  cairo_restore(cr);
  return FALSE;  // the children draw on top
}

gboolean NativeUnlock::on_mark_draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  auto* self = static_cast<NativeUnlock*>(data);
  draw_keyhole(cr, gtk_widget_get_allocated_width(widget), palette(self->dark_), self->unlocked_);
  return TRUE;
}

gboolean NativeUnlock::on_icon_draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  auto* self = static_cast<NativeUnlock*>(data);
  draw_key(cr, gtk_widget_get_allocated_width(widget), palette(self->dark_).on_accent);
  return TRUE;
}

}  // namespace orvanta::platform::gtk
