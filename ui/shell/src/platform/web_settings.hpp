// The settings of the application's web views.
#pragma once

#include <webkit2/webkit2.h>

namespace orvanta::platform {

// A new settings object for the application's web views: software drawing and
// only what the front end uses. The caller owns it.
WebKitSettings* lean_web_settings();

}  // namespace orvanta::platform
