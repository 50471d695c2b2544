#include "platform/drawing_defaults.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "process.hpp"

namespace orvanta::platform {

namespace {

// 0: not chosen yet; 1: software; 2: GPU.
std::atomic<int> g_choice{0};

}  // namespace

DrawingMachine DrawingMachine::probe(const std::string& dri_folder) {
  DrawingMachine m;
  DIR* dir = ::opendir(dri_folder.c_str());
  if (dir == nullptr) return m;
  while (const dirent* e = ::readdir(dir)) {
    if (std::strncmp(e->d_name, "renderD", 7) != 0) continue;
    const std::string path = dri_folder + "/" + e->d_name;
    // Opening is what WebKit and Mesa do with it; a node this user may not
    // open (no access to the render group, a sandbox) is no GPU for us.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) continue;
    ::close(fd);
    m.render_node = true;
    break;
  }
  ::closedir(dir);
  return m;
}

const std::vector<DrawingDefaults::Default>& DrawingDefaults::defaults() {
  static const std::vector<Default> kDefaults{
      // GDK: no GL contexts, so no GLX probe when the display opens. Where a
      // GPU draws, WebKit shows its composited frames through GDK's GL.
      {"GDK_GL", "disable", nullptr, true},
      // WebKit: no DMA-BUF transport for composited frames, which views that
      // never composite do not use; its EGL probe then stays off the path to
      // the first web process.
      {"WEBKIT_DISABLE_DMABUF_RENDERER", "1", nullptr, true},
      // WebKit: the render device handed to the web process. Without it
      // WebKit opens an EGL display in this process only to look the device
      // up, which loads Mesa and LLVM here (some 10 MiB private memory) for
      // the life of the program. Without the DMA-BUF transport the web
      // process draws in software and opens no device for its buffers, so
      // it is told of none; a person who turned the transport back on keeps
      // WebKit's own choice of device.
      {"WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null", "WEBKIT_DISABLE_DMABUF_RENDERER", true},
      // GTK and WebKit: scroll bars that keep their place beside the content
      // rather than overlay bars. WebKit shows an overlay bar again after
      // every layout inside its scroll area, a typed key included, and
      // without compositing that repaints the bar's whole height and, merged
      // with the field, most of the area between them: more than a frame
      // per key. Drawn on a GPU, the bar is a layer of its own and costs
      // nothing, so there the desktop's choice stays.
      {"GTK_OVERLAY_SCROLLING", "0", nullptr, true},
      // The web process's script engine: compile a function to machine code
      // after it has run ten times longer than the engine's default, and
      // optimise it after a hundred times longer. The pages run most of their
      // code a few times (start-up, a screen's first render), and compiling
      // all of it kept 10-15 MiB of code and compiler data in the web
      // process; what runs on every keystroke (the workspace filter, the
      // list's render) still reaches both tiers within a few keys.
      {"JSC_thresholdForJITAfterWarmUp", "5000"},
      {"JSC_thresholdForOptimizeAfterWarmUp", "100000"},
      // Its collector marks on its own thread alone. By default every
      // collection also wakes a helper per core (seven on eight cores),
      // which for this page's heap of a few tens of MiB spend more time
      // spinning and yielding to each other than marking: left alone on a
      // screen, they took a tenth of a point of a core, about a fifth of the
      // window's idle share; a 25,000-row import takes as long with one.
      {"JSC_numberOfGCMarkers", "1"},
  };
  return kDefaults;
}

DrawingDefaults::DrawingDefaults() : DrawingDefaults(DrawingMachine::probe()) {}

DrawingDefaults::DrawingDefaults(const DrawingMachine& machine) {
  const bool software = !machine.render_node;
  int unset = 0;
  g_choice.compare_exchange_strong(unset, software ? 1 : 2);
  std::vector<std::string_view> set;
  for (const auto& d : defaults()) {
    if (d.software_only && !software) continue;
    if (std::getenv(d.name) != nullptr) continue;
    if (d.only_with != nullptr && std::find(set.begin(), set.end(), d.only_with) == set.end()) continue;
    if (::setenv(d.name, d.value, 0) != 0) continue;
    process::keep_from_children(d.name);
    set.emplace_back(d.name);
  }
}

bool DrawingDefaults::software_drawing() {
  const int choice = g_choice.load();
  if (choice != 0) return choice == 1;
  return !DrawingMachine::probe().render_node;
}

}  // namespace orvanta::platform
