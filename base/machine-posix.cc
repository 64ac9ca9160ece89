/*
 * Fills the core count and memory size from sysconf, then on Linux lets the affinity mask replace
 * the core count; a query that fails leaves the default of 1 core or 0 bytes.
 */
#include <unistd.h>

#if defined(__linux__)
#include <sched.h>
#endif

#include "base/machine.h"

namespace brisquel {

machine_size this_machine() {
  machine_size m;
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (online > 0) m.cores = static_cast<int>(online);
#if defined(__linux__)
  // taskset and container limits narrow the cores a process may use.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0 &&
      CPU_COUNT(&allowed) > 0)
    m.cores = CPU_COUNT(&allowed);
#endif
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_bytes = ::sysconf(_SC_PAGESIZE);
  // Widened before multiplying, so that a 32-bit long cannot overflow.
  if (pages > 0 && page_bytes > 0)
    m.memory_bytes = static_cast<std::uint64_t>(pages) *
                     static_cast<std::uint64_t>(page_bytes);
  return m;
}

}  // namespace brisquel
