// The install rules: what `cmake --install` stages for a Debian-style
// layout, and that the installed D-Bus service starts the application.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "zelk/testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Installs the built tree with `cmake --install` into temporary directories and judges the result
// from outside, once as files and once by running it. The first test stages the whole install
// under DESTDIR and reads back file modes, image sizes and the desktop and service entries. The
// second installs one component under a prefix that really exists, starts a private dbus-daemon
// over its service folder and activates the application through it. Both run external programs
// through the same helper, whose printed output becomes the failure message.
constexpr const char* kAppId = "com.orvanta.ui";

using zelk::testing::TempDir;

// Status is 0 for success, the program's own code when it exits with another one, 128 when a
// signal ended it, and stays -1 when it could not be started.
struct Ran {
  int status = -1;
  std::string output;  // standard output and error
};

// Runs a program to its end with extra environment variables.
Ran run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
  // These pointers borrow the strings in `args`, which outlive the synchronous call below; the
  // closing null ends the list.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // A copy of the environment, so the test process keeps its own. Setting a variable may move the
  // array, which is why the returned pointer replaces the old one.
  gchar** envp = g_get_environ();
  for (const auto& [k, v] : env) envp = g_environ_setenv(envp, k.c_str(), v.c_str(), TRUE);
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint wait = 0;
  GError* error = nullptr;
  Ran r;
  // With the default flags PATH is not searched, so the first argument has to be a path to the
  // program.
  if (g_spawn_sync(nullptr, argv.data(), envp, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err, &wait, &error)) {
    r.status = g_spawn_check_wait_status(wait, nullptr) ? 0 : (WIFEXITED(wait) ? WEXITSTATUS(wait) : 128);
    // Standard error follows the whole of standard output; the two are not interleaved in time.
    r.output = std::string(out ? out : "") + (err ? err : "");
  } else {
    // The spawn error's text takes the place of output, so a caller that prints `output` also
    // explains a missing program.
    r.output = error ? error->message : "spawn failed";
    g_clear_error(&error);
  }
  g_free(out);
  g_free(err);
  g_strfreev(envp);
  return r;
}

