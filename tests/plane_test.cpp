// The plane without edges against an independent model (a set of live cells
// stepped cell by cell) and against a board large enough that nothing
// reaches its edge: cells at every generation, for the patterns of the tests
// and soups under several rules, on one thread and several, on every build
// of the tile kernels; the store's tiles made and freed; cells set between
// steps; the digest relative to the box.
#include "step/Plane.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <vector>

#include "known_patterns.h"
#include "step/PlaneSettle.h"
#include "step/StepTracked.h"
#include "table_access.h"

namespace {

using step::Plane;
using step::PlaneCell;
using step::Tracker;

// The model: the live cells as a set, a generation counted cell by cell.
using Cells = std::set<PlaneCell>;

Cells model_step(const Cells& live, const Rule& rule) {
  std::map<PlaneCell, int> counts;
  for (const PlaneCell& c : live) counts[c];  // a live cell without neighbours too
  for (const PlaneCell& c : live) {
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        if (dx != 0 || dy != 0) ++counts[{c.x + dx, c.y + dy}];
      }
    }
  }
  Cells next;
  for (const auto& [place, n] : counts) {
    if (live.count(place) != 0 ? rule.stays(n) : rule.born(n)) next.insert(place);
  }
  return next;
}

Rule rule_of(const std::string& text) { return read_file_rule(text).value; }

Cells cells_of(const std::string& rle, std::int64_t x, std::int64_t y) {
  Cells cells;
  for (const PatternRun& run : read_pattern(rle).runs) {
    for (long i = 0; i < run.length; ++i) cells.insert({x + run.x + i, y + run.y});
  }
  return cells;
}

Cells soup(std::uint32_t seed, int side, double density, std::int64_t x, std::int64_t y) {
  std::mt19937 rng(seed);
  std::bernoulli_distribution alive(density);
  Cells cells;
  for (int j = 0; j < side; ++j) {
    for (int i = 0; i < side; ++i) {
      if (alive(rng)) cells.insert({x + i, y + j});
    }
  }
  return cells;
}

void lay(Plane& plane, const Cells& cells) {
  for (const PlaneCell& c : cells) plane.set(c.x, c.y, true);
}

Cells plane_cells(const Plane& plane) {
  const std::vector<PlaneCell> list = plane.cells();
  return {list.begin(), list.end()};
}

// Steps the plane and the model together and compares every generation:
// the cells, the box and the population.
void expect_model(Plane& plane, Cells live, int generations, const std::string& what) {
  lay(plane, live);
  for (int g = 1; g <= generations; ++g) {
    plane.step();
    live = model_step(live, plane.rule());
    const Cells got = plane_cells(plane);
    ASSERT_EQ(got.size(), live.size()) << what << ": population at generation " << g;
    ASSERT_EQ(plane.population(), live.size()) << what << ": count at generation " << g;
    ASSERT_TRUE(got == live) << what << ": cells differ at generation " << g;
    const step::PlaneBox box = plane.box();
    ASSERT_EQ(box.empty, live.empty()) << what << ", generation " << g;
    if (!live.empty()) {
      std::int64_t x0 = live.begin()->x, x1 = x0;
      for (const PlaneCell& c : live) {
        x0 = std::min(x0, c.x);
        x1 = std::max(x1, c.x);
      }
      EXPECT_EQ(box.min_x, x0) << what << ", generation " << g;
      EXPECT_EQ(box.max_x, x1) << what << ", generation " << g;
      EXPECT_EQ(box.min_y, live.begin()->y) << what << ", generation " << g;
      EXPECT_EQ(box.max_y, live.rbegin()->y) << what << ", generation " << g;
    }
    ASSERT_EQ(plane.population(), live.size()) << what << ", generation " << g;
  }
}

struct PatternCase {
  const char* name;
  const std::string* rle;
  int generations;
};

