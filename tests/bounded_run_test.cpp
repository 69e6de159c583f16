// A bounded board's run stepped on the plane while its live cells keep clear
// of the edges, then on its tracker: against the plain model, cell for cell
// and box for box at every generation looked at (the boxes of generations
// without live cells included), and against the run that never leaves the
// tracker for the edge, the settling and the end; patterns that stay inside,
// that reach an edge and that do both, under rules with and without birth on
// 0; and `run` of a board big enough to go on the plane, end to end.
#include <algorithm>
#include <climits>
#include <fstream>
#include <functional>
#include <random>

#include "known_patterns.h"
#include "program.h"
#include "reference_step.h"
#include "step/Evolve.h"
#include "test_support.h"

namespace {

using namespace known;  // the patterns' names

// The first generation of an RLE pattern with its top-left corner at (x, y).
struct BoundedCase {
  const char* name;
  int w, h;
  const char* rule;
  std::string rle;
  int x, y;
  int generations;
};

const BoundedCase CASES[] = {
    // Stays inside.
    {"blinker", 150, 100, "B3/S23", BLINKER, 70, 50, 60},
    {"pulsar across a word", 150, 100, "B3/S23", PULSAR, 56, 40, 45},
    {"diehard dies", 130, 90, "B3/S23", DIEHARD, 60, 40, 140},
    // Reaches an edge, after a while inside.
    {"glider to the corner", 150, 100, "B3/S23", GLIDER, 60, 40, 300},
    {"lwss to the right", 150, 40, "B3/S23", LWSS, 100, 18, 120},
    {"r-pentomino", 200, 160, "B3/S23", R_PENTOMINO, 100, 80, 500},
    {"r-pentomino under HighLife", 170, 120, "B36/S23", R_PENTOMINO, 60, 60, 300},
    {"domino under Seeds", 140, 70, "B2/S", "x = 2, y = 1\n2o!\n", 64, 35, 80},
    {"a cell at light speed", 131, 67, "B1357/S1357", "x = 1, y = 1\no!\n", 65, 33, 90},
    // Reaches the edge and dies at once (the empty board's box is that of
    // the generation before the edge), and repeats across the edge.
    {"dies just after the edge", 40, 20, "B3/S23", "x = 3, y = 3\n3o2$3o!\n", 10, 1, 6},
    {"blinker to the edge and back", 40, 20, "B3/S23", BLINKER, 10, 1, 10},
    // On the edge from the start.
    {"glider on the edge", 150, 100, "B3/S23", GLIDER, 0, 30, 100},
    // Birth on 0: the plane cannot step it, the board's tracker does.
    {"birth on 0", 90, 40, "B0/S8", GLIDER, 40, 20, 20},
    {"birth on 0, nothing survives", 90, 40, "B0/S", BLOCK, 40, 20, 20},
};

TABLE& lay(TABLE& board, const BoundedCase& c) {
  draw(board, c.rle, c.x, c.y);
  board.reclip_me();
  return board;
}

// Whether a board has a live cell in its outermost rows or columns.
bool on_edge(const PlainBoard& b) {
  for (int x = 0; x < b.w; ++x) {
    if (b.at(x, 0) || b.at(x, b.h - 1)) return true;
  }
  for (int y = 0; y < b.h; ++y) {
    if (b.at(0, y) || b.at(b.w - 1, y)) return true;
  }
  return false;
}

class BoundedRun : public ::testing::TestWithParam<BoundedCase> {};

// Every generation `ask_every` asked for (and the last), on one thread and
// on four, against the model stepping between two tables (the second's box
// that of a new table); and where the edge was first reached.
TEST_P(BoundedRun, MatchesTheModelWhereverItIsStepped) {
  const BoundedCase& c = GetParam();
  const RuleTables rule = tables_of(c.rule);
  for (const int ask_every : {1, 7}) {
    for (const int threads : {1, 4}) {
      const std::string what = std::string(c.name) + ", asked every " + std::to_string(ask_every) +
                               ", " + std::to_string(threads) + " threads";
      TABLE board(c.w, c.h);
      lay(board, c);
      PlainBoard now = PlainBoard::of(board);
      PlainBoard before{c.w, c.h, std::vector<char>(now.cells.size(), 0), Box{0, 0, 0, 0}};
      std::uint64_t model_edge = on_edge(now) ? 0 : UINT64_MAX;
      EvolveSettings settings;
      settings.rule = rule.value;
      settings.generations = static_cast<std::uint64_t>(c.generations);
      settings.threads = threads;
      settings.watch_edge = true;
      settings.plane_from_cells = 0;
      const EvolveResult result =
          evolve_table(board, settings, [&](std::uint64_t g, const RunBoard& shown) {
            // Written over the generation before, cleared, its box kept.
            std::fill(before.cells.begin(), before.cells.end(), 0);
            PlainBoard next = plain_step(now, before, rule.born, rule.stays);
            before = std::move(now);
            now = std::move(next);
            if (model_edge == UINT64_MAX && on_edge(now)) model_edge = g;
            if (g % static_cast<std::uint64_t>(ask_every) != 0) return;
            ASSERT_EQ(PlainBoard::of(shown.table()), now) << what << ", generation " << g;
          });
      ASSERT_EQ(PlainBoard::of(board), now) << what << ", the last generation";
      EXPECT_EQ(result.generations, static_cast<std::uint64_t>(c.generations)) << what;
      EXPECT_EQ(result.reached_edge, model_edge != UINT64_MAX) << what;
      if (result.reached_edge) {
        EXPECT_EQ(result.edge_generation, model_edge == UINT64_MAX ? 0 : model_edge) << what;
      }
    }
  }
}

// Until settled: the same generation, period and last board as the run that
// stays on the tracker, whether the repeat is found on the plane (the
// digests of the two agree) or after the edge.
TEST_P(BoundedRun, SettlesAsTheTrackerAloneDoes) {
  const BoundedCase& c = GetParam();
  const RuleTables rule = tables_of(c.rule);
  EvolveResult results[2];
  PlainBoard last[2];
  for (int side = 0; side < 2; ++side) {
    TABLE board(c.w, c.h);
    lay(board, c);
    EvolveSettings settings;
    settings.rule = rule.value;
    settings.until_settled = true;
    settings.max_generations = 1200;
    settings.max_period = 40;
    settings.plane_from_cells = side == 0 ? UINT64_MAX : 0;
    results[side] = evolve_table(board, settings, [](std::uint64_t, const RunBoard&) {});
    last[side] = PlainBoard::of(board);
  }
  EXPECT_EQ(results[1].generations, results[0].generations) << c.name;
  EXPECT_EQ(results[1].settled, results[0].settled) << c.name;
  EXPECT_EQ(results[1].settled_at, results[0].settled_at) << c.name;
  EXPECT_EQ(results[1].period, results[0].period) << c.name;
  EXPECT_EQ(last[1], last[0]) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Patterns, BoundedRun, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<BoundedCase>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             if (std::isalnum(static_cast<unsigned char>(ch)) == 0) ch = '_';
                           }
                           return name;
                         });

