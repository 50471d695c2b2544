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
