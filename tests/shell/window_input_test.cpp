// The toolkit's side of a web view's input order: which events the page
// acknowledges, and which events are the view handing back input it did not
// use (a copy of an event handed on) rather than new input.
#include <gtest/gtest.h>

#include <gdk/gdk.h>

#include <string>

#include "platform/window_input.hpp"

namespace {

using orvanta::platform::InputOrder;
using orvanta::platform::gtk::HandedOn;
using orvanta::platform::gtk::input_kind;

GdkEvent key(GdkEventType type, guint32 time, guint16 keycode) {
  GdkEvent e{};
  e.type = type;
  e.key.time = time;
  e.key.hardware_keycode = keycode;
  e.key.keyval = GDK_KEY_a;
  return e;
}

GdkEvent button(GdkEventType type, guint number, guint32 time = 1) {
  GdkEvent e{};
  e.type = type;
  e.button.button = number;
  e.button.time = time;
  return e;
}

GdkEvent scroll(guint32 time, GdkScrollDirection direction) {
  GdkEvent e{};
  e.type = GDK_SCROLL;
  e.scroll.time = time;
  e.scroll.direction = direction;
  return e;
}

TEST(InputKind, ReportsWhatThePageAcknowledges) {
  GdkEvent motion{};
  motion.type = GDK_MOTION_NOTIFY;
  const struct {
    std::string name;
    GdkEvent event;
    InputOrder::Kind kind;
  } cases[] = {
      {"key press", key(GDK_KEY_PRESS, 1, 38), InputOrder::Kind::key_press},
      {"key release", key(GDK_KEY_RELEASE, 1, 38), InputOrder::Kind::key_release},
      {"primary press", button(GDK_BUTTON_PRESS, 1), InputOrder::Kind::button_press},
      {"middle press", button(GDK_BUTTON_PRESS, 2), InputOrder::Kind::button_press},
      {"secondary release", button(GDK_BUTTON_RELEASE, 3), InputOrder::Kind::button_release},
      // Buttons the page never sees, and the toolkit's extra click events.
      {"back button press", button(GDK_BUTTON_PRESS, 8), InputOrder::Kind::other},
      {"back button release", button(GDK_BUTTON_RELEASE, 8), InputOrder::Kind::other},
      {"double click", button(GDK_2BUTTON_PRESS, 1), InputOrder::Kind::other},
      {"triple click", button(GDK_3BUTTON_PRESS, 1), InputOrder::Kind::other},
      {"scroll", scroll(1, GDK_SCROLL_DOWN), InputOrder::Kind::other},
      {"motion", motion, InputOrder::Kind::other},
  };
  for (const auto& c : cases) EXPECT_EQ(input_kind(&c.event), c.kind) << c.name;
}

// A key press and a scroll handed to the view.
struct HandedOnTwo : ::testing::Test {
  HandedOnTwo() {
    sent.handed_on(&a);
    sent.handed_on(&down);
  }
  HandedOn sent;
  const GdkEvent a = key(GDK_KEY_PRESS, 100, 38);
  const GdkEvent down = scroll(100, GDK_SCROLL_DOWN);
};

TEST_F(HandedOnTwo, TheCopyOfAKeyOrScrollHandedOnComesBackOnce) {
  const GdkEvent a_copy = a;
  EXPECT_TRUE(sent.handed_back(&a_copy));
  // A second event like it is new input (a key repeated within one time stamp).
  EXPECT_FALSE(sent.handed_back(&a_copy));
  EXPECT_TRUE(sent.handed_back(&down));
  EXPECT_FALSE(sent.handed_back(&down));
}

TEST_F(HandedOnTwo, OnlyAnEventLikeOneHandedOnIsHandedBack) {
  const struct {
    std::string name;
    GdkEvent event;
  } others[] = {
      {"another key", key(GDK_KEY_PRESS, 100, 39)},
      {"the key at another time", key(GDK_KEY_PRESS, 101, 38)},
      {"the key's release", key(GDK_KEY_RELEASE, 100, 38)},
      {"a scroll the other way", scroll(100, GDK_SCROLL_UP)},
      {"a scroll at another time", scroll(99, GDK_SCROLL_DOWN)},
      {"a button", button(GDK_BUTTON_PRESS, 1, 100)},
  };
  for (const auto& o : others) EXPECT_FALSE(sent.handed_back(&o.event)) << o.name;
  // None of them used up what was handed on.
  EXPECT_TRUE(sent.handed_back(&a));
  EXPECT_TRUE(sent.handed_back(&down));
}

TEST(HandedOn, ButtonsAndReleasesAreNeverHandedBack) {
  HandedOn sent;
  const GdkEvent press = button(GDK_BUTTON_PRESS, 1, 7);
  const GdkEvent release = key(GDK_KEY_RELEASE, 7, 38);
  sent.handed_on(&press);
  sent.handed_on(&release);
  EXPECT_FALSE(sent.handed_back(&press));
  EXPECT_FALSE(sent.handed_back(&release));
}

TEST(HandedOn, EventsComeBackInAnyOrderAndOnlyTheLatestAreKept) {
  HandedOn sent;
  // The view hands back at most the few events it is working on: of a long
  // run handed on, the oldest are forgotten.
  for (guint32 t = 1; t <= 65; ++t) {
    const GdkEvent e = key(GDK_KEY_PRESS, t, 38);
    sent.handed_on(&e);
  }
  const GdkEvent oldest = key(GDK_KEY_PRESS, 1, 38);
  const GdkEvent second = key(GDK_KEY_PRESS, 2, 38);
  const GdkEvent newest = key(GDK_KEY_PRESS, 65, 38);
  EXPECT_TRUE(sent.handed_back(&newest));
  EXPECT_TRUE(sent.handed_back(&second));
  EXPECT_FALSE(sent.handed_back(&oldest));
}

}  // namespace
