// Start-up defaults of GDK, WebKit and its script engine, chosen by what the
// machine can draw with.
#pragma once

#include <string>
#include <vector>

namespace orvanta::platform {

// What the machine offers the web views for drawing, read once at start.
struct DrawingMachine {
  // A DRM render node (/dev/dri/renderD*) that this process can open for
  // reading and writing: a GPU driver that WebKit can draw and share buffers
  // with. Without one, WebKit's GL is a software rasteriser (Mesa's llvmpipe),
  // which composites more slowly than WebKit's own software painting.
  bool render_node = false;

  // Looks in `dri_folder` (the system's /dev/dri by default).
  static DrawingMachine probe(const std::string& dri_folder = "/dev/dri");
};

// Where the machine has a GPU, WebKit keeps its own choices: accelerated
// compositing, the DMA-BUF buffer transport, GDK's GL. Where it has none, the
// web views draw in software (hardware acceleration policy "never"), and GDK
// and WebKit are told so before GTK starts: otherwise GDK probes GLX when it
// opens the display and WebKit probes EGL before its first web process and
// again to find the render device it hands to the web process. Each probe
// loads Mesa and LLVM: 100-250 ms on the way to the first frame, and memory
// that stays mapped in this process; and the software GL they would find
// draws no faster. Scroll bars then sit beside the content rather than over
// it: WebKit repaints an overlay bar whole at each layout in its area, a
// typed key included. The web process's script engine reads its own settings
// from the environment too, on every machine. A variable the person set is
// left as it is. What this sets stays set for the program's life (changing
// the environment once other threads run is not safe) and is left out of the
// environment of every program the application starts (a browser, the file
// manager).
class DrawingDefaults {
 public:
  // Call before any other thread exists. Probes the machine.
  DrawingDefaults();
  explicit DrawingDefaults(const DrawingMachine& machine);

  // Whether the web views draw in software: the choice of the first
  // DrawingDefaults made in this process, else the machine's as probed now.
  static bool software_drawing();

  // The variables and the values set when absent; with `only_with`, only
  // when the default named there (earlier in the list) was set too; with
  // `software_only`, only where the views draw in software.
  struct Default {
    const char* name;
    const char* value;
    const char* only_with = nullptr;
    bool software_only = false;
  };
  static const std::vector<Default>& defaults();
};

}  // namespace orvanta::platform
