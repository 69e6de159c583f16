// `tessarwick census`, end to end through the built program, against a
// brute-force model that holds a content as a plain integer and steps it
// without the engine.
#include "census/Census.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <map>
#include <sstream>
#include <thread>

#include "MainHeader.h"
#include "program.h"
#include "step/Step.h"

namespace {

// Both tables are indexed by the number of live neighbours, 0 to 8. Within this unnamed namespace
// the plain name means this type, so the engine's own type has to be written `::Rule`.
struct Rule {
  bool born[9] = {};
  bool stays[9] = {};
};

// A text that does not parse is reported without stopping the caller: the function returns a
// value, which rules out the fatal ASSERT form, so `rule` comes back with whatever was filled in.
Rule rule_of(const std::string& text) {
  Rule rule;
  EXPECT_TRUE(HANDLER::read_rule(text, rule.born, rule.stays)) << text;
  return rule;
}

// `gardens` stays 0 unless the whole range of contents was walked, and the fields from `dies` on
// stay empty unless fates were asked for.
struct ModelCensus {
  std::uint64_t contents = 0, still = 0, still_inside = 0, vanish = 0, vanish_inside = 0,
                gardens = 0, flip_flops = 0;
  // `dies` is a subset of the contents under period 1. `longest_content` is the smallest content
  // that has the longest transient, so the result does not depend on the order of work.
  std::uint64_t dies = 0, unsettled = 0, longest = 0, longest_content = 0;
  // Period to number of contents. The map keeps the periods ascending, the order in which
  // `json_of` prints them.
  std::map<std::uint64_t, std::uint64_t> periods;
};

// A board is one integer with cell (x, y) at bit y * w + x, so w * h has to stay below 64. The
// methods build on each other: `live` reads a cell, `neighbours` sums eight of them, `next` and
// `born_outside` apply the rule, and `census` walks the contents.
class Model {
 public:
  Model(int w, int h, const Rule& rule) : w_(w), h_(h), rule_(rule) {}

  // Places off the board read as dead. The bounds are tested before the shift, which would
  // otherwise get a negative or a wrong index: on a 4 x 4 board (4, 0) would read bit 4, the cell
  // (0, 1).
  bool live(std::uint64_t c, int x, int y) const {
    return x >= 0 && y >= 0 && x < w_ && y < h_ && ((c >> (y * w_ + x)) & 1U) != 0;
  }
  // Also works for x or y of -1, w or h, since `live` answers for places off the board;
  // `born_outside` depends on that.
  int neighbours(std::uint64_t c, int x, int y) const {
    int n = 0;
    for (int dy = -1; dy <= 1; ++dy) {
      // `dx || dy` is 0 for the place itself, which must not count as its own neighbour.
      for (int dx = -1; dx <= 1; ++dx) n += (dx || dy) && live(c, x + dx, y + dy);
    }
    return n;
  }
  // Reads from `c` and writes to `out`, so the cells change together. On 3 x 3 under B3/S23, the
  // middle row 56 (bits 3, 4, 5) becomes the middle column 146 (bits 1, 4, 7), and 146 becomes 56
  // again.
  std::uint64_t next(std::uint64_t c) const {
    std::uint64_t out = 0;
    for (int y = 0; y < h_; ++y) {
      for (int x = 0; x < w_; ++x) {
        const int n = neighbours(c, x, y);
        if (live(c, x, y) ? rule_.stays[n] : rule_.born[n]) out |= std::uint64_t{1} << (y * w_ + x);
      }
    }
    return out;
  }
  // A place of the ring just outside the board is born. Under a rule with
  // birth on 0 the step is of the board alone: nothing beyond it is born.
  bool born_outside(std::uint64_t c) const {
    if (rule_.born[0]) return false;
    // One place beyond each edge, corners included, is far enough: further out a place has no live
    // neighbour, and birth on 0 has been dealt with above. On 3 x 3 under B3, the top row (content
    // 7) gives (1, -1) three neighbours, so it is born outside.
    for (int y = -1; y <= h_; ++y) {
      for (int x = -1; x <= w_; ++x) {
        const bool outside = x < 0 || y < 0 || x >= w_ || y >= h_;
        if (outside && rule_.born[neighbours(c, x, y)]) return true;
      }
    }
    return false;
  }

