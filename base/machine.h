#pragma once

// What the machine offers this process: the cores it may run on and the
// memory there is. One implementation per platform (machine-posix.cc,
// machine-win32.cc).

#include <cstdint>

namespace brisquel {

struct machine_size {
  /// Cores this process may run on (its affinity), at least 1.
  int cores = 1;
  /// Physical memory in bytes; 0 when the system cannot say.
  std::uint64_t memory_bytes = 0;
};

/// This machine's size as the system reports it now.
machine_size this_machine();

}  // namespace brisquel
