// The torus (a board whose edges wrap): its stepper against the plain model
// with wrapping edges, cell for cell and box for box at every generation, on
// boards of many sizes and under rules with and without birth on 0; the run
// of many generations on a torus; the tracked stepping of the torus against
// the same model, and its digest against the whole box's; and `run` of torus
// files end to end.
#include <climits>
#include <functional>
#include <random>

#include "known_patterns.h"
#include "patterns/Patterns.h"
#include "program.h"
#include "reference_step.h"
#include "step/Evolve.h"
#include "step/StepTorus.h"
#include "step/StepTracked.h"

namespace {

using known::draw;
using step::TorusStepper;

// Steps `start` (its box computed) on the torus for `generations`, asking
// for the board every `ask_every` generations, and compares each board asked
// for with the model's; every few generations the digest too, with that of a
// stepper started on the same cells.
void expect_model(const TABLE& start, const std::string& rule_text, int generations,
                  int ask_every = 1, int threads = 1) {
  const RuleTables rule = tables_of(rule_text);
  TABLE board(start.get_w(), start.get_h());
  start.copy_me(&board);
  TorusStepper torus(&board, rule.value);
  torus.set_threads(threads, 1);
  PlainBoard model = PlainBoard::of(start);
  for (int g = 1; g <= generations; ++g) {
    torus.step();
    model = plain_torus_step(model, rule.born, rule.stays);
    if (g % ask_every != 0 && g != generations) continue;
    ASSERT_EQ(PlainBoard::of(*torus.now()), model) << rule_text << ", generation " << g;
    if (g % 5 == 0) {
      TABLE copy(board.get_w(), board.get_h());
      board.copy_me(&copy);
      const TorusStepper again(&copy, rule.value);
      ASSERT_EQ(torus.digest(), again.digest()) << rule_text << ", generation " << g;
    }
  }
}

TABLE& soup(TABLE& t, unsigned seed, double density) {
  std::mt19937 rng(seed);
  random_soup(t, rng, density);
  t.reclip_me();
  return t;
}

const char* const RULES[] = {"B3/S23", "B36/S23", "B2/S", "B0/S8", "B0/S"};

// Soups on boards below, at and above a word's width and not multiples of
// it, one and two rows high, 1 x 1: every rule, both builds of the kernels.
TEST(TorusStep, SoupsOfEverySizeMatchTheModel) {
  const int sizes[][2] = {{1, 1},  {1, 2},    {2, 1},   {2, 2},    {3, 1},  {5, 2},  {1, 7},
                          {3, 3},  {7, 5},    {63, 2},  {64, 1},   {65, 2}, {63, 9}, {64, 33},
                          {65, 7}, {100, 40}, {130, 3}, {130, 35}, {8, 70}};
  for (const step::Kernel kernel : {step::Kernel::Widest, step::Kernel::Portable}) {
    const KernelScope scope(kernel);
    for (const auto& size : sizes) {
      for (const char* rule : RULES) {
        for (const double density : {0.0, 0.35, 1.0}) {
          SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]) + " at " +
                       std::to_string(density));
          TABLE start(size[0], size[1]);
          expect_model(soup(start, 7, density), rule, density == 0.35 ? 24 : 4);
        }
      }
    }
  }
}

struct TorusCase {
  const char* name;
  int w, h;
  const char* rule;
  int generations;
  int ask_every;
  int threads;
  std::function<void(TABLE&)> draw;
};

class TorusPatterns : public ::testing::TestWithParam<TorusCase> {};

TEST_P(TorusPatterns, MatchTheModel) {
  const TorusCase& c = GetParam();
  TABLE start(c.w, c.h);
  c.draw(start);
  start.reclip_me();
  expect_model(start, c.rule, c.generations, c.ask_every, c.threads);
}

