// The hand-over between the main window's own unlock form and its page: the
// window held until its first state is known, the presence check's probe,
// the page's load once the form has drawn, and the form following the
// vault's state as the answers show it, in the order they were asked for.
#include <functional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/web_window.hpp"
#include "zelk/proto/json.hpp"

namespace orvanta::platform::gtk {

namespace json = zelk::proto::json;

bool WebWindow::offer_native_unlock() {
  if (!unlock_cover_ || window_ == nullptr) return false;
  if (native_ != nullptr) return true;
  native_ = std::make_unique<NativeUnlock>(
      shell_.form_look(), shell_.presence_offer(),
      [this](std::string command, std::string args, Responder done) {
        // The form follows its own attempts itself.
        shell_.dispatch(*this, Invocation{std::move(command), std::move(args), std::move(done)}, false);
      },
      NativeUnlock::Events{nullptr, [this] { native_unlocked(); }});
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), native_->widget());
  if (not_answering_) native_->set_not_answering(true);
  native_->focus();
  hand_lock_keys_to_form();
  g_signal_connect_after(native_->widget(), "draw", G_CALLBACK(on_native_drawn), this);
  // What the presence check offers is asked anew for every form, once the
  // start-up's own work has run; the held window shows once it is known.
  if (probe_idle_ == 0) probe_idle_ = g_idle_add(on_probe_due, this);
  return true;
}

void WebWindow::vault_seen(std::uint64_t seq, VaultSeen seen) {
  if (seq <= vault_seq_) return;
  vault_seq_ = seq;
  // The first-run wizard makes or opens the vault itself.
  const char* uri = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
  const bool wizard = uri != nullptr && std::string_view(uri).find("#/onboarding") != std::string_view::npos;
  wizard_seen_ = wizard_seen_ || wizard;
  if (seen == VaultSeen::locked) {
    if (wizard) return;
    // A locked vault always gets the form, but while the first-run check
    // says the wizard is due and the page has not opened it yet, the page
    // is about to: the wizard comes first. Once it has run, the vault it
    // made gets the form whatever that check says.
    if (!wizard_seen_ && shell_.config().onboarding_due && shell_.config().onboarding_due()) return;
    if (native_ == nullptr) offer_native_unlock();
  } else {
    // Unlocked (through this form, another window or elsewhere), or the
    // daemon gone: the page shows what it has, even while an attempt runs.
    drop_native();
  }
}

void WebWindow::page_painted(bool unlocked) {
  state_.painted();
  if (unlocked) drop_native();
}

void WebWindow::set_look(FormLook look) {
  if (native_ != nullptr) native_->set_look(look);
}

void WebWindow::release_show() {
  if (hold_limit_ != 0) {
    g_source_remove(hold_limit_);
    hold_limit_ = 0;
  }
  const auto wanted = state_.released();
  if (!wanted) return;
  if (wanted->show) show();
  if (wanted->focus) focus();
}

std::string WebWindow::native_state() const {
  std::string out = fmt::format(R"({{"present":{},"shown_at_ms":{},)", native_ != nullptr, native_shown_us_ / 1000);
  if (native_ != nullptr) {
    out += fmt::format(R"("chars":{},"busy":{},"unlocked":{},"presence":{},"focus":"{}","language":"{}","dark":{},)",
                       native_->typed_chars(), native_->busy(), native_->unlocked(), native_->offers_presence(),
                       native_->focused(), native_->look().language == FormLanguage::es ? "es" : "en",
                       native_->look().dark);
    out += R"("face":)";
    json::write_string(out, native_->face());
    out += fmt::format(R"(,"hint":{},"error":)", native_->error_is_hint());
    json::write_string(out, native_->error());
    out += fmt::format(R"(,"held_keys":{},"selected":{},"waiting":{},)", native_->held_keys(), native_->selected_chars(),
                       native_->waiting());
  }
  out += fmt::format(R"("lock_keys":{},"input_held":{},"input_unacknowledged":{},"unlocked_at_ms":{},"dropped_at_ms":{},)"
                     R"("page_painted":{},"stopped":{}}})",
                     lock_keys_.size(), order_.holding(), order_.unacknowledged(), native_unlocked_us_ / 1000,
                     native_dropped_us_ / 1000, state_.page() == WebWindowState::Page::painted, stopped_ != nullptr);
  return out;
}

void WebWindow::daemon_answering(bool answering) {
  not_answering_ = !answering;
  if (native_ != nullptr) native_->set_not_answering(not_answering_);
}

