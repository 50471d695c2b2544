/*
 * Shows an icon with a menu in the desktop's panel over the session bus, as a StatusNotifierItem
 * object and a dbusmenu server. `create` fills a State in order: pixmap, menu, connection,
 * exported object, bus name and, last, the watch for the panel's watcher. After that, work arrives
 * in callbacks: property reads are answered from the spec, clicks go to `on_icon` and menu choices
 * to `on_menu`. The callbacks hold the State as a raw pointer, so it lives on the heap and only
 * its unique_ptr moves. When `create` returns an error, the State's destructor releases what it
 * already holds.
 */
#include "platform/sni_tray.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <libdbusmenu-glib/server.h>
#include <libdbusmenu-gtk/menuitem.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/gtk_shell.hpp"

namespace orvanta::platform::gtk {
namespace {

// The watcher is told a bus name and no path; hosts then look for the item at this path by
// convention.
constexpr const char* kItemPath = "/StatusNotifierItem";
// Used twice, for the menu server and for the Menu property; the two have to agree or the host
// finds no menu.
constexpr const char* kMenuPath = "/MenuBar";

// GDBus checks incoming calls against this text before it calls method_call or get_property:
// unknown names and wrong argument types are turned down there. A property added here needs a
// branch in get_property that returns the same type.
constexpr const char* kIntrospection = R"XML(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)XML";

}  // namespace

// An id of 0 or a null pointer means that the step has not been done, so a State can be destroyed
// at any point of `create`.
struct SniTray::State {
  TraySpec spec;
  std::string bus_name;
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* node = nullptr;
  guint object_id = 0;
  guint own_id = 0;
  guint watch_id = 0;
  GVariant* pixmap = nullptr;  // a(iiay), floating reference sunk
  DbusmenuServer* menu_server = nullptr;
  DbusmenuMenuitem* menu_root = nullptr;

  // The watch, the name and the object go first, since their callbacks use this State and they
  // need the connection. The reference on the connection is dropped last.
  ~State() {
    if (watch_id) g_bus_unwatch_name(watch_id);
    if (own_id) g_bus_unown_name(own_id);
    if (object_id && bus) g_dbus_connection_unregister_object(bus, object_id);
    if (menu_server) g_object_unref(menu_server);
    if (menu_root) g_object_unref(menu_root);
    if (pixmap) g_variant_unref(pixmap);
    if (node) g_dbus_node_info_unref(node);
    if (bus) g_object_unref(bus);
  }

  // The element type is given because an empty array has no child to take it from. The result is
  // floating, and whoever receives it takes it over.
  static GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

  static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                                gpointer data) {
    auto* s = static_cast<State*>(data);
    const std::string_view n(name);
    if (n == "Category") return g_variant_new_string("ApplicationStatus");
    if (n == "Id") return g_variant_new_string(s->spec.id.c_str());
    if (n == "Title") return g_variant_new_string(s->spec.title.c_str());
    if (n == "Status") return g_variant_new_string("Active");
    if (n == "WindowId") return g_variant_new_int32(0);
    if (n == "IconName" || n == "OverlayIconName" || n == "AttentionIconName" || n == "AttentionMovieName")
      return g_variant_new_string("");
    // GDBus drops a reference on the value it gets. The extra one keeps the State's own pixmap
    // alive for the next read.
    if (n == "IconPixmap") return g_variant_ref(s->pixmap);
    if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") return empty_pixmaps();
    if (n == "ToolTip") {
      // The members are icon name, pixmaps, title and text. The spec's tooltip goes in as the
      // title; the @ puts in the ready-made array and takes over its floating reference.
      return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), s->spec.tooltip.c_str(), "");
    }
    // When true, hosts should prefer to open the menu on a left click, in place of calling
    // Activate.
    if (n == "ItemIsMenu") return g_variant_new_boolean(s->spec.menu_on_left_click);
    if (n == "Menu") return g_variant_new_object_path(kMenuPath);
    // Not reached as long as each property in the XML has its branch above.
    return nullptr;
  }

  static void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                          GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* s = static_cast<State*>(data);
    const std::string_view m(method);
    // Scroll carries a number and a text, so it has to leave before the unpacking below, which
    // expects two integers as the other three methods have.
    if (m == "Scroll") {
      g_dbus_method_invocation_return_value(invocation, nullptr);
      return;
    }
    gint32 x = 0, y = 0;
    g_variant_get(params, "(ii)", &x, &y);
    // The host reports the click point, not the icon's rectangle: the
    // rectangle is that point.
    IconEvent e;
    e.kind = IconEventKind::click;
    e.state = ButtonState::up;
    e.rect = TrayRect{PhysPos{x, y}, PhysSize{0, 0}};
    // What is left after Activate and ContextMenu is SecondaryActivate, the middle button.
    e.button = m == "Activate" ? MouseButton::left : m == "ContextMenu" ? MouseButton::right : MouseButton::middle;
    // Replies before the handler runs, so that the panel does not wait for whatever `on_icon`
    // does. The call also uses up `invocation`.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (s->spec.on_icon) s->spec.on_icon(e);
  }

  // Sent without waiting: no callback is given, so a refusal goes unnoticed. `bus_name` must be
  // set before the watch starts, since this runs from it.
  void register_with_watcher(GDBusConnection* c) {
    g_dbus_connection_call(c, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                           "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem",
                           g_variant_new("(s)", bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           nullptr, nullptr);
  }
};