  // Walks the half-open range [begin, end). With `fates` false `max_gens` is not looked at, and
  // callers pass 0 for it.
  ModelCensus census(std::uint64_t begin, std::uint64_t end, bool fates,
                     std::uint64_t max_gens) const {
    ModelCensus m;
    const std::uint64_t all = std::uint64_t{1} << (w_ * h_);
    // The gardens only for a census of every content.
    const bool whole = begin == 0 && end == all;
    // One bit for each content, set when some content steps to it. For a partial range it is
    // empty: a content without a predecessor in the range may well have one outside it, so nothing
    // could be concluded.
    std::vector<bool> reached(whole ? all : 0, false);
    bool any_settled = false;
    for (std::uint64_t c = begin; c < end; ++c) {
      ++m.contents;
      const std::uint64_t n = next(c);
      if (whole) reached[n] = true;
      // Worked out once, because the still, vanish and flip-flop counts below all depend on it.
      const bool outside = born_outside(c);
      // The comma joins both increments under the one `if`; `!outside` adds 1 or 0.
      if (n == c) m.still++, m.still_inside += !outside;
      if (n == 0) m.vanish++, m.vanish_inside += !outside;
      // A flip-flop, counted from its smaller content.
      if (!outside && n != c && c < n && !born_outside(n) && next(n) == c) m.flip_flops++;
      if (!fates) continue;
      // Maps each board met so far to the generation in which it first appeared. The start counts
      // as generation 0, so a content that returns to itself has a transient of 0.
      std::map<std::uint64_t, std::uint64_t> seen{{c, 0}};
      std::uint64_t board = c;
      bool settled = false;
      // Ends at the first repeated board, or unsettled after `max_gens` steps without one.
      for (std::uint64_t g = 1; g <= max_gens && !settled; ++g) {
        board = next(board);
        // `emplace` leaves an existing entry alone, so on a repeat `it` still holds the generation
        // of the first visit, which is the length of the transient.
        const auto [it, fresh] = seen.emplace(board, g);
        if (fresh) continue;
        settled = true;
        const std::uint64_t transient = it->second;
        // The period is the distance between the two visits. On 3 x 3 under B3/S23, 56 is back at
        // g = 2 after a first visit at 0: transient 0, period 2. A lone cell, 16, gives 0 at g = 1
        // and again at g = 2: transient 1, period 1.
        m.periods[g - transient]++;
        // The empty board is found here as a repeat like any other, so a content that dies has
        // just been counted under period 1 as well.
        if (board == 0) m.dies++;
        // The strict comparison keeps the smaller content on a tie. `any_settled` lets the first
        // settled content in even with a transient of 0; without it a slice starting at 4000 with
        // no longer transient would name content 0, which is not in it.
        if (!any_settled || transient > m.longest) m.longest = transient, m.longest_content = c;
        any_settled = true;
      }
      if (!settled) m.unsettled++;
    }
    // Contents that nothing steps to. `reached` is empty for a partial range, so the loop then
    // adds nothing.
    for (std::uint64_t c = 0; c < reached.size(); ++c) m.gardens += !reached[c];
    return m;
  }

 private:
  int w_, h_;
  Rule rule_;
};

// The JSON that the command must print for these counts.
std::string json_of(const ModelCensus& m, const std::string& board, const std::string& rule,
                    bool gardens, bool fates) {
  // The tests compare this text with the program's output as a whole, so the order of the keys and
  // the spaces matter.
  std::ostringstream out;
  out << "{\"board\": \"" << board << "\", \"rule\": \"" << rule
      << "\", \"contents\": " << m.contents << ", \"still\": " << m.still
      << ", \"still_nothing_born_outside\": " << m.still_inside << ", \"vanish\": " << m.vanish
      << ", \"vanish_nothing_born_outside\": " << m.vanish_inside
      << ", \"flip_flops\": " << m.flip_flops;
  // A count that was not made has its key left out rather than printed as 0.
  if (gardens) out << ", \"gardens_of_eden\": " << m.gardens;
  if (fates) {
    out << ", \"fates\": {\"dies\": " << m.dies << ", \"periods\": {";
    const char* comma = "";
    // The separator is empty before the first period and set after it, so no comma leads or
    // trails.
    for (const auto& [p, n] : m.periods) out << comma << "\"" << p << "\": " << n, comma = ", ";
    out << "}, \"unsettled\": " << m.unsettled << ", \"longest_transient\": " << m.longest
        << ", \"longest_transient_content\": " << m.longest_content << "}";
  }
  out << "}\n";
  return out.str();
}

// `args` is taken by value so that the subcommand can be put in front without changing the
// caller's list.
ProgramRun census(const TempDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), "census");
  return run_program(dir.path(), std::move(args));
}

