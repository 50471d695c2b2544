/*
 * Builds a GTK form that opens the vault with a passphrase or with the system's own prompt, and
 * turns settings and command answers into its look and wording. An attempt sets `busy_`, hands a
 * JSON command to `run_`, and has the answer posted to the main thread, where `finish` either
 * marks the form unlocked or gives it back to the person. Keys pressed meanwhile are copied and
 * held, then replayed after a failure or left for the owner to take after a success. State changes
 * are followed by `apply_texts` and then `sync_sensitivity`, in that order, because the error line
 * is shown or hidden by the text the first one leaves in `error_`. Answers reach the form through
 * a weak pointer, so one that arrives after the form is gone is dropped.
 */
#include "platform/native_unlock.hpp"

#include <algorithm>
#include <cmath>
#include <clocale>
#include <utility>

#include <fmt/format.h>

#include "platform/native_unlock_texts.hpp"
#include "platform/wiped_entry_buffer.hpp"
#include "zelk/presence/dialog.hpp"
#include "zelk/proto/json.hpp"

namespace orvanta::platform::gtk {

namespace json = zelk::proto::json;

// ---------------------------------------------------------------------------- error texts

namespace {

using unlock_texts::FormTexts;

// Any value but Spanish gets the English table, so the two outcomes cover the whole enum.
const FormTexts& texts(FormLanguage language) {
  return language == FormLanguage::es ? unlock_texts::kEs : unlock_texts::kEn;
}

}  // namespace

// Only the first two letters count, in either case: "es_MX.UTF-8" and "ES" give Spanish, while
// "C", "en_US.UTF-8" and null give English.
FormLanguage form_language(const char* ctype_locale) {
  // The page's own rule for a person who has not chosen a language: Spanish
  // when the system's is. The web view takes the system's language from the
  // process's character-type locale, so this does too: a locale that is not
  // installed is "C" to both, and the page then speaks English.
  return ctype_locale != nullptr && g_ascii_strncasecmp(ctype_locale, "es", 2) == 0 ? FormLanguage::es
                                                                                     : FormLanguage::en;
}

// Passing null to `setlocale` asks for the current locale without changing it. Until the process
// has set its locale from the environment the answer is "C", and so English.
FormLanguage form_language() { return form_language(std::setlocale(LC_CTYPE, nullptr)); }

// Works member by member on top of the defaults: input that is not a JSON object returns them
// untouched, and one bad member does not spoil the other. `{"language":"es","theme":"blue"}` gives
// Spanish with the default theme.
Appearance parse_appearance(std::string_view json_text) {
  Appearance a;
  auto parsed = json::parse_argument(json_text);
  if (!parsed || !parsed->is_object()) return a;
  // Writes to `out` only when the value equals one of the allowed words, so an unknown word or a
  // value that is not a string leaves the default standing.
  const auto member = [&](std::string_view key, std::initializer_list<std::string_view> allowed, std::string& out) {
    const json::Value* v = parsed->find(key);
    if (v == nullptr || !v->is_string()) return;
    for (const auto choice : allowed) {
      if (v->as_string() == choice) out = std::string(choice);
    }
  };
  member("language", {"en", "es", "system"}, a.language);
  member("theme", {"light", "dark", "system"}, a.theme);
  return a;
}

// Writes the object `parse_appearance` reads, with the members in a fixed order, such as
// `{"language":"es","theme":"dark"}`. The values are not checked here; a word outside the allowed
// ones would be ignored when read back.
std::string appearance_json(const Appearance& a) {
  std::string out = "{\"language\":";
  json::write_string(out, a.language);
  out += ",\"theme\":";
  json::write_string(out, a.theme);
  out += '}';
  return out;
}

// An explicit choice wins over the system; "system", or any other word, follows the system's
// value. With language "en", theme "system" and a dark desktop the result is English and dark.
FormLook resolve_look(const Appearance& a, FormLanguage system_language, bool system_dark) {
  FormLook look;
  look.language = a.language == "es" ? FormLanguage::es : a.language == "en" ? FormLanguage::en : system_language;
  look.dark = a.theme == "dark" ? true : a.theme == "light" ? false : system_dark;
  return look;
}

// Every failure reads as the default offer: a failed command, a body that does not parse, or one
// that is not an object. `available` must be the JSON value true; the string "true" or the number
// 1 counts as false.
PresenceOffer parse_presence_offer(const Answer& answer) {
  PresenceOffer offer;
  if (answer.kind != AnswerKind::ok) return offer;
  auto parsed = json::parse_argument(answer.body);
  if (!parsed || !parsed->is_object()) return offer;
  const json::Value* available = parsed->find("available");
  const json::Value* kind = parsed->find("kind");
  offer.available = available != nullptr && available->is_bool() && available->as_bool();
  if (kind != nullptr && kind->is_string()) offer.kind = kind->as_string();
  return offer;
}

// Tries the most specific wording first. A plain text stands as it is; an object with code, kind
// and message is looked up by code in the language's table, and an unlisted code reads as "kind:
// message", for example "io: disk full". An object lacking one of the three falls back to its
// message alone, then to the general text.
std::string unlock_error_text(const Answer& answer, FormLanguage language) {
  const FormTexts& t = texts(language);
  const std::string unknown(t.unknown_error);
  if (answer.kind == AnswerKind::text) return answer.body.empty() ? unknown : answer.body;
  auto parsed = json::parse_argument(answer.body);
  if (!parsed || !parsed->is_object()) return unknown;
  // The pointer leads into `parsed`, so it is good only while that value lives; null means absent
  // or not a string.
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

// The space is reserved before the passphrase is written so that the string does not grow halfway,
// which would leave a copy of it in freed memory. For 10 bytes that is 14 + 60 + 2 + 20 + 1 = 97:
// the opening, the worst escaping, two quotes, the closing and one to spare.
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

// ---------------------------------------------------------------------------- the form

namespace {

using unlock_texts::Palette;

// Splits a 0xRRGGBB colour into cairo's 0 to 1 channels: 0xff8000 becomes 1.0, about 0.5 and 0.
void set_source(cairo_t* cr, unsigned hex, double alpha = 1.0) {
  cairo_set_source_rgba(cr, ((hex >> 16) & 0xff) / 255.0, ((hex >> 8) & 0xff) / 255.0, (hex & 0xff) / 255.0, alpha);
}

// Doubled braces come out as single ones, since the text is a format string. The `06x` keeps
// leading zeros, so 0x00ff00 is written as 00ff00; a shorter number would be another colour or
// none. Every selector starts at the name the constructor gives `root_`, which must stay the same
// in both places.
std::string style_sheet(const Palette& p) {
  // The page's lock overlay, field, buttons and error line (sizes in px).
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
      "#{edge:06x}; background: #{card:06x}; background-image: none; color: #{paper:06x}; box-shadow: none;"
      " text-shadow: none; outline: none; font-family: Inter, sans-serif; font-size: 13px; font-weight: 500; }}\n"
      "#orvanta-unlock button:focus {{ box-shadow: 0 0 0 2px #{accent:06x}; }}\n"
      "#orvanta-unlock button:disabled {{ opacity: 0.5; }}\n"
      "#orvanta-unlock .orvanta-busy {{ opacity: 0.6; }}\n"
      "#orvanta-unlock button label {{ color: #{paper:06x}; }}\n"
      "#orvanta-unlock button.orvanta-compact {{ padding: 8px 10px; }}\n"
      "#orvanta-unlock button.orvanta-primary {{ border-color: #{accent:06x}; background: #{accent:06x}; color: #{on:06x}; }}\n"
      "#orvanta-unlock button.orvanta-primary:focus {{ box-shadow: 0 0 0 2px #{background:06x}, 0 0 0 4px #{accent:06x}; }}\n"
      "#orvanta-unlock button.orvanta-primary label {{ color: #{on:06x}; }}\n"
      "#orvanta-unlock .orvanta-error {{ color: #{bad:06x}; font-family: Inter, sans-serif; font-size: 14px; }}\n"
      "#orvanta-unlock .orvanta-hint {{ color: #{dim:06x}; font-family: Inter, sans-serif; font-size: 14px; }}\n",
      fmt::arg("edge", p.edge), fmt::arg("field", p.field), fmt::arg("card", p.card), fmt::arg("paper", p.paper),
      fmt::arg("faint", p.faint), fmt::arg("dim", p.dim), fmt::arg("accent", p.accent), fmt::arg("on", p.on_accent),
      fmt::arg("bad", p.bad), fmt::arg("background", p.background));
}

const Palette& palette(bool dark) { return dark ? unlock_texts::kDark : unlock_texts::kLight; }

// Makes each of the two providers on first use and keeps it for the life of the process. Callers
// borrow the pointer and must not unref it; getting the same pointer each time is what lets
// `set_look` remove the one `apply_style` added.
GtkCssProvider* css_for(bool dark) {
  static GtkCssProvider* providers[2] = {nullptr, nullptr};
  GtkCssProvider*& css = providers[dark ? 1 : 0];
  if (css == nullptr) {
    css = gtk_css_provider_new();
    const std::string sheet = style_sheet(palette(dark));
    gtk_css_provider_load_from_data(css, sheet.c_str(), static_cast<gssize>(sheet.size()), nullptr);
  }
  return css;
}

// The brand mark at `size`: a keyhole between two curly braces (drawn from
// the page's 32-unit figure).
void draw_keyhole(cairo_t* cr, double size, const Palette& p, bool unlocked) {
  // At 84 px the scale is 84 / 32 * 0.26 = 0.6825, so the braces' tips, 56 units from the centre,
  // lie about 38 px out and fit the 42 px half width.
  const double k = size / 32.0 * 0.26;
  cairo_save(cr);
  cairo_translate(cr, size / 2, size / 2);
  cairo_scale(cr, k, k);
  // One outline serves both braces: the sign of `side` mirrors every x. Both are gathered into a
  // single path before the stroke below.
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
  // The stroke has used up the braces' path, so the shapes from here on are filled alone. This
  // colour stays set for both fills.
  set_source(cr, unlocked ? p.good : p.accent);
  // The circle spans y from -20 to 6 and the tapered foot starts at 0, so they overlap and read as
  // one keyhole.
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

// A button's key icon (drawn in the button's ink).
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

// The compact submit's arrow (16 px).
void draw_arrow(cairo_t* cr, double size, unsigned ink) {
  // Uses the same 24-unit grid as the key; at 16 px the line comes out about 1.3 px wide.
  const double u = size / 24.0;
  cairo_save(cr);
  cairo_scale(cr, u, u);
  set_source(cr, ink);
  cairo_set_line_width(cr, 2);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_move_to(cr, 5, 12);
  cairo_line_to(cr, 19, 12);
  cairo_move_to(cr, 12, 5);
  cairo_line_to(cr, 19, 12);
  cairo_line_to(cr, 12, 19);
  cairo_stroke(cr);
  cairo_restore(cr);
}

// `data` goes to the draw handler and is also what the destructor disconnects handlers by, so it
// has to be the form itself.
GtkWidget* icon_area(int size, GCallback draw, gpointer data) {
  GtkWidget* icon = gtk_drawing_area_new();
  gtk_widget_set_size_request(icon, size, size);
  gtk_widget_set_valign(icon, GTK_ALIGN_CENTER);
  g_signal_connect(icon, "draw", draw, data);
  return icon;
}

// A button holding an icon and, unless `label` is null, a text beside it.
GtkWidget* icon_button(GtkWidget* icon, GtkWidget* label) {
  GtkWidget* button = gtk_button_new();
  GtkWidget* inner = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_halign(inner, GTK_ALIGN_CENTER);
  gtk_box_pack_start(GTK_BOX(inner), icon, FALSE, FALSE, 0);
  if (label != nullptr) gtk_box_pack_start(GTK_BOX(inner), label, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(button), inner);
  // Keeps the button from becoming the window's default widget: Enter in the field is handled by
  // the entry's own "activate" signal.
  gtk_widget_set_can_default(button, FALSE);
  return button;
}

// Visits a widget before its children, depth first. The child list is made for this call, so the
// list is freed but the widgets in it are not.
void for_each_widget(GtkWidget* w, const std::function<void(GtkWidget*)>& fn) {
  fn(w);
  if (!GTK_IS_CONTAINER(w)) return;
  GList* children = gtk_container_get_children(GTK_CONTAINER(w));
  for (GList* c = children; c != nullptr; c = c->next) for_each_widget(GTK_WIDGET(c->data), fn);
  g_list_free(children);
}

// After the third failure in a row `offers_presence` turns false and only the passphrase is left;
// only a successful presence attempt sets the count back to zero.
constexpr int kMaxPresenceFailures = 3;
// A passphrase attempt still unanswered after this long says that it waits
// on the daemon (deriving the key takes a moment; a daemon that does not
// answer takes the call's whole time limit).
constexpr guint kWaitingAfterMs = 2000;

// The error code of a failed command's answer; empty for a plain text.
std::string answer_code(const Answer& answer) {
  if (answer.kind != AnswerKind::error_object) return {};
  // A body that does not parse, or has no string code, also gives an empty result, so the caller
  // can compare it with a code directly.
  const auto parsed = json::parse_argument(answer.body);
  const json::Value* v = parsed && parsed->is_object() ? parsed->find("code") : nullptr;
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

// The error line's place: 12 px under the form's column, as wide as it, as
// tall as its text needs at that width.
gboolean place_under_column(GtkOverlay*, GtkWidget* line, GdkRectangle* place, gpointer column) {
  // The column is the overlay's main child and GTK places that first, so its allocation is current
  // here. A column at y 200 and 300 px tall puts the line at y 512.
  GtkAllocation c;
  gtk_widget_get_allocation(GTK_WIDGET(column), &c);
  int min_height = 0, height = 0;
  gtk_widget_get_preferred_height_for_width(line, c.width, &min_height, &height);
  *place = GdkRectangle{c.x, c.y + c.height + 12, c.width, std::max(min_height, height)};
  // TRUE tells the overlay that `place` is filled in; FALSE would make it fall back to the
  // widget's alignment.
  return TRUE;
}

}  // namespace

// Without an offer the presence button stays hidden until `set_offer` brings one. `self_` is a
// shared cell holding the form's address; callbacks keep only weak references to it.
NativeUnlock::NativeUnlock(FormLook look, std::optional<PresenceOffer> offer, CommandRunner run, Events events)
    : look_(look), run_(std::move(run)), events_(std::move(events)), self_(std::make_shared<NativeUnlock*>(this)) {
  if (offer) {
    offer_ = *offer;
    offer_known_ = true;
  }
  root_ = gtk_event_box_new();
  gtk_widget_set_name(root_, "orvanta-unlock");
  g_signal_connect(root_, "draw", G_CALLBACK(on_root_draw), this);

  // The page: a column at most 384 px wide, centred, with 24 px on each side.
  // The error line is laid over the window just under it, so that the form
  // stays where it is when a message comes or goes.
  GtkWidget* layers = gtk_overlay_new();
  // The first child added is the overlay's main one and takes part in the layout; the error line
  // is added later as a layer and does not push the form.
  gtk_container_add(GTK_CONTAINER(root_), layers);
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_halign(column, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(column, GTK_ALIGN_CENTER);
  gtk_widget_set_size_request(column, 384, -1);
  gtk_widget_set_margin_start(column, 24);
  gtk_widget_set_margin_end(column, 24);
  gtk_container_add(GTK_CONTAINER(layers), column);

  mark_ = gtk_drawing_area_new();
  gtk_widget_set_size_request(mark_, 84, 84);
  gtk_widget_set_halign(mark_, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_bottom(mark_, 32);
  g_signal_connect(mark_, "draw", G_CALLBACK(on_mark_draw), this);
  gtk_box_pack_start(GTK_BOX(column), mark_, FALSE, FALSE, 0);

  GtkWidget* form = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_box_pack_start(GTK_BOX(column), form, FALSE, FALSE, 0);

  // The presence button first (where offered), then the passphrase row.
  presence_label_ = gtk_label_new(nullptr);
  // The label starts empty. `apply_texts` fills it, and can rewrite the same widget when the
  // language or the failure count changes.
  presence_button_ = icon_button(icon_area(18, G_CALLBACK(on_icon_draw), this), presence_label_);
  gtk_style_context_add_class(gtk_widget_get_style_context(presence_button_), "orvanta-primary");
  gtk_box_pack_start(GTK_BOX(form), presence_button_, FALSE, FALSE, 0);
  g_signal_connect_swapped(presence_button_, "clicked",
                           G_CALLBACK(+[](NativeUnlock* self) { self->unlock_with_presence(); }), this);

  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_box_pack_start(GTK_BOX(form), row, FALSE, FALSE, 0);
  // The form keeps its own reference to the buffer, released in the destructor, beside the one the
  // entry takes. The typed text is read and deleted through it directly.
  buffer_ = wiped_entry_buffer_new();
  entry_ = gtk_entry_new_with_buffer(buffer_);
  gtk_entry_set_visibility(GTK_ENTRY(entry_), FALSE);
  gtk_entry_set_invisible_char(GTK_ENTRY(entry_), 0x2022);
  gtk_entry_set_input_purpose(GTK_ENTRY(entry_), GTK_INPUT_PURPOSE_PASSWORD);
  // Enter must not go to the window's default widget as well; the "activate" handler below
  // submits.
  gtk_entry_set_activates_default(GTK_ENTRY(entry_), FALSE);
  // The page's field shows its placeholder while focused too, which GTK's
  // does not: a label of its own stands in the empty field.
  GtkWidget* field = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(field), entry_);
  placeholder_ = gtk_label_new(nullptr);
  gtk_widget_set_halign(placeholder_, GTK_ALIGN_START);
  // 13 px is the entry's 1 px border plus its 12 px side padding in `style_sheet`, so the
  // placeholder starts where typed text does. The values have to change together.
  gtk_widget_set_margin_start(placeholder_, 13);
  gtk_label_set_ellipsize(GTK_LABEL(placeholder_), PANGO_ELLIPSIZE_END);
  gtk_style_context_add_class(gtk_widget_get_style_context(placeholder_), "orvanta-placeholder");
  gtk_overlay_add_overlay(GTK_OVERLAY(field), placeholder_);
  // Lets a click on the placeholder through to the field under it, which would otherwise not get
  // the focus.
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(field), placeholder_, TRUE);
  gtk_box_pack_start(GTK_BOX(row), field, TRUE, TRUE, 0);
  g_signal_connect_swapped(entry_, "activate", G_CALLBACK(+[](NativeUnlock* self) { self->submit(); }), this);
  // Each edit can show or hide the placeholder and enable or disable the submit buttons, as both
  // depend on whether the field is empty.
  g_signal_connect_swapped(entry_, "changed", G_CALLBACK(+[](NativeUnlock* self) {
                             self->sync_sensitivity();
                             if (self->events_.changed) self->events_.changed();
                           }),
                           this);
  // This compact button stands beside the field while the presence button is offered, and the wide
  // one below replaces it otherwise; both submit. Having no label, it gets its name and tooltip in
  // `apply_texts`.
  arrow_ = icon_button(icon_area(16, G_CALLBACK(on_arrow_draw), this), nullptr);
  gtk_style_context_add_class(gtk_widget_get_style_context(arrow_), "orvanta-compact");
  gtk_box_pack_start(GTK_BOX(row), arrow_, FALSE, FALSE, 0);
  g_signal_connect_swapped(arrow_, "clicked", G_CALLBACK(+[](NativeUnlock* self) { self->submit(); }), this);

  button_label_ = gtk_label_new(nullptr);
  button_ = icon_button(icon_area(18, G_CALLBACK(on_icon_draw), this), button_label_);
  gtk_style_context_add_class(gtk_widget_get_style_context(button_), "orvanta-primary");
  gtk_box_pack_start(GTK_BOX(form), button_, FALSE, FALSE, 0);
  g_signal_connect_swapped(button_, "clicked", G_CALLBACK(+[](NativeUnlock* self) { self->submit(); }), this);

  error_label_ = gtk_label_new(nullptr);
  gtk_label_set_line_wrap(GTK_LABEL(error_label_), TRUE);
  gtk_label_set_justify(GTK_LABEL(error_label_), GTK_JUSTIFY_CENTER);
  gtk_label_set_max_width_chars(GTK_LABEL(error_label_), 48);
  gtk_overlay_add_overlay(GTK_OVERLAY(layers), error_label_);
  // The handler is given the column rather than the form, so the destructor's disconnect passes it
  // over; it needs nothing of the form and goes with the widgets.
  g_signal_connect(layers, "get-child-position", G_CALLBACK(place_under_column), column);

  // The control that had the keyboard last gets it back after an attempt
  // and when the window is shown again. Once a key was pressed in the form,
  // the focus is the person's and is not moved for them.
  for (GtkWidget* w : {presence_button_, entry_, arrow_, button_}) {
    // Only a press sets `key_pressed_`, which `set_offer` reads to decide whether it may still
    // move the focus.
    g_signal_connect(w, "key-press-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent* e, gpointer self) -> gboolean {
                       auto* form = static_cast<NativeUnlock*>(self);
                       form->key_pressed_ = true;
                       return form->on_key(widget, e);
                     }),
                     this);
    // Releases take the same way as presses, so a key held during an attempt keeps its press and
    // release in order.
    g_signal_connect(w, "key-release-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent* e, gpointer self) -> gboolean {
                       return static_cast<NativeUnlock*>(self)->on_key(widget, e);
                     }),
                     this);
    // Returning FALSE lets GTK's own focus handling run after the widget is noted.
    g_signal_connect(w, "focus-in-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer self) -> gboolean {
                       static_cast<NativeUnlock*>(self)->last_focus_ = widget;
                       return FALSE;
                     }),
                     this);
  }

  // Styling walks the widgets that exist now, so it comes after the whole tree is built.
  apply_style();
  // Showing everything must come before `sync_sensitivity`, which then hides what does not apply;
  // the other way round the hidden controls would reappear.
  gtk_widget_show_all(root_);
  apply_texts();
  sync_sensitivity();
  // Turns the new widget's floating reference into one the form owns, so `root_` outlives its
  // removal from a container until the destructor lets go.
  g_object_ref_sink(root_);
}

