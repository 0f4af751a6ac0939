/*
 * Counts the processors this process may run on from its affinity mask, falling back to the
 * hardware thread count, then to 1.
 */
#include "nesting_common/cores.hpp"

#include <sched.h>

#include <thread>

namespace nesting {

unsigned usable_cores() noexcept {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
    const int count = CPU_COUNT(&allowed);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const unsigned online = std::thread::hardware_concurrency();
  return online == 0 ? 1 : online;
}

}  // namespace nesting