class CensusAgainstModel : public ::testing::TestWithParam<const char*> {};

TEST_P(CensusAgainstModel, EveryBoardUpTo4x4AndSomeOblongOnes) {
  const std::string rule_text = GetParam();
  const Rule rule = rule_of(rule_text);
  std::vector<std::pair<int, int>> boards;
  for (int w = 1; w <= 4; ++w) {
    for (int h = 1; h <= 4; ++h) boards.emplace_back(w, h);
  }
  for (const auto& oblong : {std::pair{2, 7}, {3, 5}, {5, 3}}) boards.push_back(oblong);
  TempDir dir;
  for (const auto& [w, h] : boards) {
    const std::string board = std::to_string(w) + "x" + std::to_string(h);
    std::string trace = board;
    trace += " under ";
    trace += rule_text;
    SCOPED_TRACE(trace);
    // The model does not depend on how the program gets its counts, so one run per board serves
    // both settings of the gardens below.
    const ModelCensus model = Model(w, h, rule).census(0, std::uint64_t{1} << (w * h), true, 10000);
    bool born[9];
    bool stays[9];
    HANDLER::read_rule(rule_text, born, stays);
    // `rule_string()` takes no argument, so the globals must hold this rule before the expected
    // JSON is built.
    std::copy(born, born + 9, NumbToLive);
    std::copy(stays, stays + 9, NumbToStay);
    // With the gardens every content is stepped; without them the census
    // steps one content of each class alike under the board's symmetries.
    for (const bool gardens : {true, false}) {
      std::vector<std::string> args = {board,    "--rule",    rule_text, "--fates",
                                       "--json", "--threads", "3"};
      // A memory limit of 0 leaves no room for the gardens' table, which switches that count off
      // without changing anything else asked for.
      if (!gardens) args.insert(args.end(), {"--max-memory", "0"});
      const ProgramRun r = census(dir, args);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, json_of(model, board, HANDLER::rule_string(), gardens, true))
          << "gardens " << gardens;
    }
  }
}

// Boards whose cells and ring fit two words (7 x 6, 6 x 7, 1 x 21), and
// beyond them, stepped as tables (2 x 31, 1 x 50).
TEST_P(CensusAgainstModel, SlicesOfLargerBoards) {
  const std::string rule_text = GetParam();
  const Rule rule = rule_of(rule_text);
  TempDir dir;
  for (const auto& [w, h, begin] :
       {std::tuple{7, 6, 0}, {6, 7, 4000}, {1, 21, 0}, {2, 31, 0}, {1, 50, 5000}}) {
    const std::string board = std::to_string(w) + "x" + std::to_string(h);
    SCOPED_TRACE(board);
    // 3000 contents are few enough for the model to follow one by one even on the 62 cells of 2 x
    // 31.
    const std::uint64_t end = begin + 3000;
    const ModelCensus model = Model(w, h, rule).census(begin, end, true, 10000);
    const ProgramRun r =
        census(dir, {board, "--rule", rule_text, "--fates", "--json", "--threads", "3", "--range",
                     std::to_string(begin) + ":" + std::to_string(end)});
    ASSERT_EQ(r.status, 0) << r.err;
    // The output names the rule as the program writes it.
    bool born[9];
    bool stays[9];
    HANDLER::read_rule(rule_text, born, stays);
    std::copy(born, born + 9, NumbToLive);
    std::copy(stays, stays + 9, NumbToStay);
    // No gardens are expected, as a slice never covers these boards: even 1 x 21 has 2^21
    // contents.
    EXPECT_EQ(r.out, json_of(model, board, HANDLER::rule_string(), false, true));
  }
}

INSTANTIATE_TEST_SUITE_P(Rules, CensusAgainstModel, ::testing::Values("B3/S23", "B36/S23", "B2/S"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           // Names of parameterized tests may not contain a slash: "B3/S23"
                           // becomes "B3S23".
                           name.erase(std::remove(name.begin(), name.end(), '/'), name.end());
                           return name;
                         });

