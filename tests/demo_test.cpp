#include <sys/wait.h>

#include "test_support.h"

namespace {

struct DemoRun {
  int status;
  std::string console;
  std::string errors;
  std::vector<std::string> log;  // seconds masked
};

// Runs the program in a fresh temporary folder; `input` is the shell
// redirection of its standard input, from the folder.
DemoRun run_demo(const std::string& input) {
  TempDir dir;
  std::ofstream(dir.path() / "key.txt") << 'x';
  const std::string command = "cd '" + dir.path().string() + "' && '" TESSARWICK_EXE "' " + input +
                              " >console.txt 2>errors.txt";
  const int raw = std::system(command.c_str());
  DemoRun run;
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1000;
  run.console = read_file(dir.path() / "console.txt");
  run.errors = read_file(dir.path() / "errors.txt");
  run.log = split_lines(mask_seconds(read_file(dir.path() / "log.txt")));
  return run;
}

const std::string REPORT_100 = PREFIX + "Log Flush after <s> seconds (Size : 100)";
const std::string REPORT_54 = PREFIX + "Log Flush after <s> seconds (Size : 54)";
const std::string PROMPT = "Press any key to continue . . .";

// The console, in order: banner, the two tables' addresses, ten batches
// during the run, the prompt (its line ended after the key), the last batch
// and the closing lines.
void expect_console(const std::string& console) {
  const std::vector<std::string> lines = split_lines(mask_seconds(console));
  ASSERT_EQ(lines.size(), 18U) << console;
  EXPECT_EQ(lines[0], "<-  Tessarwick  ->");
  EXPECT_EQ(lines[1], " V1.0 -- 09/05/08 ");
  const std::regex address("0x[0-9a-f]+");
  EXPECT_TRUE(std::regex_match(lines[2], address)) << lines[2];
  EXPECT_TRUE(std::regex_match(lines[3], address)) << lines[3];
  EXPECT_NE(lines[2], lines[3]);
  for (int i = 4; i < 14; ++i) EXPECT_EQ(lines[i], REPORT_100) << "console line " << i + 1;
  EXPECT_EQ(lines[14], PROMPT);
  EXPECT_EQ(lines[15], REPORT_54);
  EXPECT_EQ(lines[16], "Process Terminated");
  EXPECT_EQ(lines[17], "<---------------->");
}

TEST(Demonstration, RunWithoutStandardInput) {
  const DemoRun run = run_demo("<&-");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.errors, "");
  expect_console(run.console);

  ASSERT_EQ(run.log.size(), 1054U);
  for (const std::string& line : run.log) ASSERT_EQ(line.rfind(PREFIX, 0), 0U) << line;
  for (int n = 100; n <= 1000; n += 100) EXPECT_EQ(run.log[n - 1], PREFIX + REPORT_100) << n;
  EXPECT_EQ(run.log.back(), PREFIX + REPORT_54);
  // The first generation leaves the four corners, with a box one place
  // beyond the board; every later one is empty and shows its table's old box.
  EXPECT_EQ(run.log[8], PREFIX + "Table (100, 100)");
  EXPECT_EQ(run.log[9], PREFIX + "      From -1 to 100");
  EXPECT_EQ(run.log[11], PREFIX + "|X" + std::string(98, '-') + "X|");

  const std::vector<std::string> golden = split_lines(read_file(TESSARWICK_GOLDEN));
  ASSERT_EQ(golden.size(), run.log.size());
  for (std::size_t i = 0; i < golden.size(); ++i) {
    ASSERT_EQ(run.log[i], golden[i]) << "log.txt line " << i + 1;
  }
}

TEST(Demonstration, RunWithOneKeyOnStandardInput) {
  const DemoRun run = run_demo("< /dev/null");
  EXPECT_EQ(run.status, 0);
  expect_console(run.console);
  EXPECT_EQ(run.log, split_lines(read_file(TESSARWICK_GOLDEN)));

  const DemoRun keyed = run_demo("< key.txt");
  EXPECT_EQ(keyed.status, 0);
  expect_console(keyed.console);
  EXPECT_EQ(keyed.log, split_lines(read_file(TESSARWICK_GOLDEN)));
}

}  // namespace
