// The shell's requests watch (see RequestsWatch): what the pages show as it
// comes (the requests, the activity log) read once for the pages that listen
// to it, and those listeners.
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

}  // namespace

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

}  // namespace orvanta::platform::gtk