// The census's own vector code, in the widest build this processor runs and
// in the portable one, counting the classes of every content (no gardens)
// and each content of a slice, in process.
TEST(CensusInProcess, BothBuildsGiveTheModelsCounts) {
  // 1 x 20 is the smallest board whose cells and ring take two words. Under
  // a rule with birth on 0 contents are stepped as tables, each step of the
  // whole board; only the command refuses such rules.
  for (const auto& [rule_text, w, h, begin, end, fates] :
       {std::tuple{"B3/S23", 4, 4, 0, 1 << 16, true},
        {"B3/S23", 3, 5, 0, 1 << 15, true},
        {"B3/S23", 5, 3, 0, 1 << 15, true},
        {"B3/S23", 5, 4, 4000, 9000, true},
        {"B3/S23", 1, 20, 0, 1 << 20, false},
        {"B02/S1", 4, 4, 0, 1 << 16, true},
        {"B02/S1", 3, 5, 0, 1 << 15, true}}) {
    const Rule rule = rule_of(rule_text);
    // The globals have to be filled before `of_globals()` reads the rule from them below.
    std::copy(rule.born, rule.born + 9, NumbToLive);
    std::copy(rule.stays, rule.stays + 9, NumbToStay);
    CensusSettings settings;
    settings.rule = ::Rule::of_globals();
    settings.w = w;
    settings.h = h;
    settings.fates = fates;
    settings.begin = static_cast<std::uint64_t>(begin);
    settings.end = static_cast<std::uint64_t>(end);
    // With `fates` false, as for 1 x 20, the model leaves `dies`, `periods` and the longest
    // transient at zero or empty, and the census must do the same.
    const ModelCensus want = Model(w, h, rule).census(settings.begin, settings.end, fates, 10000);
    for (const step::Kernel kernel : {step::Kernel::Widest, step::Kernel::Portable}) {
      SCOPED_TRACE(std::string(rule_text) + " " + std::to_string(w) + "x" + std::to_string(h) +
                   " kernel " + std::to_string(static_cast<int>(kernel)));
      // The choice of kernel outlives the loop's pass, so it is made anew before each census is
      // built.
      step::use_kernel(kernel);
      Census census(settings);
      // Stays false, so `run` has to finish the whole range and return true.
      const std::atomic<bool> stop{false};
      ASSERT_TRUE(census.run(2, stop, [] {}));
      const CensusCounts got = census.totals();
      EXPECT_EQ(got.contents, want.contents);
      EXPECT_EQ(got.still, want.still);
      EXPECT_EQ(got.still_inside, want.still_inside);
      EXPECT_EQ(got.vanish, want.vanish);
      EXPECT_EQ(got.vanish_inside, want.vanish_inside);
      EXPECT_EQ(got.dies, want.dies);
      EXPECT_EQ(got.periods, want.periods);
      EXPECT_EQ(got.longest_transient, want.longest);
      EXPECT_EQ(got.longest_content, want.longest_content);
    }
  }
  // Leaves the widest kernel chosen for tests that run later in the same process; the loop ends on
  // the portable one.
  step::use_kernel(step::Kernel::Widest);
}

// The flip-flops (and the other counts) of 4 x 5 and 5 x 4 boards, each
// content stepped by the model, both with the gardens (every content stepped)
// and without (one of each class).
TEST(Census, FlipFlopsOf4x5BoardsAgainstTheModel) {
  TempDir dir;
  for (const char* rule_text : {"B3/S23", "B36/S23"}) {
    const Rule rule = rule_of(rule_text);
    bool born[9];
    bool stays[9];
    HANDLER::read_rule(rule_text, born, stays);
    std::copy(born, born + 9, NumbToLive);
    std::copy(stays, stays + 9, NumbToStay);
    for (const auto& [w, h] : {std::pair{4, 5}, {5, 4}}) {
      const std::string board = std::to_string(w) + "x" + std::to_string(h);
      // Fates are off, so the 2^20 contents of each board are stepped a few times at most and not
      // followed to a repeat.
      const ModelCensus model = Model(w, h, rule).census(0, std::uint64_t{1} << (w * h), false, 0);
      for (const bool gardens : {true, false}) {
        // The method is named because a census without fates or a range may otherwise be counted
        // by rows, which gives no flip-flops.
        const ProgramRun r = census(dir, {board, "--rule", rule_text, "--json", "--method",
                                          "enumerate", "--max-memory", gardens ? "2G" : "0"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, json_of(model, board, HANDLER::rule_string(), gardens, false))
            << board << " under " << rule_text << ", gardens " << gardens;
      }
    }
  }
}

// The fates include the longest-lived content, where several contents may tie, so the choice among
// them must not depend on which thread finishes first.
TEST(Census, ThreadCountsGiveTheSameOutput) {
  TempDir dir;
  const ProgramRun one = census(dir, {"4x5", "--fates", "--json", "--threads", "1"});
  const ProgramRun seven = census(dir, {"4x5", "--fates", "--json", "--threads", "7"});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out, seven.out);
}

