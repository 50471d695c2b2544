// The shell following the vault: one status read for all windows, the
// answers of unlocks, locks and status reads (the shell's own, and the pages'
// calls that Shell::dispatch follows) put in the order they were asked for,
// and the pages' web processes renewed on the first lock after an unlock.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/web_window.hpp"
#include "zelk/proto/json.hpp"

namespace orvanta::platform::gtk {

namespace json = zelk::proto::json;

namespace {

// A read of the vault's status unanswered for this long is a daemon that is
// not answering.
constexpr std::int64_t kNotAnsweringAfterUs = 6'000'000;
constexpr std::string_view kNotAnswering = R"({"answering":false})";

}  // namespace

std::optional<VaultSeen> vault_seen_in_status(const Answer& answer) {
  if (answer.kind != AnswerKind::ok) return std::nullopt;
  auto parsed = json::parse_argument(answer.body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto flag = [&](std::string_view key) {
    const json::Value* v = parsed->find(key);
    return v != nullptr && v->is_bool() ? std::optional<bool>(v->as_bool()) : std::nullopt;
  };
  const auto unlocked = flag("unlocked"), reachable = flag("daemon_reachable"), outdated = flag("outdated_daemon");
  if (!unlocked || !reachable) return std::nullopt;
  if (*unlocked) return VaultSeen::unlocked;
  return *reachable && outdated != true ? VaultSeen::locked : VaultSeen::unreachable;
}

void Shell::vault_answer(std::uint64_t seq, VaultSeen seen) {
  auto it = windows_.find("main");
  if (it != windows_.end()) it->second->vault_seen(seq, seen);
  follow_vault(seq, seen);
}

// Once the pages have run with the vault unlocked, they may hold what they
// showed and what was typed into them: the lock that follows, from wherever
// it came, ends their web processes and loads them afresh.
void Shell::follow_vault(std::uint64_t seq, VaultSeen seen) {
  if (seq <= followed_seq_) return;
  followed_seq_ = seq;
  if (seen == VaultSeen::unlocked) pages_saw_unlocked_ = true;
  else if (seen == VaultSeen::locked && std::exchange(pages_saw_unlocked_, false)) renew_web_processes();
  // The pages show the requests as soon as the vault opens; where the main
  // window shows it, once its page has drawn the unlocked frame (the page
  // tells), so that their answers do not reach the page while it lays out the
  // vault.
  if (!requests_.vault(seen == VaultSeen::unlocked)) return;
  if (auto main = windows_.find("main"); main != windows_.end() && shows_page(*main->second)) {
    requests_.hold_first();
  } else {
    read_requests();
  }
}

void Shell::renew_web_processes() {
  // Ending one view's process ends the views that share it; each of them
  // then loads afresh without counting it as a crash.
  for (auto& [label, w] : windows_) w->end_web_process();
}

gboolean Shell::on_status_tick(gpointer self) {
  static_cast<Shell*>(self)->watch_status();
  return G_SOURCE_CONTINUE;
}

// One read of the vault's status for all windows, in place of each page
// asking every two seconds: the pages then do nothing while nothing changes.
// Nothing is read while every window is hidden; a page reads the status
// itself when its window shows again.
void Shell::watch_status() {
  const bool shown = std::ranges::any_of(windows_, [](const auto& w) { return shows_page(*w.second); });
  // Hidden pages that ran unlocked are followed too, so that a lock from the
  // tray, a time-out or another client ends what they hold.
  if (!shown && !pages_saw_unlocked_) return;
  if (watch_.pending) {
    // A daemon that takes the call and does not answer: the pages say so,
    // once, and hear again when it answers.
    if (watch_.told != kNotAnswering && g_get_monotonic_time() - watch_.asked_us >= kNotAnsweringAfterUs) {
      watch_.told = kNotAnswering;
      tell_pages(kNotAnswering);
      if (auto it = windows_.find("main"); it != windows_.end()) it->second->daemon_answering(false);
    }
    return;
  }
  watch_.pending = true;
  watch_.asked_us = g_get_monotonic_time();
  watch_.during_change = changes_in_flight_ > 0;
  const std::uint64_t seq = next_vault_seq();
  Invocation inv{"vault_status", "{}", [this, seq, alive = std::weak_ptr<bool>(alive_)](Answer a) {
                   run_on_main([this, seq, alive, a = std::move(a)]() mutable {
                     if (!alive.expired()) status_read(seq, std::move(a));
                   });
                 }};
  if (!config_.handle_command || !config_.handle_command(inv, nullptr)) watch_.pending = false;
}

void Shell::status_read(std::uint64_t seq, Answer answer) {
  watch_.pending = false;
  if (auto it = windows_.find("main"); it != windows_.end()) it->second->daemon_answering(true);
  // Asked for before an unlock or a lock that has been asked for since, or
  // while one was on its way: it may show the state before it, and the next
  // read shows the state after.
  if (seq < vault_change_seq_ || watch_.during_change) return;
  const std::optional<VaultSeen> seen = vault_seen_in_status(answer);
  if (seen) vault_answer(seq, *seen);
  // Only a status the page can read is told as one; anything else is told
  // as a failed read.
  std::string payload = R"({"status":)";
  payload += seen ? answer.body : "null";
  payload += '}';
  if (payload == watch_.told) return;
  watch_.told = std::move(payload);
  tell_pages(watch_.told);
}


void Shell::tell_pages(std::string_view payload) {
  for (auto& [label, w] : windows_) {
    if (w->view() != nullptr) (void)w->emit("vault-changed", payload);
  }
}

}  // namespace orvanta::platform::gtk