const PatternCase PATTERNS[] = {
    {"glider", &known::GLIDER, 300},
    {"lwss", &known::LWSS, 300},
    {"blinker", &known::BLINKER, 20},
    {"block", &known::BLOCK, 10},
    {"beehive", &known::BEEHIVE, 10},
    {"beacon", &known::BEACON, 20},
    {"pulsar", &known::PULSAR, 30},
    {"pentadecathlon", &known::PENTADECATHLON, 60},
    {"r-pentomino", &known::R_PENTOMINO, 400},
    {"acorn", &known::ACORN, 300},
    {"diehard", &known::DIEHARD, 140},
    {"gosper gun", &known::GOSPER_GUN, 200},
    {"eater", &known::EATER, 10},
};

// Places that put a pattern across tile sides and corners, at negative
// places and far from the origin.
const PlaneCell PLACES[] = {{0, 0},
                            {-2, -1},
                            {62, 30},
                            {-65, -33},
                            {1000003, -2000001},
                            {(std::int64_t{1} << 40) - 1, -(std::int64_t{1} << 41)},
                            {-(std::int64_t{1} << 62) + 5, (std::int64_t{1} << 62) - 7}};

TEST(PlaneStepping, KnownPatternsFollowTheModel) {
  for (const PatternCase& p : PATTERNS) {
    for (const PlaneCell& at : PLACES) {
      Plane plane(Rule{});
      expect_model(
          plane, cells_of(*p.rle, at.x, at.y), p.generations,
          std::string(p.name) + " at " + std::to_string(at.x) + "," + std::to_string(at.y));
      if (testing::Test::HasFatalFailure()) return;
    }
  }
}

TEST(PlaneStepping, SoupsUnderSeveralRulesFollowTheModel) {
  struct RuleCase {
    const char* rule;
    int generations;
  };
  // Rules that grow, that die out and that stay busy; the soups are small,
  // so that the model keeps up.
  const RuleCase rules[] = {{"B3/S23", 200},       {"B36/S23", 150},    {"B2/S", 25},
                            {"B3678/S34678", 80},  {"B1357/S1357", 30}, {"B34/S34", 60},
                            {"B3/S012345678", 60}, {"B35678/S5678", 60}};
  for (const RuleCase& r : rules) {
    for (std::uint32_t seed = 1; seed <= 2; ++seed) {
      Plane plane(rule_of(r.rule));
      expect_model(plane, soup(seed, 24, 0.4, -12 + 61 * seed, -11), r.generations,
                   std::string(r.rule) + " seed " + std::to_string(seed));
      if (testing::Test::HasFatalFailure()) return;
    }
  }
}

TEST(PlaneStepping, TilesFullOfLivePlacesAreCounted) {
  // Four tiles every place of which is live (the counts of a tile's rows at
  // their most), under a rule where all of them stay and one where the
  // inside dies at once, on every build of the tile kernels.
  Cells full;
  for (std::int64_t y = -32; y < 32; ++y) {
    for (std::int64_t x = -64; x < 64; ++x) full.insert({x, y});
  }
  const Tracker::Vectors builds[] = {Tracker::Vectors::EIGHT_FUNNEL, Tracker::Vectors::EIGHT,
                                     Tracker::Vectors::FOUR, Tracker::Vectors::PAIRS};
  for (const Tracker::Vectors build : builds) {
    Tracker::use_vectors(build);
    for (const char* rule : {"B3/S012345678", "B3/S23"}) {
      Plane plane(rule_of(rule));
      expect_model(plane, full, 4,
                   std::string("full tiles under ") + rule + ", build " +
                       std::to_string(static_cast<int>(build)));
      if (testing::Test::HasFatalFailure()) break;
    }
    if (testing::Test::HasFatalFailure()) break;
  }
  Tracker::use_vectors(Tracker::Vectors::EIGHT_FUNNEL);
}

