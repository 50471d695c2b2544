// The web window's state between its page and its own unlock form: a held
// window does what was asked of it once released, a load waits for the form
// only while it waits, a gone page keeps the cover until a new one commits,
// and an end or a lock asked for counts once.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "platform/web_window_state.hpp"

namespace {

using orvanta::platform::gtk::WebWindowState;
using Load = WebWindowState::Load;
using Page = WebWindowState::Page;

TEST(WebWindowState, AHeldWindowDoesWhatWasAskedOnceReleased) {
  struct Case {
    const char* name;
    bool show, focus, hide_after;
    std::optional<WebWindowState::Wanted> released;
  };
  for (const auto& c : {
           Case{"shown and focused", true, true, false, WebWindowState::Wanted{true, true}},
           Case{"focused only", false, true, false, WebWindowState::Wanted{false, true}},
           Case{"shown, then hidden", true, true, true, WebWindowState::Wanted{false, false}},
           Case{"nothing asked", false, false, false, WebWindowState::Wanted{false, false}},
       }) {
    SCOPED_TRACE(c.name);
    WebWindowState s;
    s.hold();
    if (c.show) {
      EXPECT_FALSE(s.show_asked());
    }
    if (c.focus) {
      EXPECT_FALSE(s.focus_asked());
    }
    if (c.hide_after) s.hidden();
    const auto released = s.released();
    ASSERT_TRUE(released.has_value());
    EXPECT_EQ(released->show, c.released->show);
    EXPECT_EQ(released->focus, c.released->focus);
    // Once released, for good: asks are done at once, and nothing is kept.
    EXPECT_FALSE(s.released().has_value());
    EXPECT_TRUE(s.show_asked());
    EXPECT_TRUE(s.focus_asked());
  }
  // A window never held has nothing to release.
  WebWindowState free;
  EXPECT_TRUE(free.show_asked());
  EXPECT_FALSE(free.released().has_value());
}

TEST(WebWindowState, ALoadWaitsForTheFormOnlyWhileItWaits) {
  enum class Step { after_form, form_drawn, load_due };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<bool> drawn_made_due;  // what each form_drawn answered, in order
    Load last;
  };
  using enum Step;
  for (const auto& c : {
           Case{"at the start, the form draws", {after_form, form_drawn, load_due}, {true}, Load::none},
           Case{"the form draws twice before the load", {after_form, form_drawn, form_drawn}, {true, false}, Load::due},
           Case{"the wait's limit comes first", {after_form, load_due, form_drawn}, {false}, Load::none},
           Case{"a form drawn with no load waiting", {form_drawn}, {false}, Load::none},
           Case{"a lock after the first load", {after_form, form_drawn, load_due, after_form, form_drawn},
                {true, true}, Load::due},
       }) {
    SCOPED_TRACE(c.name);
    WebWindowState s;
    std::vector<bool> drawn;
    for (Step step : c.steps) {
      switch (step) {
        case after_form: s.load_after_form(); break;
        case form_drawn: drawn.push_back(s.form_drawn()); break;
        case load_due: s.load_due(); break;
      }
    }
    EXPECT_EQ(drawn, c.drawn_made_due);
    EXPECT_EQ(s.load(), c.last);
    EXPECT_EQ(s.load_waits(), c.last != Load::none);
  }
}

TEST(WebWindowState, AGonePageKeepsTheCoverUntilANewPageCommits) {
  WebWindowState s;
  EXPECT_EQ(s.page(), Page::drawing);
  EXPECT_FALSE(s.keeps_cover());
  s.painted();
  // A new document over a drawn page: still drawn.
  s.committed();
  EXPECT_EQ(s.page(), Page::painted);
  EXPECT_FALSE(s.process_gone(false));
  EXPECT_EQ(s.page(), Page::gone);
  EXPECT_TRUE(s.keeps_cover());
  s.committed();
  EXPECT_EQ(s.page(), Page::drawing);
  EXPECT_FALSE(s.keeps_cover());
}

TEST(WebWindowState, AnEndOrALockAskedForCountsOnce) {
  WebWindowState s;
  s.end_asked();
  EXPECT_TRUE(s.process_gone(false));
  EXPECT_FALSE(s.process_gone(false));  // the next end is a crash
  EXPECT_TRUE(s.process_gone(true));    // ended through the view's own call

  EXPECT_FALSE(s.keeps_lock_keys());
  EXPECT_FALSE(s.lock_keys_handed());
  s.lock_asked();
  EXPECT_TRUE(s.keeps_lock_keys());
  EXPECT_TRUE(s.lock_keys_handed());
  EXPECT_FALSE(s.keeps_lock_keys());
  EXPECT_FALSE(s.lock_keys_handed());
}

}  // namespace
