#pragma once
// The web window's state between its page and its own unlock form, and every
// move of it, apart from the toolkit (the timers, the widgets and the web
// view stay with WebWindow, which asks this state what to do with them).
//
//   Show   free --hold--> held --released--> free
//          The main window waits to show until its first state is known;
//          what was asked of it meanwhile (shown, focused; hidden again
//          drops both) is done once it is released.
//   Load   none --load_after_form--> after_form --form_drawn--> due
//          any --load_due--> none
//          A page whose load waits for the window's unlock form to draw
//          (at the start, and after a lock), then for the next idle moment.
//   Page   any --painted--> painted          any --process_gone--> gone
//          gone --committed--> drawing (a new page; a drawn one stays drawn)
//          While the page is gone the cover stays, whatever its time limit:
//          the view may still show the old page's last frame.
//   besides: the end of the web process asked for (the next end counts as
//   asked, once), and a lock asked for by the page while the form is not up
//   (the keys typed meanwhile are kept for the form, until they are handed on).
#include <cstdint>
#include <optional>
#include <utility>

namespace orvanta::platform::gtk {

class WebWindowState {
 public:
  enum class Show : std::uint8_t { free, held };
  enum class Load : std::uint8_t { none, after_form, due };
  enum class Page : std::uint8_t { drawing, painted, gone };

  // ---- showing
  void hold() { show_ = Show::held; }
  // The window is asked to show or to take the focus: true when that is
  // done now, false when it is kept for the release.
  bool show_asked() {
    if (show_ != Show::held) return true;
    wanted_.show = true;
    return false;
  }
  bool focus_asked() {
    if (show_ != Show::held) return true;
    wanted_.focus = true;
    return false;
  }
  // Hidden: nothing asked before is done at the release.
  void hidden() { wanted_ = {}; }
  struct Wanted {
    bool show = false;
    bool focus = false;
  };
  // What to do now that the window may show: none when it was not held.
  std::optional<Wanted> released() {
    if (show_ != Show::held) return std::nullopt;
    show_ = Show::free;
    return std::exchange(wanted_, {});
  }

  // ---- the page's load
  void load_after_form() { load_ = Load::after_form; }
  // The form has drawn: true when a load waiting for it is due now.
  bool form_drawn() {
    if (load_ != Load::after_form) return false;
    load_ = Load::due;
    return true;
  }
  // The load's wait is over (it starts now, or the view is gone).
  void load_due() { load_ = Load::none; }
  bool load_waits() const { return load_ != Load::none; }

  // ---- the page
  void committed() {
    if (page_ == Page::gone) page_ = Page::drawing;
  }
  void painted() { page_ = Page::painted; }
  bool keeps_cover() const { return page_ == Page::gone; }
  void end_asked() { end_asked_ = true; }
  // The web process ended; true when that was asked for, by this window or
  // through the web view's own call.
  bool process_gone(bool through_api) {
    page_ = Page::gone;
    return std::exchange(end_asked_, false) || through_api;
  }

  // ---- a lock asked for by the page
  void lock_asked() { locking_ = true; }
  bool keeps_lock_keys() const { return locking_; }
  // The keys kept go on, to the form or to the page: true when a lock was on
  // its way (and keys were kept for it).
  bool lock_keys_handed() { return std::exchange(locking_, false); }

  Show show() const { return show_; }
  Load load() const { return load_; }
  Page page() const { return page_; }

 private:
  Show show_ = Show::free;
  Wanted wanted_;
  Load load_ = Load::none;
  Page page_ = Page::drawing;
  bool end_asked_ = false;
  bool locking_ = false;
};

}  // namespace orvanta::platform::gtk