namespace {

// The icon as StatusNotifierItem pixmaps want it: ARGB32 in network byte order.
std::expected<GVariant*, std::string> icon_pixmap(const std::vector<unsigned char>& png, bool template_image) {
  // The stream borrows the bytes of `png` without copying them; it is read to its end and released
  // before this function returns.
  GInputStream* in = g_memory_input_stream_new_from_data(png.data(), static_cast<gssize>(png.size()), nullptr);
  GError* err = nullptr;
  GdkPixbuf* pb = gdk_pixbuf_new_from_stream(in, nullptr, &err);
  g_object_unref(in);
  if (pb == nullptr) {
    std::string msg = fmt::format("tray icon image: {}", err ? err->message : "unreadable");
    if (err) g_error_free(err);
    return std::unexpected(msg);
  }
  const int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
  const int stride = gdk_pixbuf_get_rowstride(pb), channels = gdk_pixbuf_get_n_channels(pb);
  const bool alpha = gdk_pixbuf_get_has_alpha(pb);
  const guchar* px = gdk_pixbuf_read_pixels(pb);
  // Packed rows of four bytes a pixel: an icon of 22 by 22 takes 1936 bytes.
  std::vector<guchar> argb(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Source rows may be padded, so they are stepped by `stride`: five pixels of three channels
      // are 15 bytes but can take 16. The target has no padding: with a width of 22, the pixel at
      // x 2, y 1 starts at byte (22 + 2) * 4 = 96.
      const guchar* p = px + y * stride + x * channels;
      guchar* o = &argb[(static_cast<std::size_t>(y) * w + x) * 4];
      // An image without an alpha channel has no fourth byte to read and is drawn opaque.
      o[0] = alpha ? p[3] : 255;
      // A template glyph has no colour of its own; panels here are not
      // recoloured for it, so draw it in a grey that reads on light and dark.
      o[1] = template_image ? 0x9a : p[0];
      o[2] = template_image ? 0x9a : p[1];
      o[3] = template_image ? 0x9a : p[2];
    }
  }
  g_object_unref(pb);
  // The array copies the pixels, so `argb` may go at the end of the function. Each value below
  // takes over the floating one put into it, which leaves only the outer list to own.
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
  GVariant* one = g_variant_new("(ii@ay)", w, h, bytes);
  GVariant* list = g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &one, 1);
  return g_variant_ref_sink(list);
}

// The id comes from the item itself, where `create` stored it, so one handler serves all entries.
// Separators are never connected to it.
void on_menu_item(DbusmenuMenuitem* item, guint, gpointer data) {
  auto* s = static_cast<SniTray::State*>(data);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "orvanta-id"));
  if (id != nullptr && s->spec.on_menu) s->spec.on_menu(id);
}

}  // namespace