// Small random patches on boards of random sizes, under rules that grow,
// shrink and move: every generation as the tracker alone gives it, and the
// edge and the settling as it finds them.
TEST(BoundedRunRandom, PatchesUnderManyRulesGiveTheTrackersRun) {
  const char* const rules[] = {"B3/S23",       "B36/S23",     "B2/S",    "B3/S012345678",
                               "B35678/S5678", "B1357/S1357", "B34/S34", "B368/S245"};
  std::mt19937 rng(2024);
  for (int trial = 0; trial < 40; ++trial) {
    const int w = std::uniform_int_distribution<int>(20, 150)(rng);
    const int h = std::uniform_int_distribution<int>(12, 90)(rng);
    const char* rule_text = rules[trial % 8];
    const RuleTables rule = tables_of(rule_text);
    TABLE start(w, h);
    std::bernoulli_distribution alive(0.4);
    const int x0 = std::uniform_int_distribution<int>(1, w - 8)(rng);
    const int y0 = std::uniform_int_distribution<int>(1, h - 8)(rng);
    for (int y = y0; y < y0 + 6; ++y) {
      for (int x = x0; x < x0 + 6; ++x) start.put(x, y, alive(rng));
    }
    start.reclip_me();
    const bool settle = trial % 2 == 1;
    std::vector<PlainBoard> seen[2];
    EvolveResult results[2];
    PlainBoard last[2];
    for (int side = 0; side < 2; ++side) {
      TABLE board(w, h);
      start.copy_me(&board);
      EvolveSettings settings;
      settings.rule = rule.value;
      settings.generations = 120;
      settings.until_settled = settle;
      settings.max_generations = 400;
      settings.max_period = 30;
      settings.watch_edge = true;
      settings.plane_from_cells = side == 0 ? UINT64_MAX : 0;
      results[side] = evolve_table(board, settings, [&](std::uint64_t g, const RunBoard& now) {
        if (g % 3 == 0) seen[side].push_back(PlainBoard::of(now.table()));
      });
      last[side] = PlainBoard::of(board);
    }
    const std::string what = std::string(rule_text) + " on " + std::to_string(w) + "x" +
                             std::to_string(h) + ", trial " + std::to_string(trial);
    ASSERT_EQ(seen[1].size(), seen[0].size()) << what;
    for (std::size_t i = 0; i < seen[0].size(); ++i) {
      ASSERT_EQ(seen[1][i], seen[0][i]) << what << ", generation " << 3 * (i + 1);
    }
    EXPECT_EQ(last[1], last[0]) << what;
    EXPECT_EQ(results[1].generations, results[0].generations) << what;
    EXPECT_EQ(results[1].settled, results[0].settled) << what;
    EXPECT_EQ(results[1].settled_at, results[0].settled_at) << what;
    EXPECT_EQ(results[1].period, results[0].period) << what;
    EXPECT_EQ(results[1].reached_edge, results[0].reached_edge) << what;
    EXPECT_EQ(results[1].edge_generation, results[0].edge_generation) << what;
  }
}

