// The GTK clipboard backend against the real X clipboard of the test's
// display, read and written by a second client (xclip).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <unistd.h>

#include <X11/Xlib.h>

#include "platform/clipboard_gtk.hpp"
#include "zelk/testing/desktop.hpp"

namespace {

using namespace std::chrono_literals;
using orvanta::platform::gtk::GtkClipboardBackend;
using zelk::testing::run_tool;

constexpr const char* kXclip = "/usr/bin/xclip";

// What another client reads from the clipboard; none when it could not.
std::optional<std::string> read_back(const char* target = nullptr) {
  std::vector<std::string> argv{kXclip, "-selection", "clipboard", "-o"};
  if (target != nullptr) argv.insert(argv.end(), {"-t", target});
  auto r = run_tool(argv);
  if (r.status != 0) return std::nullopt;
  return r.out;
}

// Another client takes the clipboard with `text` and we wait until other
// clients read it. xclip hands the selection to a child of its own, which
// serves it until the selection is taken from it and may take it only after
// the tool has returned.
bool copy_elsewhere(const std::string& text) {
  const auto file = std::filesystem::temp_directory_path() / ("orvanta-clip-" + std::to_string(::getpid()));
  std::ofstream(file, std::ios::binary) << text;
  run_tool({kXclip, "-selection", "clipboard", "-i", file.string()}, false);
  std::filesystem::remove(file);
  for (int i = 0; i < 100; ++i) {
    if (read_back() == text) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

class GtkClipboard : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (std::getenv("DISPLAY") == nullptr || ::access(kXclip, X_OK) != 0) return;
    gtk_ = new zelk::testing::GtkThread([] { backend_ = new GtkClipboardBackend(); },
                                        [] {
                                          delete backend_;
                                          backend_ = nullptr;
                                        });
  }
  static void TearDownTestSuite() {
    delete gtk_;
    gtk_ = nullptr;
  }
  void SetUp() override {
    if (gtk_ == nullptr || !gtk_->ok()) GTEST_SKIP() << "needs an X display (run under xvfb-run) and xclip";
  }
  void TearDown() override {
    // Take the clipboard back from any xclip left serving it, so it ends.
    if (auto n = backend_->write_secret("")) (void)backend_->clear_if_matches(*n);
  }

  // Waits until the count has moved away from `from`.
  static bool count_moves(std::int64_t from) {
    for (int i = 0; i < 100; ++i) {
      if (backend_->change_count() != from) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  static inline zelk::testing::GtkThread* gtk_ = nullptr;
  static inline GtkClipboardBackend* backend_ = nullptr;
};

TEST_F(GtkClipboard, OffersTheTextWithThePasswordManagerHint) {
  const std::string value = "s3cr\xC3\xA9t value";
  auto count = backend_->write_secret(value);
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(read_back(), value);
  EXPECT_EQ(read_back("UTF8_STRING"), value);
  EXPECT_EQ(read_back("text/plain;charset=utf-8"), value);
  EXPECT_EQ(read_back("x-kde-passwordManagerHint"), "secret");
  auto targets = read_back("TARGETS");
  ASSERT_TRUE(targets);
  for (const char* t : {"x-kde-passwordManagerHint", "UTF8_STRING", "text/plain;charset=utf-8", "TEXT", "STRING"})
    EXPECT_NE(targets->find(t), std::string::npos) << t << " missing from:\n" << *targets;
  // Serving other clients and our own take-over notice leave the count alone.
  EXPECT_EQ(backend_->change_count(), *count);

  // A second write replaces the value and raises the count.
  auto again = backend_->write_secret("");
  ASSERT_TRUE(again);
  EXPECT_GT(*again, *count);
  EXPECT_EQ(read_back(), "");
}

TEST_F(GtkClipboard, PlainTextCarriesNoHintAndClearsLikeASecret) {
  auto count = backend_->write_text("{\"report\": 1}");
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(read_back(), "{\"report\": 1}");
  auto targets = read_back("TARGETS");
  ASSERT_TRUE(targets);
  EXPECT_EQ(targets->find("x-kde-passwordManagerHint"), std::string::npos) << *targets;
  EXPECT_NE(targets->find("UTF8_STRING"), std::string::npos) << *targets;
  ASSERT_TRUE(backend_->clear_if_matches(*count));
  EXPECT_EQ(read_back(), std::nullopt);
}

TEST_F(GtkClipboard, ClearWithTheReturnedCountEmptiesItOnce) {
  auto count = backend_->write_secret("to be cleared");
  ASSERT_TRUE(count);
  ASSERT_EQ(read_back(), "to be cleared");
  ASSERT_TRUE(backend_->clear_if_matches(*count));
  EXPECT_EQ(read_back(), std::nullopt);
  EXPECT_NE(backend_->change_count(), *count);

  // Clearing raised the count: the same count again leaves a later copy of
  // another program alone.
  ASSERT_TRUE(copy_elsewhere("copied later"));
  ASSERT_TRUE(backend_->clear_if_matches(*count));
  EXPECT_EQ(read_back(), "copied later");
}

TEST_F(GtkClipboard, AnotherClientsCopyIsLeftAlone) {
  auto count = backend_->write_secret("ours");
  ASSERT_TRUE(count);
  ASSERT_TRUE(copy_elsewhere("theirs"));
  EXPECT_TRUE(count_moves(*count));
  ASSERT_TRUE(backend_->clear_if_matches(*count));
  EXPECT_EQ(read_back(), "theirs");
}

TEST_F(GtkClipboard, ClearRightAfterAnotherClientTookItLeavesItsCopy) {
  auto count = backend_->write_secret("ours");
  ASSERT_TRUE(count);
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  const Window win = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 1, 1, 0, 0, 0);
  const Atom clipboard = XInternAtom(other, "CLIPBOARD", False);
  const bool cleared = gtk_->run([&] {
    // The other client takes the selection while the GTK thread is busy, so
    // its notice cannot have been handled: GTK still takes us for the owner.
    XSetSelectionOwner(other, clipboard, win, CurrentTime);
    XSync(other, False);
    return backend_->clear_if_matches(*count).has_value();
  });
  EXPECT_TRUE(cleared);
  EXPECT_EQ(XGetSelectionOwner(other, clipboard), win);
  EXPECT_TRUE(count_moves(*count));
  XDestroyWindow(other, win);
  XCloseDisplay(other);
}

}  // namespace
