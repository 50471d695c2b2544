// What the command tests share: a scripted daemon reached through
// ZELK_SOCKET, a scripted presence check, a clipboard double, a settable
// screen-capture state and a private settings folder.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/dispatch.hpp"
#include "clipboard.hpp"
#include "otp_live.hpp"
#include "presence_service.hpp"
#include "screen_capture.hpp"
#include "support.hpp"
#include "zelk/presence/testing.hpp"
#include "zelk/testing/fake_daemon.hpp"
#include "zelk/testing/scoped_env.hpp"

namespace orvanta::testing {

// A clipboard with a change count, bumped on every owner change.
class FakeClipboard final : public clipboard::Backend {
 public:
  // A refused write leaves the content and the count as they were. Otherwise the new count is
  // returned as the token for a later clear: the first write on a fresh clipboard returns 101.
  std::expected<std::int64_t, std::string> write_secret(std::string_view text) override {
    std::lock_guard lock(mu_);
    if (refuse_) return std::unexpected(std::string("NSPasteboard setString failed"));
    content_ = std::string(text);
    return ++count_;
  }
  // Plain text takes the same path, so `refuse` affects it too and the double keeps no record of
  // which kind was written.
  std::expected<std::int64_t, std::string> write_text(std::string_view text) override { return write_secret(text); }
  // A stale count is a success that changes nothing. If a write returned 101 and `copy_elsewhere`
  // moved the count to 102, clearing with 101 keeps the other copy. A matching clear also raises
  // the count, so it works once.
  std::expected<void, std::string> clear_if_matches(std::int64_t expected) override {
    std::lock_guard lock(mu_);
    if (count_ == expected) {
      content_.reset();
      ++count_;
    }
    return {};
  }
  // Another application copies something.
  void copy_elsewhere(std::string text) {
    std::lock_guard lock(mu_);
    content_ = std::move(text);
    ++count_;
  }
  // None means never written or cleared, which differs from an empty string that was written.
  std::optional<std::string> content() const {
    std::lock_guard lock(mu_);
    return content_;
  }
  std::int64_t count() const {
    std::lock_guard lock(mu_);
    return count_;
  }
  void refuse(bool r) {
    std::lock_guard lock(mu_);
    refuse_ = r;
  }

 private:
  mutable std::mutex mu_;
  std::optional<std::string> content_;
  std::int64_t count_ = 100;
  bool refuse_ = false;
};

// Kept at namespace scope because the installed probe captures nothing; atomic so that a test can
// change it while another thread reads it.
inline std::atomic<screen_capture::CaptureState> g_capture_state{screen_capture::CaptureState::idle};

// Member order matters: `socket` reads the daemon's path while being built, so `daemon` must be
// declared first, and it is also destroyed after `socket`.
struct CommandEnv {
  TempHome home;
  zelk::testing::FakeDaemon daemon;
  zelk::testing::ScopedEnv socket{"ZELK_SOCKET", daemon.socket_path().c_str()};
  zelk::presence::ScriptedPresence presence;
  FakeClipboard clip;

  CommandEnv() {
    presence::install(&presence);
    clipboard::install(&clip);
    // The state is global and may still hold what an earlier test set.
    g_capture_state = screen_capture::CaptureState::idle;
    screen_capture::install_probe([]() noexcept { return g_capture_state.load(); });
    otp_live::clear();
  }
  ~CommandEnv() {
    // This body runs before the members are destroyed, so the installed pointers are withdrawn
    // while `clip` and `presence` still exist.
    screen_capture::install_probe(nullptr);
    clipboard::install(nullptr);
    presence::install(nullptr);
    otp_live::clear();
  }

  platform::Answer invoke(std::string_view command, std::string_view args = "{}") {
    return bridge::invoke_headless(command, args);
  }
  std::vector<std::string> methods() const {
    std::vector<std::string> out;
    for (const auto& r : daemon.requests()) out.push_back(r.method);
    return out;
  }
  // Gives an empty string when the daemon has received no request.
  std::string last_method_json() const {
    auto r = daemon.requests();
    return r.empty() ? std::string() : r.back().method_json;
  }
  void write_config(std::string_view json) { write_file(home.zelk() / "config.json", json); }
};

}  // namespace orvanta::testing
