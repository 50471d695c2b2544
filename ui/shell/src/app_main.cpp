#include "app_main.hpp"

#include <pthread.h>

#include <atomic>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assets.hpp"
#include "bridge/dispatch.hpp"
#include "clipboard.hpp"
#include "keystore.hpp"
#include "onboarding.hpp"
#include "panic.hpp"
#include "platform/clipboard_gtk.hpp"
#include "platform/drawing_defaults.hpp"
#include "platform/process_guard.hpp"
#include "platform/gtk_shell.hpp"
#include "presence_service.hpp"
#include "process.hpp"
#include "own_thread.hpp"
#include "setup.hpp"
#include "windows.hpp"
#include "zelk/proto/json.hpp"
#include "zelk/presence/dialog.hpp"
#include "zelk/proto/panic.hpp"

namespace orvanta {
namespace {

struct Context {
  std::optional<assets::Bundle> bundle;
};

// The application context (configuration and the unpacked front end) is
// built on its own named thread with an 8 MiB stack. The thread starts with
// the program, so that the unpacking overlaps the session bus registration
// and GTK's start-up; the application's start-up waits for it.
class ContextBuild {
 public:
  ContextBuild() {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
    const int rc = pthread_create(
        &thread_, &attr,
        [](void* p) -> void* {
          set_thread_name("orvanta-context");
          auto* c = static_cast<Context*>(p);
          auto bundle = assets::Bundle::unpack(assets::kPackedFiles);
          if (!bundle) panic("failed to build the application context: " + bundle.error());
          c->bundle = std::move(*bundle);
          return nullptr;
        },
        &ctx_);
    pthread_attr_destroy(&attr);
    if (rc != 0) panic("failed to spawn the context thread");
  }
  ~ContextBuild() { join(); }
  ContextBuild(const ContextBuild&) = delete;
  ContextBuild& operator=(const ContextBuild&) = delete;

  // The built context, once; waits for the thread.
  Context take() {
    join();
    return std::move(ctx_);
  }

