// The requests the pages show as they come (approvals waiting for the
// person's decision, reveal requests filed by agents), read by the shell for
// every page that listens, as it reads the vault's status: each read while
// the vault is unlocked, and a page told only when an answer changed. A page
// that starts listening is told what is held at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::platform {

class RequestsWatch {
 public:
  struct Read {
    std::string_view command;  // the command that reads it
    std::string_view key;      // its member in what the pages are told
  };
  static constexpr std::array<Read, 2> kReads{{
      {"pending_approvals", "approvals"},
      {"pending_reveal_requests", "reveals"},
  }};
  // The event the pages hear, and how often the reads run.
  static constexpr std::string_view kEvent = "vault-requests";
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
    for (auto& s : state_) s = {};
    return unlocked;
  }

  // Read `i` starts now when the vault is unlocked, a page listens, and the
  // last one has answered (a daemon that does not answer costs one read, not
  // one per round). Returns the round to hand back with its answer.
  std::optional<std::uint64_t> start(std::size_t i, bool listened) {
    if (!unlocked_ || !listened || state_[i].pending) return std::nullopt;
    state_[i].pending = true;
    return epoch_;
  }

  // The answer to read `i` asked in `round`: its list as JSON text, or nothing
  // when the read failed. Returns what to tell the pages: only a list that
  // differs from the one last told, in the round the vault is still in.
  std::optional<std::string> answered(std::size_t i, std::uint64_t round, std::optional<std::string_view> list) {
    if (round != epoch_) return std::nullopt;
    state_[i].pending = false;
    if (!list) return std::nullopt;
    std::string payload = "{\"";
    payload += kReads[i].key;
    payload += "\":";
    payload += *list;
    payload += '}';
    if (payload == state_[i].told) return std::nullopt;
    state_[i].told = payload;
    return payload;
  }

  // What a page that starts listening is told: each list held.
  std::vector<std::string> held() const {
    std::vector<std::string> out;
    for (const auto& s : state_) {
      if (!s.told.empty()) out.push_back(s.told);
    }
    return out;
  }

 private:
  struct State {
    bool pending = false;
    std::string told;  // empty before the first answer of this unlock
  };
  bool unlocked_ = false;
  std::uint64_t epoch_ = 0;
  std::array<State, kReads.size()> state_{};
};

}  // namespace orvanta::platform
