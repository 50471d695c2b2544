// What the pages show as it comes, read by the shell for every page that
// listens, as it reads the vault's status: the requests (approvals waiting
// for the person's decision, reveal requests filed by agents) and what the
// frame's health badge counts, the newest page of the activity log for the
// screens that show it, and the Status screen's counts of secrets and its
// sync state. Each read runs while the vault is unlocked and a page that
// listens to it is shown, and a page is told only when an answer changed. A
// page that starts listening is told what is held at once. What was told
// (the health scan names every secret with a finding) is wiped whenever it is
// dropped: on lock, when no page listens any more, when a newer answer
// replaces it.
#pragma once

#include <string.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvanta::platform {

class RequestsWatch {
 public:
  // The events the pages hear: the requests, listened to by every page for
  // as long as it runs, the activity log, listened to by the screens that
  // show it while they are on screen, and the Status screen's summary, by it
  // while it is.
  static constexpr std::string_view kEvent = "vault-requests";
  static constexpr std::string_view kActivityEvent = "vault-activity";
  static constexpr std::string_view kSummaryEvent = "vault-summary";
  static constexpr std::array<std::string_view, 3> kEvents{kEvent, kActivityEvent, kSummaryEvent};
  // What a page is told of a read.
  enum class Told : std::uint8_t {
    answer,      // the answer; a failed read tells nothing
    or_failure,  // the answer, or null when the read failed
    // The count of a list and how many of it are view-protected,
    // {"count":N,"protected":M}: the list is read with the digest of the
    // last one counted, so an unchanged vault is neither sent nor counted
    // again (answered_counts).
    counts,
  };
  struct Read {
    std::string_view command;  // the command that reads it
    std::string_view args;     // with these arguments
    std::string_view key;      // its member in what the pages are told
    std::string_view event;    // the event that tells it
    unsigned rounds;           // read every this many rounds
    Told told;                 // Told::answer where left out
  };
  // The activity log's first page is the one the activity screen reads. The
  // health badge's findings and overdue rotations change only when secrets
  // do, and are read every 30 s. The Status screen's counts and sync state at
  // its own pace, 10 s.
  static constexpr std::array<Read, 7> kReads{{
      {"pending_approvals", "{}", "approvals", kEvent, 1},
      {"pending_reveal_requests", "{}", "reveals", kEvent, 1},
      {"audit_log", R"({"limit":100,"offset":0})", "activity", kActivityEvent, 1},
      {"secret_health_scan", "{}", "health", kEvent, 6},
      {"rotation_due", R"({"withinDays":0})", "rotation", kEvent, 6},
      {"list_secrets", R"({"scope":null,"withDigest":true})", "secrets", kSummaryEvent, 2, Told::counts},
      {"sync_status", "{}", "sync", kSummaryEvent, 2, Told::or_failure},
  }};
  // How often a round runs.
  static constexpr unsigned kEverySeconds = 5;

  bool unlocked() const { return unlocked_; }

  // The vault seen unlocked, or locked (or out of reach). True when it has
  // just become unlocked: the reads run now rather than at the next round.
  // Anything else forgets what was told, and drops the answers of reads on
  // their way: the next unlock's first answers are told whatever they say.
  bool vault(bool unlocked) {
    if (unlocked == unlocked_) return false;
    unlocked_ = unlocked;
    ++epoch_;
    rounds_ = 0;
    first_held_ = false;
    for (auto& s : state_) {
      wipe(s.told);
      s = {};
    }
    return unlocked;
  }

  // The timer's next round. The reads made at once on an unlock are round 0,
  // where every read is due; held back (hold_first), round 0 is the next
  // round instead.
  void next_round() {
    if (!std::exchange(first_held_, false)) ++rounds_;
  }

  // The unlock's first reads wait: their answers would reach a page while it
  // draws the unlocked vault. They run at release_first(), or at the next
  // round, whichever comes first.
  void hold_first() { first_held_ = unlocked_; }
  // True when the first reads were held and are to run now.
  bool release_first() { return std::exchange(first_held_, false); }

