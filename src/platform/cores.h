// The processor cores this process may run on: those of its affinity mask
// where the system keeps one (a run under taskset, a container's CPU set),
// else every core the system reports; at least 1.
#pragma once

namespace qm {

unsigned usable_cores();

}  // namespace qm
