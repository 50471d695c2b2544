// The settings of the application's web views.
#pragma once

#include <webkit2/webkit2.h>

#include "platform/drawing_defaults.hpp"

namespace orvanta::platform {

// A new settings object for the application's web views: only what the front
// end uses, and, with `software_drawing`, no GPU drawing at all. The caller
// owns it.
WebKitSettings* lean_web_settings(bool software_drawing = DrawingDefaults::software_drawing());

// Sets up a web context the way the application's views use it: a cache for
// a single page's resources, no spell checking.
void lean_web_context(WebKitWebContext* context);

// A new web context for the application's views on `data` (which it takes a
// reference to), set up with lean_web_context, whose web processes check
// their own memory footprint every five minutes. The caller owns it.
WebKitWebContext* lean_web_context_new(WebKitWebsiteDataManager* data);

}  // namespace orvanta::platform
