#include "step/Step.h"

#include "reference_step.h"

namespace {

// ---------------------------------------------------------------------------
// The step's defining cases, run against the engine's step and against the
// literal reference, so that both are shown to agree with them.

struct Stepper {
  const char* name;
  void (*step)(const TABLE& src, TABLE& cible);
};

const Stepper ENGINE{"Engine", [](const TABLE& src, TABLE& cible) { src.process_me(&cible); }};
const Stepper LITERAL{"Literal", literal_step};

class StepCaseTest : public testing::TestWithParam<Stepper> {
 protected:
  void step(const TABLE& src, TABLE& cible) { GetParam().step(src, cible); }
  static void draw(TABLE& t, const std::vector<std::pair<int, int>>& cells) {
    for (const auto& [x, y] : cells) t.put(x, y, true);
  }
  static std::vector<std::pair<int, int>> live_cells(const TABLE& t) {
    std::vector<std::pair<int, int>> cells;
    for (int y = 0; y < t.get_h(); ++y) {
      for (int x = 0; x < t.get_w(); ++x) {
        if (t.get(x, y)) cells.emplace_back(x, y);
      }
    }
    return cells;
  }
  using Cells = std::vector<std::pair<int, int>>;
};

INSTANTIATE_TEST_SUITE_P(Steppers, StepCaseTest, testing::Values(ENGINE, LITERAL),
                         [](const testing::TestParamInfo<Stepper>& info) {
                           return info.param.name;
                         });

// One step of a pattern on a 100 x 100 board: the source's cells (its box
// from reclip_me, or left at the origin), the target's cells and box before
// the step, then the target's live cells and box after it.
struct OneStep {
  const char* name;
  std::vector<std::pair<int, int>> source;
  bool reclip;
  std::vector<std::pair<int, int>> target;
  Box target_box;
  std::vector<std::pair<int, int>> expected;
  Box expected_box;
};

class OneStepTest : public testing::TestWithParam<std::tuple<Stepper, OneStep>> {};

TEST_P(OneStepTest, GivesTheCellsAndTheBox) {
  const auto& [stepper, c] = GetParam();
  TABLE src(100, 100), next(100, 100);
  for (const auto& [x, y] : c.source) src.put(x, y, true);
  if (c.reclip) src.reclip_me();
  for (const auto& [x, y] : c.target) next.put(x, y, true);
  TableTestAccess::set_box(next, c.target_box.min_x, c.target_box.min_y, c.target_box.max_x,
                           c.target_box.max_y);
  stepper.step(src, next);
  std::vector<std::pair<int, int>> live;
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 100; ++x) {
      if (next.get(x, y)) live.emplace_back(x, y);
    }
  }
  EXPECT_EQ(live, c.expected);
  EXPECT_EQ(box_of(next), c.expected_box);
}

const std::vector<std::pair<int, int>> GLIDER = {{12, 10}, {10, 11}, {12, 11}, {11, 12}, {12, 12}};