TEST(PlaneStepping, APlaneClearedAndUsedAgainFollowsTheModel) {
  // Soups that leave tiles behind, spaceships and all, on one plane; each
  // after the last one's plane is cleared, with cells taken off between
  // steps too.
  struct SoupCase {
    std::uint32_t seed;
    int generations;
    std::int64_t x, y;
  };
  const SoupCase soups[] = {
      {3, 300, 0, 0}, {4, 120, -70, 40}, {5, 40, 1000, -1000}, {6, 200, 0, 0}};
  Plane plane(Rule{});
  for (const SoupCase& s : soups) {
    plane.clear();
    ASSERT_EQ(plane.population(), 0U);
    ASSERT_EQ(plane.generation(), 0U);
    ASSERT_TRUE(plane.box().empty);
    expect_model(plane, soup(s.seed, 20, 0.45, s.x, s.y), s.generations,
                 "soup " + std::to_string(s.seed) + " on a cleared plane");
    if (testing::Test::HasFatalFailure()) return;
    bool off = true;
    for (const PlaneCell& c : plane_cells(plane)) {
      if (off) plane.set(c.x, c.y, false);
      off = !off;
    }
    Cells live = plane_cells(plane);
    ASSERT_EQ(plane.population(), live.size()) << "soup " << s.seed << ": cells taken off";
    for (int g = 1; g <= 30; ++g) {
      plane.step();
      live = model_step(live, plane.rule());
      ASSERT_EQ(plane.population(), live.size()) << "soup " << s.seed << ", after " << g;
      ASSERT_TRUE(plane_cells(plane) == live) << "soup " << s.seed << ", after " << g;
    }
  }
}

TEST(PlaneStepping, EveryBuildAndThreadCountGivesTheSameCells) {
  const Tracker::Vectors builds[] = {Tracker::Vectors::EIGHT_FUNNEL, Tracker::Vectors::EIGHT,
                                     Tracker::Vectors::FOUR, Tracker::Vectors::PAIRS};
  for (const char* rule : {"B3/S23", "B36/S23"}) {
    for (const Tracker::Vectors build : builds) {
      for (const int threads : {1, 3}) {
        Tracker::use_vectors(build);
        Plane plane(rule_of(rule));
        // One tile a thread, so that every step's list is cut into runs.
        plane.set_threads(threads, 1);
        expect_model(plane, soup(7, 40, 0.45, -20, -20), 120,
                     std::string(rule) + ", build " + std::to_string(static_cast<int>(build)) +
                         ", " + std::to_string(threads) + " threads");
        if (threads > 1) {
          EXPECT_GT(plane.threads_used(), 1);
        }
        if (testing::Test::HasFatalFailure()) break;
      }
    }
  }
  Tracker::use_vectors(Tracker::Vectors::EIGHT_FUNNEL);
}

