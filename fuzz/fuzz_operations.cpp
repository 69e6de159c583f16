// libFuzzer target: programs of log, table and pool operations.
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <sstream>

#include "harness.h"

namespace {
HANDLER* run = nullptr;
std::ostringstream console;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The run's log goes nowhere: ./log.txt in a fresh folder leads to
  // /dev/null, and the console is kept in memory and dropped.
  char folder[] = "/tmp/tessarwick-fuzz-XXXXXX";
  if (mkdtemp(folder) == nullptr || chdir(folder) != 0) return 1;
  std::filesystem::create_symlink("/dev/null", "log.txt");
  std::cout.rdbuf(console.rdbuf());
  run = new HANDLER;
  return run->init() ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  fuzz::run_operations(data, size);
  console.str("");
  return 0;
}
