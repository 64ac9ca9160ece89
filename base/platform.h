#pragma once

#include <string_view>

namespace brisquel {

/// The operating system the program runs on. Fixed once at start-up and
/// passed as a value wherever behaviour differs, so tests on one system can
/// drive the branches of the others.
enum class platform { windows, macos, other };

/// Whether the program runs as the distributed executable or from the
/// project tree.
enum class run_mode { packaged, source };

/// The platform this build runs on.
platform host_platform();

/// The run mode this build was configured for (BRISQUEL_PACKAGED).
run_mode build_run_mode();

/// "Windows", "macOS" or "other", for messages and test names.
std::string_view to_string(platform p);

}  // namespace brisquel