// The pool's boards (evolve) give the same, and its tables that the run
// did not end on go back to it.
class BoundedRunPool : public InTempDir {};

TEST_F(BoundedRunPool, TheLastBoardIsThePoolsOwn) {
  HANDLER::set_map_size(150, 100);
  HANDLER handler;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(handler.init());
  const int first = HANDLER::acquire_map();
  TABLE& board = *HANDLER::map(first);
  draw(board, GLIDER, 60, 40);
  board.reclip_me();
  TABLE expected(150, 100);
  board.copy_me(&expected);
  EvolveSettings settings;
  settings.generations = 250;
  evolve_table(expected, settings, [](std::uint64_t, const RunBoard&) {});
  settings.plane_from_cells = 0;
  const EvolveResult result = evolve(first, settings, [](std::uint64_t, const RunBoard&) {});
  ASSERT_GE(result.board, 0);
  EXPECT_EQ(PlainBoard::of(*HANDLER::map(result.board)), PlainBoard::of(expected));
  handler.deinit();
  testing::internal::GetCapturedStdout();
}

// A board of 12000 x 12000 (enough for the plane): the summary of a glider's
// run, its last board written, and a blinker settling on it.
TEST(BoundedRunProgram, AHugeBoardReportsAsABoardDoes) {
  TempDir dir;
  write_text(dir.path() / "glider.rle", "x = 3, y = 3, rule = B3/S23\nbo$2bo$3o!\n");
  write_text(dir.path() / "blinker.rle", "x = 3, y = 1, rule = B3/S23\n3o!\n");
  const ProgramRun glider = run_program(
      dir.path(), {"run", "glider.rle", "--size", "12000x12000", "--gens", "400", "--out", "-"});
  ASSERT_EQ(glider.status, 0) << glider.err;
  // The glider (laid at 5999, 5999, the plane's -1, -1) moves a cell down and
  // right every four generations.
  EXPECT_NE(glider.out.find("#CXRLE Pos=99,99 Gen=400\n"), std::string::npos) << glider.out;
  EXPECT_NE(glider.out.find("x = 3, y = 3, rule = B3/S23:P12000,12000"), std::string::npos)
      << glider.out;
  EXPECT_NE(glider.err.find("population: 5\n"), std::string::npos) << glider.err;
  EXPECT_NE(glider.err.find("box: x 6099..6101, y 6099..6101 on the board"), std::string::npos)
      << glider.err;
  EXPECT_EQ(glider.err.find("edge"), std::string::npos) << glider.err;

  const ProgramRun blinker =
      run_program(dir.path(), {"run", "blinker.rle", "--size", "12000x12000", "--until-settled"});
  ASSERT_EQ(blinker.status, 0) << blinker.err;
  EXPECT_NE(blinker.out.find("generations: 2\npopulation: 3\n"), std::string::npos) << blinker.out;
  EXPECT_NE(blinker.out.find("box: x 5999..6001, y 6000..6000 on the board"), std::string::npos)
      << blinker.out;
  EXPECT_NE(blinker.out.find("settled at generation 0 into period 2\n"), std::string::npos)
      << blinker.out;
}

}  // namespace
