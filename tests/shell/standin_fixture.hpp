// Command tests against the stateful stand-in daemon: a private HOME, the
// stand-in reached through ZELK_SOCKET and a scripted presence check.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "bridge/dispatch.hpp"
#include "presence_service.hpp"
#include "support.hpp"
#include "zelk/presence/testing.hpp"
#include "zelk/testing/scoped_env.hpp"
#include "zelk/testing/standin.hpp"

namespace orvanta::testing {

struct StandinEnv {
  TempHome home;
  zelk::testing::StandinDaemon daemon;
  zelk::testing::ScopedEnv socket{"ZELK_SOCKET", daemon.socket_path().c_str()};
  zelk::presence::ScriptedPresence presence;

  StandinEnv() { presence::install(&presence); }
  ~StandinEnv() { presence::install(nullptr); }

  platform::Answer invoke(std::string_view command, std::string_view args = "{}") {
    return bridge::invoke_headless(command, args);
  }
  // The answer of a command expected to succeed.
  std::string ok(std::string_view command, std::string_view args = "{}") {
    auto a = invoke(command, args);
    EXPECT_EQ(a.kind, platform::AnswerKind::ok) << command << " " << args << ": " << a.body;
    return a.body;
  }
  std::vector<std::string> methods() const {
    std::vector<std::string> out;
    for (const auto& r : daemon.requests()) out.push_back(r.method);
    return out;
  }
};

}  // namespace orvanta::testing