SniTray::SniTray(std::unique_ptr<State> s) : s_(std::move(s)) {}
// Defined here because destroying the unique_ptr needs the complete State, which only this source
// file has.
SniTray::~SniTray() = default;
const std::string& SniTray::bus_name() const { return s_->bus_name; }

std::expected<std::unique_ptr<SniTray>, std::string> SniTray::create(TraySpec spec) {
  auto s = std::make_unique<State>();
  s->spec = std::move(spec);
  // Decoded before the bus is touched, so that an unreadable picture fails with nothing exported.
  auto pixmap = icon_pixmap(s->spec.png, s->spec.template_image);
  if (!pixmap) return std::unexpected(pixmap.error());
  s->pixmap = *pixmap;

  // The menu.
  s->menu_root = dbusmenu_menuitem_new();
  for (const auto& entry : s->spec.menu) {
    DbusmenuMenuitem* item = dbusmenu_menuitem_new();
    if (entry.separator) {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
    } else {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, entry.label.c_str());
      dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, TRUE);
      if (!entry.accelerator.empty()) {
        // One accelerator that cannot be parsed fails the whole tray, not just its entry.
        auto acc = parse_accelerator(entry.accelerator);
        if (!acc) return std::unexpected(acc.error());
        dbusmenu_menuitem_property_set_shortcut(item, acc->key, acc->modifiers);
      }
      // The item gets its own copy of the id and frees it when it goes.
      g_object_set_data_full(G_OBJECT(item), "orvanta-id", g_strdup(entry.id.c_str()), g_free);
      g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_menu_item), s.get());
    }
    dbusmenu_menuitem_child_append(s->menu_root, item);
    // The root took its own reference when the item was appended; this drops the one from its
    // creation.
    g_object_unref(item);
  }

  GError* err = nullptr;
  // Blocks until connected. The session connection is shared within the process, so the State owns
  // a reference to it and never closes it.
  s->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (s->bus == nullptr) {
    std::string msg = fmt::format("tray: no session bus: {}", err ? err->message : "unknown");
    if (err) g_error_free(err);
    return std::unexpected(msg);
  }
  s->menu_server = dbusmenu_server_new(kMenuPath);
  dbusmenu_server_set_root(s->menu_server, s->menu_root);

  s->node = g_dbus_node_info_new_for_xml(kIntrospection, &err);
  if (s->node == nullptr) {
    std::string msg = fmt::format("tray: {}", err ? err->message : "bad interface");
    if (err) g_error_free(err);
    return std::unexpected(msg);
  }
  // No setter is given, as the properties in the XML are all read-only.
  static const GDBusInterfaceVTable vtable{State::method_call, State::get_property, nullptr, {}};
  // Exported before the name is requested and the watcher told, so that a host that asks at once
  // finds the object.
  s->object_id = g_dbus_connection_register_object(s->bus, kItemPath, s->node->interfaces[0], &vtable, s.get(),
                                                   nullptr, &err);
  if (s->object_id == 0) {
    std::string msg = fmt::format("tray: {}", err ? err->message : "cannot export the item");
    if (err) g_error_free(err);
    return std::unexpected(msg);
  }
  // Process 4321 gets org.kde.StatusNotifierItem-4321-1. The last number is fixed, so the name is
  // the same for each tray made in one process.
  s->bus_name = fmt::format("org.kde.StatusNotifierItem-{}-1", ::getpid());
  s->own_id = g_bus_own_name_on_connection(s->bus, s->bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr,
                                           nullptr, nullptr);
  // The handler runs if the watcher is already there and again each time it comes back, so the
  // icon returns after the panel restarts. A desktop without a watcher is no error; the item just
  // waits.
  s->watch_id = g_bus_watch_name_on_connection(
      s->bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection* c, const gchar*, const gchar*, gpointer data) {
        static_cast<State*>(data)->register_with_watcher(c);
      },
      nullptr, s.get(), nullptr);
  return std::unique_ptr<SniTray>(new SniTray(std::move(s)));
}

}  // namespace orvanta::platform::gtk
