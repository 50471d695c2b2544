// The start-up drawing defaults: set only where the person set nothing, and
// gone again once released, so that programs started later do not inherit them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/drawing_defaults.hpp"

namespace {

using orvanta::platform::DrawingDefaults;

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

void put(const char* name, const std::optional<std::string>& v) {
  if (v) ::setenv(name, v->c_str(), 1);
  else ::unsetenv(name);
}

TEST(DrawingDefaults, SetsOnlyWhatThePersonLeftUnsetAndTakesItBack) {
  struct Case {
    std::optional<std::string> before;  // the person's own value, if any
    bool ours;                          // whether the default applies while held
  };
  const Case cases[] = {
      {std::nullopt, true},
      {std::string("0"), false},  // the person asked for the probe: kept
      {std::string(""), false},   // set, though empty: still the person's
  };
  for (const auto& d : DrawingDefaults::defaults()) {
    const auto saved = env(d.name);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(d.name) + " before=" + c.before.value_or("<unset>"));
      put(d.name, c.before);
      {
        DrawingDefaults held;
        EXPECT_EQ(env(d.name), c.ours ? std::optional<std::string>(d.value) : c.before);
        held.release();
        EXPECT_EQ(env(d.name), c.before);
        held.release();  // twice is harmless, and never removes the person's value
        EXPECT_EQ(env(d.name), c.before);
      }
      EXPECT_EQ(env(d.name), c.before) << "after destruction";
    }
    put(d.name, saved);
  }
}

TEST(DrawingDefaults, DestructionReleasesWhatWasNotReleased) {
  for (const auto& d : DrawingDefaults::defaults()) {
    const auto saved = env(d.name);
    ::unsetenv(d.name);
    { DrawingDefaults held; }
    EXPECT_EQ(env(d.name), std::nullopt) << d.name;
    put(d.name, saved);
  }
}

}  // namespace