// The shared cell is cleared first, so an answer that can still lock it finds null. Then
// everything that carries the raw pointer is cut off: the timer, and the signal handlers of each
// widget. Held keys are freed, not delivered.
NativeUnlock::~NativeUnlock() {
  *self_ = nullptr;
  if (waiting_due_ != 0) g_source_remove(waiting_due_);
  for (GdkEvent* e : held_keys_) gdk_event_free(e);
  if (root_ != nullptr) {
    // Handlers go before the widgets are destroyed, because destroying them can emit signals such
    // as focus changes, which would call into a form being torn down.
    for_each_widget(root_, [this](GtkWidget* w) { g_signal_handlers_disconnect_by_data(w, this); });
    gtk_widget_destroy(root_);
    g_object_unref(root_);
  }
  if (buffer_ != nullptr) g_object_unref(buffer_);
}

gboolean NativeUnlock::on_key(GtkWidget* widget, GdkEvent* e) {
  // While an attempt runs, the keys wait for where the focus lands after it:
  // this form again, or the page once the vault is open.
  if (busy_) {
    // The event belongs to GTK and ends with this handler, so a copy is kept. TRUE stops it from
    // reaching the widget now.
    held_keys_.push_back(gdk_event_copy(e));
    return TRUE;
  }
  // A character typed on the system-password button is the start of a
  // passphrase: it goes into the field, which keeps the keyboard.
  if (widget == presence_button_ && e->type == GDK_KEY_PRESS &&
      (e->key.state & (GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK)) == 0) {
    // Keys with Ctrl, Alt or Super are left out, so shortcuts still work. Enter and Tab give no
    // printable character and keep their use on the button; a space is printable and goes into the
    // field.
    const gunichar c = gdk_keyval_to_unicode(e->key.keyval);
    if (c != 0 && g_unichar_isprint(c)) {
      // The focus moves without selecting, so the character joins what was typed instead of
      // replacing it. The event then passes through this method again for the entry, gets FALSE,
      // and GTK inserts it.
      gtk_entry_grab_focus_without_selecting(GTK_ENTRY(entry_));
      gtk_widget_event(entry_, e);
      return TRUE;
    }
  }
  return FALSE;
}

