// The version stamped into this build, alone in its own object: an executable
// links exactly one such object next to vesk_core, so a second vesk with
// another version (the plugin's update test installs one) costs one compile.
#include "vesk/context.h"

#ifndef VESK_PACKAGE_VERSION
#error "VESK_PACKAGE_VERSION must be defined by the build"
#endif

namespace vesk {

std::string_view build_version() {
  return VESK_PACKAGE_VERSION;
}

}  // namespace vesk