TEST(Census, RangesAddUpToTheWhole) {
  TempDir dir;
  const Model model(4, 4, rule_of("B3/S23"));
  std::uint64_t still = 0;
  std::uint64_t contents = 0;
  // The ranges meet without gap or overlap, and one holds a single content, 1000. A flip-flop
  // belongs to the range of its smaller content, even when its partner lies in another.
  for (const auto& [a, b] :
       std::vector<std::pair<int, int>>{{0, 1000}, {1000, 1001}, {1001, 40000}, {40000, 65536}}) {
    const ProgramRun r =
        census(dir, {"4x4", "--range", std::to_string(a) + ":" + std::to_string(b), "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, json_of(model.census(a, b, false, 0), "4x4", "B3/S23", false, false));
    EXPECT_NE(r.err.find("gardens of Eden not counted"), std::string::npos);
    const ModelCensus slice = model.census(a, b, false, 0);
    still += slice.still;
    contents += slice.contents;
  }
  EXPECT_EQ(contents, 65536U);
  EXPECT_EQ(still, model.census(0, 65536, false, 0).still);
}

TEST(Census, GardensLeftOutWhenTheyDoNotFitTheMemory) {
  TempDir dir;
  const ProgramRun r = census(dir, {"4x4", "--max-memory", "1K", "--method", "enumerate"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Gives an empty string when there is no such line, so that the searches below fail instead of
  // matching text elsewhere in the output.
  auto gardens_line = [](const std::string& out) {
    for (const std::string& line : split_lines(out)) {
      if (line.rfind("gardens_of_eden", 0) == 0) return line;
    }
    return std::string();
  };
  EXPECT_NE(
      gardens_line(r.out).find("not counted: they need 8 KiB, more than --max-memory (1 KiB)"),
      std::string::npos)
      << r.out;
  // A 4 x 4 board has 65536 contents; at one bit each they take 8192 bytes, so a limit of 8K is
  // just enough while 1K was not.
  const ProgramRun fits = census(dir, {"4x4", "--max-memory", "8K"});
  EXPECT_NE(gardens_line(fits.out).find(" 53877 "), std::string::npos) << fits.out;
}

TEST(Census, TableShowsTheLongestLivedContentAsRle) {
  TempDir dir;
  const ProgramRun r = census(dir, {"3x3", "--fates"});
  ASSERT_EQ(r.status, 0) << r.err;
  const ModelCensus model = Model(3, 3, rule_of("B3/S23")).census(0, 512, true, 10000);
  EXPECT_NE(r.out.find("longest_transient             " + std::to_string(model.longest) +
                       " generations, content " + std::to_string(model.longest_content)),
            std::string::npos)
      << r.out;
  // The pattern's rule carries the board as a bounded plane of 3 by 3, so that the pattern is not
  // read as lying on an endless one.
  EXPECT_NE(r.out.find("rule = B3/S23:P3,3"), std::string::npos);
}

// --quiet leaves the counts alone on standard output: the notes on standard
// error (what was not counted, and why) go.
TEST(Census, QuietLeavesTheCountsAlone) {
  TempDir dir;
  // Two cases whose JSON must be the same with and without the notes, and one that prints the
  // table, for which only the presence of a count is looked for.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"4x4", "--json", "--method", "rows"},
        std::vector<std::string>{"4x4", "--json", "--method", "enumerate", "--max-memory", "0"},
        std::vector<std::string>{"3x3"}}) {
    const ProgramRun said = census(dir, args);
    std::vector<std::string> quiet_args = args;
    quiet_args.emplace_back("--quiet");
    const ProgramRun quiet = census(dir, quiet_args);
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "") << args.back();
    if (args.front() == "4x4") {
      EXPECT_NE(said.err.find("gardens of Eden not counted"), std::string::npos) << said.err;
      EXPECT_EQ(quiet.out, said.out);
    } else {
      EXPECT_NE(quiet.out.find("still_nothing_born_outside"), std::string::npos) << quiet.out;
    }
  }
}

// Every class's share in the table against its count: close, and never
// 0 for a count above 0, however many contents the board has (2^64 here,
// counted by rows; the fates of 4 x 5 boards, enumerated). `dies` says that
// it is part of `period 1`.
TEST(Census, TableSharesMatchTheCounts) {
  TempDir dir;
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"8x8"}, {"4x5", "--fates"}}) {
    const ProgramRun r = census(dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = split_lines(r.out);
    ASSERT_FALSE(lines.empty());
    // "census of 8x8 under B3/S23: 18446744073709551616 contents"
    std::istringstream head(lines[0].substr(lines[0].find(": ") + 2));
    // 2^64 is one more than a 64-bit integer holds, so the counts are read as floating point.
    long double contents = 0;
    head >> contents;
    int rows = 0;
    for (const std::string& line : lines) {
      // Picks the lines that end in a share. The length is tested first because `size() - 2` would
      // wrap round on a shorter line.
      if (line.size() < 3 || line.compare(line.size() - 2, 2, " %") != 0) continue;
      // Skips the 30 columns of the label, which may itself contain spaces and digits, as in "dies
      // (part of period 1)".
      std::istringstream fields(line.substr(30));
      long double count = 0;
      std::string share_text;
      fields >> count >> share_text;
      const long double share = std::stold(share_text);
      const long double exact = 100 * count / contents;
      // Needed beside the tolerance below, which would accept a printed 0 for an exact share of up
      // to 0.00005.
      if (count > 0) {
        EXPECT_GT(share, 0) << line;
      }
      // Half a percent of the exact share, or 0.00005 if that is more. The two meet at a share of
      // 0.01: at 50 the allowance is 0.25, at 0.001 it is 0.00005.
      EXPECT_LE(std::fabs(share - exact), std::max(0.00005L, exact * 0.005L)) << line;
      ++rows;
    }
    // Without this a change of layout that left no line matching would let the test pass
    // unnoticed.
    EXPECT_GE(rows, 4) << r.out;
    if (args.size() > 1) {
      EXPECT_NE(r.out.find("\ndies (part of period 1) "), std::string::npos) << r.out;
    }
  }
}