INSTANTIATE_TEST_SUITE_P(Cases, TorusPatterns,
                         ::testing::Values(
                             // Across the corner seam, and the board asked for now and then: the
                             // rows written back must cover where the cells were and are.
                             TorusCase{"glider_through_a_corner", 20, 20, "B3/S23", 100, 1, 1,
                                       [](TABLE& t) { draw(t, known::GLIDER, 17, 17); }},
                             TorusCase{"glider_asked_for_rarely", 70, 40, "B3/S23", 200, 17, 1,
                                       [](TABLE& t) { draw(t, known::GLIDER, 60, 2); }},
                             TorusCase{"lwss_across_a_wide_seam", 130, 9, "B3/S23", 300, 3, 1,
                                       [](TABLE& t) { draw(t, known::LWSS, 120, 2); }},
                             TorusCase{"blinker_on_the_corner", 10, 10, "B3/S23", 6, 1, 1,
                                       [](TABLE& t) {
                                         t.put(9, 0, true);
                                         t.put(0, 0, true);
                                         t.put(1, 0, true);
                                       }},
                             TorusCase{"highlife_soup_on_threads", 200, 100, "B36/S23", 30, 1, 4,
                                       [](TABLE& t) { soup(t, 3, 0.4); }},
                             TorusCase{"seeds_soup_on_threads", 129, 64, "B2/S", 20, 1, 3,
                                       [](TABLE& t) { soup(t, 4, 0.1); }},
                             TorusCase{"birth_on_zero_on_threads", 150, 90, "B0/S8", 12, 1, 4,
                                       [](TABLE& t) { soup(t, 5, 0.5); }},
                             TorusCase{"life_soup_on_threads", 66, 200, "B3/S23", 40, 2, 2,
                                       [](TABLE& t) { soup(t, 6, 0.35); }}),
                         [](const ::testing::TestParamInfo<TorusCase>& info) {
                           return std::string(info.param.name);
                         });

// --- The tracked stepping of the torus

// Steps `start` on the torus with tracking from boxes of `track_from` tiles
// (0: forced from the second generation on), on `threads` threads (a thread
// for every tile of the work list), and checks every generation against the
// model: cells and box, and the digest against that of a stepper that
// never tracks, started on the same cells. Returns the generations tracked.
int expect_tracked_model(const TABLE& start, const std::string& rule_text, int generations,
                         long track_from, int threads) {
  const RuleTables rule = tables_of(rule_text);
  TABLE board(start.get_w(), start.get_h());
  start.copy_me(&board);
  TorusStepper torus(&board, rule.value, track_from);
  torus.set_threads(threads, 1);
  PlainBoard model = PlainBoard::of(start);
  int tracked = 0;
  for (int g = 1; g <= generations; ++g) {
    torus.step();
    tracked += torus.tracking() ? 1 : 0;
    model = plain_torus_step(model, rule.born, rule.stays);
    const PlainBoard now = PlainBoard::of(*torus.now());
    EXPECT_EQ(now, model) << rule_text << ", generation " << g;
    if (!(now == model)) return tracked;
    TABLE copy(board.get_w(), board.get_h());
    board.copy_me(&copy);
    const TorusStepper whole(&copy, rule.value, LONG_MAX);
    EXPECT_EQ(torus.digest(), whole.digest()) << rule_text << ", generation " << g;
  }
  return tracked;
}

// How the tracked stepping is driven: forced on every generation, started
// and stopped as it pays on any box (the work share decides), and on
// threads.
struct Tracking {
  const char* name;
  long track_from;
  int threads;
};
const Tracking TRACKINGS[] = {{"forced", 0, 1}, {"switching", 1, 1}, {"forced_on_threads", 0, 3}};

// Soups on boards whose sides are not multiples of a tile's (64 x 32), just
// below and at them, one row or column wide, 1 x 1: every rule, tracked as
// each way above.
TEST(TorusTracked, SoupsOfEverySizeMatchTheModel) {
  const int sizes[][2] = {{1, 1},   {1, 5},   {6, 1},   {2, 2},   {3, 200}, {100, 37},
                          {65, 33}, {63, 31}, {62, 30}, {64, 32}, {127, 2}, {130, 66}};
  const char* const rules[] = {"B3/S23", "B36/S23", "B2/S", "B1/S1", "B3678/S34678", "B0/S8"};
  for (const Tracking& tracking : TRACKINGS) {
    for (const auto& size : sizes) {
      for (const char* rule : rules) {
        SCOPED_TRACE(std::string(tracking.name) + " " + std::to_string(size[0]) + "x" +
                     std::to_string(size[1]) + " " + rule);
        TABLE start(size[0], size[1]);
        const int tracked = expect_tracked_model(soup(start, 11, 0.35), rule, 30,
                                                 tracking.track_from, tracking.threads);
        // Tracking runs under every rule but birth on 0, which the whole
        // box steps.
        if (tracking.track_from == 0) {
          EXPECT_EQ(tracked, std::string(rule).rfind("B0", 0) == 0 ? 0 : 29);
        }
      }
    }
  }
}