INSTANTIATE_TEST_SUITE_P(
    Patterns, OneStepTest,
    testing::Combine(
        testing::Values(ENGINE, LITERAL),
        testing::Values(
            OneStep{"Glider",
                    GLIDER,
                    true,
                    {},
                    {0, 0, 0, 0},
                    {{11, 10}, {12, 11}, {13, 11}, {11, 12}, {12, 12}},
                    {11, 10, 13, 12}},
            OneStep{"Block",
                    {{3, 3}, {4, 3}, {3, 4}, {4, 4}},
                    true,
                    {},
                    {0, 0, 0, 0},
                    {{3, 3}, {4, 3}, {3, 4}, {4, 4}},
                    {3, 3, 4, 4}},
            // Nothing lives: the target keeps the box it had.
            OneStep{"LoneCellDies", {{8, 9}}, true, {}, {1, 2, 3, 4}, {}, {1, 2, 3, 4}},
            // (6, -1) is born above the board: not stored, but in the box.
            OneStep{"BirthAboveTheTopEdge",
                    {{5, 0}, {6, 0}, {7, 0}},
                    true,
                    {},
                    {0, 0, 0, 0},
                    {{6, 0}, {6, 1}},
                    {6, -1, 6, 1}},
            // The box from construction: only x -1 .. 1, y -1 .. 1 is scanned.
            OneStep{"SourceWithoutReclip", GLIDER, false, {}, {4, 4, 4, 4}, {}, {4, 4, 4, 4}},
            // Cells of the target outside the window stay, and are not boxed.
            OneStep{"TargetCellsOutsideTheWindow",
                    {{50, 50}, {51, 50}, {52, 50}},
                    true,
                    {{0, 0}, {60, 60}},
                    {0, 0, 0, 0},
                    {{0, 0}, {51, 49}, {51, 50}, {51, 51}, {60, 60}},
                    {51, 49, 51, 51}})),
    [](const testing::TestParamInfo<std::tuple<Stepper, OneStep>>& info) {
      return std::string(std::get<1>(info.param).name) + std::get<0>(info.param).name;
    });

TEST_P(StepCaseTest, BlinkerOscillates) {
  TABLE a(100, 100), b(100, 100);
  draw(a, {{5, 5}, {6, 5}, {7, 5}});
  a.reclip_me();
  step(a, b);
  EXPECT_EQ(live_cells(b), (Cells{{6, 4}, {6, 5}, {6, 6}}));
  EXPECT_EQ(box_of(b), (Box{6, 4, 6, 6}));
  a.clear(false);
  step(b, a);
  EXPECT_EQ(live_cells(a), (Cells{{5, 5}, {6, 5}, {7, 5}}));
  EXPECT_EQ(box_of(a), (Box{5, 5, 7, 5}));
}

TEST_P(StepCaseTest, FullBoardLeavesTheFourCornersAndABoxOutsideTheBoard) {
  TABLE full(100, 100), next(100, 100), last(100, 100);
  full.clear(true);
  full.reclip_me();
  EXPECT_EQ(box_of(full), (Box{0, 0, 99, 99}));
  step(full, next);
  EXPECT_EQ(live_cells(next), (Cells{{0, 0}, {99, 0}, {0, 99}, {99, 99}}));
  EXPECT_EQ(box_of(next), (Box{-1, -1, 100, 100}));
  TableTestAccess::set_box(last, 7, 7, 9, 9);
  step(next, last);
  EXPECT_TRUE(live_cells(last).empty());
  EXPECT_EQ(box_of(last), (Box{7, 7, 9, 9}));
}

TEST_P(StepCaseTest, SmallerTargetStoresWhatFitsAndBoxesEverything) {
  TABLE src(100, 100), small(6, 6);
  draw(src, {{5, 5}, {6, 5}, {7, 5}});
  src.reclip_me();
  small.clear(true);
  step(src, small);
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 6; ++x) {
      EXPECT_EQ(small.get(x, y), !(x >= 4 && y >= 4)) << x << "," << y << ": written dead or kept";
    }
  }
  EXPECT_EQ(box_of(small), (Box{6, 4, 6, 6}));
}

TEST_P(StepCaseTest, InvertedBoxScansNothingOrOneColumn) {
  TABLE src(20, 20);
  src.clear(true);
  TableTestAccess::set_box(src, 5, 5, 2, 10);
  TABLE untouched(20, 20);
  untouched.clear(true);
  TableTestAccess::set_box(untouched, 1, 1, 1, 1);
  step(src, untouched);
  EXPECT_EQ(live_cells(untouched).size(), 400U) << "the window is empty";
  EXPECT_EQ(box_of(untouched), (Box{1, 1, 1, 1}));

  TableTestAccess::set_box(src, 5, 5, 3, 10);
  TABLE column(20, 20);
  column.clear(true);
  TableTestAccess::set_box(column, 1, 1, 1, 1);
  step(src, column);
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 20; ++x) {
      EXPECT_EQ(column.get(x, y), x != 4 || y < 4 || y > 11) << x << "," << y;
    }
  }
  EXPECT_EQ(box_of(column), (Box{1, 1, 1, 1})) << "every place of column 4 has 8 neighbours";
}