Ran install(const fs::path& prefix, const std::map<std::string, std::string>& env,
            std::vector<std::string> extra = {}) {
  // Extra arguments follow the prefix, as in `--prefix P --component application`.
  std::vector<std::string> args{ZELK_CMAKE, "--install", ZELK_BUILD_DIR, "--prefix", prefix.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  return run(args, env);
}

// One key of a desktop-entry style file, or "" when absent.
std::string key_of(const fs::path& file, const char* group, const char* key) {
  // A missing file, group or key ends in the same "" as a key with no value, so callers compare
  // with the text they expect.
  GKeyFile* kf = g_key_file_new();
  std::string value;
  if (g_key_file_load_from_file(kf, file.c_str(), G_KEY_FILE_NONE, nullptr)) {
    gchar* v = g_key_file_get_string(kf, group, key, nullptr);
    value = v ? v : "";
    g_free(v);
  }
  g_key_file_free(kf);
  return value;
}

// Width and height from a PNG's header, or {0, 0}.
std::pair<unsigned, unsigned> png_size(const fs::path& file) {
  // The 24 bytes are the 8-byte signature, the first chunk's length and type (4 each), then width
  // at offset 16 and height at 20. A shorter file fails the read.
  std::ifstream in(file, std::ios::binary);
  unsigned char h[24] = {};
  if (!in.read(reinterpret_cast<char*>(h), sizeof h) || std::string(reinterpret_cast<char*>(h + 1), 3) != "PNG") {
    return {0, 0};
  }
  // PNG numbers are big-endian: 00 00 01 00 gives 256. Widening to unsigned first keeps a top byte
  // of 128 or more from overflowing int in the shift.
  auto be = [&](int at) { return (unsigned{h[at]} << 24) | (unsigned{h[at + 1]} << 16) | (unsigned{h[at + 2]} << 8) | h[at + 3]; };
  return {be(16), be(20)};
}

TEST(Install, StagesProgramsEntryIconsServiceAndPolkitAction) {
  TempDir stage("orvanta-install-test");
  // DESTDIR goes in front of the prefix on disk only: files land in stage/usr, while paths written
  // into them must still say /usr.
  const Ran r = install("/usr", {{"DESTDIR", stage.path().string()}});
  ASSERT_EQ(r.status, 0) << r.output;
  const fs::path usr = stage.path() / "usr";

  struct Expected {
    fs::path path;
    bool executable;
  };
  const std::string app(kAppId);
  // The polkit folder loses its leading slash through relative_path(), since joining an absolute
  // path would discard the stage directory. The guard library's path is normalised as text,
  // without asking the file system.
  const Expected files[] = {
      {usr / "bin/orvanta-ui", true},
      {usr / "bin/zelk-browser-host", true},
      {usr / "share/applications" / (app + ".desktop"), false},
      {usr / "share/dbus-1/services" / (app + ".service"), false},
      {usr / "share/icons/hicolor/scalable/apps" / (app + ".svg"), false},
      {stage.path() / fs::path(ZELK_POLKIT_ACTIONS_DIR).relative_path() / "com.orvanta.ui.presence.policy", false},
      // Where the installed program looks for its guard library.
      {(usr / "bin" / ORVANTA_GUARD_FROM_PROGRAM / "liborvanta-guard.so").lexically_normal(), false},
  };
  for (const auto& f : files) {
    struct stat st{};
    // Stops the test here, because the checks below read `st`, which a failed call does not fill.
    ASSERT_EQ(::stat(f.path.c_str(), &st), 0) << f.path;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << f.path;
    // Compared in both directions: a program without the owner's execute bit fails, and so does a
    // data file that has it.
    EXPECT_EQ((st.st_mode & S_IXUSR) != 0, f.executable) << f.path;
  }
  for (unsigned size : {48u, 128u, 256u}) {
    const fs::path png = usr / "share/icons/hicolor" / (std::to_string(size) + "x" + std::to_string(size)) / "apps" /
                         (app + ".png");
    // A missing or unreadable image gives {0, 0}, which matches none of the sizes.
    EXPECT_EQ(png_size(png), std::make_pair(size, size)) << png;
  }

  // The entry is valid, starts the installed program and names the
  // installed icon; the service starts the same program for the bus name.
  const fs::path desktop = usr / "share/applications" / (app + ".desktop");
  const Ran valid = run({ZELK_DESKTOP_FILE_VALIDATE, desktop.string()});
  EXPECT_EQ(valid.status, 0) << valid.output;
  // The validator can print warnings and still exit with 0, so its silence is checked as well.
  EXPECT_EQ(valid.output, "");
  EXPECT_EQ(key_of(desktop, "Desktop Entry", "Exec"), "/usr/bin/orvanta-ui");
  EXPECT_EQ(key_of(desktop, "Desktop Entry", "Icon"), app);
  EXPECT_EQ(key_of(desktop, "Desktop Entry", "DBusActivatable"), "true");
  const fs::path service = usr / "share/dbus-1/services" / (app + ".service");
  EXPECT_EQ(key_of(service, "D-BUS Service", "Name"), app);
  EXPECT_EQ(key_of(service, "D-BUS Service", "Exec"), "/usr/bin/orvanta-ui");
}

// A session bus whose only service folder is the staged install's.
class ActivatingBus {
 public:
  // Leaves `conn_` null when the daemon does not start or the connection fails; callers must check
  // conn() before call().
  ActivatingBus(const fs::path& root, const fs::path& services, const std::map<std::string, std::string>& env) {
    const fs::path conf = root / "bus.conf";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the daemon reads it.
    std::ofstream(conf) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>unix:dir="
                        << root.string() << "</listen><servicedir>" << services.string()
                        << "</servicedir><auth>EXTERNAL</auth><policy context=\"default\">"
                           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                           "<allow own=\"*\"/></policy></busconfig>\n";
    const std::string config_arg = "--config-file=" + conf.string();
    // Without forking, the spawned process is the daemon itself, so `pid_` is the one to stop. Its
    // address goes to descriptor 1, the pipe read below.
    const char* argv[] = {"/usr/bin/dbus-daemon", config_arg.c_str(), "--nofork", "--print-address=1", nullptr};
    gchar** envp = g_get_environ();
    // Programs the daemon activates inherit its environment, which is how these variables reach
    // the application.
    for (const auto& [k, v] : env) envp = g_environ_setenv(envp, k.c_str(), v.c_str(), TRUE);
    envp = g_environ_unsetenv(envp, "DBUS_SESSION_BUS_ADDRESS");
    gint out = -1;
    const bool ok = g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(argv), envp, G_SPAWN_DO_NOT_REAP_CHILD,
                                             nullptr, nullptr, &pid_, nullptr, &out, nullptr, nullptr);
    g_strfreev(envp);
    if (!ok) return;
    // Reading blocks until the daemon has written its address line or closed the pipe; the newline
    // is not kept.
    char c = 0;
    while (::read(out, &c, 1) == 1 && c != '\n') address_ += c;
    ::close(out);
    conn_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }
  ~ActivatingBus() {
    if (conn_) g_object_unref(conn_);
    // Still 0 when nothing was spawned. Otherwise the child is waited for here, as the spawn flag
    // left reaping to this class.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      g_spawn_close_pid(pid_);
    }
  }
  GDBusConnection* conn() const { return conn_; }

  // Calls a method; the reply, or nullptr with the error text in `error`.
  GVariant* call(const char* dest, const char* path, const char* iface, const char* method, GVariant* params,
                 std::string& error) {
    GError* e = nullptr;
    // Takes over floating `params`. The limit of 120,000 ms leaves time for the bus to start the
    // service before it answers. The caller must unref the reply.
    GVariant* v = g_dbus_connection_call_sync(conn_, dest, path, iface, method, params, nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 120'000, nullptr, &e);
    if (e) {
      error = e->message;
      g_error_free(e);
    }
    return v;
  }

 private:
  GPid pid_ = 0;
  std::string address_;
  GDBusConnection* conn_ = nullptr;
};

