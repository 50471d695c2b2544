// The fixture of the GUI tests that start the application against the
// stand-in daemon holding the sample vault.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "zelk/testing/standin.hpp"

namespace zelk::testing::gui {

// Skipped without an X display, and without xclip when the test reads the
// clipboard.
template <bool kReadsClipboard = false>
class SampleVaultGui : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    if (kReadsClipboard && ::access("/usr/bin/xclip", X_OK) != 0) GTEST_SKIP() << "needs xclip";
    load_sample_vault(daemon_);
  }
  StandinDaemon daemon_;
};

}  // namespace zelk::testing::gui
