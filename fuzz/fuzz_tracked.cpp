// libFuzzer target: the tracked stepping against repeated process_me on
// random boards, rules and generation counts.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  fuzz::run_tracked(data, size);
  return 0;
}
