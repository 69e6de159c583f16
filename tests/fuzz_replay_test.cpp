// Replays the fuzzers' kept inputs (their seeds and any input that once
// failed) through the same harness, so that every run of the tests checks
// them again.
#include "harness.h"
#include "test_support.h"

namespace {

std::vector<std::filesystem::path> inputs(const std::string& target) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(
           std::filesystem::path(TESSARWICK_FUZZ_CORPUS) / target)) {
    files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string bytes_of(const std::filesystem::path& path) { return read_file(path); }

TEST(FuzzReplay, StepInputs) {
  const std::vector<std::filesystem::path> files = inputs("fuzz_step");
  ASSERT_FALSE(files.empty());
  for (const auto& path : files) {
    SCOPED_TRACE(path.string());
    const std::string data = bytes_of(path);
    fuzz::run_step(reinterpret_cast<const unsigned char*>(data.data()), data.size());
  }
}

TEST(FuzzReplay, PatternInputs) {
  const std::vector<std::filesystem::path> files = inputs("fuzz_patterns");
  ASSERT_FALSE(files.empty());
  for (const auto& path : files) {
    SCOPED_TRACE(path.string());
    const std::string data = bytes_of(path);
    fuzz::run_pattern(reinterpret_cast<const unsigned char*>(data.data()), data.size());
  }
}

class FuzzReplayPool : public InTempDir {};

TEST_F(FuzzReplayPool, OperationInputs) {
  const std::vector<std::filesystem::path> files = inputs("fuzz_operations");
  ASSERT_FALSE(files.empty());
  testing::internal::CaptureStdout();
  HANDLER handler;
  ASSERT_TRUE(handler.init());
  for (const auto& path : files) {
    SCOPED_TRACE(path.string());
    const std::string data = bytes_of(path);
    fuzz::run_operations(reinterpret_cast<const unsigned char*>(data.data()), data.size());
  }
  handler.deinit();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::count(NumbToLive, NumbToLive + 10, true), 1) << "the rule is put back";
}

}  // namespace
