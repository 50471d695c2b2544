// The shell following the vault: one status read for all windows, the
// pages' calls dispatched with the answers of unlocks, locks and status
// reads put in the order they were asked for, and the pages' web processes
// renewed on the first lock after an unlock.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "platform/web_window.hpp"
#include "zelk/proto/json.hpp"

namespace orvanta::platform::gtk {

namespace json = zelk::proto::json;

namespace {

// A read of the vault's status unanswered for this long is a daemon that is
// not answering.
constexpr std::int64_t kNotAnsweringAfterUs = 6'000'000;
constexpr std::string_view kNotAnswering = R"({"answering":false})";

// A list of secrets read with its digest: {"digest":D,"secrets":[...]}, or
// {"digest":D,"unchanged":true} for the list whose digest was known.
struct CountedList {
  std::string digest;
  std::optional<std::string> counts;  // {"count":N,"protected":M}; none: unchanged
};

std::optional<CountedList> counted_list(std::string_view body) {
  auto parsed = json::parse_argument(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json::Value* digest = parsed->find("digest");
  if (digest == nullptr || !digest->is_string()) return std::nullopt;
  CountedList out{digest->as_string(), std::nullopt};
  if (const json::Value* same = parsed->find("unchanged"); same != nullptr && same->is_bool() && same->as_bool()) {
    return out;
  }
  const json::Value* secrets = parsed->find("secrets");
  if (secrets == nullptr || !secrets->is_array()) return std::nullopt;
  std::size_t view_protected = 0;
  for (const json::Value& s : secrets->as_array()) {
    const json::Value* flag = s.is_object() ? s.find("never_reveal") : nullptr;
    if (flag != nullptr && flag->is_bool() && flag->as_bool()) ++view_protected;
  }
  out.counts = fmt::format(R"({{"count":{},"protected":{}}})", secrets->as_array().size(), view_protected);
  return out;
}

// A window whose page is on screen.
bool shows_page(WebWindow& w) { return w.view() != nullptr && w.is_visible().value_or(false); }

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

gboolean Shell::on_requests_tick(gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  shell->requests_.next_round();
  shell->read_requests();
  return G_SOURCE_CONTINUE;
}

// What the pages show as it comes (RequestsWatch), read once for all the
// pages that listen to it, in place of each page asking every few seconds.
// Nothing is read while the vault is locked, nor while no such page is
// shown: a window shown again hears of a change at the next round.
void Shell::read_requests() {
  const auto listened = [this](std::string_view event) {
    auto labels = request_listeners_.find(event);
    return labels != request_listeners_.end() && std::ranges::any_of(labels->second, [this](const std::string& label) {
             auto it = windows_.find(label);
             return it != windows_.end() && shows_page(*it->second);
           });
  };
  for (std::size_t i = 0; i < RequestsWatch::kReads.size(); ++i) {
    const RequestsWatch::Read& read = RequestsWatch::kReads[i];
    const std::optional<std::uint64_t> round = requests_.start(i, listened(read.event));
    if (!round) continue;
    Invocation inv{std::string(read.command), requests_.args(i),
                   [this, i, round = *round, alive = std::weak_ptr<bool>(alive_)](Answer a) {
                     run_on_main([this, i, round, alive, a = std::move(a)]() mutable {
                       if (!alive.expired()) requests_read(i, round, std::move(a));
                     });
                   }};
    if (!config_.handle_command || !config_.handle_command(inv, nullptr)) {
      (void)requests_.answered(i, *round, std::nullopt);
    }
  }
}

void Shell::requests_read(std::size_t i, std::uint64_t round, Answer answer) {
  // The answer and what is told of it are wiped once told, as the watch's
  // own copy is when it is dropped.
  std::optional<std::string> payload;
  const auto wipe_copies = [&] {
    RequestsWatch::wipe(answer.body);
    if (payload) RequestsWatch::wipe(*payload);
  };
  // Only an answer is told; a failed read (locked since, or no daemon) tells
  // nothing, and the pages keep what they show until the next answer.
  std::optional<std::string_view> list;
  if (answer.kind == AnswerKind::ok) list = answer.body;
  if (RequestsWatch::kReads[i].told != RequestsWatch::Told::counts) {
    payload = requests_.answered(i, round, list);
  } else if (auto counted = list ? counted_list(*list) : std::nullopt) {
    payload = requests_.answered_counts(i, round, counted->digest, counted->counts);
  } else {
    payload = requests_.answered(i, round, std::nullopt);
  }
  if (!payload) return wipe_copies();
  const std::string_view event = RequestsWatch::kReads[i].event;
  auto labels = request_listeners_.find(event);
  if (labels == request_listeners_.end()) return wipe_copies();
  for (const auto& label : labels->second) {
    if (auto it = windows_.find(label); it != windows_.end() && it->second->view() != nullptr) {
      (void)it->second->emit(event, *payload);
    }
  }
  wipe_copies();
}

// A page starts listening (its subscription has just been answered): it is
// told the lists held, so that a fresh page shows them at once.
void Shell::listen_requests(WebWindow& from, std::string_view event) {
  auto labels = request_listeners_.find(event);
  if (labels == request_listeners_.end()) labels = request_listeners_.try_emplace(std::string(event)).first;
  labels->second.insert(from.label());
  if (from.view() == nullptr) return;
  for (const std::string& payload : requests_.held(event)) (void)from.emit(event, payload);
}

void Shell::page_gone(WebWindow& w) { unlisten_requests(w.label(), std::nullopt); }

void Shell::unlisten_requests(std::string_view label, std::optional<std::string_view> event) {
  for (auto it = request_listeners_.begin(); it != request_listeners_.end();) {
    if (event && it->first != *event) {
      ++it;
      continue;
    }
    if (auto at = it->second.find(label); at != it->second.end()) it->second.erase(at);
    if (!it->second.empty()) {
      ++it;
      continue;
    }
    requests_.unheard(it->first);
    it = request_listeners_.erase(it);
  }
}

void Shell::tell_pages(std::string_view payload) {
  for (auto& [label, w] : windows_) {
    if (w->view() != nullptr) (void)w->emit("vault-changed", payload);
  }
}

void Shell::dispatch(WebWindow& from, Invocation inv, bool observe) {
  if (inv.command.rfind("shell:", 0) == 0) {
    builtin(from, std::move(inv));
    return;
  }
  const std::string name = inv.command;
  // The main window's form follows the vault as the shell's own status reads
  // and the pages' calls show it: the main page's status reads, and an unlock
  // or a lock from any window.
  const bool status = name == "vault_status" && from.label() == "main";
  const bool change = name == "vault_unlock" || name == "vault_lock";
  if (change) {
    // The shell's own status reads asked for until this is answered may show
    // the state before it. The pages learn the new state from the change
    // itself, so the next read is told whatever it says: a change back made
    // elsewhere before it would otherwise look like no change at all.
    vault_change_seq_ = next_vault_seq();
    watch_.told.clear();
    ++changes_in_flight_;
    inv.respond = [this, alive = std::weak_ptr<bool>(alive_), respond = std::move(inv.respond)](Answer a) {
      run_on_main([this, alive] {
        if (!alive.expired()) --changes_in_flight_;
      });
      respond(std::move(a));
    };
  }
  if (observe && (status || change)) {
    const std::uint64_t seq = status ? next_vault_seq() : vault_change_seq_;
    inv.respond = [this, seq, status, lock = name == "vault_lock", alive = std::weak_ptr<bool>(alive_),
                   respond = std::move(inv.respond)](Answer a) {
      std::optional<VaultSeen> seen;
      if (status) seen = vault_seen_in_status(a);
      else if (a.kind == AnswerKind::ok) seen = lock ? VaultSeen::locked : VaultSeen::unlocked;
      if (seen) {
        // Answered on a command thread: the shell may be gone by the time
        // the main loop runs this.
        run_on_main([this, seq, seen = *seen, status, alive] {
          if (alive.expired()) return;
          vault_answer(seq, seen);
          // The main page reads the new state now rather than at its next poll.
          if (Window* main = window("main"); !status && main != nullptr) (void)main->emit("vault-changed", "null");
        });
      }
      respond(std::move(a));
    };
  }
  if (!config_.handle_command || !config_.handle_command(inv, &from)) {
    inv.respond(Answer::text(fmt::format("command {} not found", name)));
  }
}

}  // namespace orvanta::platform::gtk
