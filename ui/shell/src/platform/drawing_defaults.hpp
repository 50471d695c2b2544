// Start-up defaults of GDK and WebKit for a program whose pages are drawn in
// software.
#pragma once

#include <string>
#include <vector>

namespace orvanta::platform {

// The web views never use the GPU (their hardware acceleration policy is
// "never"), yet at start-up GDK probes GLX when it opens the display and
// WebKit probes EGL before it starts its first web process. Each probe loads
// Mesa and LLVM, 100-250 ms on the way to the first frame. GDK and WebKit read
// these settings from the environment, once per process; set before GTK starts
// and released once the main window's web process runs, they skip both
// probes. A variable the person set is left as it is.
class DrawingDefaults {
 public:
  DrawingDefaults();
  ~DrawingDefaults() { release(); }
  DrawingDefaults(const DrawingDefaults&) = delete;
  DrawingDefaults& operator=(const DrawingDefaults&) = delete;

  // Removes what the constructor set, so that the programs the application
  // starts later (a browser, the file manager) do not inherit it.
  void release();

  // The variables and the values set when absent.
  struct Default {
    const char* name;
    const char* value;
  };
  static const std::vector<Default>& defaults();

 private:
  std::vector<std::string> set_;
};

}  // namespace orvanta::platform