// Leaves the list empty and passes ownership on: the caller must free each event.
std::vector<GdkEvent*> NativeUnlock::take_held_keys() { return std::exchange(held_keys_, {}); }

// Keeps the daemon watch's message apart from those of attempts. `from_watch_` marks the line as
// the watch's own, so a recovery removes that message and no other. A change that arrives during
// an attempt, or over another failure, only updates the flag.
void NativeUnlock::set_not_answering(bool not_answering) {
  if (not_answering == not_answering_) return;
  not_answering_ = not_answering;
  // The watch's word stands on the form only while nothing else does.
  if (not_answering && !busy_ && !unlocked_ && !last_failure_) {
    error_is_hint_ = false;
    // Stored as an answer rather than as finished text, so `apply_texts` can word it again when
    // the language changes.
    last_failure_ = Answer::error_object(
        R"({"code":"daemon_not_answering","kind":"not_reachable","message":"the daemon is not answering"})");
    from_watch_ = true;
  } else if (!not_answering && from_watch_) {
    // `error_` is cleared by hand because `apply_texts` sets it only while waiting or when there
    // is a failure; otherwise the old line would stay.
    last_failure_.reset();
    error_.clear();
    from_watch_ = false;
  } else {
    return;
  }
  apply_texts();
  sync_sensitivity();
  if (events_.changed) events_.changed();
}