bool main_window_visible(pid_t pid) {
  const Ran r = run({ZELK_XDOTOOL, "search", "--onlyvisible", "--pid", std::to_string(pid), "--name", "^Orvanta$"});
  // Text alone is not enough: a tool that could not be started also leaves text in `output`, the
  // spawn error.
  return r.status == 0 && !r.output.empty();
}

TEST(Install, DBusActivationStartsTheInstalledApplicationWithItsMainWindow) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display";
  // Declared before the bus, so the bus is destroyed, and its daemon stopped, before this
  // directory object goes.
  TempDir root("orvanta-install-test");
  const fs::path prefix = root.path() / "prefix";
  // No DESTDIR here: the prefix is the real location, so a program path built from it can be
  // started by the bus.
  const Ran r = install(prefix, {}, {"--component", "application"});
  ASSERT_EQ(r.status, 0) << r.output;

  // Onboarding done and a background start asked for: the program on its
  // own would keep its main window hidden, so only the activation shows it.
  const fs::path home = root.path() / "home";
  fs::create_directories(home / ".zelk");
  std::ofstream(home / ".zelk/install.json") << "{}";
  ActivatingBus bus(root.path(), prefix / "share/dbus-1/services",
                    {{"HOME", home.string()},
                     {"XDG_DATA_HOME", (home / "data").string()},
                     {"XDG_CACHE_HOME", (home / "cache").string()},
                     {"XDG_CONFIG_HOME", (home / "config").string()},
                     {"ZELK_SOCKET", (root.path() / "no-daemon.sock").string()},
                     {"ORVANTA_BACKGROUND", "1"},
                     {"MESA_SHADER_CACHE_DISABLE", "true"},
                     {"ASAN_OPTIONS", "detect_leaks=0"}});
  ASSERT_NE(bus.conn(), nullptr);

  std::string error;
  // The null stands for an empty a{sv} of platform data. The fresh bus has no owner for the name
  // yet, so the call makes it start the service.
  GVariant* reply = bus.call(kAppId, "/com/orvanta/ui", "org.freedesktop.Application", "Activate",
                             g_variant_new("(a{sv})", nullptr), error);
  ASSERT_NE(reply, nullptr) << error;
  g_variant_unref(reply);
  // The application is the daemon's child, not the test's, so the bus is asked which process owns
  // the name.
  GVariant* owner = bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "GetConnectionUnixProcessID", g_variant_new("(s)", kAppId), error);
  ASSERT_NE(owner, nullptr) << error;
  guint32 pid = 0;
  g_variant_get(owner, "(u)", &pid);
  g_variant_unref(owner);

  bool shown = false;
  // Looks at once, then every 100 ms for up to 60 s; the steady clock ignores changes to the
  // system time.
  for (auto end = std::chrono::steady_clock::now() + 60s; !shown && std::chrono::steady_clock::now() < end;) {
    shown = main_window_visible(static_cast<pid_t>(pid));
    if (!shown) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(shown) << "no visible main window";
  // Still shown a moment later: not the brief mapping before a background
  // start hides the window again.
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(main_window_visible(static_cast<pid_t>(pid)));

  ::kill(static_cast<pid_t>(pid), SIGTERM);
  // Signal 0 only asks whether the process exists. The wait ends when it is gone, or after 100
  // rounds of 50 ms, 5 s in all.
  for (int i = 0; i < 100 && ::kill(static_cast<pid_t>(pid), 0) == 0; ++i) std::this_thread::sleep_for(50ms);
}

}  // namespace