// Against the tracked board: a board large enough that nothing reaches its
// edge gives the plane's cells at every generation, the board's top-left
// cell being the plane's (-w/2, -h/2).
TEST(PlaneStepping, ABoardThatNothingReachesGivesThePlane) {
  struct BoardCase {
    const char* name;
    std::string rule;
    int side, generations;
    bool soup;
    const std::string* rle;
  };
  const BoardCase cases[] = {
      {"r-pentomino", "B3/S23", 700, 1200, false, &known::R_PENTOMINO},
      {"gosper gun", "B3/S23", 400, 500, false, &known::GOSPER_GUN},
      {"soup", "B3/S23", 600, 400, true, nullptr},
      {"highlife soup", "B36/S23", 600, 300, true, nullptr},
      {"day and night soup", "B3678/S34678", 400, 150, true, nullptr},
  };
  for (const BoardCase& c : cases) {
    for (const long track_from : {0L, Tracker::TRACK_FROM_TILES}) {
      const Rule rule = rule_of(c.rule);
      const int w = c.side;
      const int h = c.side;
      TABLE start(w, h), other(w, h), spare(w, h);
      const Cells cells = c.soup ? soup(11, 64, 0.5, -32, -32) : cells_of(*c.rle, -5, -3);
      for (const PlaneCell& cell : cells) {
        start.put(static_cast<int>(cell.x + w / 2), static_cast<int>(cell.y + h / 2), true);
      }
      start.reclip_me();
      Tracker tracker(&start, &other, &spare, rule, track_from);
      Plane plane(rule);
      plane.set_threads(2, 4);
      lay(plane, cells);
      for (int g = 1; g <= c.generations; ++g) {
        tracker.step();
        plane.step();
        const TABLE& board = *tracker.now();
        // The board's cells within its clip box (which holds every live one).
        Cells on_board;
        for (int y = std::max(board.get_CLIP_MIN_Y(), 0);
             y <= std::min(board.get_CLIP_MAX_Y(), h - 1); ++y) {
          for (int x = std::max(board.get_CLIP_MIN_X(), 0);
               x <= std::min(board.get_CLIP_MAX_X(), w - 1); ++x) {
            if (board.get(x, y)) on_board.insert({x - w / 2, y - h / 2});
          }
        }
        ASSERT_TRUE(plane_cells(plane) == on_board)
            << c.name << " (tracked from " << track_from << " tiles): generation " << g;
      }
    }
  }
}

TEST(PlaneStore, AGliderKeepsABoundedStoreAndAGunsGrowsWithItsGliders) {
  Plane glider(Rule{});
  lay(glider, cells_of(known::GLIDER, 0, 0));
  std::size_t most = 0;
  for (int g = 1; g <= 20000; ++g) {
    glider.step();
    most = std::max(most, glider.tiles());
  }
  EXPECT_LE(most, 24U);
  EXPECT_EQ(glider.population(), 5U);
  const step::PlaneBox box = glider.box();
  EXPECT_EQ(box.min_x, 5000);  // a glider moves one place right and down every 4
  EXPECT_EQ(box.min_y, 5000);

  Plane gun(Rule{});
  lay(gun, cells_of(known::GOSPER_GUN, 0, 0));
  std::size_t at[3] = {};
  for (int g = 1; g <= 3000; ++g) {
    gun.step();
    if (g % 1000 == 0) at[g / 1000 - 1] = gun.tiles();
  }
  // A glider every 30 generations, a tile row every 32 of them: the store
  // grows by about the same between each thousand generations.
  const long first = static_cast<long>(at[1]) - static_cast<long>(at[0]);
  const long second = static_cast<long>(at[2]) - static_cast<long>(at[1]);
  EXPECT_GT(first, 0);
  EXPECT_LE(std::abs(first - second), 4);
}

TEST(PlaneStore, CellsSetBetweenStepsAreSteppedFromThere) {
  // A glider and a blinker; the blinker taken off at generation 7, a block
  // laid down at generation 13 in the glider's path, far from anything.
  Plane plane(Rule{});
  Cells live = cells_of(known::GLIDER, 0, 0);
  const Cells blinker = cells_of(known::BLINKER, 100, 3);
  live.insert(blinker.begin(), blinker.end());
  lay(plane, live);
  for (int g = 1; g <= 200; ++g) {
    if (g == 7 || g == 13) {
      Cells change = g == 7 ? Cells{} : cells_of(known::BLOCK, 30, 31);
      if (g == 7) {
        for (const PlaneCell& c : live) {
          if (c.x >= 90) change.insert(c);
        }
        for (const PlaneCell& c : change) {
          plane.set(c.x, c.y, false);
          live.erase(c);
        }
      } else {
        for (const PlaneCell& c : change) {
          plane.set(c.x, c.y, true);
          live.insert(c);
        }
      }
    }
    plane.step();
    live = model_step(live, plane.rule());
    ASSERT_TRUE(plane_cells(plane) == live) << "generation " << g;
  }
  EXPECT_EQ(plane.get(30, 31), live.count({30, 31}) != 0);
  EXPECT_FALSE(plane.get(-1000000, 5));  // no tile there
}

