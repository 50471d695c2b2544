// orvanta-ui-harness: the real application with a test control interface on
// its session-bus connection, for the GUI tests. Built in the tree only.
//
// Interface com.orvanta.ui.TestControl at /com/orvanta/ui/TestControl:
//   Eval(label, body) -> json   runs `body` as an async function in the page
//   Snapshot(label, path)       writes a PNG of the window's page
//   Window(label) -> (present, visible, x, y, width, height)
//   Close(label)                asks the window to close, as its close button does
//   Diagnostics() -> messages   the diagnostic events so far
//   NativeForm(label) -> json  the window's own unlock form's state, and its
//                               input order's (held input, unacknowledged events)
//   FormSnapshot(label, path)   writes a PNG of that form as it draws
//   FormFieldTop(label) -> int  where that form's passphrase field starts, in px from the form's top
//   DialogSnapshot(path) -> texts  writes a PNG of the reason dialog on screen
//                               and gives its texts: heading, reason, buttons
//   PresenceNext(outcome)       the answer of the next presence prompt:
//                               "verify", "cancel" or "fail" (queued in order)
//   PresenceReasons() -> reasons the reasons of every presence prompt so far
//   AllocatedBy(address) -> file  the library or program whose code took the
//                               heap block holding `address` (live or released),
//                               from AddressSanitizer's record; "" when the
//                               address is in no heap block or the build has
//                               no AddressSanitizer
//   Menus() -> labels           the entries of every pop-up menu on screen
//                               (a separator as "-"); the menus are closed
//   AllocationRecord(address) -> text  AddressSanitizer's description of that
//                               block: its size, the allocating and releasing
//                               threads by number and name, and their stacks;
//                               "" without AddressSanitizer
//
// The harness answers presence prompts itself, in code: with nothing queued a
// prompt is verified at once, so the tests pass the Touch ID step without a
// reason dialog or polkit. With ORVANTA_HARNESS_SYSTEM_PRESENCE set it leaves
// the application's own presence check (the reason dialog, then polkit) in
// place, for the tests of that path.
//
// The keyring counts as holding the passphrase for the system-password
// unlock (so the form offers that button) unless
// ORVANTA_HARNESS_NO_STORED_PASSPHRASE is set.
//
// ORVANTA_HARNESS_OPENER names a program that stands in for the desktop's
// opener (xdg-open), so that a test sees which addresses were handed on.
#include <cairo.h>
#include <dlfcn.h>
#include <string.h>
#include <gtk/gtk.h>
#include <unistd.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif
#include <webkit2/webkit2.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <iterator>
#include <expected>
#include <mutex>
#include <optional>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app_main.hpp"
#include "diag.hpp"
#include "keystore.hpp"
#include "opener.hpp"
#include "platform/gtk_shell.hpp"
#include "presence_service.hpp"
#include "windows.hpp"
#include "zelk/presence/presence.hpp"

namespace {

constexpr const char* kXml = R"XML(
<node>
  <interface name="com.orvanta.ui.TestControl">
    <method name="Eval"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="out"/></method>
    <method name="Snapshot"><arg type="s" direction="in"/><arg type="s" direction="in"/></method>
    <method name="Window"><arg type="s" direction="in"/><arg type="b" direction="out"/><arg type="b" direction="out"/>
      <arg type="i" direction="out"/><arg type="i" direction="out"/><arg type="i" direction="out"/><arg type="i" direction="out"/></method>
    <method name="Close"><arg type="s" direction="in"/></method>
    <method name="Covered"><arg type="s" direction="in"/><arg type="b" direction="out"/></method>
    <method name="NativeForm"><arg type="s" direction="in"/><arg type="s" direction="out"/></method>
    <method name="NativeType"><arg type="s" direction="in"/><arg type="s" direction="in"/></method>
    <method name="FormSnapshot"><arg type="s" direction="in"/><arg type="s" direction="in"/></method>
    <method name="FormFieldTop"><arg type="s" direction="in"/><arg type="i" direction="out"/></method>
    <method name="DialogSnapshot"><arg type="s" direction="in"/><arg type="as" direction="out"/></method>
    <method name="ShowMain"/>
    <method name="Menus"><arg type="as" direction="out"/></method>
    <method name="Diagnostics"><arg type="as" direction="out"/></method>
    <method name="PresenceNext"><arg type="s" direction="in"/></method>
    <method name="PresenceReasons"><arg type="as" direction="out"/></method>
    <method name="AllocatedBy"><arg type="t" direction="in"/><arg type="s" direction="out"/></method>
    <method name="AllocationRecord"><arg type="t" direction="in"/><arg type="s" direction="out"/></method>
  </interface>
</node>)XML";