  // Read `i` starts now when the vault is unlocked, it is due this round, a
  // page listens, and the last one has answered (a daemon that does not
  // answer costs one read, not one per round). Returns the round to hand
  // back with its answer.
  std::optional<std::uint64_t> start(std::size_t i, bool listened) {
    if (!unlocked_ || !listened || state_[i].pending || rounds_ % kReads[i].rounds != 0) return std::nullopt;
    state_[i].pending = true;
    return epoch_;
  }

  // The answer to read `i` asked in `round`: its value as JSON text, or
  // nothing when the read failed. Returns what to tell the pages: only a
  // value that differs from the one last told, in the round the vault is
  // still in.
  std::optional<std::string> answered(std::size_t i, std::uint64_t round, std::optional<std::string_view> list) {
    if (round != epoch_) return std::nullopt;
    state_[i].pending = false;
    if (!list && kReads[i].told == Told::or_failure) list = "null";
    if (!list) return std::nullopt;
    // In one block, which no growth leaves copies of.
    std::string payload;
    payload.reserve(kReads[i].key.size() + list->size() + 5);
    payload += "{\"";
    payload += kReads[i].key;
    payload += "\":";
    payload += *list;
    payload += '}';
    if (payload == state_[i].told) {
      wipe(payload);
      return std::nullopt;
    }
    wipe(state_[i].told);
    state_[i].told = payload;
    return payload;
  }

  // The arguments of read `i`: a counted list's also name the digest of the
  // list counted last.
  std::string args(std::size_t i) const {
    std::string out(kReads[i].args);
    if (kReads[i].told != Told::counts) return out;
    out.pop_back();
    out += R"(,"known":)";
    out += state_[i].known.empty() ? "null" : '"' + state_[i].known + '"';
    out += '}';
    return out;
  }

  // The answer to the counted list read `i` asked in `round`: the digest of
  // the list the daemon answered with, and its counts as JSON text, or none
  // when it is the list counted last. Returns what to tell, as answered().
  std::optional<std::string> answered_counts(std::size_t i, std::uint64_t round, std::string_view digest,
                                             std::optional<std::string_view> counts) {
    if (round != epoch_) return std::nullopt;
    State& s = state_[i];
    // Only a digest of our own making goes back into the next read.
    const bool hex = !digest.empty() && digest.find_first_not_of("0123456789abcdef") == std::string_view::npos;
    if (!counts) {
      s.pending = false;
      // Unchanged from a list that was not counted here: count the next one.
      if (!hex || digest != s.known) s.known.clear();
      return std::nullopt;
    }
    s.known = hex ? std::string(digest) : std::string();
    return answered(i, round, counts);
  }

  // What a page that starts listening to `event` is told: each of its lists
  // held.
  std::vector<std::string> held(std::string_view event) const {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < kReads.size(); ++i) {
      if (kReads[i].event == event && !state_[i].told.empty()) out.push_back(state_[i].told);
    }
    return out;
  }

  // No page listens to `event` any more: its lists are not read until one
  // does, so what was told would be old news to the next one; the next
  // answer is told whatever it says.
  void unheard(std::string_view event) {
    for (std::size_t i = 0; i < kReads.size(); ++i) {
      if (kReads[i].event != event) continue;
      wipe(state_[i].told);
      state_[i].known.clear();
    }
  }

  // Overwrites the whole of `text`'s storage and leaves it empty.
  static void wipe(std::string& text) noexcept {
    explicit_bzero(text.data(), text.capacity());
    text.clear();
  }

 private:
  struct State {
    bool pending = false;
    std::string told;   // empty before the first answer of this unlock
    std::string known;  // a counted list: the digest of the list counted
  };
  bool unlocked_ = false;
  bool first_held_ = false;
  std::uint64_t epoch_ = 0;
  std::uint64_t rounds_ = 0;
  std::array<State, kReads.size()> state_{};
};

}  // namespace orvanta::platform