TEST(PlaneDigest, IsTheSameForATranslatedPatternAndDiffersOtherwise) {
  Plane a(Rule{}), b(Rule{}), c(Rule{});
  lay(a, cells_of(known::GLIDER, 0, 0));
  lay(b, cells_of(known::GLIDER, -1000037, 5000011));
  lay(c, cells_of(known::BEEHIVE, 0, 0));
  EXPECT_EQ(a.digest(), b.digest());
  EXPECT_NE(a.digest(), c.digest());
  const std::uint64_t start = a.digest();
  for (int g = 1; g <= 4; ++g) {
    a.step();
    if (g < 4) {
      EXPECT_NE(a.digest(), start) << "generation " << g;
    }
  }
  EXPECT_EQ(a.digest(), start);  // the glider four generations on, moved (1, 1)
  Plane empty(Rule{});
  EXPECT_EQ(empty.digest(), Plane(Rule{}).digest());
}

// The box of a set of cells, as the plane gives it.
step::PlaneBox model_box(const Cells& live) {
  step::PlaneBox box;
  for (const PlaneCell& c : live) {
    if (box.empty) {
      box = {false, c.x, c.y, c.x, c.y};
      continue;
    }
    box.min_x = std::min(box.min_x, c.x);
    box.max_x = std::max(box.max_x, c.x);
    box.min_y = std::min(box.min_y, c.y);
    box.max_y = std::max(box.max_y, c.y);
  }
  return box;
}

void expect_box(const Plane& plane, const Cells& live, const std::string& what) {
  const step::PlaneBox want = model_box(live);
  const step::PlaneBox got = plane.box();
  ASSERT_EQ(got.empty, want.empty) << what;
  if (want.empty) return;
  EXPECT_EQ(got.min_x, want.min_x) << what;
  EXPECT_EQ(got.max_x, want.max_x) << what;
  EXPECT_EQ(got.min_y, want.min_y) << what;
  EXPECT_EQ(got.max_y, want.max_y) << what;
}