orvanta::platform::gtk::Shell* g_shell = nullptr;
std::mutex g_diag_mutex;
std::vector<std::string> g_diag;

// The file of the first caller outside the sanitizer's runtime in the
// allocation record of the heap block holding `address`.
std::string allocated_by([[maybe_unused]] std::uintptr_t address) {
#if defined(__SANITIZE_ADDRESS__)
  void* trace[32];
  int thread = 0;
  const std::size_t n = __asan_get_alloc_stack(reinterpret_cast<void*>(address), trace, std::size(trace), &thread);
  for (std::size_t i = 0; i < n; ++i) {
    Dl_info info{};
    if (dladdr(trace[i], &info) == 0 || info.dli_fname == nullptr) continue;
    const std::string_view file(info.dli_fname);
    if (file.find("libasan") != std::string_view::npos) continue;
    return std::string(file);
  }
#endif
  return {};
}

// AddressSanitizer's description of the heap block holding `address`, which
// it writes to the standard error: caught there in a temporary file.
std::string allocation_record([[maybe_unused]] std::uintptr_t address) {
  std::string out;
#if defined(__SANITIZE_ADDRESS__)
  std::FILE* f = std::tmpfile();
  if (f == nullptr) return out;
  std::fflush(stderr);
  const int saved = ::dup(2);
  ::dup2(::fileno(f), 2);
  __asan_describe_address(reinterpret_cast<void*>(address));
  ::dup2(saved, 2);
  ::close(saved);
  std::rewind(f);
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  std::fclose(f);
#endif
  return out;
}

// A device owner who is always there: every prompt is verified unless the
// test queued another answer for it.
class HarnessPresence final : public zelk::presence::Presence {
 public:
  enum class Answer { verify, cancel, fail };

  void push(Answer answer) {
    std::lock_guard lock(mu_);
    queued_.push_back(answer);
  }

  std::vector<std::string> reasons() const {
    std::lock_guard lock(mu_);
    return reasons_;
  }

  zelk::presence::PresenceCapability capability() override {
    return {true, zelk::presence::PresenceKind::passcode, std::nullopt};
  }

  std::expected<void, zelk::presence::PresenceError> authenticate_detailed(std::string_view reason) override {
    std::lock_guard lock(mu_);
    reasons_.emplace_back(reason);
    Answer answer = Answer::verify;
    if (!queued_.empty()) {
      answer = queued_.front();
      queued_.pop_front();
    }
    switch (answer) {
      case Answer::verify:
        return {};
      case Answer::cancel:
        return std::unexpected(zelk::presence::PresenceError{std::nullopt, "Request dismissed: user cancelled"});
      case Answer::fail:
        break;
    }
    return std::unexpected(zelk::presence::PresenceError{std::nullopt, "authentication failed"});
  }

 private:
  mutable std::mutex mu_;
  std::deque<Answer> queued_;
  std::vector<std::string> reasons_;
};

HarnessPresence g_presence;

void return_strings(GDBusMethodInvocation* inv, const std::vector<std::string>& items) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
  for (const auto& item : items) g_variant_builder_add(&b, "s", item.c_str());
  g_dbus_method_invocation_return_value(inv, g_variant_new("(as)", &b));
}

