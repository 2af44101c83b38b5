// FontCacheRelease: hands back what cairo's text drawing keeps cached for the life of the process
// (the fonts it found through fontconfig), so that a leak checker sees a clean exit. A program that
// draws text holds one in main; it runs when main returns, after every cairo object is gone.
// Programs that include this link fontconfig.
#pragma once

#include <cairo.h>
#include <fontconfig/fontconfig.h>

namespace dla_tools {

struct FontCacheRelease {
  FontCacheRelease() = default;
  FontCacheRelease(const FontCacheRelease&) = delete;
  FontCacheRelease& operator=(const FontCacheRelease&) = delete;
  ~FontCacheRelease() {
    cairo_debug_reset_static_data();
    FcFini();
  }
};

}  // namespace dla_tools