TEST(PlaneBox, IsKeptAcrossTilesMadeAndFreedAndCellsSetOffAtItsSides) {
  // Two gliders flying apart (the tiles behind them freed, those ahead
  // made, each a side of the box) about a blinker, a beacon and a pulsar
  // (oscillators whose tiles' boxes change each generation).
  Plane plane(Rule{});
  Cells live = cells_of(known::GLIDER, 40, 40);
  for (const Cells& more :
       {cells_of("x = 3, y = 3\n3o$o$bo!\n", -40, -40), cells_of(known::BLINKER, 0, 0),
        cells_of(known::BEACON, 62, -3), cells_of(known::PULSAR, -70, 20)}) {
    live.insert(more.begin(), more.end());
  }
  lay(plane, live);
  for (int g = 1; g <= 700; ++g) {
    plane.step();
    live = model_step(live, plane.rule());
    expect_box(plane, live, "generation " + std::to_string(g));
    if (testing::Test::HasFailure()) return;
  }
  EXPECT_LT(plane.tiles(), 60U);  // the tiles the gliders left were freed
  {
    // The same cells on a plane whose box is first asked for late, after
    // tiles were made and freed, then kept.
    Plane late(Rule{});
    Cells cells = plane_cells(plane);
    lay(late, cells);
    for (int g = 1; g <= 300; ++g) {
      late.step();
      cells = model_step(cells, late.rule());
    }
    for (int g = 1; g <= 100; ++g) {
      expect_box(late, cells, "asked for late, generation " + std::to_string(g));
      if (testing::Test::HasFailure()) return;
      late.step();
      cells = model_step(cells, late.rule());
    }
  }
  // The south-east glider taken off a cell at a time, the box looked at
  // after each (before any step), then a cell set beyond every side and
  // taken off again, and the steps that follow.
  Cells glider;
  for (const PlaneCell& c : live) {
    if (c.x > 100) glider.insert(c);
  }
  ASSERT_EQ(glider.size(), 5U);
  for (const PlaneCell& c : glider) {
    plane.set(c.x, c.y, false);
    live.erase(c);
    expect_box(plane, live, "a glider's cell taken off");
  }
  // Each beyond a side, set and taken off again, then a step (which finds
  // the box again if it must).
  for (const PlaneCell& far :
       {PlaneCell{-100000, 3}, PlaneCell{100000, 5}, PlaneCell{5, -100000}, PlaneCell{7, 100000}}) {
    const std::string at = std::to_string(far.x) + "," + std::to_string(far.y);
    plane.set(far.x, far.y, true);
    live.insert(far);
    expect_box(plane, live, "a cell set at " + at);
    plane.set(far.x, far.y, false);
    live.erase(far);
    expect_box(plane, live, "the cell at " + at + " taken off again");
    plane.step();
    live = model_step(live, plane.rule());
    expect_box(plane, live, "a step after the cell at " + at);
  }
  plane.set(6, 99999, true);
  live.insert({6, 99999});
  for (int g = 1; g <= 80; ++g) {
    plane.step();
    live = model_step(live, plane.rule());
    expect_box(plane, live, "after the setting, generation " + std::to_string(g));
    ASSERT_EQ(plane.population(), live.size()) << "after the setting, generation " << g;
    if (testing::Test::HasFailure()) return;
  }
  // Every cell taken off: an empty box, and a pattern laid anew has its own.
  for (const PlaneCell& c : plane_cells(plane)) plane.set(c.x, c.y, false);
  EXPECT_TRUE(plane.box().empty);
  plane.step();
  EXPECT_TRUE(plane.box().empty);
  lay(plane, cells_of(known::BLOCK, -9, 77));
  expect_box(plane, cells_of(known::BLOCK, -9, 77), "a block laid on the emptied plane");
}

TEST(PlaneCount, FirstAskedLateIsTheModelsAndKeptFromThere) {
  // Stepped without a look at the count (the steps do not keep it), cells
  // set and taken off between those steps; then asked for at generation
  // `first` and every generation after, against the model, on one thread
  // and several, through tiles made and freed.
  struct CountCase {
    const char* name;
    Cells cells;
    const char* rule;
    int generations, first, threads;
  };
  const CountCase cases[] = {
      {"soup", soup(5, 40, 0.4, -30, 17), "B3/S23", 260, 90, 1},
      {"soup on threads", soup(6, 40, 0.45, 3, -64), "B36/S23", 200, 41, 3},
      {"gun", cells_of(known::GOSPER_GUN, -64, -32), "B3/S23", 300, 150, 2},
  };
  for (const CountCase& c : cases) {
    Plane plane(rule_of(c.rule));
    plane.set_threads(c.threads, 1);
    Cells live = c.cells;
    lay(plane, live);
    for (int g = 1; g <= c.generations; ++g) {
      plane.step();
      live = model_step(live, plane.rule());
      if (g % 23 == 0 && !live.empty()) {
        const PlaneCell off = *live.begin();
        plane.set(off.x, off.y, false);
        live.erase(off);
        const PlaneCell on{-g, g};
        plane.set(on.x, on.y, true);
        live.insert(on);
      }
      if (g < c.first) continue;
      ASSERT_EQ(plane.population(), live.size()) << c.name << ", generation " << g;
    }
    ASSERT_TRUE(plane_cells(plane) == live) << c.name;
    // Cleared, the count is found again once asked for.
    plane.clear();
    lay(plane, c.cells);
    plane.step();
    EXPECT_EQ(plane.population(), model_step(c.cells, plane.rule()).size()) << c.name;
  }
}

