// The host's error value: every failure answered with an error reply, the
// refusal of a failed trust check included.
#pragma once

#include <string>

namespace zelk::browser_host {

struct HostError {
  std::string code;     // one of the fixed codes the extension knows
  std::string message;  // a fixed English text, or the daemon's own message

  bool operator==(const HostError&) const = default;
};

}  // namespace zelk::browser_host
