#include <random>

#include "failing_new.h"
#include "step/StepTracked.h"
#include "test_support.h"

namespace {

constexpr std::size_t BOARD_BYTES = 1250;  // the byte area of a 100 x 100 table

class HandlerAllocTest : public InTempDir {
 protected:
  void TearDown() override {
    FailingNew::stop_failing();
    InTempDir::TearDown();
  }
  std::vector<std::string> end_run() {
    testing::internal::CaptureStdout();
    handler.deinit();
    testing::internal::GetCapturedStdout();
    return logged_lines();
  }
  static long count(const std::vector<std::string>& lines, const std::string& line) {
    return std::count(lines.begin(), lines.end(), line);
  }

  HANDLER handler;
};

TEST_F(HandlerAllocTest, FailedGrowthLeavesAnEntryWithoutTable) {
  testing::internal::CaptureStdout();
  ASSERT_TRUE(handler.init());
  EXPECT_EQ(HANDLER::acquire_map(), 0);
  EXPECT_EQ(HANDLER::acquire_map(), 1);
  testing::internal::GetCapturedStdout();

  FailingNew::fail_requests_of(BOARD_BYTES);
  EXPECT_EQ(HANDLER::acquire_map(), 2) << "the index is handed out all the same";
  EXPECT_EQ(FailingNew::failures(), 1);
  FailingNew::stop_failing();

  testing::internal::CaptureStdout();
  EXPECT_EQ(HANDLER::map(2), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "0\n") << "the entry's address, null";
  EXPECT_NE(HANDLER::map(0), nullptr) << "the other tables are unharmed";

  const std::vector<std::string> lines = end_run();
  const auto adding = std::find(lines.begin(), lines.end(), PREFIX + "Adding MAP to memory");
  ASSERT_NE(adding, lines.end());
  const std::vector<std::string> after(adding, adding + 6);
  EXPECT_EQ(after, (std::vector<std::string>{PREFIX + "Adding MAP to memory", PREFIX,
                                             ERROR_LINE + "BADALOC", PREFIX,
                                             ERROR_LINE + "Unable to allocate new map", PREFIX}));
  EXPECT_EQ(count(lines, ERROR_LINE + "Trying to connnect NULL address (0==)"), 1);
  EXPECT_EQ(count(lines, PREFIX + "Map created : (char length : 1250, size : 10000) 100x100"), 2)
      << "the failed table wrote no creation line";
  EXPECT_EQ(count(lines, PREFIX + "Map destroyed : (char length : 1250, size : 10000) 100x100"), 2);
}

TEST_F(HandlerAllocTest, ReusingAnEntryWithoutTableIsReported) {
  testing::internal::CaptureStdout();
  ASSERT_TRUE(handler.init());
  HANDLER::acquire_map();
  HANDLER::acquire_map();
  FailingNew::fail_requests_of(BOARD_BYTES);
  ASSERT_EQ(HANDLER::acquire_map(), 2);
  FailingNew::stop_failing();
  HANDLER::release_map(2);
  testing::internal::GetCapturedStdout();

  testing::internal::CaptureStdout();
  EXPECT_EQ(HANDLER::acquire_map(), 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "0\n");
  EXPECT_EQ(HANDLER::acquire_map(), 3) << "entry 2 was handed out again";

  const std::vector<std::string> lines = end_run();
  EXPECT_EQ(count(lines, ERROR_LINE + "Returning NULL address :  (Index : 2)"), 1);
}

TEST_F(HandlerAllocTest, PoolArraysMissingStopsInit) {
  FailingNew::fail_requests_of(2 * sizeof(bool));
  testing::internal::CaptureStdout();
  EXPECT_FALSE(handler.init());
  testing::internal::GetCapturedStdout();
  FailingNew::stop_failing();
  const std::vector<std::string> lines = end_run();
  EXPECT_EQ(count(lines, ERROR_LINE + "Unable to allocate memory table"), 1);
  EXPECT_EQ(count(lines, PREFIX + "Process Terminated"), 1) << "the handler still tears down";
}

struct SetUpFailure {
  int tables_made;  // tables created before the failing one
  const char* message;
};

class HandlerSetUpFailureTest : public HandlerAllocTest,
                                public testing::WithParamInterface<SetUpFailure> {};

TEST_P(HandlerSetUpFailureTest, StopsInitAndReleasesWhatWasMade) {
  FailingNew::fail_requests_of(BOARD_BYTES, GetParam().tables_made);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(handler.init());
  testing::internal::GetCapturedStdout();
  FailingNew::stop_failing();
  EXPECT_EQ(HANDLER::map(0), nullptr) << "no pool was set up";

  const std::vector<std::string> lines = end_run();
  EXPECT_EQ(count(lines, ERROR_LINE + GetParam().message), 1);
  EXPECT_EQ(count(lines, PREFIX + "Map created : (char length : 1250, size : 10000) 100x100"),
            GetParam().tables_made);
  EXPECT_EQ(count(lines, PREFIX + "Map destroyed : (char length : 1250, size : 10000) 100x100"),
            GetParam().tables_made);
}

INSTANTIATE_TEST_SUITE_P(Tables, HandlerSetUpFailureTest,
                         testing::Values(SetUpFailure{0, "Unable to allocate 0 map(s)"},
                                         SetUpFailure{1, "Unable to allocate 1 map(s)"}),
                         [](const testing::TestParamInfo<SetUpFailure>& info) {
                           return "After" + std::to_string(info.param.tables_made) + "Tables";
                         });

TEST_F(HandlerAllocTest, InitCanStartAgainAfterAFailedSetUp) {
  FailingNew::fail_requests_of(BOARD_BYTES);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(handler.init());
  FailingNew::stop_failing();
  EXPECT_TRUE(handler.init()) << "the log is kept, the pool is built anew";
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(HANDLER::acquire_map(), 0);
  EXPECT_EQ(HANDLER::acquire_map(), 1);
  const std::vector<std::string> lines = end_run();
  EXPECT_EQ(count(lines, PREFIX + "<-  Tessarwick  ->"), 2);
}

// Without memory for the tracked stepping's store of tiles, a board is
// stepped whole every generation, with the same cells and boxes.
TEST(TrackerAlloc, WithoutMemoryForItsStoreItStepsTheWholeBox) {
  const int w = 300;
  const int h = 200;
  TABLE start(w, h), other(w, h), spare(w, h), a(w, h), b(w, h);
  std::mt19937 rng(21);
  std::bernoulli_distribution alive(0.4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) start.put(x, y, alive(rng));
  }
  start.reclip_me();
  start.copy_me(&a);
  step::Tracker tracker(&start, &other, &spare, Rule::of_globals(), 0);
  // A store is a tile's 32 rows of 8 bytes for each tile and its ring.
  const std::size_t columns = (w + 63) / 64 + 2;
  const std::size_t rows = (h + 31) / 32 + 2;
  FailingNew::fail_requests_of(columns * rows * 32 * 8, 0);
  TABLE* ref = &a;
  TABLE* ref_next = &b;
  bool tracked = false;
  for (int g = 1; g <= 200; ++g) {
    ref_next->clear(false);
    ref->process_me(ref_next);
    std::swap(ref, ref_next);
    tracker.step();
    tracked = tracked || tracker.tracking();
    ASSERT_TRUE(*tracker.now() == *ref) << "generation " << g;
    ASSERT_EQ(tracker.now()->get_CLIP_MIN_X(), ref->get_CLIP_MIN_X()) << "generation " << g;
    ASSERT_EQ(tracker.now()->get_CLIP_MAX_Y(), ref->get_CLIP_MAX_Y()) << "generation " << g;
  }
  FailingNew::stop_failing();
  EXPECT_GT(FailingNew::failures(), 0);
  EXPECT_FALSE(tracked);
}

}  // namespace