TEST_P(StepCaseTest, EmptyBoardReclipsToAnEmptyWindow) {
  TABLE empty(30, 30), next(30, 30);
  empty.reclip_me();
  EXPECT_EQ(box_of(empty), (Box{EMPTY_CLIP_MIN, EMPTY_CLIP_MIN, EMPTY_CLIP_MAX, EMPTY_CLIP_MAX}));
  next.clear(true);
  TableTestAccess::set_box(next, 2, 3, 4, 5);
  const std::vector<unsigned char> before = TableTestAccess::bytes(next);
  step(empty, next);
  EXPECT_EQ(TableTestAccess::bytes(next), before) << "nothing is written";
  EXPECT_EQ(box_of(next), (Box{2, 3, 4, 5}));

  // Under a rule where an empty neighbourhood gives birth the whole board is
  // stepped, whatever the box: every cell is born, nothing beyond the board.
  bool born[10] = {true, false, false, true};
  bool stays[10] = {false, false, true, true};
  RuleScope rule(born, stays);
  next.clear(false);
  step(empty, next);
  EXPECT_EQ(live_cells(next).size(), 900U);
  EXPECT_EQ(box_of(next), (Box{0, 0, 29, 29}));
}

// ---------------------------------------------------------------------------
// reclip_me

struct ReclipCase {
  const char* name;
  int w, h;
  std::vector<std::pair<int, int>> cells;
  Box box;
};

class ReclipTest : public testing::TestWithParam<ReclipCase> {};

TEST_P(ReclipTest, GivesTheBoundingBox) {
  const ReclipCase& c = GetParam();
  TABLE t(c.w, c.h);
  for (const auto& [x, y] : c.cells) t.put(x, y, true);
  t.reclip_me();
  EXPECT_EQ(box_of(t), c.box);
}

const Box EMPTY_BOX{EMPTY_CLIP_MIN, EMPTY_CLIP_MIN, EMPTY_CLIP_MAX, EMPTY_CLIP_MAX};

INSTANTIATE_TEST_SUITE_P(
    Boards, ReclipTest,
    testing::Values(ReclipCase{"Empty", 100, 100, {}, EMPTY_BOX},
                    ReclipCase{"Glider", 100, 100, GLIDER, {10, 10, 12, 12}},
                    ReclipCase{"NoCells", 0, 7, {}, EMPTY_BOX},
                    ReclipCase{"Origin", 10, 10, {{0, 0}}, {0, 0, 0, 0}},
                    ReclipCase{"LastCell", 10, 10, {{9, 9}}, {9, 9, 9, 9}},
                    ReclipCase{
                        "Spread", 100, 100, {{40, 3}, {2, 50}, {97, 60}, {50, 99}}, {2, 3, 97, 99}},
                    ReclipCase{"WideRow", 150, 3, {{70, 1}, {149, 0}, {0, 2}}, {0, 0, 149, 2}},
                    ReclipCase{"OddWidth", 13, 11, {{12, 4}, {1, 6}}, {1, 4, 12, 6}},
                    ReclipCase{"Column", 1, 50, {{0, 17}, {0, 33}}, {0, 17, 0, 33}}),
    [](const testing::TestParamInfo<ReclipCase>& info) { return info.param.name; });

TEST(Reclip, SpareBitsAreNotCells) {
  TABLE t(10, 10);
  TableTestAccess::data(t)[12] = 0xF0;  // only the four spare bits of the last byte
  t.reclip_me();
  EXPECT_EQ(box_of(t), EMPTY_BOX);
  t.clear(true);
  t.reclip_me();
  EXPECT_EQ(box_of(t), (Box{0, 0, 9, 9}));
}