// Decides the form's layout as well as whether an attempt may start: a known offer, available, and
// fewer than three failures.
bool NativeUnlock::offers_presence() const {
  return offer_known_ && offer_.available && presence_failures_ < kMaxPresenceFailures;
}

void NativeUnlock::default_focus() {
  // As the page's form: the presence button where it shows, else the field.
  if (offers_presence() && gtk_widget_get_sensitive(presence_button_)) gtk_widget_grab_focus(presence_button_);
  else if (gtk_widget_get_sensitive(entry_)) gtk_entry_grab_focus_without_selecting(GTK_ENTRY(entry_));
}

// The last control may have gone since: the presence button hides after its third failure, and the
// two submit buttons take turns. Then the default applies.
void NativeUnlock::focus() {
  GtkWidget* w = last_focus_;
  if (w != nullptr && gtk_widget_get_visible(w) && gtk_widget_get_sensitive(w)) {
    // The text stays as typed, not selected.
    if (w == entry_) gtk_entry_grab_focus_without_selecting(GTK_ENTRY(entry_));
    else gtk_widget_grab_focus(w);
    return;
  }
  default_focus();
}

// Gives a name for the focused control, the same one for both submit buttons. It is empty when the
// form is in no window or the focus lies outside these four controls.
std::string NativeUnlock::focused() const {
  GtkWidget* top = gtk_widget_get_toplevel(root_);
  GtkWidget* f = GTK_IS_WINDOW(top) ? gtk_window_get_focus(GTK_WINDOW(top)) : nullptr;
  if (f == nullptr) return "";
  if (f == presence_button_) return "presence";
  if (f == entry_) return "passphrase";
  if (f == arrow_ || f == button_) return "submit";
  return "";
}