// `says` is a fragment that standard error must contain, so the full wording of a message can
// change without touching the table.
struct BadArgs {
  std::vector<std::string> args;
  std::string says;
};

// Status 2 is for arguments that are refused; a checkpoint that cannot be used gives 1. For 4 x 4
// the largest end of a range is 65536, so 65537 is one too far, and 5:5 is refused as empty.
TEST(Census, BadArgumentsAreRefusedWithStatus2) {
  TempDir dir;
  for (const BadArgs& c : std::vector<BadArgs>{
           {{"4"}, "board size"},
           {{"8x8", "--fates"}, "at most 63"},
           {{"8x8", "--method", "enumerate"}, "at most 63"},
           {{"9x9", "--range", "0:5"}, "at most 63"},
           {{"4x4", "--method", "rows", "--fates"}, "leave out --method rows"},
           {{"4x4", "--method", "rows", "--range", "0:5"}, "leave out --method rows"},
           {{"4x4", "--method", "rows", "--checkpoint", "c"}, "leave out --method rows"},
           {{"4x4", "--method", "all"}, "--method"},
           {{"16x20"}, "at most 15 cells across"},
           {{"15x15"}, "for its tables"},
           {{"0x4"}, "board size"},
           {{"4x4", "--rule", "B03/S23"}, "birth on 0"},
           {{"4x4", "--rule", "B3/S9"}, "Life-like rule"},
           {{"4x4", "--rule", "B3/S23:P4,4"}, "plane"},
           {{"4x4", "--max-gens", "-1"}, "from 1 up"},
           {{"4x4", "--fates", "--max-gens"}, "needs a value"},
           {{"4x4", "--range", "5:5"}, "--range"},
           {{"4x4", "--range", "0:65537"}, "--range"},
           {{"4x4", "--range", "-1:5"}, "--range"},
           {{"4x4", "--range", "x"}, "--range"},
           {{"4x4", "--max-memory", "lots"}, "--max-memory"},
           {{"4x4", "--threads", "0"}, "--threads"},
           {{"4x4", "--threads", "100000"}, "--threads"}}) {
    const ProgramRun r = census(dir, c.args);
    EXPECT_EQ(r.status, 2) << c.args.back();
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// Once the census has saved its first checkpoint (so it is counting and its
// signal handlers are in place), stops it with `signal`.
ProgramRun stop_after_first_checkpoint(Program& run, const std::filesystem::path& checkpoint,
                                       int signal) {
  // However loaded the machine: up to two minutes for the program to start.
  for (int i = 0; i < 60000 && !std::filesystem::exists(checkpoint); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Sent even if the wait ran out without a checkpoint; the caller's checks of the status and the
  // file then decide.
  kill(run.pid(), signal);
  return run.wait();
}

// A census of 10^9 contents on one thread: minutes of work, which a signal
// sent once its first checkpoint is seen always stops.
const std::vector<std::string> LONG_CENSUS = {"6x6",          "--fates",   "--range",
                                              "0:1000000000", "--threads", "1"};

// LONG_CENSUS with the checkpoint "c", stopped with `signal`; the exit status.
int stopped_census(const TempDir& dir, int signal) {
  std::vector<std::string> args = {"census"};
  args.insert(args.end(), LONG_CENSUS.begin(), LONG_CENSUS.end());
  // A save every 10 ms makes the first checkpoint appear soon after the start. The path is
  // relative to the program's working folder, which is why the callers look for it in `dir`.
  args.insert(args.end(), {"--checkpoint", "c", "--checkpoint-every", "0.01"});
  Program run(dir.path(), args);
  return stop_after_first_checkpoint(run, dir.path() / "c", signal).status;
}

TEST(CensusCheckpoint, InterruptedAndResumedEqualsAnUninterruptedRun) {
  // Stopped some 10 ms into seconds of work on one thread (a sanitized
  // build counts some 13 times slower, and is given a smaller board), then
  // resumed on every core.
#ifdef TESSARWICK_SANITIZED
  const std::string board = "4x5";
#else
  const std::string board = "4x6";
#endif
  TempDir dir;
  const std::vector<std::string> args = {"census", board,          "--fates",
                                         "--json", "--checkpoint", "census.ckpt"};
  // The reference run keeps no checkpoint, so it also shows that saving and resuming leave no
  // trace in the output.
  const ProgramRun whole = census(dir, {board, "--fates", "--json"});
  ASSERT_EQ(whole.status, 0);

  std::vector<std::string> one_thread = args;
  one_thread.insert(one_thread.end(), {"--threads", "1", "--checkpoint-every", "0.01"});
  Program first(dir.path(), one_thread);
  const ProgramRun stopped = stop_after_first_checkpoint(first, dir.path() / "census.ckpt", SIGINT);
  // 128 plus the signal's number, 2 for SIGINT; SIGTERM, 15, gives 143 in the same way.
  ASSERT_EQ(stopped.status, 130) << stopped.err;
  EXPECT_EQ(stopped.out, "");
  EXPECT_NE(stopped.err.find("holds"), std::string::npos) << stopped.err;
  ASSERT_TRUE(std::filesystem::exists(dir.path() / "census.ckpt"));

  // Resumed without `--threads` and `--checkpoint-every`: neither is part of what ties a
  // checkpoint to its census.
  const ProgramRun resumed = run_program(dir.path(), args);
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_EQ(resumed.out, whole.out);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "census.ckpt"))
      << "removed once the census is done";
}

TEST(CensusCheckpoint, SigtermSavesToo) {
  TempDir dir;
  EXPECT_EQ(stopped_census(dir, SIGTERM), 143);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "c"));
}