TEST(Reclip, MatchesAFullScanOnRandomBoards) {
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    const int w = std::uniform_int_distribution<int>(1, 200)(rng);
    const int h = std::uniform_int_distribution<int>(1, 60)(rng);
    TABLE t(w, h);
    random_soup(t, rng, std::uniform_real_distribution<double>(0.0, 0.002 * (round % 10))(rng));
    if (round % 3 == 0) TableTestAccess::data(t)[TableTestAccess::length(t) - 1] |= 0x80;
    std::optional<Box> expected;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        if (!t.get(x, y)) continue;
        expected = expected ? Box{std::min(expected->min_x, x), std::min(expected->min_y, y),
                                  std::max(expected->max_x, x), std::max(expected->max_y, y)}
                            : Box{x, y, x, y};
      }
    }
    t.reclip_me();
    ASSERT_EQ(box_of(t), expected.value_or(EMPTY_BOX)) << w << "x" << h << " round " << round;
  }
}

// ---------------------------------------------------------------------------
// Differential tests

// Many generations of random soups through two tables, as the demonstration
// does, against the plain-board model: equal cells and the exact box of every
// place found live after every step.
TEST(StepDifferential, SoupsMatchThePlainModelGenerationByGeneration) {
  const bool* born = NumbToLive;
  const bool* stays = NumbToStay;
  for (int seed = 0; seed < 60; ++seed) {
    std::mt19937 rng(seed);
    const int widths[] = {8, 16, 64, 100, 7, 13, 65, 99, 130};
    const int w = widths[seed % 9];
    const int h = std::uniform_int_distribution<int>(1, 90)(rng);
    const double density = 0.05 + 0.15 * (seed % 6);
    TABLE a(w, h), b(w, h);
    random_soup(a, rng, density);
    a.reclip_me();
    TABLE* cur = &a;
    TABLE* next = &b;
    for (int gen = 0; gen < 40; ++gen) {
      next->clear(false);
      const PlainBoard expected =
          plain_step(PlainBoard::of(*cur), PlainBoard::of(*next), born, stays);
      cur->process_me(next);
      ASSERT_EQ(PlainBoard::of(*next), expected) << "seed " << seed << " generation " << gen;
      std::swap(cur, next);
    }
  }
}

Box random_box(std::mt19937& rng, TABLE& t) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const int w = t.get_w(), h = t.get_h();
  switch (pick(0, 5)) {
    case 0:  // tight
      t.reclip_me();
      return box_of(t);
    case 1: {  // loose
      t.reclip_me();
      const Box b = box_of(t);
      return {b.min_x - pick(0, 3), b.min_y - pick(0, 3), b.max_x + pick(0, 3),
              b.max_y + pick(0, 3)};
    }
    case 2:  // the whole board, or one place beyond it
      return {-pick(0, 1), -pick(0, 1), w - 1 + pick(0, 1), h - 1 + pick(0, 1)};
    case 3: {  // inverted: an empty window or a single column / row
      const int x = pick(-3, w + 3), y = pick(-3, h + 3);
      return {x, y, x - pick(2, 4), y - pick(0, 4)};
    }
    case 4: {  // far beyond the board
      const int x = pick(-8, w + 8), y = pick(-8, h + 8);
      return {x, y, x + pick(0, 12), y + pick(0, 12)};
    }
    default:  // any corners near the board
      return {pick(-4, w + 4), pick(-4, h + 4), pick(-4, w + 4), pick(-4, h + 4)};
  }
}

void random_rule(std::mt19937& rng, bool born[10], bool stays[10]) {
  std::bernoulli_distribution coin(0.3);
  for (int n = 0; n < 9; ++n) {
    born[n] = coin(rng);
    stays[n] = coin(rng);
  }
  born[9] = stays[9] = false;
}

