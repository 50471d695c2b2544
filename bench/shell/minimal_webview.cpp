// The yardstick of the start-up benchmark: the smallest WebKitGTK program, a
// window with one web view showing an empty page. Prints "first-frame <ns>"
// (monotonic clock) when the page has loaded and the view has drawn.
//
// With --app-settings it starts and draws as the application's views do
// (the same start-up defaults, web view settings and web context set-up),
// still with an empty page: the memory floor of the application's way of
// drawing.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string_view>

#include "platform/drawing_defaults.hpp"
#include "platform/web_settings.hpp"

namespace {

gboolean on_draw(GtkWidget* widget, cairo_t*, gpointer) {
  static bool done = false;
  if (!done) {
    done = true;
    g_print("first-frame %" G_GINT64_FORMAT "\n", g_get_monotonic_time() * 1000);
  }
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(on_draw), nullptr);
  return FALSE;
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_signal_connect_after(view, "draw", G_CALLBACK(on_draw), nullptr);
  gtk_widget_queue_draw(GTK_WIDGET(view));
}

}  // namespace

int main(int argc, char** argv) {
  const bool app_settings = argc > 1 && std::string_view(argv[1]) == "--app-settings";
  std::optional<orvanta::platform::DrawingDefaults> drawing_defaults;
  if (app_settings) drawing_defaults.emplace();
  gdk_set_allowed_backends("x11,*");
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  GtkWidget* view = nullptr;
  if (app_settings) {
    orvanta::platform::lean_web_context(webkit_web_context_get_default());
    WebKitSettings* settings = orvanta::platform::lean_web_settings();
    view = webkit_web_view_new_with_settings(settings);
    g_object_unref(settings);
  } else {
    view = webkit_web_view_new();
  }
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><html><body></body></html>", nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
