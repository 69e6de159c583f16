#include "test_support.h"

namespace {

// Each test starts a run in its own temporary folder (and its own process:
// the handler's state is process-wide).
class HandlerTest : public InTempDir {
 protected:
  void SetUp() override {
    InTempDir::SetUp();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(handler.init());
    start_console = testing::internal::GetCapturedStdout();
  }
  // Ends the run and returns the log file's lines, the seconds masked.
  std::vector<std::string> end_run() {
    testing::internal::CaptureStdout();
    handler.deinit();
    end_console = testing::internal::GetCapturedStdout();
    return logged_lines();
  }

  HANDLER handler;
  std::string start_console;
  std::string end_console;
};

const std::string CREATED = PREFIX + "Map created : (char length : 1250, size : 10000) 100x100";
const std::string DESTROYED = PREFIX + "Map destroyed : (char length : 1250, size : 10000) 100x100";

TEST_F(HandlerTest, InitWritesTheBannerAndTwoTables) {
  const std::vector<std::string> console = split_lines(start_console);
  ASSERT_EQ(console.size(), 4U);
  EXPECT_EQ(console[0], "<-  Tessarwick  ->");
  EXPECT_EQ(console[1], " V1.0 -- 09/05/08 ");
  std::ostringstream first, second;
  first << static_cast<void*>(HANDLER::map(HANDLER::acquire_map()));
  second << static_cast<void*>(HANDLER::map(HANDLER::acquire_map()));
  EXPECT_EQ(console[2], first.str());
  EXPECT_EQ(console[3], second.str());

  const std::vector<std::string> lines = end_run();
  const std::vector<std::string> expected_start = {PREFIX + "<-  Tessarwick  ->",
                                                   PREFIX + " V1.0 -- 09/05/08 ",
                                                   PREFIX,
                                                   CREATED,
                                                   PREFIX + "Map address : ",
                                                   CREATED,
                                                   PREFIX + "Map address : "};
  ASSERT_GE(lines.size(), expected_start.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 7), expected_start);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), PREFIX + "Adding MAP to memory"), 0)
      << "both tables of the pool were free";
}

TEST_F(HandlerTest, PoolGrowsWhenEveryTableIsHandedOut) {
  EXPECT_EQ(HANDLER::acquire_map(), 0);
  EXPECT_EQ(HANDLER::acquire_map(), 1);
  TABLE* first = HANDLER::map(0);
  TABLE* second = HANDLER::map(1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(HANDLER::acquire_map(), 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "growth prints no address";
  EXPECT_EQ(HANDLER::map(0), first);
  EXPECT_EQ(HANDLER::map(1), second);
  ASSERT_NE(HANDLER::map(2), nullptr);
  EXPECT_NE(HANDLER::map(2), first);
  EXPECT_EQ(HANDLER::acquire_map(), 3);

  const std::vector<std::string> lines = end_run();
  const std::vector<std::string> grown = {PREFIX + "Adding MAP to memory", CREATED,
                                          PREFIX + "Adding MAP to memory", CREATED};
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 7, lines.begin() + 11), grown);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), DESTROYED), 4);
}

TEST_F(HandlerTest, ReleasedTableComesBackDeadWithItsBox) {
  const int index = HANDLER::acquire_map();
  TABLE* t = HANDLER::map(index);
  t->put(40, 41, true);
  t->put(43, 45, true);
  t->reclip_me();
  HANDLER::release_map(index);
  EXPECT_EQ(HANDLER::acquire_map(), index);
  EXPECT_EQ(HANDLER::map(index), t);
  EXPECT_FALSE(t->get(40, 41));
  EXPECT_FALSE(t->get(43, 45));
  EXPECT_EQ(box_of(*t), (Box{40, 41, 43, 45}));
}

TEST_F(HandlerTest, MapOfAHandedOutTableWritesNothing) {
  const int index = HANDLER::acquire_map();
  const int lines_before = Global_log->size();
  testing::internal::CaptureStdout();
  EXPECT_NE(HANDLER::map(index), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(Global_log->size(), lines_before);
}

TEST_F(HandlerTest, MapOfAFreeTableIsRefused) {
  const int index = HANDLER::acquire_map();
  HANDLER::release_map(index);
  EXPECT_EQ(HANDLER::map(index), nullptr);
  EXPECT_EQ(HANDLER::map(1), nullptr) << "never handed out";
  const std::vector<std::string> lines = end_run();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), ERROR_LINE + "Unused Table"), 2);
}

TEST_F(HandlerTest, ReleasingAFreeTableChangesNothing) {
  const int lines_before = Global_log->size();
  HANDLER::release_map(1);
  HANDLER::release_map(1);
  EXPECT_EQ(Global_log->size(), lines_before);
  EXPECT_EQ(HANDLER::acquire_map(), 0);
  EXPECT_EQ(HANDLER::acquire_map(), 1);
}