void on_eval_done(GObject* source, GAsyncResult* res, gpointer data) {
  auto* inv = static_cast<GDBusMethodInvocation*>(data);
  GError* err = nullptr;
  JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &err);
  if (v == nullptr) {
    g_dbus_method_invocation_return_error(inv, G_IO_ERROR, G_IO_ERROR_FAILED, "%s", err ? err->message : "failed");
    if (err) g_error_free(err);
    return;
  }
  char* json = jsc_value_is_undefined(v) ? g_strdup("null") : jsc_value_to_json(v, 0);
  g_dbus_method_invocation_return_value(inv, g_variant_new("(s)", json ? json : "null"));
  g_free(json);
  g_object_unref(v);
}

struct SnapshotJob {
  GDBusMethodInvocation* inv;
  std::string path;
};

void on_snapshot_done(GObject* source, GAsyncResult* res, gpointer data) {
  auto* job = static_cast<SnapshotJob*>(data);
  GError* err = nullptr;
  cairo_surface_t* s = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, &err);
  if (s == nullptr || cairo_surface_write_to_png(s, job->path.c_str()) != CAIRO_STATUS_SUCCESS) {
    g_dbus_method_invocation_return_error(job->inv, G_IO_ERROR, G_IO_ERROR_FAILED, "snapshot failed: %s",
                                          err ? err->message : "cannot write");
  } else {
    g_dbus_method_invocation_return_value(job->inv, nullptr);
  }
  if (s) cairo_surface_destroy(s);
  if (err) g_error_free(err);
  delete job;
}

// Key presses and releases for each character of `text` (a line end is the
// Enter key), handed to the window as the X server's would be.
void type_into(GtkWindow* win, const guchar* text, gsize n) {
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(win));
  if (gw == nullptr) return;
  GdkDisplay* display = gdk_window_get_display(gw);
  GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
  GdkEvent* focus = gdk_event_new(GDK_FOCUS_CHANGE);
  focus->focus_change.window = GDK_WINDOW(g_object_ref(gw));
  focus->focus_change.send_event = TRUE;
  focus->focus_change.in = TRUE;
  gdk_event_set_device(focus, keyboard);
  gtk_main_do_event(focus);
  gdk_event_free(focus);
  const char* p = reinterpret_cast<const char*>(text);
  const char* end = p + n;
  while (p < end) {
    const gunichar c = g_utf8_get_char_validated(p, end - p);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) break;
    p = g_utf8_next_char(p);
    const guint keyval = c == '\n'   ? GDK_KEY_Return
                         : c == '\b' ? GDK_KEY_BackSpace
                         : c == '\t' ? GDK_KEY_Tab
                                       : gdk_unicode_to_keyval(c);
    GdkEvent* e = gdk_event_new(GDK_KEY_PRESS);
    e->key.window = GDK_WINDOW(g_object_ref(gw));
    e->key.send_event = TRUE;
    e->key.time = GDK_CURRENT_TIME;
    e->key.keyval = keyval;
    GdkKeymapKey* keys = nullptr;
    gint n_keys = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &n_keys) && n_keys > 0) {
      e->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
      e->key.group = static_cast<guint8>(keys[0].group);
      if (keys[0].level == 1) e->key.state = GDK_SHIFT_MASK;
    }
    g_free(keys);
    gdk_event_set_device(e, keyboard);
    gtk_main_do_event(e);
    e->type = GDK_KEY_RELEASE;
    gtk_main_do_event(e);
    gdk_event_free(e);
  }
}

