#include "platform/drawing_defaults.hpp"

#include <cstdlib>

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
      // the life of the program. The web process draws in software and
      // opens no device for its buffers, so it is told of none.
      {"WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null"},
  };
  return kDefaults;
}

DrawingDefaults::DrawingDefaults() {
  for (const auto& d : defaults()) {
    if (std::getenv(d.name) != nullptr) continue;
    if (::setenv(d.name, d.value, 0) == 0) process::keep_from_children(d.name);
  }
}

}  // namespace orvanta::platform