TEST_F(HandlerTest, IndexesOutsideThePoolAreRefused) {
  const int index = HANDLER::acquire_map();
  for (int bad : {-1, 2, 1000}) {
    EXPECT_EQ(HANDLER::map(bad), nullptr) << bad;
    HANDLER::release_map(bad);
  }
  EXPECT_NE(HANDLER::map(index), nullptr) << "the pool is unchanged";
  EXPECT_EQ(HANDLER::acquire_map(), 1);
  const std::vector<std::string> lines = end_run();
  for (const std::string bad : {"-1", "2", "1000"}) {
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         ERROR_LINE + "map : index " + bad + " is outside the map pool (size : 2)"),
              1)
        << bad;
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         ERROR_LINE + "release_map : index " + bad +
                             " is outside the map pool (size : 2)"),
              1)
        << bad;
  }
}

TEST_F(HandlerTest, SecondInitIsRefused) {
  const int lines_before = Global_log->size();
  testing::internal::CaptureStdout();
  EXPECT_FALSE(handler.init());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(Global_log->size(), lines_before + 2) << "an error entry only";
  EXPECT_EQ(HANDLER::acquire_map(), 0) << "the pool is untouched";
  EXPECT_EQ(HANDLER::acquire_map(), 1);
  const std::vector<std::string> lines = end_run();
  EXPECT_EQ(
      std::count(lines.begin(), lines.end(), ERROR_LINE + "Another instance is already running"),
      1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), PREFIX + "<-  Tessarwick  ->"), 1);
}

TEST_F(HandlerTest, DeinitDestroysThePoolThenWritesTheClosingLines) {
  HANDLER::acquire_map();  // one still handed out, one free: both are destroyed
  const std::vector<std::string> lines = end_run();
  ASSERT_GE(lines.size(), 6U);
  const std::vector<std::string> tail(lines.end() - 6, lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      DESTROYED, DESTROYED, PREFIX, PREFIX + "Process Terminated",
                      PREFIX + "<---------------->",
                      PREFIX + PREFIX + "Log Flush after <s> seconds (Size : 13)"}));
  EXPECT_EQ(split_lines(mask_seconds(end_console)),
            (std::vector<std::string>{PREFIX + "Log Flush after <s> seconds (Size : 13)",
                                      "Process Terminated", "<---------------->"}));
  EXPECT_EQ(Global_log, nullptr);
}

TEST_F(HandlerTest, SecondDeinitDoesNothing) {
  const std::vector<std::string> lines = end_run();
  testing::internal::CaptureStdout();
  handler.deinit();
  {
    HANDLER second;  // its destruction runs deinit as well
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(logged_lines(), lines);
  EXPECT_EQ(HANDLER::map(0), nullptr) << "the pool is gone";
}

TEST_F(HandlerTest, AnotherHandlerLeavesTheRunGoing) {
  { HANDLER never_started; }
  {
    HANDLER refused;
    EXPECT_FALSE(refused.init());
  }
  ASSERT_NE(Global_log, nullptr) << "the run is still going";
  const int index = HANDLER::acquire_map();
  EXPECT_NE(HANDLER::map(index), nullptr);
  const std::vector<std::string> lines = end_run();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), PREFIX + "Process Terminated"), 1);
}

// The pool outside a run: refused with an error entry, nothing read.
class PoolOutsideARun : public InTempDir {};

TEST_F(PoolOutsideARun, BeforeInitEveryOperationIsRefused) {
  open_log();  // a log to see the entries in, no run
  EXPECT_EQ(HANDLER::acquire_map(), -1);
  EXPECT_EQ(HANDLER::map(0), nullptr);
  HANDLER::release_map(0);
  HANDLER::clear_all_map();
  const std::vector<std::string> lines = close_log();
  for (const std::string message : {"acquire_map : there is no map pool outside a run",
                                    "map : index 0 is outside the map pool (size : 0)",
                                    "release_map : index 0 is outside the map pool (size : 0)",
                                    "clear_all_map : there is no map pool outside a run"}) {
    EXPECT_EQ(std::count(lines.begin(), lines.end(), ERROR_LINE + message), 1) << message;
  }
}

TEST_F(PoolOutsideARun, AfterDeinitNothingIsTouched) {
  testing::internal::CaptureStdout();
  {
    HANDLER handler;
    ASSERT_TRUE(handler.init());
    HANDLER::acquire_map();
  }
  EXPECT_EQ(HANDLER::acquire_map(), -1);
  EXPECT_EQ(HANDLER::map(0), nullptr);
  HANDLER::release_map(0);
  HANDLER::clear_all_map();
  testing::internal::GetCapturedStdout();
}

TEST(HandlerLogFile, UnopenableLogLetsTheRunGoOn) {
  TempDir dir;
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  std::filesystem::create_directory("log.txt");  // opening it for output fails
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  {
    HANDLER handler;
    EXPECT_TRUE(handler.init());
    const int index = HANDLER::acquire_map();
    EXPECT_NE(HANDLER::map(index), nullptr);
  }
  const std::string console = testing::internal::GetCapturedStdout();
  const std::string errors = testing::internal::GetCapturedStderr();
  std::filesystem::current_path(previous);
  EXPECT_EQ(split_lines(errors).size(), 1U) << errors;
  EXPECT_NE(errors.find("./log.txt"), std::string::npos) << errors;
  EXPECT_NE(console.find("Process Terminated"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "log.txt"));
}

}  // namespace