// Asks for the font actually loaded for the field, which can differ from the first family in the
// style sheet when that one is not installed.
std::string NativeUnlock::face() const {
  PangoContext* context = gtk_widget_get_pango_context(entry_);
  PangoFont* font = pango_context_load_font(context, pango_context_get_font_description(context));
  if (font == nullptr) return "";
  PangoFontDescription* desc = pango_font_describe(font);
  // The family name belongs to `desc`, so it is copied before the description is freed.
  std::string family = pango_font_description_get_family(desc) ? pango_font_description_get_family(desc) : "";
  pango_font_description_free(desc);
  g_object_unref(font);
  return family;
}

// Moves the focus only if the button appeared or vanished and the person has not begun: no key
// pressed, no attempt running, an empty field. The visibility is updated first, because
// `default_focus` looks at what is usable now.
void NativeUnlock::set_offer(PresenceOffer offer) {
  const bool before = offers_presence();
  offer_ = std::move(offer);
  offer_known_ = true;
  apply_texts();
  sync_sensitivity();
  if (offers_presence() != before && !key_pressed_ && !busy_ && typed_chars() == 0) {
    // Forgetting the old control keeps a later `focus` from going back to it should the default
    // find nothing to focus.
    last_focus_ = nullptr;
    default_focus();
  }
}

