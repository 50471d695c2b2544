// A presence double for tests: answers from a script and records every prompt.
// It exists only in code; nothing outside a program's own source can make the
// program use it.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "zelk/presence/presence.hpp"

namespace zelk::presence {

class ScriptedPresence final : public Presence {
 public:
  using Outcome = std::expected<void, PresenceError>;

  explicit ScriptedPresence(PresenceCapability cap = {true, PresenceKind::passcode, std::nullopt})
      : cap_(std::move(cap)) {}

  // Queues the answer of the next prompt. With nothing queued a prompt fails
  // with "no scripted answer", so an unexpected prompt never passes.
  void push(Outcome outcome) {
    std::lock_guard lock(mu_);
    answers_.push_back(std::move(outcome));
  }

  PresenceCapability capability() override {
    std::lock_guard lock(mu_);
    return cap_;
  }

  Outcome authenticate_detailed(std::string_view reason) override {
    std::lock_guard lock(mu_);
    reasons_.emplace_back(reason);
    if (answers_.empty()) return std::unexpected(PresenceError{std::nullopt, "no scripted answer"});
    Outcome out = std::move(answers_.front());
    answers_.pop_front();
    return out;
  }

  // The reasons of every prompt so far, in order.
  std::vector<std::string> reasons() const {
    std::lock_guard lock(mu_);
    return reasons_;
  }

 private:
  mutable std::mutex mu_;
  PresenceCapability cap_;
  std::deque<Outcome> answers_;
  std::vector<std::string> reasons_;
};

}  // namespace zelk::presence