void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                 GDBusMethodInvocation* inv, gpointer) {
  const std::string m(method);
  if (m == "Diagnostics") {
    std::vector<std::string> copy;
    {
      std::lock_guard lock(g_diag_mutex);
      copy = g_diag;
    }
    return_strings(inv, copy);
    return;
  }
  if (m == "AllocatedBy") {
    guint64 address = 0;
    g_variant_get(params, "(t)", &address);
    const std::string file = allocated_by(static_cast<std::uintptr_t>(address));
    g_dbus_method_invocation_return_value(inv, g_variant_new("(s)", file.c_str()));
    return;
  }
  if (m == "AllocationRecord") {
    guint64 address = 0;
    g_variant_get(params, "(t)", &address);
    gchar* text = g_utf8_make_valid(allocation_record(static_cast<std::uintptr_t>(address)).c_str(), -1);
    g_dbus_method_invocation_return_value(inv, g_variant_new("(s)", text));
    g_free(text);
    return;
  }
  if (m == "PresenceReasons") {
    return_strings(inv, g_presence.reasons());
    return;
  }
  if (m == "PresenceNext") {
    const gchar* outcome = nullptr;
    g_variant_get(params, "(&s)", &outcome);
    const std::string_view o(outcome);
    if (o == "verify") g_presence.push(HarnessPresence::Answer::verify);
    else if (o == "cancel") g_presence.push(HarnessPresence::Answer::cancel);
    else if (o == "fail") g_presence.push(HarnessPresence::Answer::fail);
    else {
      g_dbus_method_invocation_return_error(inv, G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT, "unknown outcome %s", outcome);
      return;
    }
    g_dbus_method_invocation_return_value(inv, nullptr);
    return;
  }
  if (m == "NativeForm") {
    const gchar* which = nullptr;
    g_variant_get(params, "(&s)", &which);
    const std::string state = g_shell->native_unlock_state(which);
    g_dbus_method_invocation_return_value(inv, g_variant_new("(s)", state.c_str()));
    return;
  }
  if (m == "Menus") {
    std::vector<std::string> labels;
    GList* tops = gtk_window_list_toplevels();
    for (GList* t = tops; t != nullptr; t = t->next) {
      GtkWidget* child = gtk_bin_get_child(GTK_BIN(t->data));
      if (!GTK_IS_MENU(child) || !gtk_widget_get_mapped(GTK_WIDGET(t->data))) continue;
      GList* items = gtk_container_get_children(GTK_CONTAINER(child));
      for (GList* i = items; i != nullptr; i = i->next) {
        if (!gtk_widget_get_visible(GTK_WIDGET(i->data))) continue;
        if (GTK_IS_SEPARATOR_MENU_ITEM(i->data)) labels.emplace_back("-");
        else if (const gchar* l = gtk_menu_item_get_label(GTK_MENU_ITEM(i->data))) labels.emplace_back(l);
      }
      g_list_free(items);
      gtk_menu_popdown(GTK_MENU(child));
    }
    g_list_free(tops);
    return_strings(inv, labels);
    return;
  }
  if (m == "ShowMain") {
    // What the tray's "open" item and a second launch do.
    orvanta::windows::show_main_window(*g_shell);
    g_dbus_method_invocation_return_value(inv, nullptr);
    return;
  }
  if (m == "DialogSnapshot") {
    const gchar* path = nullptr;
    g_variant_get(params, "(&s)", &path);
    GtkWidget* dialog = nullptr;
    GList* tops = gtk_window_list_toplevels();
    for (GList* t = tops; t != nullptr; t = t->next) {
      if (dialog == nullptr && GTK_IS_MESSAGE_DIALOG(t->data) && gtk_widget_get_mapped(GTK_WIDGET(t->data))) {
        dialog = GTK_WIDGET(t->data);
      }
    }
    g_list_free(tops);
    if (dialog == nullptr) {
      g_dbus_method_invocation_return_error(inv, G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no reason dialog on screen");
      return;
    }
    std::vector<std::string> texts;
    gchar* heading = nullptr;
    gchar* reason = nullptr;
    g_object_get(dialog, "text", &heading, "secondary-text", &reason, nullptr);
    texts.emplace_back(heading != nullptr ? heading : "");
    texts.emplace_back(reason != nullptr ? reason : "");
    g_free(heading);
    g_free(reason);
    for (const int response : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_ACCEPT}) {
      GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
      texts.emplace_back(button != nullptr ? gtk_button_get_label(GTK_BUTTON(button)) : "");
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, gtk_widget_get_allocated_width(dialog),
                                                          gtk_widget_get_allocated_height(dialog));
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(dialog, cr);
    cairo_destroy(cr);
    const bool ok = cairo_surface_write_to_png(surface, path) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    if (!ok) {
      g_dbus_method_invocation_return_error(inv, G_IO_ERROR, G_IO_ERROR_FAILED, "cannot write %s", path);
      return;
    }
    return_strings(inv, texts);
    return;
  }
  if (m == "FormSnapshot") {
    const gchar* which = nullptr;
    const gchar* path = nullptr;
    g_variant_get(params, "(&s&s)", &which, &path);
    GtkWidget* form = g_shell->native_unlock_widget(which);
    if (form == nullptr || !gtk_widget_get_realized(form)) {
      g_dbus_method_invocation_return_error(inv, G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no unlock form in %s", which);
      return;
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, gtk_widget_get_allocated_width(form),
                                                          gtk_widget_get_allocated_height(form));
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(form, cr);
    cairo_destroy(cr);
    const bool ok = cairo_surface_write_to_png(surface, path) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    if (ok) g_dbus_method_invocation_return_value(inv, nullptr);
    else g_dbus_method_invocation_return_error(inv, G_IO_ERROR, G_IO_ERROR_FAILED, "cannot write %s", path);
    return;
  }
  if (m == "FormFieldTop") {
    const gchar* which = nullptr;
    g_variant_get(params, "(&s)", &which);
    GtkWidget* form = g_shell->native_unlock_widget(which);
    GtkWidget* field = nullptr;
    std::function<void(GtkWidget*)> find = [&](GtkWidget* w) {
      if (field == nullptr && GTK_IS_ENTRY(w)) field = w;
      if (field != nullptr || !GTK_IS_CONTAINER(w)) return;
      GList* children = gtk_container_get_children(GTK_CONTAINER(w));
      for (GList* c = children; c != nullptr; c = c->next) find(GTK_WIDGET(c->data));
      g_list_free(children);
    };
    if (form != nullptr) find(form);
    int x = 0, y = 0;
    if (field == nullptr || !gtk_widget_get_realized(field) || !gtk_widget_translate_coordinates(field, form, 0, 0, &x, &y)) {
      g_dbus_method_invocation_return_error(inv, G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no unlock field in %s", which);
      return;
    }
    g_dbus_method_invocation_return_value(inv, g_variant_new("(i)", y));
    return;
  }
  if (m == "NativeType") {
    // The text comes in base64, so that the test's own messages never carry
    // it; the decoded copy is wiped.
    const gchar* which = nullptr;
    const gchar* b64 = nullptr;
    g_variant_get(params, "(&s&s)", &which, &b64);
    GtkWindow* target = g_shell->gtk_window(which);
    gsize n = 0;
    guchar* text = g_base64_decode(b64, &n);
    if (target != nullptr) type_into(target, text, n);
    explicit_bzero(text, n);
    g_free(text);
    g_dbus_method_invocation_return_value(inv, nullptr);
    return;
  }
  const gchar* label = nullptr;
  const gchar* arg = nullptr;
  if (m == "Eval" || m == "Snapshot") g_variant_get(params, "(&s&s)", &label, &arg);
  else g_variant_get(params, "(&s)", &label);
  WebKitWebView* view = g_shell->web_view(label);
  GtkWindow* win = g_shell->gtk_window(label);
  if (m == "Window") {
    gboolean present = view != nullptr && win != nullptr;
    gboolean visible = present && gtk_widget_get_visible(GTK_WIDGET(win));
    int x = 0, y = 0, w = 0, h = 0;
    if (present) {
      gtk_window_get_position(win, &x, &y);
      gtk_window_get_size(win, &w, &h);
    }
    g_dbus_method_invocation_return_value(inv, g_variant_new("(bbiiii)", present, visible, x, y, w, h));
    return;
  }
  if (view == nullptr || win == nullptr) {
    g_dbus_method_invocation_return_error(inv, G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no window %s", label);
    return;
  }
  if (m == "Covered") {
    // The shell's cover is the view's sibling in their overlay while it stands.
    GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(view));
    GList* children = GTK_IS_CONTAINER(parent) ? gtk_container_get_children(GTK_CONTAINER(parent)) : nullptr;
    const gboolean covered = g_list_length(children) > 1;
    g_list_free(children);
    g_dbus_method_invocation_return_value(inv, g_variant_new("(b)", covered));
    return;
  }
  if (m == "Eval") {
    webkit_web_view_call_async_javascript_function(view, arg, -1, nullptr, nullptr, "orvanta://app/__test.js",
                                                   nullptr, on_eval_done, inv);
  } else if (m == "Snapshot") {
    webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                 on_snapshot_done, new SnapshotJob{inv, arg});
  } else if (m == "Close") {
    gtk_window_close(win);
    g_dbus_method_invocation_return_value(inv, nullptr);
  }
}

// With ORVANTA_HARNESS_REPORT_FRAME set, prints "first-frame <monotonic ns>"
// when the main window's page has loaded and its view has drawn (the
// start-up benchmark reads it).
gboolean on_first_draw(GtkWidget* widget, cairo_t*, gpointer) {
  static bool done = false;
  if (!done) {
    done = true;
    g_print("first-frame %" G_GINT64_FORMAT "\n", g_get_monotonic_time() * 1000);
  }
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(on_first_draw), nullptr);
  return FALSE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_signal_connect_after(view, "draw", G_CALLBACK(on_first_draw), nullptr);
  gtk_widget_queue_draw(GTK_WIDGET(view));
}

