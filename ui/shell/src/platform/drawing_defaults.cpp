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

// One settings object for every view, with only what the front end uses.
// Accelerated compositing costs a GL context and its buffers in the web
// process (about 50 MB) and slows the first frame without a GPU; the pages
// are flat panels that software painting draws as fast. The page cache keeps
// whole pages for back/forward navigation, which the single-page front end
// never does. Media, WebGL, WebAudio and WebRTC are unused.
WebKitSettings* lean_web_settings() {
  WebKitSettings* s = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(s, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_2d_canvas_acceleration(s, FALSE);
  webkit_settings_set_enable_page_cache(s, FALSE);
  webkit_settings_set_enable_developer_extras(s, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
  webkit_settings_set_enable_media(s, FALSE);
  webkit_settings_set_enable_mediasource(s, FALSE);
  webkit_settings_set_enable_media_stream(s, FALSE);
  webkit_settings_set_enable_encrypted_media(s, FALSE);
  webkit_settings_set_enable_webrtc(s, FALSE);
  webkit_settings_set_enable_webgl(s, FALSE);
  webkit_settings_set_enable_webaudio(s, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(s, FALSE);
  return s;
}

}  // namespace orvanta::platform
