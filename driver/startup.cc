/*
 * Answers platform and run mode from macros fixed at build time, so neither can change while the
 * program runs.
 */
#include "driver/startup.h"

namespace brisquel {

platform host_platform() {
#if defined(_WIN32)
  return platform::windows;
#elif defined(__APPLE__)
  return platform::macos;
#else
  return platform::other;
#endif
}

run_mode build_run_mode() {
#if defined(BRISQUEL_PACKAGED)
  return run_mode::packaged;
#else
  return run_mode::source;
#endif
}

std::string_view to_string(platform p) {
  switch (p) {
    case platform::windows:
      return "Windows";
    case platform::macos:
      return "macOS";
    // Breaking out shares the final return with values outside the enum.
    case platform::other:
      break;
  }
  return "other";
}

}  // namespace brisquel