// Births just outside a side of the board in a row above (or below) every
// live cell of the result, under B3/S (nothing survives): a column of three
// cells at the edge gives a birth beside it and, with two cells two columns
// in, a single birth one row further on. A lone cell in the far corner makes
// the window span the board's width; it dies.
TEST(StepRing, SideBirthsBeyondTheLiveRowsWidenTheBox) {
  const bool born[10] = {false, false, false, true};
  const bool stays[10] = {};
  const RuleScope rule(born, stays);
  const std::vector<std::pair<int, int>> edge = {{0, 9}, {0, 10}, {0, 11}, {2, 9}, {2, 10}};
  for (const bool right : {false, true}) {
    for (const bool up : {false, true}) {
      TABLE src(100, 100), fast(100, 100), slow(100, 100);
      for (const auto& [x, y] : edge) src.put(right ? 99 - x : x, up ? 20 - y : y, true);
      src.put(right ? 0 : 99, 90, true);
      src.reclip_me();
      src.process_me(&fast);
      literal_step(src, slow);
      const Box expected =
          right ? Box{98, up ? 9 : 10, 100, up ? 10 : 11} : Box{-1, up ? 9 : 10, 1, up ? 10 : 11};
      EXPECT_EQ(box_of(fast), expected) << "right " << right << ", up " << up;
      EXPECT_EQ(box_of(slow), expected) << "right " << right << ", up " << up;
      EXPECT_EQ(TableTestAccess::bytes(fast), TableTestAccess::bytes(slow));
    }
  }
}

// A corner just outside the board as the only birth beside a side: under B1
// a full edge column gives births beside it only at its two ends, and a box
// that leaves out the far half of the rows keeps one end out of the window.
TEST(StepRing, ACornerBirthIsTheOnlyOneBesideTheBoard) {
  const bool born[10] = {false, true};
  const bool stays[10] = {};
  const RuleScope rule(born, stays);
  for (const bool right : {false, true}) {
    for (const bool top : {false, true}) {
      TABLE src(100, 100), fast(100, 100), slow(100, 100);
      const int x = right ? 99 : 0;
      for (int y = 0; y < 100; ++y) src.put(x, y, true);
      src.put(99 - x, 50, true);  // the window spans the width
      TableTestAccess::set_box(src, 0, top ? 0 : 50, 99, top ? 50 : 99);
      src.process_me(&fast);
      literal_step(src, slow);
      EXPECT_EQ(box_of(fast), box_of(slow)) << "right " << right << ", top " << top;
      EXPECT_EQ(right ? box_of(slow).max_x : box_of(slow).min_x, right ? 100 : -1);
      EXPECT_EQ(TableTestAccess::bytes(fast), TableTestAccess::bytes(slow));
    }
  }
}

