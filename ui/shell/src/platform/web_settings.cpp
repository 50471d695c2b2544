#include "platform/web_settings.hpp"

namespace orvanta::platform {

// One settings object for every view, with only what the front end uses.
// Where a GPU draws, WebKit keeps its own choice of hardware acceleration:
// compositing and scrolling on the GPU, off the web process's main thread.
// Without one, accelerated compositing would run on a software GL: a GL
// context and its buffers in the web process (about 50 MB), a slower first
// frame, and no faster frames than WebKit's software painting. The page
// cache keeps whole pages for back/forward navigation, which the single-page
// front end never does. Media, WebGL, WebAudio and WebRTC are unused.
WebKitSettings* lean_web_settings(bool software_drawing) {
  WebKitSettings* s = webkit_settings_new();
  if (software_drawing) {
    webkit_settings_set_hardware_acceleration_policy(s, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_2d_canvas_acceleration(s, FALSE);
  }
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

void lean_web_context(WebKitWebContext* context) {
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_set_spell_checking_enabled(context, FALSE);
}

// A web process measures its own footprint by reading all of
// /proc/self/smaps, some two thousand mappings for this page: tens of
// milliseconds every 30 s by default, more than anything else it does while
// the window sits unchanged. The page is one small application, so a check
// every five minutes is enough to catch one that has grown; the system's own
// memory pressure still reaches the web process as it comes, through the UI
// process's monitor.
WebKitWebContext* lean_web_context_new(WebKitWebsiteDataManager* data) {
  WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(memory, 5 * 60);
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                  "memory-pressure-settings", memory, nullptr));
  webkit_memory_pressure_settings_free(memory);
  lean_web_context(context);
  return context;
}

}  // namespace orvanta::platform
