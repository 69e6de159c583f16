// libFuzzer target: the engine's step against the literal step on random
// boards, boxes, targets and rules.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  fuzz::run_step(data, size);
  return 0;
}
