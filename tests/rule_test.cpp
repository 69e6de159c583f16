#include "reference_step.h"

namespace {

// Each test runs in its own process; the rule tables start at B3/S23.
class RuleTest : public InTempDirWithLog {
 protected:
  std::vector<std::string> log_lines() {
    testing::internal::CaptureStdout();
    Global_log->flush();
    testing::internal::GetCapturedStdout();
    return logged_lines();
  }
  static std::string digits(const bool table[10]) {
    std::string text;
    for (int n = 0; n < 10; ++n) {
      if (table[n]) text += static_cast<char>('0' + n);
    }
    return text;
  }
  static std::string rule_now() { return "B" + digits(NumbToLive) + "/S" + digits(NumbToStay); }
  static bool has_line(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

struct GoodRule {
  const char* text;
  const char* canonical;  // "B<birth digits>/S<survival digits>"
};

class GoodRuleTest : public RuleTest, public testing::WithParamInterface<GoodRule> {};

TEST_P(GoodRuleTest, SetsBothTables) {
  EXPECT_TRUE(HANDLER::unpack_rule(GetParam().text));
  EXPECT_EQ(rule_now(), GetParam().canonical);
  EXPECT_EQ(Global_log->size(), 1) << "nothing logged";
}

INSTANTIATE_TEST_SUITE_P(Rules, GoodRuleTest,
                         testing::Values(GoodRule{"B3/S23", "B3/S23"},
                                         GoodRule{"B36/S23", "B36/S23"},
                                         GoodRule{"b3/s23", "B3/S23"}, GoodRule{"S23/B3", "B3/S23"},
                                         GoodRule{"b3s23", "B3/S23"}, GoodRule{"s23b36", "B36/S23"},
                                         GoodRule{"B3/S", "B3/S"}, GoodRule{"B/S23", "B/S23"},
                                         GoodRule{"B/S", "B/S"}, GoodRule{"bs", "B/S"},
                                         GoodRule{"23/3", "B3/S23"}, GoodRule{"/3", "B3/S"},
                                         GoodRule{"23/", "B/S23"},
                                         GoodRule{"B012345678/S012345678", "B012345678/S012345678"},
                                         GoodRule{"B63/S32", "B36/S23"},
                                         GoodRule{"125/36", "B36/S125"}, GoodRule{"/", "B/S"},
                                         // A B part alone: no survival.
                                         GoodRule{"B3", "B3/S"}, GoodRule{"b234", "B234/S"}));

class BadRuleTest : public RuleTest, public testing::WithParamInterface<const char*> {};

TEST_P(BadRuleTest, IsRefusedAndChangesNothing) {
  ASSERT_TRUE(HANDLER::unpack_rule("B36/S125"));
  EXPECT_FALSE(HANDLER::unpack_rule(GetParam()));
  EXPECT_EQ(rule_now(), "B36/S125");
  EXPECT_TRUE(has_line(log_lines(), ERROR_LINE + "Invalid rule \"" + GetParam() + "\""));
}

INSTANTIATE_TEST_SUITE_P(Rules, BadRuleTest,
                         testing::Values("", "S23", "3", "23", "B3/S23/", "B3//S23", "B3/B4",
                                         "S2/S3", "B3/S29", "B39/S23", "B33/S23", "B3/S223",
                                         "B3 /S23", " B3/S23", "B3/S23:P100,100", "X3/S23",
                                         "B3/T23", "23/3/", "2a/3", "B3S23x", "B3/23", "3/S23",
                                         "9/3"));

// HighLife stepped by the engine against the plain model under the same rule.
TEST_F(RuleTest, HighLifeStepsAsTheModelSays) {
  ASSERT_TRUE(HANDLER::unpack_rule("B36/S23"));
  std::mt19937 rng(36);
  TABLE a(77, 45), b(77, 45);
  random_soup(a, rng, 0.35);
  a.reclip_me();
  TABLE* cur = &a;
  TABLE* next = &b;
  bool saw_six_birth = false;
  for (int gen = 0; gen < 60; ++gen) {
    next->clear(false);
    const PlainBoard before = PlainBoard::of(*cur);
    const PlainBoard expected = plain_step(before, PlainBoard::of(*next), NumbToLive, NumbToStay);
    const bool b3s23[10] = {false, false, false, true};
    const bool s23[10] = {false, false, true, true};
    saw_six_birth |= !(plain_step(before, PlainBoard::of(*next), b3s23, s23) == expected);
    cur->process_me(next);
    ASSERT_EQ(PlainBoard::of(*next), expected) << "generation " << gen;
    std::swap(cur, next);
  }
  EXPECT_TRUE(saw_six_birth) << "the soup never told HighLife from Life";
}

// ---------------------------------------------------------------------------
// Command files

TEST_F(RuleTest, CommandFileAppliesItsRule) {
  std::ofstream(file("rules.cmd")) << "# HighLife\n\n   \n  rule B36/S23  \r\n";
  EXPECT_TRUE(HANDLER::load_cmd_file(file("rules.cmd").string()));
  EXPECT_EQ(rule_now(), "B36/S23");
}

TEST_F(RuleTest, CommandFileLastRuleWins) {
  std::ofstream(file("rules.cmd")) << "rule 23/3\nrule b2s\n";
  EXPECT_TRUE(HANDLER::load_cmd_file(file("rules.cmd").string()));
  EXPECT_EQ(rule_now(), "B2/S");
}

TEST_F(RuleTest, EmptyCommandFileChangesNothing) {
  std::ofstream(file("empty.cmd")) << "# nothing here\n";
  EXPECT_TRUE(HANDLER::load_cmd_file(file("empty.cmd").string()));
  EXPECT_EQ(rule_now(), "B3/S23");
}

struct BadFile {
  const char* name;
  const char* text;
  const char* error;  // after the file name
};

class BadCommandFileTest : public RuleTest, public testing::WithParamInterface<BadFile> {};

TEST_P(BadCommandFileTest, IsRefusedWholeWithItsLine) {
  const std::string path = file("bad.cmd").string();
  std::ofstream(path) << GetParam().text;
  EXPECT_FALSE(HANDLER::load_cmd_file(path));
  EXPECT_EQ(rule_now(), "B3/S23") << "a file with an error changes nothing";
  EXPECT_TRUE(
      has_line(log_lines(), ERROR_LINE + "Command file \"" + path + "\" line " + GetParam().error));
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadCommandFileTest,
    testing::Values(
        BadFile{"UnknownCommand", "rule B36/S23\nspeed 3\n", "2 : unknown command \"speed\""},
        BadFile{"BadRule", "# first\nrule B36/S23\nrule B3/S9\n", "3 : invalid rule \"B3/S9\""},
        BadFile{"MissingRule", "rule\n", "1 : invalid rule \"\""},
        BadFile{"TwoWords", "rule B3 S23\n", "1 : invalid rule \"B3 S23\""},
        BadFile{"CaseOfCommand", "RULE B3/S23\n", "1 : unknown command \"RULE\""}),
    [](const testing::TestParamInfo<BadFile>& info) { return info.param.name; });

TEST_F(RuleTest, UnreadableCommandFile) {
  for (const std::string& path : {file("missing.cmd").string(), file("").string()}) {
    EXPECT_FALSE(HANDLER::load_cmd_file(path));
    EXPECT_TRUE(has_line(log_lines(), ERROR_LINE + "Unable to read command file \"" + path + "\""))
        << path;
  }
  EXPECT_EQ(rule_now(), "B3/S23");
}

}  // namespace
