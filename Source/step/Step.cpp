#include "step/Step.h"

#include <atomic>

namespace step {
namespace {

std::atomic<bool> portable_only{false};

}  // namespace

bool wide_kernels() {
#ifdef TESSARWICK_STEP_AVX2
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2 && !portable_only.load(std::memory_order_relaxed);
#else
  return false;
#endif
}

void use_kernel(Kernel kernel) {
  portable_only.store(kernel == Kernel::Portable, std::memory_order_relaxed);
}

}  // namespace step
