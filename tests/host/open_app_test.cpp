// Opening the application over the session bus: the host calls Activate on
// com.orvanta.ui, which starts the application or raises it.
#include <gio/gio.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "zelk/browser_host/platform.hpp"

using namespace zelk::browser_host;

namespace {

constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Application">
    <method name="Activate"><arg type="a{sv}" name="platform_data" direction="in"/></method>
  </interface>
</node>)";

// A stand-in application on its own connection, served on a thread.
class FakeApplication {
 public:
  FakeApplication() {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    bus_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (error) g_error_free(error);
    if (!bus_) {
      g_main_context_pop_thread_default(context_);
      return;
    }
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable{&FakeApplication::on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus_, "/com/orvanta/ui", info->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    GVariant* owned = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "com.orvanta.ui", 4u), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (owned) g_variant_unref(owned);
    g_main_context_pop_thread_default(context_);
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      while (!stop_) g_main_context_iteration(context_, TRUE);
      g_main_context_pop_thread_default(context_);
    });
  }
  ~FakeApplication() {
    if (thread_.joinable()) {
      stop_ = true;
      g_main_context_wakeup(context_);
      thread_.join();
    }
    if (bus_) {
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
    g_main_context_unref(context_);
  }
  bool ready() const { return bus_ != nullptr; }
  int activations() const { return activations_; }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                      GDBusMethodInvocation* invocation, gpointer self) {
    if (g_strcmp0(method, "Activate") == 0) ++static_cast<FakeApplication*>(self)->activations_;
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  GMainContext* context_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> activations_{0};
};

TEST(OpenApp, ActivatesTheApplicationOverTheSessionBus) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
  SystemPlatform platform;
  auto absent = platform.open_app();
  ASSERT_FALSE(absent);  // nothing owns the name and nothing can start it
  EXPECT_FALSE(absent.error().text.empty());

  FakeApplication app;
  ASSERT_TRUE(app.ready());
  EXPECT_TRUE(platform.open_app());
  EXPECT_TRUE(platform.open_app());
  EXPECT_EQ(app.activations(), 2);
}

}  // namespace
