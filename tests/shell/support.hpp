// Shared helpers of the shell tests: a private HOME and settings folder per
// test, and a scripted stand-in for the desktop shell.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/platform.hpp"

namespace orvanta::testing {

// Points HOME at a fresh folder and clears the variables that move files.
class TempHome {
 public:
  TempHome() {
    char tmpl[] = "/tmp/orvanta-shell-test-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    ::setenv("HOME", dir_.c_str(), 1);
    ::unsetenv("ZELK_VAULT_DIR");
    ::unsetenv("ZELK_VAULT_PATH");
  }
  ~TempHome() {
    std::error_code ec;
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(dir_, ec);
  }
  const std::filesystem::path& path() const { return dir_; }
  std::filesystem::path zelk() const { return dir_ / ".zelk"; }

 private:
  std::filesystem::path dir_;
};

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_file(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// A window that records what was done to it.
class FakeWindow : public platform::Window {
 public:
  explicit FakeWindow(platform::WindowSpec spec) : spec_(std::move(spec)), visible_(spec_.visible) {}
  const std::string& label() const override { return spec_.label; }
  void show() override { visible_ = true; log.push_back("show"); }
  void hide() override { visible_ = false; log.push_back("hide"); }
  void focus() override { log.push_back("focus"); }
  void unminimize() override { log.push_back("unminimize"); }
  void center() override { log.push_back("center"); }
  void set_position(platform::PhysPos p) override {
    position = p;
    log.push_back("move");
  }
  std::optional<bool> is_visible() override { return visible_; }
  std::expected<platform::PhysSize, std::string> outer_size() override {
    if (!size) return std::unexpected(std::string("no size"));
    return *size;
  }
  std::optional<platform::Monitor> current_monitor() override { return current; }
  std::optional<platform::Monitor> primary_monitor() override { return primary; }
  std::expected<void, std::string> emit(std::string_view event, std::string_view payload) override {
    events.emplace_back(std::string(event), std::string(payload));
    return {};
  }
  void on_focus_lost(std::function<void()> l) override { focus_lost = std::move(l); }
  void on_close_requested(std::function<bool()> l) override { close_requested = std::move(l); }

  const platform::WindowSpec& spec() const { return spec_; }
  void set_visible(bool v) { visible_ = v; }

  std::vector<std::string> log;
  std::vector<std::pair<std::string, std::string>> events;
  std::optional<platform::PhysPos> position;
  std::optional<platform::PhysSize> size = platform::PhysSize{320, 420};
  std::optional<platform::Monitor> current;
  std::optional<platform::Monitor> primary;
  std::function<void()> focus_lost;
  std::function<bool()> close_requested;

 private:
  platform::WindowSpec spec_;
  bool visible_;
};

class FakeShortcuts : public platform::GlobalShortcuts {
 public:
  std::expected<void, std::string> register_chord(std::string_view chord) override {
    tried.emplace_back(chord);
    if (taken.contains(std::string(chord))) return std::unexpected(std::string("already grabbed"));
    registered.emplace_back(chord);
    return {};
  }
  std::vector<std::string> tried;
  std::vector<std::string> registered;
  std::map<std::string, bool, std::less<>> taken;
};

class FakeApp : public platform::App {
 public:
  platform::Window* window(std::string_view label) override {
    auto it = windows.find(std::string(label));
    return it == windows.end() ? nullptr : it->second.get();
  }
  FakeWindow* fake(std::string_view label) { return static_cast<FakeWindow*>(window(label)); }
  std::expected<platform::Window*, std::string> create_window(const platform::WindowSpec& spec) override {
    if (fail_create) return std::unexpected(std::string("cannot create"));
    ++created;
    auto w = std::make_unique<FakeWindow>(spec);
    w->primary = primary;
    auto* raw = w.get();
    windows[spec.label] = std::move(w);
    return raw;
  }
  std::expected<std::vector<platform::Monitor>, std::string> monitors() override { return monitor_list; }
  std::optional<platform::PhysPos> cursor_position() override { return cursor; }
  std::optional<platform::Monitor> monitor_at(platform::PhysPos p) override {
    for (const auto& m : monitor_list) {
      if (p.x >= m.position.x && p.y >= m.position.y && p.x < m.position.x + static_cast<std::int64_t>(m.size.width) &&
          p.y < m.position.y + static_cast<std::int64_t>(m.size.height))
        return m;
    }
    return std::nullopt;
  }
  std::expected<void, std::string> create_tray(platform::TraySpec spec) override {
    tray = std::move(spec);
    return {};
  }
  std::expected<platform::GlobalShortcuts*, std::string> global_shortcuts(
      std::function<void(std::string_view, platform::ShortcutState)> h) override {
    if (!shortcuts_available) return std::unexpected(std::string("not on X11"));
    shortcut_handler = std::move(h);
    return &shortcuts;
  }
  void exit(int code) override { exit_code = code; }
  void post(std::function<void()> fn) override { fn(); }

  std::map<std::string, std::unique_ptr<FakeWindow>> windows;
  std::vector<platform::Monitor> monitor_list;
  std::optional<platform::Monitor> primary;
  std::optional<platform::PhysPos> cursor;
  std::optional<platform::TraySpec> tray;
  FakeShortcuts shortcuts;
  bool shortcuts_available = true;
  std::function<void(std::string_view, platform::ShortcutState)> shortcut_handler;
  std::optional<int> exit_code;
  bool fail_create = false;
  int created = 0;
};

}  // namespace orvanta::testing
