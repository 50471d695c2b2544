#include "platform/drawing_defaults.hpp"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "process.hpp"

namespace orvanta::platform {

const std::vector<DrawingDefaults::Default>& DrawingDefaults::defaults() {
  static const std::vector<Default> kDefaults{
      // GDK: no GL contexts, so no GLX probe when the display opens.
      {"GDK_GL", "disable"},
      // WebKit: no DMA-BUF transport for composited frames, which a view that
      // never composites does not use; its EGL probe then stays off the path
      // to the first web process.
      {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
      // WebKit: the render device handed to the web process. Without it
      // WebKit opens an EGL display in this process only to look the device
      // up, which loads Mesa and LLVM here (some 10 MiB private memory) for
      // the life of the program. Without the DMA-BUF transport the web
      // process draws in software and opens no device for its buffers, so
      // it is told of none; a person who turned the transport back on keeps
      // WebKit's own choice of device.
      {"WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null", "WEBKIT_DISABLE_DMABUF_RENDERER"},
      // The web process's script engine: compile a function to machine code
      // after it has run ten times longer than the engine's default, and
      // optimise it after a hundred times longer. The pages run most of their
      // code a few times (start-up, a screen's first render), and compiling
      // all of it kept 10-15 MiB of code and compiler data in the web
      // process; what runs on every keystroke (the workspace filter, the
      // list's render) still reaches both tiers within a few keys.
      {"JSC_thresholdForJITAfterWarmUp", "5000"},
      {"JSC_thresholdForOptimizeAfterWarmUp", "100000"},
  };
  return kDefaults;
}

DrawingDefaults::DrawingDefaults() {
  std::vector<std::string_view> set;
  for (const auto& d : defaults()) {
    if (std::getenv(d.name) != nullptr) continue;
    if (d.only_with != nullptr && std::find(set.begin(), set.end(), d.only_with) == set.end()) continue;
    if (::setenv(d.name, d.value, 0) != 0) continue;
    process::keep_from_children(d.name);
    set.emplace_back(d.name);
  }
}

}  // namespace orvanta::platform