void attach(orvanta::platform::gtk::Shell& shell) {
  g_shell = &shell;
  if (const gchar* opener = g_getenv("ORVANTA_HARNESS_OPENER")) orvanta::opener::install_program_for_tests(opener);
  if (g_getenv("ORVANTA_HARNESS_REPORT_FRAME") != nullptr) {
    if (WebKitWebView* v = shell.web_view("main")) g_signal_connect(v, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  }
  GDBusConnection* bus = g_application_get_dbus_connection(g_application_get_default());
  if (bus == nullptr) return;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
  static const GDBusInterfaceVTable vtable{method_call, nullptr, nullptr, {}};
  g_dbus_connection_register_object(bus, "/com/orvanta/ui/TestControl", node->interfaces[0], &vtable, nullptr, nullptr,
                                    nullptr);
  g_dbus_node_info_unref(node);
}

}  // namespace

int main(int argc, char** argv) {
  orvanta::diag::set_sink([](orvanta::diag::Level, std::string_view msg, const orvanta::diag::Fields& fields) {
    std::string line(msg);
    for (const auto& [k, v] : fields) line += " " + k + "=" + v;
    std::lock_guard lock(g_diag_mutex);
    g_diag.push_back(std::move(line));
  });
  // Typed keys reach the fields through GTK's own input method: the one for
  // an X input server would drop the harness's synthetic key events.
  g_setenv("GTK_IM_MODULE", "gtk-im-context-simple", TRUE);
  // A test of what the cover shows keeps it until the page has drawn, which
  // on a loaded machine may take longer than the cover's limit.
  if (g_getenv("ORVANTA_HARNESS_UNLIMITED_COVER") != nullptr) orvanta::platform::gtk::limit_cover_for_tests(false);
  orvanta::RunHooks hooks;
  hooks.after_setup = attach;
  // Replaces the reason dialog and polkit that the start-up installed.
  hooks.before_windows = [](orvanta::platform::gtk::Shell&) {
    if (g_getenv("ORVANTA_HARNESS_SYSTEM_PRESENCE") == nullptr) orvanta::presence::install(&g_presence);
    // The keyring's passphrase item, which the system-password button needs,
    // is there unless the test says it is not (the unlock itself still
    // reads the real keyring).
    orvanta::keystore::install_stored_check(
        +[] { return g_getenv("ORVANTA_HARNESS_NO_STORED_PASSPHRASE") == nullptr; });
  };
  return orvanta::run(argc, argv, hooks);
}