TEST(PlaneDigest, KeptAsCellsChangeIsThatOfTheSameCellsLaidAfresh) {
  // The digest asked for first at generation `first` (so that it is kept
  // from a plane already stepped), then every generation: the same as a
  // new plane's with the same cells, through tiles made and freed, on
  // several threads, with cells set between steps.
  struct DigestCase {
    const char* name;
    Cells cells;
    const char* rule;
    int generations, first, threads;
  };
  const DigestCase cases[] = {
      {"r-pentomino", cells_of(known::R_PENTOMINO, -3, 5), "B3/S23", 1200, 0, 1},
      {"soup", soup(11, 30, 0.45, 20, -50), "B36/S23", 300, 37, 3},
      {"gun", cells_of(known::GOSPER_GUN, 100, 100), "B3/S23", 400, 1, 1},
  };
  for (const DigestCase& d : cases) {
    Plane plane(rule_of(d.rule));
    plane.set_threads(d.threads, 1);
    lay(plane, d.cells);
    for (int g = 1; g <= d.generations; ++g) {
      plane.step();
      if (g % 97 == 0) {
        // Cells set, and taken off, between steps.
        const std::vector<PlaneCell> now = plane.cells();
        if (!now.empty()) plane.set(now.front().x, now.front().y, false);
        plane.set(g, -g, true);
      }
      if (g < d.first) continue;
      Plane fresh(plane.rule());
      for (const PlaneCell& c : plane.cells()) fresh.set(c.x, c.y, true);
      ASSERT_EQ(plane.digest(), fresh.digest()) << d.name << ", generation " << g;
    }
  }
}

TEST(PlaneSettling, TheRPentominoHas116CellsFrom1103OnAndSettlesAsItsAshWithSixGliders) {
  // Kept whole (a plain run takes nothing off): 116 cells from 1103 on.
  Plane whole(Rule{});
  lay(whole, cells_of(known::R_PENTOMINO, -1, -1));
  for (int g = 1; g <= 1110; ++g) {
    whole.step();
    if (g >= 1103) {
      EXPECT_EQ(whole.population(), 116U) << "generation " << g;
    }
  }
  Plane plane(Rule{});
  lay(plane, cells_of(known::R_PENTOMINO, -1, -1));
  step::PlaneSettings settings;
  settings.until_settled = true;
  const step::PlaneResult r =
      step::evolve_plane(plane, settings, [](std::uint64_t, const Plane&) {});
  ASSERT_TRUE(r.settled);
  EXPECT_EQ(r.settled_at, 1103U);
  EXPECT_EQ(r.period, 2U);
  EXPECT_EQ(r.dx, 0);
  EXPECT_EQ(r.dy, 0);
  EXPECT_EQ(step::ships_in_words(r.ships), "6 gliders");
  EXPECT_EQ(plane.population(), 116U - 6 * 5) << "the ash alone";
  // Put back where they have flown, the gliders give the whole pattern.
  for (const step::FlownShip& ship : r.ships) {
    for (const PlaneCell& c : step::ship_at(ship, Rule{}, r.generations)) plane.set(c.x, c.y, true);
  }
  Plane again(Rule{});
  lay(again, cells_of(known::R_PENTOMINO, -1, -1));
  for (std::uint64_t g = 0; g < r.generations; ++g) again.step();
  EXPECT_TRUE(plane_cells(plane) == plane_cells(again));
}

