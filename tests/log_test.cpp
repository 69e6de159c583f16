#include <climits>
#include <regex>
#include <thread>

#include "test_support.h"

namespace {

class LogTest : public InTempDir {
 protected:
  std::filesystem::path path() const { return file("log.txt"); }
};

std::string report(int size) {
  return PREFIX + "Log Flush after <s> seconds (Size : " + std::to_string(size) + ")";
}

TEST_F(LogTest, FreshLogHoldsThePrefixAlone) {
  testing::internal::CaptureStdout();
  {
    LoG log(path().string());
    EXPECT_TRUE(log.isWorking());
    EXPECT_EQ(log.size(), 1);
    EXPECT_EQ(read_file(path()), "") << "nothing is written before a batch";
  }
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_EQ(logged_lines(), std::vector<std::string>{PREFIX + report(1)});
  EXPECT_EQ(mask_seconds(console), report(1) + "\n");
}

TEST_F(LogTest, NinetyNineNewlinesWriteOneBatchOfOneHundred) {
  testing::internal::CaptureStdout();
  LoG log(path().string());
  for (int i = 0; i < 98; ++i) log << '\n';
  EXPECT_EQ(log.size(), 99);
  EXPECT_EQ(read_file(path()), "");
  log << '\n';
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_EQ(log.size(), 1);
  const std::vector<std::string> written = logged_lines();
  ASSERT_EQ(written.size(), 100U);
  for (int i = 0; i < 99; ++i) EXPECT_EQ(written[i], PREFIX) << "line " << i + 1;
  EXPECT_EQ(written[99], PREFIX + report(100)) << "the current line, then the report";
  EXPECT_EQ(mask_seconds(console), report(100) + "\n") << "the console shows the prefix once";
}

TEST_F(LogTest, CompletedTextsStandOnTheirOwnLines) {
  {
    LoG log(path().string());
    log << "first" << '\n' << std::string("sec") << "ond" << '\n';
    EXPECT_EQ(log.size(), 3);
  }
  EXPECT_EQ(logged_lines(),
            (std::vector<std::string>{PREFIX + "first", PREFIX + "second", PREFIX + report(3)}));
}

TEST_F(LogTest, NewlinesInsideStringsNeitherSplitNorCount) {
  {
    LoG log(path().string());
    for (int i = 0; i < 150; ++i) log << std::string("a\nb") << "c\n";
    EXPECT_EQ(log.size(), 1);
  }
  const std::string text = mask_seconds(read_file(path()));
  EXPECT_EQ(text.rfind(PREFIX + "a\nbc\na\nbc\n", 0), 0U);
  EXPECT_NE(text.find(report(1)), std::string::npos);
}

TEST_F(LogTest, CharactersOtherThanNewlineAreAppendedUnchanged) {
  {
    LoG log(path().string());
    log << 'a' << '\0' << '\t' << static_cast<char>(255) << '\n';
  }
  EXPECT_EQ(read_file(path()).substr(0, PREFIX.size() + 5), PREFIX + std::string("a\0\t\xff\n", 5));
}

struct NumberCase {
  const char* name;
  void (*write)(LoG&);
  const char* text;
};

class LogNumberTest : public LogTest, public testing::WithParamInterface<NumberCase> {};

TEST_P(LogNumberTest, RendersInDecimal) {
  {
    LoG log(path().string());
    GetParam().write(log);
    log << '\n';
  }
  EXPECT_EQ(logged_lines().front(), PREFIX + GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, LogNumberTest,
    testing::Values(NumberCase{"BoolTrue", [](LoG& l) { l << true; }, "1"},
                    NumberCase{"BoolFalse", [](LoG& l) { l << false; }, "0"},
                    NumberCase{"IntZero", [](LoG& l) { l << 0; }, "0"},
                    NumberCase{"IntMin", [](LoG& l) { l << INT_MIN; }, "-2147483648"},
                    NumberCase{"LongMinusFive", [](LoG& l) { l << -5L; }, "-5"},
                    NumberCase{"LongPastInt", [](LoG& l) { l << 1099511627776L; }, "1099511627776"},
                    NumberCase{"Chained", [](LoG& l) { l << "n=" << 12 << ", " << -3L; },
                               "n=12, -3"}),
    [](const testing::TestParamInfo<NumberCase>& info) { return info.param.name; });

TEST(LogGetString, HasNoPaddingOrSign) {
  EXPECT_EQ(LoG::get_string(0), "0");
  EXPECT_EQ(LoG::get_string(42), "42");
  EXPECT_EQ(LoG::get_string(-7), "-7");
}

TEST_F(LogTest, PointerGoesToTheConsoleOnly) {
  int target = 0;
  std::ostringstream expected;
  expected << static_cast<void*>(&target) << '\n';
  testing::internal::CaptureStdout();
  {
    LoG log(path().string());
    log << "before " << static_cast<void*>(&target) << "after" << '\n';
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected.str());
    testing::internal::CaptureStdout();
  }
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(logged_lines().front(), PREFIX + "before after");
}

TEST_F(LogTest, ErrorEntryOnAnEmptyLineLeavesAnEmptyPrefixedLine) {
  open_log();
  log_error("boom ", 7);
  EXPECT_EQ(close_log(),
            (std::vector<std::string>{PREFIX, ERROR_LINE + "boom 7", PREFIX + report(3)}));
}

TEST_F(LogTest, ErrorEntryCompletesTheTextBeforeIt) {
  open_log();
  *Global_log << "held";
  log_error("boom");
  *Global_log << "after";
  EXPECT_EQ(close_log(), (std::vector<std::string>{PREFIX + "held", ERROR_LINE + "boom",
                                                   PREFIX + "after" + report(3)}));
}

TEST(LogWrite, DoesNothingWithoutALog) {
  ASSERT_EQ(Global_log, nullptr);
  log_write("text", 1, '\n');
  log_error("nobody listens");
  SUCCEED();
}

TEST_F(LogTest, ExistingFileIsEmptiedNotAppendedTo) {
  std::ofstream(path()) << "an old run\nwith two lines\n";
  { LoG log(path().string()); }
  EXPECT_EQ(logged_lines(), std::vector<std::string>{PREFIX + report(1)});
}

TEST_F(LogTest, UnopenableFileKeepsWritersWorkingInMemory) {
  const std::string missing = (path().parent_path() / "no-such-folder" / "log.txt").string();
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  {
    LoG log(missing);
    EXPECT_FALSE(log.isWorking());
    EXPECT_EQ(log.size(), 1);
    for (int i = 0; i < 250; ++i) log << "line " << i << '\n';
    EXPECT_LE(log.size(), 100) << "dropped batches keep memory bounded";
    log << static_cast<long>(3);
  }
  const std::string console = testing::internal::GetCapturedStdout();
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(console, "") << "no batch is reported when none is written";
  EXPECT_EQ(split_lines(errors).size(), 1U) << errors;
  EXPECT_NE(errors.find(missing), std::string::npos) << errors;
  EXPECT_NE(errors.find("No such file or directory"), std::string::npos) << errors;
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST(LogWriteFailure, IsReportedOnceOnStandardError) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  {
    LoG log("/dev/full");
    ASSERT_TRUE(log.isWorking());
    for (int i = 0; i < 3 * 99; ++i) log << "some text to write" << '\n';
  }
  testing::internal::GetCapturedStdout();
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(split_lines(errors).size(), 1U) << errors;
  EXPECT_NE(errors.find("/dev/full"), std::string::npos) << errors;
  EXPECT_NE(errors.find("No space left on device"), std::string::npos) << errors;
}

TEST_F(LogTest, SizeCountsTheCurrentLineAcrossABatch) {
  testing::internal::CaptureStdout();
  LoG log(path().string());
  for (int i = 1; i <= 120; ++i) {
    log << '\n';
    ASSERT_EQ(log.size(), i < 99 ? i + 1 : i - 98) << "after " << i << " newlines";
  }
  testing::internal::GetCapturedStdout();
}

struct NumberText {
  const char* text;
  float value;
};

class LogGetNumberTest : public testing::TestWithParam<NumberText> {};

TEST_P(LogGetNumberTest, ReadsWholeNumbersOnly) {
  EXPECT_FLOAT_EQ(LoG::get_number(GetParam().text), GetParam().value)
      << '"' << GetParam().text << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Texts, LogGetNumberTest,
    testing::Values(NumberText{"3.5", 3.5F}, NumberText{"  -2 ", -2.0F}, NumberText{"+7", 7.0F},
                    NumberText{"1e3", 1000.0F}, NumberText{".25", 0.25F}, NumberText{"0", 0.0F},
                    NumberText{"", 0.0F}, NumberText{"   ", 0.0F}, NumberText{"abc", 0.0F},
                    NumberText{"3x", 0.0F}, NumberText{"1.5.2", 0.0F}, NumberText{"0x10", 0.0F},
                    NumberText{"nan", 0.0F}, NumberText{"inf", 0.0F}, NumberText{"1 2", 0.0F},
                    NumberText{"\t4", 0.0F}, NumberText{"1e99", 0.0F}, NumberText{"-", 0.0F}));

TEST_F(LogTest, EightThreadsWriteWholeLinesInOrder) {
  open_log();
  testing::internal::CaptureStdout();
  constexpr int THREADS = 8;
  constexpr int LINES = 2000;
  std::vector<std::thread> writers;
  for (int t = 0; t < THREADS; ++t) {
    writers.emplace_back([t] {
      for (int i = 0; i < LINES; ++i)
        log_write("thread ", t, " line ", i, " ", std::string(40, 'x'), '\n');
    });
  }
  for (std::thread& writer : writers) writer.join();
  testing::internal::GetCapturedStdout();
  const std::vector<std::string> lines = close_log();

  // 16000 completed lines: a batch of 100 on every 99th, the last batch
  // holding the rest and the current line.
  const int completed = THREADS * LINES;
  const int batches = completed / 99 + 1;
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(completed + batches));
  const std::regex whole("->         : thread ([0-7]) line ([0-9]+) x{40}");
  std::vector<int> next(THREADS, 0);
  int reports = 0;
  for (std::size_t n = 0; n < lines.size(); ++n) {
    std::smatch m;
    if (std::regex_match(lines[n], m, whole)) {
      const int t = std::stoi(m[1]);
      EXPECT_EQ(std::stoi(m[2]), next[t]++) << "line " << n + 1;
      continue;
    }
    ++reports;
    const bool last = n + 1 == lines.size();
    EXPECT_EQ(lines[n], PREFIX + report(last ? completed % 99 + 1 : 100)) << "line " << n + 1;
    if (!last) {
      EXPECT_EQ((n + 1) % 100, 0U) << "a batch report closes every 100 lines";
    }
  }
  EXPECT_EQ(reports, batches);
  for (int t = 0; t < THREADS; ++t) EXPECT_EQ(next[t], LINES);
}

TEST_F(LogTest, GetNumberWritesNothing) {
  LoG log(path().string());
  LoG::get_number("not a number");
  EXPECT_EQ(log.size(), 1);
}

}  // namespace