TEST(CensusCheckpoint, DamagedOrForeignCheckpointsAreRefused) {
  TempDir dir;
  ASSERT_EQ(stopped_census(dir, SIGINT), 130);
  // Kept in memory because the file is overwritten below; each damaged text is made from this copy
  // and not from the one before it.
  const std::string saved = read_file(dir.path() / "c");

  // Another census's arguments.
  for (const std::vector<std::string>& other :
       {std::vector<std::string>{"6x6", "--fates", "--range", "0:999999999", "--checkpoint", "c"},
        {"6x6", "--fates", "--range", "0:1000000000", "--rule", "B36/S23", "--checkpoint", "c"},
        {"9x4", "--fates", "--range", "0:1000000000", "--checkpoint", "c"},
        {"6x6", "--fates", "--range", "0:1000000000", "--max-gens", "9", "--checkpoint", "c"}}) {
    const ProgramRun r = census(dir, other);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("belongs to another census"), std::string::npos) << r.err;
    // A refused checkpoint holds someone's unfinished work, so it must not be overwritten or
    // removed.
    EXPECT_EQ(read_file(dir.path() / "c"), saved) << "left as it was";
  }
  // One byte changed, the end cut off (at the checksum, or long before it,
  // or within the first line), or another file altogether.
  std::string damaged = saved;
  // Flips one bit and keeps the length, so the damage cannot be told from the size of the file.
  damaged[damaged.size() / 2] ^= 0x01;
  for (const auto& [text, says] : std::vector<std::pair<std::string, std::string>>{
           {damaged, "is damaged"},
           {saved.substr(0, saved.size() - 5), "is damaged"},
           {saved.substr(0, 80), "is damaged (it is cut short)"},
           {saved.substr(0, 10), "is damaged (it is cut short)"},
           {"nonsense", "is not a census checkpoint"},
           {"tessarwick census checkpoint 1" + saved.substr(saved.find('\n')),
            "is of an older format"}}) {
    write_text(dir.path() / "c", text);
    const ProgramRun r =
        census(dir, {"6x6", "--fates", "--range", "0:1000000000", "--checkpoint", "c"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST(CensusCheckpoint, APathThatCannotBeWrittenIsSaidBeforeTheWork) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "folder");
  for (const auto& [path, says] : std::vector<std::pair<std::string, std::string>>{
           {"no/such/folder/c.ckpt", "cannot write the checkpoint no/such/folder/c.ckpt"},
           {"folder", "folder: is a folder, not a census checkpoint"}}) {
    const ProgramRun r = census(dir, {"3x3", "--checkpoint", path});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << "no census was counted";
  }
}

TEST(CensusCheckpoint, ASaveThatFailsLaterFailsTheCensus) {
  // Seconds of counting on one thread (fewer contents in a sanitized build,
  // which counts some 13 times slower); the folder goes within milliseconds.
#ifdef TESSARWICK_SANITIZED
  const std::string range = "0:3000000";
#else
  const std::string range = "0:12000000";
#endif
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "saves");
  Program run(dir.path(), {"census", "6x6", "--range", range, "--fates", "--threads", "1",
                           "--checkpoint", "saves/c", "--checkpoint-every", "0.01"});
  // Waiting for the first save shows that the path was writable at the start, so the failure to
  // come is that of a later save.
  for (int i = 0; i < 60000 && !std::filesystem::exists(dir.path() / "saves" / "c"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::filesystem::remove_all(dir.path() / "saves");
  const ProgramRun r = run.wait();
  EXPECT_EQ(r.status, 1) << r.err << "\n(the census ended before its folder went?)";
  EXPECT_NE(r.err.find("cannot write the checkpoint saves/c"), std::string::npos) << r.err;
  // A failed save costs the status but not the result: the counting goes on to the end and the
  // table is printed.
  EXPECT_NE(r.out.find("census of 6x6"), std::string::npos) << "the counts are still given";
}

TEST(CensusLog, DrawsTheLongestLivedContentFromSeveralThreads) {
  TempDir dir;
  const ProgramRun r = census(dir, {"4x4", "--fates", "--threads", "8", "--log", "census.log"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = split_lines(read_file(dir.path() / "census.log"));
  long pictures = 0;
  for (const std::string& line : lines) {
    // Lines written by several threads at once must not run into each other; a torn line would
    // lack the prefix.
    EXPECT_EQ(line.rfind("->         : ", 0), 0U) << line;
    // Adds 1 for each heading of a drawn board, as the comparison yields a bool.
    pictures += line == "->         : Table (4, 4)";
  }
  EXPECT_EQ(pictures, 2) << "the first and the last board";
}

}  // namespace