TEST(PlaneSettling, SpaceshipsOscillatorsAndStillLifesRepeat) {
  struct SettleCase {
    const char* name;
    Cells cells;
    std::uint64_t period;
    std::int64_t dx, dy;
    const char* ships;
  };
  Cells flotilla = cells_of(known::LWSS, 0, 0);
  const Cells second = cells_of(known::LWSS, 12, 0);  // one behind the other, moving as one
  flotilla.insert(second.begin(), second.end());
  Cells two_ways = cells_of(known::GLIDER, 0, 0);  // a glider and a block it flies away from
  const Cells block = cells_of(known::BLOCK, -10, -10);
  two_ways.insert(block.begin(), block.end());
  const SettleCase cases[] = {
      {"glider", cells_of(known::GLIDER, 5, -7), 4, 1, 1, ""},
      {"lightweight spaceship", cells_of(known::LWSS, 0, 0), 4, -2, 0, ""},
      {"two lightweight spaceships moving as one", flotilla, 4, -2, 0, ""},
      {"blinker", cells_of(known::BLINKER, 0, 0), 2, 0, 0, ""},
      {"pulsar", cells_of(known::PULSAR, 0, 0), 3, 0, 0, ""},
      {"block", cells_of(known::BLOCK, 0, 0), 1, 0, 0, ""},
      {"a glider leaving a block", two_ways, 1, 0, 0, "1 glider"},
  };
  for (const SettleCase& c : cases) {
    Plane plane(Rule{});
    lay(plane, c.cells);
    step::PlaneSettings settings;
    settings.until_settled = true;
    const step::PlaneResult r =
        step::evolve_plane(plane, settings, [](std::uint64_t, const Plane&) {});
    ASSERT_TRUE(r.settled) << c.name;
    EXPECT_EQ(r.period, c.period) << c.name;
    EXPECT_EQ(r.dx, c.dx) << c.name;
    EXPECT_EQ(r.dy, c.dy) << c.name;
    EXPECT_EQ(step::ships_in_words(r.ships), c.ships) << c.name;
  }
}

// A gun's body repeats once its gliders are taken off, but it gives one off
// every cycle: it grows, and is not settled.
TEST(PlaneSettling, AGunGrowsAndDoesNotSettle) {
  Plane plane(Rule{});
  lay(plane, cells_of(known::GOSPER_GUN, 0, 0));
  step::PlaneSettings settings;
  settings.until_settled = true;
  settings.max_generations = 2000;
  const step::PlaneResult r =
      step::evolve_plane(plane, settings, [](std::uint64_t, const Plane&) {});
  EXPECT_FALSE(r.settled);
  EXPECT_TRUE(r.emitting);
  EXPECT_EQ(r.period, 30U);
  EXPECT_EQ(r.emitted, 1U);
  EXPECT_LT(r.generations, settings.max_generations) << "found at its first cycle";
}

TEST(PlaneSettling, SpaceshipsAreToldByRunningThemAlone) {
  step::FlownShip ship;
  const Cells glider = cells_of(known::GLIDER, 0, 0);
  ASSERT_TRUE(step::spaceship_of({glider.begin(), glider.end()}, Rule{}, 8, ship));
  EXPECT_EQ(ship.kind, "glider");
  EXPECT_EQ(ship.period, 4U);
  const Cells lwss = cells_of(known::LWSS, 0, 0);
  ASSERT_TRUE(step::spaceship_of({lwss.begin(), lwss.end()}, Rule{}, 8, ship));
  EXPECT_EQ(ship.kind, "lightweight spaceship");
  for (const std::string* still : {&known::BLOCK, &known::BLINKER, &known::R_PENTOMINO}) {
    const Cells cells = cells_of(*still, 0, 0);
    EXPECT_FALSE(step::spaceship_of({cells.begin(), cells.end()}, Rule{}, 8, ship)) << *still;
  }
  // Under HighLife the glider flies too, as a spaceship of no name.
  ASSERT_TRUE(step::spaceship_of({glider.begin(), glider.end()}, rule_of("B36/S23"), 8, ship));
  EXPECT_EQ(ship.kind, "spaceship");
}

TEST(PlaneRules, BirthOnZeroIsRefused) {
  EXPECT_THROW(Plane(rule_of("B0/S8")), std::invalid_argument);
  EXPECT_THROW(Plane(rule_of("B013/S")), std::invalid_argument);
  EXPECT_NO_THROW(Plane(rule_of("B1/S")));
}

}  // namespace
