/*
 * Counts the active processors of every processor group, lets a narrowed affinity mask replace
 * that count, and adds the physical memory; a failed query leaves its default.
 */
#include <windows.h>

#include <bitset>

#include "base/machine.h"

namespace brisquel {

machine_size this_machine() {
  machine_size m;
  const DWORD active = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  if (active > 0) m.cores = static_cast<int>(active);
  // A process started with an affinity (start /affinity) keeps to it.
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  // Equal masks mean no narrowing. The mask covers one group only, so it must not replace the
  // count over all groups then.
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask,
                               &system_mask) &&
      process_mask != system_mask) {
    const auto allowed =
        std::bitset<sizeof(DWORD_PTR) * 8>(process_mask).count();
    if (allowed > 0) m.cores = static_cast<int>(allowed);
  }
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (::GlobalMemoryStatusEx(&status)) m.memory_bytes = status.ullTotalPhys;
  return m;
}

}  // namespace brisquel
