// The tray item: our own StatusNotifierItem on the session bus, its menu
// served by dbusmenu. The item lives without a StatusNotifierWatcher and
// registers with one whenever it appears.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "platform/platform.hpp"

namespace orvanta::platform::gtk {

class SniTray {
 public:
  static std::expected<std::unique_ptr<SniTray>, std::string> create(TraySpec spec);
  ~SniTray();
  SniTray(const SniTray&) = delete;
  SniTray& operator=(const SniTray&) = delete;

  // The bus name the item owns ("org.kde.StatusNotifierItem-<pid>-1").
  const std::string& bus_name() const;

  struct State;

 private:
  explicit SniTray(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

}  // namespace orvanta::platform::gtk