 private:
  void join() {
    if (joined_) return;
    joined_ = true;
    pthread_join(thread_, nullptr);
  }
  pthread_t thread_{};
  bool joined_ = false;
  Context ctx_;
};

// Whether the vault is locked with its daemon answering, asked from the
// program's first moment: then the main window shows an unlock form of its
// own until its page has drawn.
struct EarlyLock {
  std::atomic<int> answer{-1};  // from the command pool: 1 locked, 0 not
  // The rest on the main thread.
  bool offered = false;
  platform::gtk::Shell* shell = nullptr;
};

bool says_locked(const platform::Answer& a) {
  if (a.kind != platform::AnswerKind::ok) return false;
  auto parsed = zelk::proto::json::parse_argument(a.body);
  if (!parsed || !parsed->is_object()) return false;
  const auto flag = [&](std::string_view key) {
    const auto* v = parsed->find(key);
    return v != nullptr && v->is_bool() ? std::optional<bool>(v->as_bool()) : std::nullopt;
  };
  return flag("unlocked") == false && flag("daemon_reachable") == true && flag("outdated_daemon") != true;
}

// An answer that came after the main window was made: the form goes over
// the page, and the window, which waited for this answer, shows.
void offer_late(EarlyLock& early) {
  if (early.shell == nullptr) return;
  const int answer = early.answer.load();
  if (answer == 1 && !early.offered) {
    // The window shows once the form knows what it offers.
    early.offered = early.shell->offer_native_unlock(windows::kMain);
    if (!early.offered) early.shell->release_main_show();
  } else if (answer == 0) {
    early.shell->release_main_show();
  }
}

// Asks for the vault's status on the command pool. Not asked when the
// first-run wizard is due.
void ask_early_lock(const std::shared_ptr<EarlyLock>& early) {
  if (should_launch_onboarding()) {
    early->answer.store(0);
    return;
  }
  platform::Invocation inv{"vault_status", "{}", [early](platform::Answer a) {
                             early->answer.store(says_locked(a) ? 1 : 0);
                             zelk::presence::post_to_main([early] { offer_late(*early); });
                           }};
  (void)bridge::handle(inv, nullptr, nullptr);
}

struct AppState {
  const RunHooks* hooks = nullptr;
  ContextBuild* context_build = nullptr;
  Context context;
  std::unique_ptr<platform::gtk::Shell> shell;
  std::unique_ptr<platform::gtk::GtkClipboardBackend> clipboard;
  std::unique_ptr<zelk::presence::DialogPresence> presence;
  bool activated_once = false;
  std::shared_ptr<EarlyLock> early_lock = std::make_shared<EarlyLock>();
};

void on_startup(GApplication* gapp, gpointer data) {
  auto* state = static_cast<AppState*>(data);
  // Hidden windows keep running; only Quit ends the program.
  g_application_hold(gapp);
  platform::gtk::ShellConfig cfg;
  cfg.app_version = std::string(kVersion);
  cfg.content_security_policy = std::string(kContentSecurityPolicy);
  cfg.bundle = &*state->context.bundle;
  cfg.handle_command = [state](platform::Invocation& inv, platform::Window* caller) {
    return bridge::handle(inv, state->shell.get(), caller);
  };
  cfg.onboarding_due = [] { return should_launch_onboarding(); };
  cfg.passphrase_stored = [] { return keystore::passphrase_stored(); };
  state->shell = std::make_unique<platform::gtk::Shell>(GTK_APPLICATION(gapp), std::move(cfg));
  state->clipboard = std::make_unique<platform::gtk::GtkClipboardBackend>();
  clipboard::install(state->clipboard.get());
  // Presence prompts come from the blocking pool; their reason dialog runs
  // here on the main thread. A check that polkit cannot make is refused with
  // the probe's reason before the dialog.
  state->presence = std::make_unique<zelk::presence::DialogPresence>(
      zelk::presence::system_presence(),
      [shell = state->shell.get()](std::function<void()> fn) { shell->post(std::move(fn)); },
      /*refuse_unavailable=*/true);
  // The reason dialog speaks the interface's language and takes its theme,
  // read as each dialog comes up.
  state->presence->set_look([shell = state->shell.get()] {
    const platform::gtk::FormLook look = shell->form_look();
    zelk::presence::DialogLook d;
    d.dark = look.dark;
    if (look.language == platform::gtk::FormLanguage::es) {
      d.language = zelk::presence::DialogLook::Language::es;
      d.reason = [](std::string_view r) { return presence::spanish_reason(r); };
    }
    return d;
  });
  presence::install(state->presence.get());
  if (state->hooks != nullptr && state->hooks->before_windows) state->hooks->before_windows(*state->shell);
  // Usually in by now: the window is made with the form in it. Until the
  // answer is in and the form knows what it offers, the window waits to
  // show, so that the first key typed into it lands where it will stay.
  const int early = state->early_lock->answer.load();
  if (early == 1) {
    state->shell->prepare_native_unlock();
    state->early_lock->offered = true;
  }
  if (early != 0) state->shell->hold_main_show();
  if (auto main = state->shell->create_window(windows::main_spec()); !main) {
    panic("error while running the application: the main window could not be created: " + main.error());
  }
  state->early_lock->shell = state->shell.get();
  offer_late(*state->early_lock);
  if (auto ok = set_up(*state->shell); !ok) {
    panic("error while running the application: set-up failed: " + ok.error());
  }
  if (state->hooks != nullptr && state->hooks->after_setup) state->hooks->after_setup(*state->shell);
}

void on_activate(GApplication*, gpointer data) {
  auto* state = static_cast<AppState*>(data);
  // The first activation is this launch's own; later ones come from a
  // second launch, which hands over and ends.
  if (!state->activated_once) {
    state->activated_once = true;
    return;
  }
  if (state->shell) windows::show_main_window(*state->shell);
}

void zelk_panic_hook(std::string_view message) noexcept { panic(message); }

}  // namespace

int run(int argc, char** argv, const RunHooks& hooks) {
  // Before GTK and WebKit start, and before any other thread reads the
  // environment.
  const platform::DrawingDefaults drawing_defaults;
  const platform::ProcessGuard process_guard;
  install_panic_evidence_hook();
  zelk::set_panic_hook(zelk_panic_hook);
  // A tool the application started never outlives it.
  process::end_started_groups_on_termination_signals();
  set_program_arguments(std::span<char* const>(argv, static_cast<std::size_t>(argc)));
  ContextBuild context_build;
  AppState state;
  ask_early_lock(state.early_lock);
  // Window placement and the global chord need X11.
  gdk_set_allowed_backends("x11,*");

  state.hooks = &hooks;
  state.context_build = &context_build;
  GtkApplication* app = gtk_application_new(std::string(kAppId).c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(app, "startup", G_CALLBACK(+[](GApplication* a, gpointer d) {
                     auto* s = static_cast<AppState*>(d);
                     s->context = s->context_build->take();
                     on_startup(a, d);
                   }),
                   &state);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), &state);
  // The program's own options are read by the onboarding check, not by GTK;
  // a second launch forwards nothing but the activation.
  char* own_argv[] = {argv[0], nullptr};
  const int status = g_application_run(G_APPLICATION(app), 1, own_argv);
  const int code = state.shell ? state.shell->exit_code() : status;
  process::end_started_groups();
  runtime::shutdown();
  clipboard::install(nullptr);
  state.clipboard.reset();
  presence::install(nullptr);
  state.early_lock->shell = nullptr;
  state.shell.reset();
  g_object_unref(app);
  return code;
}

}  // namespace orvanta