void WebWindow::native_unlocked() {
  // Answers asked for before this unlock are older than it. The page reads
  // the new state at once (the unlock's answer told it), and the form
  // leaves when it sees that state; a page that never answers gets the
  // form gone in any case. The page is told the unlock was this window's
  // own, so that its screens read the vault beside the status rather than
  // after its answer.
  vault_seq_ = shell_.next_vault_seq();
  native_unlocked_us_ = g_get_real_time();
  (void)emit("vault-changed", R"({"unlockedHere":true})");
  if (native_limit_ == 0) native_limit_ = g_timeout_add(kCoverLimitMs, on_native_limit, this);
}

void WebWindow::drop_native() {
  if (native_limit_ != 0) {
    g_source_remove(native_limit_);
    native_limit_ = 0;
  }
  if (native_ == nullptr) return;
  native_dropped_us_ = g_get_real_time();
  std::vector<GdkEvent*> keys = native_->take_held_keys();
  gtk_container_remove(GTK_CONTAINER(overlay_), native_->widget());
  native_.reset();
  // The page's form has the focus within the page, and the keys typed
  // while the unlock ran, in order.
  if (view_ != nullptr) gtk_widget_grab_focus(GTK_WIDGET(view_));
  for (GdkEvent* e : keys) {
    if (view_ != nullptr) gtk_main_do_event(e);
    gdk_event_free(e);
  }
}

gboolean WebWindow::on_native_limit(gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  w->native_limit_ = 0;
  w->drop_native();
  return G_SOURCE_REMOVE;
}

gboolean WebWindow::on_show_hold_limit(gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  w->hold_limit_ = 0;
  w->release_show();
  return G_SOURCE_REMOVE;
}

gboolean WebWindow::on_probe_due(gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  w->probe_idle_ = 0;
  std::weak_ptr<bool> alive = w->alive_;
  w->shell_.dispatch(*w, Invocation{"biometrics_capability", "{}", [w, alive](Answer a) {
                                      run_on_main([w, alive, a = std::move(a)] {
                                        if (!alive.expired()) w->presence_probed(parse_presence_offer(a), alive);
                                      });
                                    }});
  return G_SOURCE_REMOVE;
}

namespace {

// The keyring's search for the kept passphrase, one at a time: a search
// that never ends (a keyring that does not answer) holds one thread, not one
// more at every lock. The windows that asked meanwhile all take its answer.
// Main thread only.
struct KeptSearch {
  bool running = false;
  std::vector<std::pair<const void*, std::function<void(bool)>>> waiting;  // by window
};
KeptSearch& kept_search() {
  static KeptSearch s;
  return s;
}

}  // namespace

// The system password unlocks only with a passphrase kept for it: the
// button is offered only then. The keyring is asked off the main thread.
void WebWindow::presence_probed(PresenceOffer offer, const std::weak_ptr<bool>& alive) {
  const auto& stored = shell_.config().passphrase_stored;
  if (offer.available && stored) {
    KeptSearch& search = kept_search();
    std::erase_if(search.waiting, [this](const auto& w) { return w.first == this; });
    search.waiting.emplace_back(this, [this, alive, offer](bool found) mutable {
      if (alive.expired()) return;
      offer.available = found;
      take_presence_offer(offer);
    });
    if (search.running) return;  // its answer serves this window too
    try {
      std::thread([stored] {
        const bool found = stored();
        run_on_main([found] {
          KeptSearch& done = kept_search();
          done.running = false;
          for (auto& [window, told] : std::exchange(done.waiting, {})) told(found);
        });
      }).detach();
      search.running = true;
      return;
    } catch (const std::system_error&) {
      search.waiting.pop_back();
      offer.available = false;
    }
  }
  take_presence_offer(offer);
}

void WebWindow::take_presence_offer(const PresenceOffer& offer) {
  shell_.remember_presence_offer(offer);
  if (native_ != nullptr) native_->set_offer(offer);
  release_show();
}

gboolean WebWindow::on_native_drawn(GtkWidget*, cairo_t*, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  if (w->native_shown_us_ == 0) w->native_shown_us_ = g_get_real_time();
  // The form is drawn: once this frame is out, the page starts loading.
  if (w->state_.form_drawn()) {
    g_source_remove(w->load_idle_);
    w->load_idle_ = g_idle_add_full(G_PRIORITY_DEFAULT, on_load_due, w, nullptr);
  }
  return FALSE;
}

gboolean WebWindow::on_load_due(gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  w->load_idle_ = 0;
  w->state_.load_due();
  if (w->view_ != nullptr) w->load();
  // Loading hands the keyboard focus to the view: it stays in the form.
  if (w->native_ != nullptr) w->native_->focus();
  return G_SOURCE_REMOVE;
}
}  // namespace orvanta::platform::gtk