// The ring's places kept through a tile's recomputing, on every build of
// the tile kernels: boards full of live places (where the ring is live all
// round) and soups, under Life and under rules of other terms.
TEST(TorusTracked, EveryBuildOfTheKernelsMatchesTheModel) {
  const step::Tracker::Vectors builds[] = {
      step::Tracker::Vectors::EIGHT_FUNNEL, step::Tracker::Vectors::EIGHT,
      step::Tracker::Vectors::FOUR, step::Tracker::Vectors::PAIRS};
  for (const step::Tracker::Vectors build : builds) {
    step::Tracker::use_vectors(build);
    for (const int w : {66, 130}) {
      for (const char* rule : {"B3/S23", "B3/S012345678", "B34/S34"}) {
        for (const double density : {1.0, 0.4}) {
          SCOPED_TRACE("build " + std::to_string(static_cast<int>(build)) + ", " +
                       std::to_string(w) + " wide, " + rule + " at " + std::to_string(density));
          TABLE start(w, 40);
          expect_tracked_model(soup(start, 5, density), rule, 12, 0, 1);
        }
      }
    }
  }
  step::Tracker::use_vectors(step::Tracker::Vectors::EIGHT_FUNNEL);
}

// Still lifes and blinkers across the seams and corners: once tracked,
// nothing is recomputed (what the ring repeats of them does not change from
// two generations before), on boards whose sides fall anywhere in a tile.
TEST(TorusTracked, StillLifesAcrossTheSeamsCostNothing) {
  for (const auto& [w, h] : {std::pair{100, 37}, {63, 31}, {64, 32}, {130, 66}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    TABLE board(w, h);
    // A block on the corner, one on each seam, and blinkers across them.
    for (const auto& [x, y] : {std::pair{w - 1, h - 1},
                               {0, h - 1},
                               {w - 1, 0},
                               {0, 0},
                               {w - 1, 10},
                               {0, 10},
                               {w - 1, 11},
                               {0, 11},
                               {20, h - 1},
                               {21, h - 1},
                               {20, 0},
                               {21, 0},
                               {w - 1, 20},
                               {0, 20},
                               {1, 20},
                               {40, h - 1},
                               {40, 0},
                               {40, 1}}) {
      board.put(x, y, true);
    }
    board.reclip_me();
    TABLE copy(w, h);
    board.copy_me(&copy);
    const RuleTables life = tables_of("B3/S23");
    TorusStepper torus(&copy, life.value, 0);
    PlainBoard model = PlainBoard::of(board);
    for (int g = 1; g <= 8; ++g) {
      torus.step();
      model = plain_torus_step(model, life.born, life.stays);
    }
    EXPECT_EQ(PlainBoard::of(*torus.now()), model);
    EXPECT_TRUE(torus.tracking());
    EXPECT_EQ(torus.recomputed(), 0U);
  }
}

struct TrackedCase {
  const char* name;
  int w, h;
  const char* rule;
  int generations;
  std::function<void(TABLE&)> draw;
};

class TorusTrackedPatterns : public ::testing::TestWithParam<TrackedCase> {};

// Few cells crossing the seams while the rest of the board keeps still: the
// ring written again and its changes marked are all that carry them across.
TEST_P(TorusTrackedPatterns, MatchTheModel) {
  const TrackedCase& c = GetParam();
  TABLE start(c.w, c.h);
  c.draw(start);
  start.reclip_me();
  for (const Tracking& tracking : TRACKINGS) {
    SCOPED_TRACE(tracking.name);
    const int tracked =
        expect_tracked_model(start, c.rule, c.generations, tracking.track_from, tracking.threads);
    if (tracking.track_from == 0) {
      EXPECT_EQ(tracked, c.generations - 1);
    }
  }
}

// Blocks in every tile, so that the box covers the board and tracking pays.
void blocks(TABLE& t) {
  for (int y = 3; y + 1 < t.get_h() - 2; y += 32) {
    for (int x = 5; x + 1 < t.get_w() - 2; x += 40) {
      for (const auto& [dx, dy] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}})
        t.put(x + dx, y + dy, true);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TorusTrackedPatterns,
    ::testing::Values(TrackedCase{"glider_through_every_seam", 100, 37, "B3/S23", 400,
                                  [](TABLE& t) {
                                    blocks(t);
                                    draw(t, known::GLIDER, 95, 33);
                                  }},
                      TrackedCase{"glider_past_a_tile_and_a_word", 65, 33, "B3/S23", 300,
                                  [](TABLE& t) {
                                    blocks(t);
                                    draw(t, known::GLIDER, 61, 29);
                                  }},
                      TrackedCase{"gliders_against_the_flow", 130, 70, "B3/S23", 300,
                                  [](TABLE& t) {
                                    blocks(t);
                                    draw(t, known::GLIDER, 120, 60);
                                    draw(t, "x = 3, y = 3\nbo$o$3o!\n", 2, 66);
                                  }},
                      TrackedCase{"lwss_along_a_thin_torus", 200, 7, "B3/S23", 500,
                                  [](TABLE& t) { draw(t, known::LWSS, 190, 1); }},
                      TrackedCase{"lwss_down_a_tall_torus", 9, 150, "B3/S23", 400,
                                  [](TABLE& t) {
                                    draw(t, "x = 4, y = 5\nb3o$o2bo$3bo$3bo$obo!\n", 2, 140);
                                  }},
                      TrackedCase{"blinkers_on_the_corners", 64, 32, "B3/S23", 20,
                                  [](TABLE& t) {
                                    for (const int x : {63, 0, 1}) t.put(x, 0, true);
                                    for (const int y : {30, 31, 0}) t.put(40, y, true);
                                  }},
                      TrackedCase{"one_cell_of_seeds_round_the_corner", 66, 34, "B2/S", 40,
                                  [](TABLE& t) {
                                    t.put(65, 33, true);
                                    t.put(0, 33, true);
                                  }},
                      TrackedCase{"replicator_across_the_seams", 70, 35, "B1357/S1357", 60,
                                  [](TABLE& t) { t.put(68, 34, true); }}),
    [](const ::testing::TestParamInfo<TrackedCase>& info) { return std::string(info.param.name); });

// Still lifes over the whole board, a patch of soup and a glider: on its
// own (the default thresholds) the stepper starts tracking after its first
// whole steps, and keeps to it while the patch settles and the glider goes
// round; every generation is the model's.
TEST(TorusTracked, StartsOnItsOwnWhereFewTilesChange) {
  TABLE start(256, 128);
  blocks(start);
  std::mt19937 rng(21);
  std::bernoulli_distribution alive(0.4);
  for (int y = 50; y < 90; ++y) {
    for (int x = 100; x < 148; ++x) start.put(x, y, alive(rng));
  }
  draw(start, known::GLIDER, 250, 120);
  start.reclip_me();
  const RuleTables life = tables_of("B3/S23");
  TABLE board(256, 128);
  start.copy_me(&board);
  TorusStepper torus(&board, life.value);
  PlainBoard model = PlainBoard::of(start);
  int tracked = 0;
  bool first_whole = true;
  for (int g = 1; g <= 500; ++g) {
    torus.step();
    model = plain_torus_step(model, life.born, life.stays);
    if (g <= 2) first_whole = first_whole && !torus.tracking();
    tracked += torus.tracking() ? 1 : 0;
    ASSERT_EQ(PlainBoard::of(*torus.now()), model) << "generation " << g;
  }
  EXPECT_TRUE(first_whole);
  EXPECT_GT(tracked, 400);
  // Fewer tiles than the padded board's 5 x 5.
  EXPECT_LT(torus.recomputed(), 25U);
}

// A glider moves one cell diagonally every four generations: on a 20 x 20
// torus it is back where it began after 80, on no bounded board.
TEST(TorusStep, AGliderComesBackRoundTheTorus) {
  TABLE start(20, 20), board(20, 20);
  draw(start, known::GLIDER, 15, 3);
  start.reclip_me();
  start.copy_me(&board);
  TorusStepper torus(&board, Rule());
  for (int g = 1; g <= 80; ++g) {
    torus.step();
    if (g < 80) {
      EXPECT_NE(*torus.now(), start) << "generation " << g;
    }
  }
  EXPECT_EQ(*torus.now(), start);
}

// The run of many generations on a torus: each generation handed out is the
// model's, and settling finds the torus's cycle (a bounded board's glider
// would end as a block).
TEST(TorusEvolve, SettlesOnTheTorusCycle) {
  struct Settle {
    const char* name;
    int w, h;
    std::string pattern;
    int x, y;
    std::uint64_t at, period;
  };
  // The glider comes home when it has moved by a multiple of both sides:
  // on 9 x 30 after lcm(9, 30) = 90 diagonal moves of four generations.
  for (const Settle& c :
       {Settle{"glider", 16, 16, known::GLIDER, 14, 14, 0, 64},
        Settle{"glider_on_a_narrow_torus", 9, 30, known::GLIDER, 7, 28, 0, 360},
        Settle{"blinker_across_the_seam", 7, 7, "x = 1, y = 3\no$o$o!", 3, 6, 0, 2}}) {
    SCOPED_TRACE(c.name);
    TABLE board(c.w, c.h);
    // Drawn round the seams.
    const Pattern pattern = read_pattern(c.pattern);
    for (const PatternRun& run : pattern.runs) {
      for (int i = 0; i < run.length; ++i)
        board.put((c.x + run.x + i) % c.w, (c.y + run.y) % c.h, true);
    }
    board.reclip_me();
    PlainBoard model = PlainBoard::of(board);
    const RuleTables life = tables_of("B3/S23");
    EvolveSettings settings;
    settings.torus = true;
    settings.until_settled = true;
    settings.max_generations = 1000;
    const EvolveResult result =
        evolve_table(board, settings, [&](std::uint64_t g, const RunBoard& now) {
          model = plain_torus_step(model, life.born, life.stays);
          ASSERT_EQ(PlainBoard::of(now.table()), model) << "generation " << g;
        });
    EXPECT_TRUE(result.settled);
    EXPECT_EQ(result.settled_at, c.at);
    EXPECT_EQ(result.period, c.period);
    EXPECT_EQ(PlainBoard::of(board), model);
  }
}

// A board big enough for several threads' bands gives the same boards on
// every number of threads.
TEST(TorusEvolve, ThreadsGiveTheSameBoards) {
  TABLE start(2100, 1100);
  soup(start, 9, 0.3);
  EvolveSettings settings;
  settings.torus = true;
  settings.generations = 6;
  TABLE one(2100, 1100), four(2100, 1100);
  start.copy_me(&one);
  start.copy_me(&four);
  const EvolveResult single = evolve_table(one, settings, [](std::uint64_t, const RunBoard&) {});
  settings.threads = 4;
  const EvolveResult several = evolve_table(four, settings, [](std::uint64_t, const RunBoard&) {});
  EXPECT_EQ(single.threads, 1);
  EXPECT_GT(several.threads, 1);
  EXPECT_EQ(one, four);
}

// --- The topology in rules

TEST(TorusRule, IsReadWithItsSize) {
  const FileRule rule = read_file_rule("HighLife:T72,48");
  EXPECT_TRUE(rule.torus);
  EXPECT_FALSE(rule.bounded);
  EXPECT_EQ(rule.plane_width, 72);
  EXPECT_EQ(rule.plane_height, 48);
  EXPECT_EQ(rule.rule, "B36/S23");
  const Pattern pattern = read_pattern("x = 3, y = 3, rule = B3/S23:t20,10\nbo$2bo$3o!\n");
  EXPECT_TRUE(pattern.torus);
  EXPECT_EQ(pattern.plane_width, 20);
  // A caller's own rule keeps the file's torus.
  const Pattern given = read_pattern("x = 1, y = 1, rule = B3/S23:T20,10\no!\n", true);
  EXPECT_TRUE(given.torus);
  EXPECT_EQ(given.plane_height, 10);
  EXPECT_TRUE(given.dropped_topology.empty());
}

TEST(TorusRule, OtherTopologiesAreRefusedByName) {
  struct Refused {
    const char* rule;
    const char* says;
  };
  for (const Refused& c : {Refused{"B3/S23:T20,0", "the infinite tube topology :T20,0"},
                           Refused{"B3/S23:T0,15", "the infinite tube topology :T0,15"},
                           Refused{"B3/S23:T0,0", "the infinite plane topology :T0,0"},
                           Refused{"B3/S23:K10,10", "the Klein bottle topology :K10,10"},
                           Refused{"B3/S23:C10,10", "the cross-surface topology :C10,10"},
                           Refused{"B3/S23:S10", "the sphere topology :S10"},
                           Refused{"B3/S23:T10", "a torus is written :Tw,h"},
                           Refused{"B3/S23:T10+1,10", "a torus is written :Tw,h"},
                           Refused{"B3/S23:T-4,4", "a torus is written :Tw,h"}}) {
    try {
      read_file_rule(c.rule);
      ADD_FAILURE() << c.rule << " was accepted";
    } catch (const PatternError& error) {
      EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
    }
  }
}

// --- `run` of torus files

class TorusRun : public ::testing::Test {
 protected:
  TempDir dir;
  std::filesystem::path file(const std::string& name) const { return dir.path() / name; }
  ProgramRun run(std::vector<std::string> args) {
    args.insert(args.begin(), "run");
    return run_program(dir.path(), std::move(args));
  }
  static std::string line_starting(const std::string& text, const std::string& start) {
    for (const std::string& line : split_lines(text)) {
      if (line.rfind(start, 0) == 0) return line;
    }
    return "";
  }
};

const std::string TORUS_GLIDER = "x = 3, y = 3, rule = B3/S23:T20,20\nbo$2bo$3o!\n";

TEST_F(TorusRun, RunsOnTheTorusAndWritesItBack) {
  write_text(file("g.rle"), TORUS_GLIDER);
  // After 20 generations the glider has gone a quarter round the torus, and
  // on past its seams after 60 more: on a bounded board it would have hit
  // the corner and become a block.
  const ProgramRun half = run({"g.rle", "--gens", "20", "--out", "half.rle"});
  ASSERT_EQ(half.status, 0) << half.err;
  EXPECT_EQ(half.err, "") << "no edge on a torus";
  EXPECT_EQ(line_starting(half.out, "board:"), "board: 20x20 torus");
  EXPECT_EQ(line_starting(half.out, "population:"), "population: 5");
  const std::string written = read_file(file("half.rle"));
  EXPECT_NE(written.find("rule = B3/S23:T20,20\n"), std::string::npos) << written;
  EXPECT_NE(written.find("#CXRLE Pos=4,4 Gen=20\n"), std::string::npos) << written;
  // Read back, it is on the same torus: 60 more bring the glider home.
  const ProgramRun again = run({"half.rle", "--gens", "60", "--out", "home.rle"});
  ASSERT_EQ(again.status, 0) << again.err;
  const Pattern home = read_pattern(read_file(file("home.rle")));
  EXPECT_TRUE(home.torus);
  EXPECT_EQ(home.pos_x, -1);
  EXPECT_EQ(home.pos_y, -1);
  EXPECT_EQ(home.generation, 80U);
}

TEST_F(TorusRun, SettlesOnTheTorus) {
  write_text(file("g.rle"), TORUS_GLIDER);
  const ProgramRun settled = run({"g.rle", "--until-settled"});
  ASSERT_EQ(settled.status, 0) << settled.err;
  EXPECT_EQ(line_starting(settled.out, "settled"), "settled at generation 0 into period 80");
}

TEST_F(TorusRun, TheOptionsDecideTheBoard) {
  write_text(file("g.rle"), TORUS_GLIDER);
  write_text(file("plain.rle"), "x = 3, y = 3\nbo$2bo$3o!\n");
  struct Board {
    const char* name;
    std::vector<std::string> args;
    const char* board;
    const char* note;  // on standard error
  };
  for (const Board& c : {
           Board{"rule_keeps_the_torus", {"g.rle", "--rule", "HighLife"}, "board: 20x20 torus", ""},
           Board{"rule_gives_its_own_torus",
                 {"plain.rle", "--rule", "Life:T30,10"},
                 "board: 30x10 torus",
                 ""},
           Board{"size_makes_it_bounded",
                 {"g.rle", "--size", "30x30"},
                 "board: 30x30",
                 "tessarwick: note: g.rle is for the torus T20,20; this run is on a bounded 30x30 "
                 "board\n"},
           Board{"torus_option", {"plain.rle", "--torus", "25x15"}, "board: 25x15 torus", ""},
           Board{
               "torus_option_over_the_files", {"g.rle", "--torus", "8x9"}, "board: 8x9 torus", ""},
           Board{"torus_for_a_soup", {"--soup", "0.3", "--torus", "70x3"}, "board: 70x3 torus", ""},
           Board{"plane_over_the_files",
                 {"g.rle", "--plane"},
                 "",
                 "tessarwick: note: g.rle is for the torus T20,20; this run is on the plane "
                 "without edges\n"},
       }) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--gens", "3"});
    const ProgramRun ran = run(args);
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(line_starting(ran.out, "board:"), c.board);
    EXPECT_EQ(ran.err, c.note);
  }
}

