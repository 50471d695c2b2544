// What a window shows until its page has drawn its first frame: the page's
// background and, in the main window, the outline of its unlock form.
#pragma once

#include <gtk/gtk.h>

namespace orvanta::platform::gtk {

// The page's palette, as far as the shell can tell before the page has run:
// the page follows the system's light or dark preference unless the person
// chose one, and WebKit reads that preference from GTK's settings.
bool system_prefers_dark();

struct CoverPalette {
  GdkRGBA background;  // the page's background
  GdkRGBA field;       // an input's fill
  GdkRGBA edge;        // an input's border and the mark's ring
  GdkRGBA button;      // the primary button
};

CoverPalette cover_palette(bool dark);

// Draws the cover over a `width` × `height` window; `unlock_form` in the
// main window.
void paint_cover(cairo_t* cr, int width, int height, const CoverPalette& p, bool unlock_form);

}  // namespace orvanta::platform::gtk
