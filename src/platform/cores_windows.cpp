/*
 * Counts the set bits of the affinity mask (0b1011 gives 3), or asks the standard library when
 * that query fails or gives 0.
 */
#include "platform/cores.h"

#include <windows.h>

#include <bit>
#include <thread>

namespace qm {

unsigned usable_cores() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    return static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process)));
  }
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? cores : 1;
}

}  // namespace qm