// Random sizes, boxes, targets and rules: the engine's step must leave the
// very bytes and box that the literal step leaves, and agree with the model.
// Sizes from 0 up to max_w x max_h (mostly up to max_h / 5 rows).
void expect_random_steps_match(int first_seed, int count, int max_w, int max_h) {
  for (int seed = first_seed; seed < first_seed + count; ++seed) {
    std::mt19937 rng(1000 + seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    bool born[10], stays[10];
    random_rule(rng, born, stays);
    if (seed % 4 == 0) {  // the default rule often
      std::copy(NumbToLive, NumbToLive + 10, born);
      std::copy(NumbToStay, NumbToStay + 10, stays);
    }
    RuleScope rule(born, stays);

    const int w = seed % 50 == 0 ? 0 : pick(1, max_w);
    const int h = seed % 70 == 0 ? 0 : pick(1, seed % 5 == 0 ? max_h : std::max(1, max_h / 5));
    const bool same_size = seed % 6 != 0;
    const int tw = same_size ? w : pick(0, 120);
    const int th = same_size ? h : pick(0, 60);
    TABLE src(w, h), fast(tw, th), slow(tw, th);
    random_soup(src, rng, std::uniform_real_distribution<double>(0.0, 0.7)(rng));
    // Spare bits of the source's last byte are no cells, set or not.
    if (seed % 3 == 1 && TableTestAccess::size(src) % 8 != 0) {
      TableTestAccess::data(src)[TableTestAccess::length(src) - 1] |=
          static_cast<unsigned char>(~((1U << (TableTestAccess::size(src) % 8)) - 1) & 0xFFU);
    }
    const Box src_box = random_box(rng, src);
    TableTestAccess::set_box(src, src_box.min_x, src_box.min_y, src_box.max_x, src_box.max_y);

    // The targets hold the same random cells, spare bits and box.
    random_soup(fast, rng, seed % 3 == 0 ? 0.0 : 0.5);
    for (long i = 0; i < TableTestAccess::length(fast); ++i) {
      TableTestAccess::data(fast)[i] |= seed % 2 == 0 ? 0x80 : 0x00;
      TableTestAccess::data(slow)[i] = TableTestAccess::data(fast)[i];
    }
    const Box old_box{pick(-2, 5), pick(-2, 5), pick(-2, 5), pick(-2, 5)};
    TableTestAccess::set_box(fast, old_box.min_x, old_box.min_y, old_box.max_x, old_box.max_y);
    TableTestAccess::set_box(slow, old_box.min_x, old_box.min_y, old_box.max_x, old_box.max_y);
    const PlainBoard expected = plain_step(PlainBoard::of(src), PlainBoard::of(fast), born, stays);

    src.process_me(&fast);
    literal_step(src, slow);
    ASSERT_EQ(TableTestAccess::bytes(fast), TableTestAccess::bytes(slow))
        << "seed " << seed << ": " << w << "x" << h << " into " << tw << "x" << th << ", box "
        << src_box;
    ASSERT_EQ(box_of(fast), box_of(slow)) << "seed " << seed << ", box " << src_box;
    ASSERT_EQ(PlainBoard::of(fast), expected) << "seed " << seed;
  }
}

// The row kernel comes in the widest build this processor runs (the tests
// above) and a portable one, which processors without wider vectors run.
TEST(StepDifferential, MatchesTheLiteralStepByteForByte) {
  expect_random_steps_match(0, 1500, 200, 200);
}

TEST(StepDifferential, PortableKernelMatchesTheLiteralStepByteForByte) {
  KernelScope portable(step::Kernel::Portable);
  expect_random_steps_match(60000, 1500, 200, 200);
}

// Boards this wide are stepped a band of rows at a time: the bands must meet
// without a seam, in both builds of the kernel.
TEST(StepDifferential, WideBoardsMatchTheLiteralStepAcrossBands) {
  for (const step::Kernel kernel : {step::Kernel::Widest, step::Kernel::Portable}) {
    KernelScope scope(kernel);
    for (int seed = 0; seed < 4; ++seed) {
      std::mt19937 rng(70000 + seed);
      const int w = 2500 + 450 * seed;
      const int h = 120 + 7 * seed;
      TABLE src(w, h), fast(w, h), slow(w, h);
      random_soup(src, rng, 0.35);
      if (seed % 2 == 0) {
        src.reclip_me();
      } else {  // a box of some rows, not the whole width
        TableTestAccess::set_box(src, 37, 5, w - 60, h - 9);
      }
      src.process_me(&fast);
      literal_step(src, slow);
      ASSERT_EQ(TableTestAccess::bytes(fast), TableTestAccess::bytes(slow)) << "seed " << seed;
      ASSERT_EQ(box_of(fast), box_of(slow)) << "seed " << seed;
    }
  }
}

// Boards that fit a word with their ring take a path of their own; sizes up
// to 9 x 9 cover it and the sizes just past it.
TEST(StepDifferential, SmallBoardsMatchTheLiteralStepByteForByte) {
  expect_random_steps_match(20000, 4000, 9, 45);
}

// Contents of boards that fit two words, stepped as numbers a batch at a
// time (on one word four to a vector, the rest one by one; on two words one
// by one): each as the model steps a board whose box covers it, and
// "outside" when a place just outside the board came out live. Every such
// size, both builds, B3/S23 and random rules without birth on 0.
TEST(StepContents, MatchThePlainModelOnEverySize) {
  std::mt19937 rng(80000);
  for (int w = 1; w <= 40; ++w) {
    for (int h = 1; h <= 40; ++h) {
      if (!step::fits_two_words(w, h)) continue;
      for (int round = 0; round < 4; ++round) {
        const KernelScope scope(round % 2 == 0 ? step::Kernel::Widest : step::Kernel::Portable);
        bool born[10], stays[10];
        random_rule(rng, born, stays);
        if (round < 2) {  // B3/S23, which has kernels of its own
          for (int n = 0; n < 10; ++n) born[n] = n == 3, stays[n] = n == 2 || n == 3;
        }
        born[0] = false;
        const RuleScope rule(born, stays);
        const std::uint64_t all = (std::uint64_t{1} << (w * h)) - 1;
        std::vector<std::uint64_t> contents(37), next(contents.size()), outside(contents.size());
        for (std::uint64_t& c : contents) c = (std::uint64_t{rng()} << 32U | rng()) & all;
        contents[0] = 0, contents[1] = all;
        step::step_contents(Rule::of_globals(), w, h, contents.data(), contents.size(), next.data(),
                            outside.data());
        for (std::size_t i = 0; i < contents.size(); ++i) {
          PlainBoard src{
              w, h, std::vector<char>(static_cast<std::size_t>(w * h)), {0, 0, w - 1, h - 1}};
          for (int k = 0; k < w * h; ++k)
            src.cells[static_cast<std::size_t>(k)] = (contents[i] >> k) & 1U;
          PlainBoard target = src;
          target.box = {0, 0, 0, 0};  // inside: only a birth outside moves it out
          const PlainBoard expected = plain_step(src, target, born, stays);
          std::uint64_t cells = 0;
          for (int k = 0; k < w * h; ++k) {
            if (expected.cells[static_cast<std::size_t>(k)] != 0) cells |= std::uint64_t{1} << k;
          }
          const Box& b = expected.box;
          const bool beside = b.min_x < 0 || b.min_y < 0 || b.max_x >= w || b.max_y >= h;
          ASSERT_EQ(next[i], cells)
              << w << "x" << h << " round " << round << " content " << contents[i];
          ASSERT_EQ(outside[i] != 0, beside)
              << w << "x" << h << " round " << round << " content " << contents[i];
        }
      }
    }
  }
}

// Long runs under random rules, each result the next source, so boxes that
// reach beyond the board (and, under rules with birth on 0, grow) are fed
// back into the step.
TEST(StepDifferential, GenerationsUnderRandomRulesMatchTheLiteralStep) {
  for (int seed = 0; seed < 80; ++seed) {
    std::mt19937 rng(5000 + seed);
    bool born[10], stays[10];
    random_rule(rng, born, stays);
    RuleScope rule(born, stays);
    const int w = std::uniform_int_distribution<int>(1, 140)(rng);
    const int h = std::uniform_int_distribution<int>(1, 70)(rng);
    TABLE fast_a(w, h), fast_b(w, h), slow_a(w, h), slow_b(w, h);
    random_soup(fast_a, rng, 0.4);
    for (long i = 0; i < TableTestAccess::length(fast_a); ++i) {
      TableTestAccess::data(slow_a)[i] = TableTestAccess::data(fast_a)[i];
    }
    fast_a.reclip_me();
    slow_a.reclip_me();
    TABLE *fast = &fast_a, *fast_next = &fast_b, *slow = &slow_a, *slow_next = &slow_b;
    for (int gen = 0; gen < 25; ++gen) {
      fast_next->clear(false);
      slow_next->clear(false);
      fast->process_me(fast_next);
      literal_step(*slow, *slow_next);
      ASSERT_EQ(TableTestAccess::bytes(*fast_next), TableTestAccess::bytes(*slow_next))
          << "seed " << seed << " generation " << gen;
      ASSERT_EQ(box_of(*fast_next), box_of(*slow_next)) << "seed " << seed << " generation " << gen;
      std::swap(fast, fast_next);
      std::swap(slow, slow_next);
    }
  }
}

}  // namespace
