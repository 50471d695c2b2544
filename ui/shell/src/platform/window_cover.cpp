#include "platform/window_cover.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace orvanta::platform::gtk {

bool system_prefers_dark() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return true;
  gboolean prefer_dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
  const std::string_view name = theme != nullptr ? theme : "";
  const bool dark = prefer_dark || name.ends_with("-dark") || name.ends_with(":dark");
  g_free(theme);
  return dark;
}

namespace {

GdkRGBA rgb(unsigned hex) {
  return GdkRGBA{((hex >> 16) & 0xff) / 255.0, ((hex >> 8) & 0xff) / 255.0, (hex & 0xff) / 255.0, 1.0};
}

void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -G_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, G_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, G_PI / 2, G_PI);
  cairo_arc(cr, x + r, y + r, r, G_PI, 3 * G_PI / 2);
  cairo_close_path(cr);
}

}  // namespace

CoverPalette cover_palette(bool dark) {
  // The style sheet's ink-950, ink-900, ink-600 and accent of each palette.
  if (dark) return {rgb(0x15120d), rgb(0x1a160e), rgb(0x3e3520), rgb(0xd9b873)};
  return {rgb(0xf3ecdd), rgb(0xede5d3), rgb(0xcfc2a6), rgb(0x846121)};
}

// Draws what the window shows until its page has drawn its first frame: the
// page's background and, in the main window, the outline of the unlock form
// where the page puts it (an 84 px mark, 32 px below it a field, 12 px below
// that the button; at most 384 px wide, centred).
void paint_cover(cairo_t* cr, int width, int height, const CoverPalette& p, bool unlock_form) {
  gdk_cairo_set_source_rgba(cr, &p.background);
  cairo_paint(cr);
  if (!unlock_form) return;
  const double form_w = std::min(384.0, width - 48.0);
  if (form_w < 120 || height < 260) return;
  constexpr double kMark = 84, kGap = 32, kField = 38, kSpacing = 12, kButton = 42;
  const double top = std::floor((height - (kMark + kGap + kField + kSpacing + kButton)) / 2);
  const double left = std::floor((width - form_w) / 2);
  cairo_set_line_width(cr, 6);
  gdk_cairo_set_source_rgba(cr, &p.edge);
  cairo_arc(cr, width / 2.0, top + kMark / 2, kMark / 2 - 10, 0, 2 * G_PI);
  cairo_stroke(cr);
  const double field_y = top + kMark + kGap;
  rounded_rect(cr, left + 0.5, field_y + 0.5, form_w - 1, kField - 1, 8);
  gdk_cairo_set_source_rgba(cr, &p.field);
  cairo_fill_preserve(cr);
  cairo_set_line_width(cr, 1);
  gdk_cairo_set_source_rgba(cr, &p.edge);
  cairo_stroke(cr);
  rounded_rect(cr, left, field_y + kField + kSpacing, form_w, kButton, 8);
  GdkRGBA button = p.button;
  button.alpha = 0.35;  // the button stays disabled until a passphrase is typed
  gdk_cairo_set_source_rgba(cr, &button);
  cairo_fill(cr);
}

}  // namespace orvanta::platform::gtk