TEST_F(TorusRun, RefusesWhatIsNotATorus) {
  struct Refusal {
    const char* name;
    std::string text;
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  for (const Refusal& c : {
           Refusal{"tube",
                   "x = 3, y = 3, rule = B3/S23:T20,0\nbo$2bo$3o!\n",
                   {"t.rle"},
                   1,
                   "tessarwick: t.rle:1:22: rule \"B3/S23:T20,0\": the infinite tube topology "
                   ":T20,0 is not run, only the bounded plane :Pw,h and the torus :Tw,h\n"},
           Refusal{"klein_bottle",
                   "x = 3, y = 3, rule = B3/S23:K20,20\nbo$2bo$3o!\n",
                   {"t.rle"},
                   1,
                   "the Klein bottle topology :K20,20"},
           Refusal{"torus_and_size",
                   TORUS_GLIDER,
                   {"t.rle", "--torus", "9x9", "--size", "9x9"},
                   2,
                   "--torus"},
           Refusal{"torus_and_plane",
                   TORUS_GLIDER,
                   {"t.rle", "--torus", "9x9", "--plane"},
                   2,
                   "--plane and --torus cannot be given together"},
           Refusal{"torus_rule_and_plane",
                   TORUS_GLIDER,
                   {"t.rle", "--rule", "Life:T9,9", "--plane"},
                   2,
                   "--plane and the torus of --rule Life:T9,9 cannot be given together"},
           Refusal{"torus_not_a_size",
                   TORUS_GLIDER,
                   {"t.rle", "--torus", "9"},
                   2,
                   "--torus: \"9\" is not a board size WxH"},
           Refusal{"does_not_fit_the_torus",
                   "x = 30, y = 1, rule = B3/S23:T20,20\n30o!\n",
                   {"t.rle"},
                   1,
                   "; --torus 30x20 holds it"},
       }) {
    SCOPED_TRACE(c.name);
    write_text(file("t.rle"), c.text);
    std::vector<std::string> args = c.args;
    const ProgramRun ran = run(args);
    EXPECT_EQ(ran.status, c.status);
    EXPECT_NE(ran.err.find(c.says), std::string::npos) << ran.err;
  }
}

}  // namespace