void NativeUnlock::set_look(FormLook look) {
  if (look == look_) return;
  const bool dark_changed = look.dark != look_.dark;
  // The old sheet has to come off before the new one goes on; with both attached at the same
  // priority they would compete. Only one of the two is attached, and removing the other has no
  // effect.
  if (dark_changed) {
    for_each_widget(root_, [](GtkWidget* w) {
      gtk_style_context_remove_provider(gtk_widget_get_style_context(w), GTK_STYLE_PROVIDER(css_for(true)));
      gtk_style_context_remove_provider(gtk_widget_get_style_context(w), GTK_STYLE_PROVIDER(css_for(false)));
    });
  }
  look_ = look;
  if (dark_changed) apply_style();
  apply_texts();
  // The background, mark and icons are painted by hand from `look_`, so they need a redraw of
  // their own.
  gtk_widget_queue_draw(root_);
}

void NativeUnlock::apply_style() {
  // In GTK 3 a provider added to one widget's context does not reach its children, hence the walk.
  // A widget added to the form later would need this call again.
  GtkCssProvider* css = css_for(look_.dark);
  // The provider reaches every widget of the form.
  for_each_widget(root_, [css](GtkWidget* w) {
    gtk_style_context_add_provider(gtk_widget_get_style_context(w), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  });
}

// Rewrites every text from the current state, so it can be called after any change. A stored
// failure is worded afresh each time, which is how an error on screen follows a change of
// language.
void NativeUnlock::apply_texts() {
  const FormTexts& t = texts(look_.language);
  const std::string placeholder(t.placeholder), field_label(t.field_label), unlock(t.unlock);
  // The mark is only a drawing, so its accessible name is what a screen reader can say for it.
  atk_object_set_name(gtk_widget_get_accessible(mark_), std::string(t.locked_heading).c_str());
  atk_object_set_name(gtk_widget_get_accessible(entry_), field_label.c_str());
  gtk_label_set_text(GTK_LABEL(placeholder_), placeholder.c_str());
  gtk_label_set_text(GTK_LABEL(button_label_), unlock.c_str());
  atk_object_set_name(gtk_widget_get_accessible(arrow_), unlock.c_str());
  gtk_widget_set_tooltip_text(arrow_, unlock.c_str());
  // The page's `autoLabel`.
  std::string_view presence;
  const bool biometrics = offer_.kind == "biometrics";
  // One or two failures give the "again" wording; at three the button is hidden and its text no
  // longer shows. A kind other than biometrics shares the passcode wording here.
  if (presence_failures_ == 1 || presence_failures_ == 2) presence = biometrics ? t.biometrics_again : t.passcode_again;
  else if (biometrics) presence = t.with_biometrics;
  else if (offer_.kind == "passcode") presence = t.with_passcode;
  else presence = t.fallback;
  gtk_label_set_text(GTK_LABEL(presence_label_), std::string(presence).c_str());
  // The waiting note comes before a stored failure, and with neither `error_` keeps what it had.
  if (waiting_) error_ = std::string(t.waiting);
  else if (last_failure_) error_ = unlock_error_text(*last_failure_, look_.language);
  gtk_label_set_text(GTK_LABEL(error_label_), error_.c_str());
}

// Counts characters, not bytes: an "é" is one here but two in the UTF-8 text that `submit` sends.
std::size_t NativeUnlock::typed_chars() const { return gtk_entry_buffer_get_length(buffer_); }

// The bounds are character positions, so a selection from 2 to 5 is 3; without a selection the
// result is 0.
std::size_t NativeUnlock::selected_chars() const {
  int start = 0, end = 0;
  if (!gtk_editable_get_selection_bounds(GTK_EDITABLE(entry_), &start, &end)) return 0;
  return static_cast<std::size_t>(end - start);
}

// Works out what is visible and usable from the state alone, so repeating it does no harm. It has
// to follow any change to the attempt, the offer, the failure count, the typed text or `error_`.
void NativeUnlock::sync_sensitivity() {
  const bool open = !busy_ && !unlocked_;
  const bool presence = offers_presence();
  // Exactly one submit button shows: the compact one next to the presence button, or the wide one
  // without it.
  gtk_widget_set_visible(presence_button_, presence);
  gtk_widget_set_visible(arrow_, presence);
  gtk_widget_set_visible(button_, !presence);
  gtk_widget_set_visible(placeholder_, typed_chars() == 0);
  // While an attempt runs, the control with the keyboard keeps it (an
  // insensitive one would lose it, and the keys typed meanwhile with it); it
  // only looks dimmed, and its keys wait (on_key).
  GtkWidget* top = gtk_widget_get_toplevel(root_);
  // Null unless an attempt runs and the form is in a window, so at other times no control is
  // exempt from being disabled.
  GtkWidget* keeps = busy_ && GTK_IS_WINDOW(top) ? gtk_window_get_focus(GTK_WINDOW(top)) : nullptr;
  // After Enter in the field, `keeps` is the entry: it stays sensitive and gets the dimmed class
  // while the others are disabled. Once the attempt ends the class comes off again.
  const auto set = [keeps](GtkWidget* w, bool sensitive) {
    gtk_widget_set_sensitive(w, sensitive || w == keeps);
    GtkStyleContext* style = gtk_widget_get_style_context(w);
    if (!sensitive && w == keeps) gtk_style_context_add_class(style, "orvanta-busy");
    else gtk_style_context_remove_class(style, "orvanta-busy");
  };
  set(presence_button_, open);
  set(entry_, open);
  // The entry may still be sensitive during an attempt, so editing is switched off separately;
  // otherwise a paste with the mouse could change the text.
  gtk_editable_set_editable(GTK_EDITABLE(entry_), open);
  set(arrow_, open && typed_chars() > 0);
  set(button_, open && typed_chars() > 0);
  // The class not wanted is removed before the other is added, so the line never carries both
  // colours.
  GtkStyleContext* error_style = gtk_widget_get_style_context(error_label_);
  gtk_style_context_remove_class(error_style, error_is_hint_ ? "orvanta-error" : "orvanta-hint");
  gtk_style_context_add_class(error_style, error_is_hint_ ? "orvanta-hint" : "orvanta-error");
  gtk_widget_set_visible(error_label_, !error_.empty());
}

// Does nothing while an attempt runs, after the vault is open, or with an empty field, so a
// repeated Enter cannot start a second attempt. The previous message is cleared before the new
// attempt begins.
void NativeUnlock::submit() {
  if (busy_ || unlocked_ || typed_chars() == 0) return;
  busy_ = true;
  error_.clear();
  error_is_hint_ = false;
  last_failure_.reset();
  from_watch_ = false;
  apply_texts();
  sync_sensitivity();
  // The pointer belongs to the buffer and holds only until its text changes, so the arguments are
  // built at once. The length is in bytes, as the view needs.
  const char* text = gtk_entry_buffer_get_text(buffer_);
  const gsize n = gtk_entry_buffer_get_bytes(buffer_);
  std::string args = passphrase_unlock_args(std::string_view(text, n));
  std::weak_ptr<NativeUnlock*> weak = self_;
  if (events_.changed) events_.changed();
  // The answer goes through `post_to_main`, because widgets may be touched only on the main
  // thread. `busy_` is read again before the timer starts, so an attempt already over by then
  // starts none.
  run_("vault_unlock", std::move(args), [weak](Answer answer) {
    zelk::presence::post_to_main([weak, answer = std::move(answer)]() mutable {
      const auto self = weak.lock();
      if (self && *self != nullptr) (*self)->finish(std::move(answer), false);
    });
  });
  // (A presence attempt waits on the person's own prompt first: it does not
  // say it waits on the daemon.)
  if (busy_ && waiting_due_ == 0) waiting_due_ = g_timeout_add(kWaitingAfterMs, on_waiting_due, this);
}

gboolean NativeUnlock::on_waiting_due(gpointer data) {
  auto* self = static_cast<NativeUnlock*>(data);
  // The source ends with this call, so its id is forgotten first; `stop_waiting` would otherwise
  // try to remove a timer that is gone.
  self->waiting_due_ = 0;
  if (!self->busy_) return G_SOURCE_REMOVE;
  // Said as a hint: nothing has failed yet.
  self->waiting_ = true;
  self->error_is_hint_ = true;
  self->apply_texts();
  self->sync_sensitivity();
  if (self->events_.changed) self->events_.changed();
  return G_SOURCE_REMOVE;
}

// Cancels the timer if it has not fired and takes back the waiting note if it has. When the note
// was not shown, `error_` and its style are left alone.
void NativeUnlock::stop_waiting() {
  if (waiting_due_ != 0) {
    g_source_remove(waiting_due_);
    waiting_due_ = 0;
  }
  if (!std::exchange(waiting_, false)) return;
  error_.clear();
  error_is_hint_ = false;
}

// Follows the same steps as `submit` but sends no passphrase and starts no waiting timer. Text
// already in the field stays there, ready if this attempt fails.
void NativeUnlock::unlock_with_presence() {
  if (busy_ || unlocked_ || !offers_presence()) return;
  busy_ = true;
  error_.clear();
  error_is_hint_ = false;
  last_failure_.reset();
  from_watch_ = false;
  apply_texts();
  sync_sensitivity();
  std::weak_ptr<NativeUnlock*> weak = self_;
  if (events_.changed) events_.changed();
  run_("vault_unlock", R"({"passphrase":null,"useTouchid":true})", [weak](Answer answer) {
    zelk::presence::post_to_main([weak, answer = std::move(answer)]() mutable {
      const auto self = weak.lock();
      if (self && *self != nullptr) (*self)->finish(std::move(answer), true);
    });
  });
}

// The order matters throughout: `busy_` falls first, or the controls would stay closed and
// replayed keys would be held again, and the waiting note goes before a new failure is stored.
void NativeUnlock::finish(Answer answer, bool presence) {
  busy_ = false;
  stop_waiting();
  // The daemon refused the passphrase typed: the next one typed replaces it.
  const bool refused = !presence && answer_code(answer) == "bad_passphrase";
  // Whether the passphrase was refused is worked out above this point, because the answer is moved
  // into `last_failure_` below.
  if (answer.kind == AnswerKind::ok) {
    unlocked_ = true;
    if (presence) presence_failures_ = 0;
    // Success removes the passphrase from the field; -1 means up to the end.
    gtk_entry_buffer_delete_text(buffer_, 0, -1);
    gtk_widget_queue_draw(mark_);
  } else {
    // As the page's form: a presence failure counts, and the person's own
    // cancel or refusal reads as a hint rather than an error.
    if (presence) {
      // Counted before the texts and the visibility are updated: the first failure already brings
      // the "again" wording, and the third hides the button.
      ++presence_failures_;
      const auto parsed = json::parse_argument(answer.kind == AnswerKind::error_object ? answer.body : "");
      const auto text_of = [&](std::string_view key) -> std::string {
        const json::Value* v = parsed && parsed->is_object() ? parsed->find(key) : nullptr;
        return v != nullptr && v->is_string() ? v->as_string() : std::string();
      };
      const std::string code = text_of("code");
      error_is_hint_ = text_of("kind") == "biometrics" && (code == "cancelled" || code == "denied");
    }
    last_failure_ = std::move(answer);
    apply_texts();
  }
  // Has to come before the focus is moved, since a control still disabled cannot take it.
  sync_sensitivity();
  if (!unlocked_) {
    // As desktop password prompts do: a refused passphrase stays in the
    // field, selected, so that typing the next one replaces it. Any other
    // failure (the daemon not answering) leaves it as typed, to try again.
    if (refused && gtk_widget_get_sensitive(entry_)) {
      gtk_entry_grab_focus_without_selecting(GTK_ENTRY(entry_));
      // Selected after the focus is taken, so the next character typed replaces the whole refused
      // passphrase.
      gtk_editable_select_region(GTK_EDITABLE(entry_), 0, -1);
    } else {
      focus();
    }
    // The keys typed meanwhile go where the focus is now, in order; an Enter
    // among them tries again, and the keys after it wait for that attempt.
    for (GdkEvent* e : take_held_keys()) {
      // The list was emptied before this loop, so a key held again does not disturb it. With "ab",
      // Enter, "c" waiting, Enter starts a new attempt and "c" is copied into the fresh list for
      // that one.
      gtk_main_do_event(e);
      gdk_event_free(e);
    }
  }
  // After a success the held keys are not replayed here; they stay until the owner calls
  // `take_held_keys`, and the destructor frees any left.
  if (unlocked_ && events_.unlocked) events_.unlocked();
  if (events_.changed) events_.changed();
}

gboolean NativeUnlock::on_root_draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  auto* self = static_cast<NativeUnlock*>(data);
  // Keeps the time of the first draw only, in microseconds of wall-clock time; zero means not
  // drawn yet.
  if (self->first_drawn_us_ == 0) self->first_drawn_us_ = g_get_real_time();
  // The lock overlay's glow: a soft ellipse of the accent above the centre.
  const double w = gtk_widget_get_allocated_width(widget), h = gtk_widget_get_allocated_height(widget);
  const Palette& p = palette(self->look_.dark);
  set_source(cr, p.background);
  cairo_paint(cr);
  cairo_save(cr);
  // Moving and scaling turns the gradient's unit circle into an ellipse with radii of 640 and 416
  // px, centred at 30% of the height: y 300 in a window 1000 px tall.
  cairo_translate(cr, w / 2, h * 0.3);
  cairo_scale(cr, 640, 416);
  cairo_pattern_t* glow = cairo_pattern_create_radial(0, 0, 0, 0, 0, 1);
  const auto stop = [&](double at, double alpha) {
    cairo_pattern_add_color_stop_rgba(glow, at, ((p.accent >> 16) & 0xff) / 255.0, ((p.accent >> 8) & 0xff) / 255.0,
                                      (p.accent & 0xff) / 255.0, alpha);
  };
  // The tint fades from 10% at the centre to nothing at 0.7 of the radius, about 448 px sideways
  // and 291 px up and down. Beyond that it stays transparent, so painting the whole area adds
  // nothing there.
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
  // `unlocked_` picks the colour of the keyhole, which is why `finish` asks for a redraw of the
  // mark on success.
  draw_keyhole(cr, gtk_widget_get_allocated_width(widget), palette(self->look_.dark), self->unlocked_);
  return TRUE;
}

gboolean NativeUnlock::on_icon_draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  auto* self = static_cast<NativeUnlock*>(data);
  // Serves both the presence button and the wide submit button; these have the accent as
  // background, so the icon takes the ink meant for it.
  draw_key(cr, gtk_widget_get_allocated_width(widget), palette(self->look_.dark).on_accent);
  return TRUE;
}

gboolean NativeUnlock::on_arrow_draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  auto* self = static_cast<NativeUnlock*>(data);
  // The compact button has the plain card background, so its arrow uses the ordinary text colour.
  draw_arrow(cr, gtk_widget_get_allocated_width(widget), palette(self->look_.dark).paper);
  return TRUE;
}

}  // namespace orvanta::platform::gtk
