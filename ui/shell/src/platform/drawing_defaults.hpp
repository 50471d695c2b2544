// Start-up defaults of GDK, WebKit and its script engine for a program whose
// pages are drawn in software.
#pragma once

#include <vector>

namespace orvanta::platform {

// The web views never use the GPU (their hardware acceleration policy is
// "never"), yet at start-up GDK probes GLX when it opens the display and
// WebKit probes EGL before it starts its first web process and again to find
// the render device it hands to the web process. Each probe loads Mesa and
// LLVM: 100-250 ms on the way to the first frame, and memory that stays
// mapped in this process. GDK and WebKit read these settings from the
// environment; set before GTK starts, they skip the probes. The web process's
// script engine reads its own settings there too, when the web process
// starts. A variable the person set is left as it is. What this sets stays
// set for the program's life (changing the environment once other threads run
// is not safe) and is left out of the environment of every program the
// application starts (a browser, the file manager).
class DrawingDefaults {
 public:
  // Call before any other thread exists.
  DrawingDefaults();

  // The variables and the values set when absent; with `only_with`, only
  // when the default named there (earlier in the list) was set too.
  struct Default {
    const char* name;
    const char* value;
    const char* only_with = nullptr;
  };
  static const std::vector<Default>& defaults();
};

}  // namespace orvanta::platform
