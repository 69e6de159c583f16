#include "step/ThreadCount.h"

#include <sched.h>

#include <algorithm>
#include <thread>

int usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  return static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
}

int thread_count(int asked) {
  const int usable = usable_processors();
  return asked > 0 ? std::min(asked, usable) : usable;
}
