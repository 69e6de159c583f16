// The period search (step/Period.h) and the board's cells in bulk
// (step/BoardBits.h), against plain models of the tests' own: the period of
// known oscillators and spaceships, and of small random patterns, found by
// stepping a PlainBoard and comparing its cells as a set relative to their
// box; runs of cells against get() and put() one cell at a time.
#include "step/Period.h"

#include <optional>
#include <random>
#include <set>
#include <utility>

#include "known_patterns.h"
#include "patterns/Patterns.h"
#include "reference_step.h"
#include "step/BoardBits.h"

namespace {

using Cells = std::set<std::pair<int, int>>;

// The live cells relative to their box's top-left corner, and that corner.
Cells relative_cells(const PlainBoard& b, int& x0, int& y0) {
  Cells cells;
  x0 = b.w;
  y0 = b.h;
  for (int y = 0; y < b.h; ++y) {
    for (int x = 0; x < b.w; ++x) {
      if (b.at(x, y) == 0) continue;
      x0 = std::min(x0, x);
      y0 = std::min(y0, y);
    }
  }
  for (int y = 0; y < b.h; ++y) {
    for (int x = 0; x < b.w; ++x) {
      if (b.at(x, y) != 0) cells.emplace(x - x0, y - y0);
    }
  }
  return cells;
}

// The model: plain steps over the whole board, cells compared as sets.
std::optional<PatternPeriod> model_period(const TABLE& t, const bool born[10], const bool stays[10],
                                          std::uint64_t limit) {
  PlainBoard now = PlainBoard::of(t);
  now.box = {0, 0, now.w - 1, now.h - 1};
  int x0 = 0, y0 = 0;
  const Cells first = relative_cells(now, x0, y0);
  if (first.empty()) return std::nullopt;
  for (std::uint64_t g = 1; g <= limit; ++g) {
    PlainBoard blank = now;
    std::fill(blank.cells.begin(), blank.cells.end(), 0);
    now = plain_step(now, blank, born, stays);
    now.box = {0, 0, now.w - 1, now.h - 1};
    int x = 0, y = 0;
    if (relative_cells(now, x, y) == first) return PatternPeriod{g, x - x0, y - y0};
  }
  return std::nullopt;
}

struct Known {
  const char* name;
  const std::string* rle;
  std::uint64_t period;
  std::int64_t dx, dy;
};

class KnownPeriod : public testing::TestWithParam<Known> {};

TEST_P(KnownPeriod, IsFoundWithItsMove) {
  const Known& k = GetParam();
  TABLE board(60, 40);
  known::draw(board, *k.rle, 25, 15);
  board.reclip_me();
  const std::optional<PatternPeriod> found = find_period(board, Rule(), 100);
  ASSERT_TRUE(found.has_value()) << k.name;
  EXPECT_EQ(found->period, k.period) << k.name;
  EXPECT_EQ(found->dx, k.dx) << k.name;
  EXPECT_EQ(found->dy, k.dy) << k.name;
  // One generation short of the period finds nothing.
  EXPECT_FALSE(find_period(board, Rule(), k.period - 1).has_value()) << k.name;
}

INSTANTIATE_TEST_SUITE_P(Patterns, KnownPeriod,
                         testing::Values(Known{"block", &known::BLOCK, 1, 0, 0},
                                         Known{"beehive", &known::BEEHIVE, 1, 0, 0},
                                         Known{"blinker", &known::BLINKER, 2, 0, 0},
                                         Known{"beacon", &known::BEACON, 2, 0, 0},
                                         Known{"pulsar", &known::PULSAR, 3, 0, 0},
                                         Known{"pentadecathlon", &known::PENTADECATHLON, 15, 0, 0},
                                         Known{"glider", &known::GLIDER, 4, 1, 1},
                                         Known{"lwss", &known::LWSS, 4, -2, 0}),
                         [](const testing::TestParamInfo<Known>& info) {
                           return std::string(info.param.name);
                         });

TEST(Period, AgreesWithTheModelOnRandomPatternsAndRules) {
  std::mt19937 rng(11);
  const char* rules[] = {"B3/S23", "B36/S23", "B2/S", "B3678/S34678", "B1357/S1357"};
  int found = 0;
  for (const char* text : rules) {
    const FileRule rule = read_file_rule(text);
    bool born[10] = {}, stays[10] = {};
    for (int n = 0; n <= 8; ++n) {
      born[n] = rule.value.born(n);
      stays[n] = rule.value.stays(n);
    }
    for (int round = 0; round < 40; ++round) {
      TABLE board(16, 14);
      std::bernoulli_distribution live(0.4);
      for (int y = 5; y < 9; ++y) {
        for (int x = 5; x < 10; ++x) board.put(x, y, live(rng));
      }
      board.reclip_me();
      const auto expected = model_period(board, born, stays, 40);
      const auto got = find_period(board, rule.value, 40);
      ASSERT_EQ(got.has_value(), expected.has_value()) << text << " round " << round;
      if (!got) continue;
      ++found;
      EXPECT_EQ(got->period, expected->period) << text << " round " << round;
      EXPECT_EQ(got->dx, expected->dx) << text << " round " << round;
      EXPECT_EQ(got->dy, expected->dy) << text << " round " << round;
    }
  }
  EXPECT_GT(found, 20) << "the patterns should include periodic ones";
}

TEST(Period, NoneForEmptyDyingAndSettlingPatterns) {
  TABLE empty(20, 20);
  empty.reclip_me();
  EXPECT_FALSE(find_period(empty, Rule(), 50).has_value());
  // A lone cell dies; the R-pentomino's first 50 generations never repeat.
  TABLE lone(20, 20);
  lone.put(5, 5, true);
  lone.reclip_me();
  EXPECT_FALSE(find_period(lone, Rule(), 50).has_value());
  TABLE r(80, 80);
  known::draw(r, known::R_PENTOMINO, 40, 40);
  r.reclip_me();
  EXPECT_FALSE(find_period(r, Rule(), 50).has_value());
}

TEST(Period, OnTheBoardAsItIsAndWithoutChangingIt) {
  // A glider in the corner of a 7 x 7 board runs into the edge before one
  // period is over, and becomes a block: on this board it has no period.
  TABLE small(7, 7);
  known::draw(small, known::GLIDER, 4, 4);
  small.reclip_me();
  const std::vector<unsigned char> before = TableTestAccess::bytes(small);
  EXPECT_FALSE(find_period(small, Rule(), 100).has_value());
  EXPECT_EQ(TableTestAccess::bytes(small), before);
  // A blinker along the top row loses its upper cell to the edge, and dies.
  TABLE top(10, 10);
  known::draw(top, known::BLINKER, 3, 0);
  top.reclip_me();
  EXPECT_FALSE(find_period(top, Rule(), 10).has_value());
}

TEST(Period, EachGenerationIsSeenAndMayEndTheSearch) {
  TABLE board(40, 40);
  known::draw(board, known::PENTADECATHLON, 15, 18);
  board.reclip_me();
  std::vector<std::uint64_t> seen;
  EXPECT_THROW(find_period(board, Rule(), 100,
                           [&](std::uint64_t g) {
                             seen.push_back(g);
                             if (g == 7) throw std::runtime_error("stop");
                           }),
               std::runtime_error);
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7}));
}

// Runs of cells at every offset within a word, against get() and put().
TEST(BoardBits, RunsReadWriteAndFillAsCellByCell) {
  std::mt19937 rng(5);
  for (const auto& [w, h] : std::vector<std::pair<int, int>>{{13, 7}, {64, 3}, {130, 5}}) {
    TABLE board(w, h);
    const long size = static_cast<long>(w) * h;
    for (int round = 0; round < 200; ++round) {
      const long pos = std::uniform_int_distribution<long>(0, size - 1)(rng);
      const long n = std::uniform_int_distribution<long>(0, size - pos)(rng);
      std::vector<char> model(static_cast<std::size_t>(size));
      for (long i = 0; i < size; ++i) model[i] = board.raw_get(i) ? 1 : 0;
      const int how = round % 3;
      std::vector<BoardBits::Word> words(static_cast<std::size_t>(BoardBits::words_for(n) + 1), 0);
      if (how == 0) {
        for (auto& word : words) word = (BoardBits::Word{rng()} << 32U) | rng();
        BoardBits::write_run(board, pos, n, words.data());
        for (long i = 0; i < n; ++i)
          model[pos + i] = ((words[i / 64] >> (i % 64)) & 1U) != 0 ? 1 : 0;
      } else {
        const bool live = how == 1;
        BoardBits::fill_run(board, pos, n, live);
        for (long i = 0; i < n; ++i) model[pos + i] = live ? 1 : 0;
      }
      for (long i = 0; i < size; ++i) ASSERT_EQ(board.raw_get(i), model[i] != 0) << i;
      std::vector<BoardBits::Word> read(static_cast<std::size_t>(BoardBits::words_for(n)), ~0ULL);
      BoardBits::read_run(board, pos, n, read.data());
      for (long i = 0; i < BoardBits::words_for(n) * 64; ++i) {
        const bool bit = ((read[i / 64] >> (i % 64)) & 1U) != 0;
        ASSERT_EQ(bit, i < n && model[pos + i] != 0) << "bit " << i << " of a run of " << n;
      }
    }
  }
}

TEST(BoardBits, BoxesAndLiveCells) {
  std::mt19937 rng(8);
  for (int round = 0; round < 100; ++round) {
    TABLE board(150, 9);
    std::vector<long> expected;
    const int cells = round % 7;
    for (int i = 0; i < cells; ++i) {
      board.put(std::uniform_int_distribution<int>(0, 149)(rng),
                std::uniform_int_distribution<int>(0, 8)(rng), true);
    }
    for (long i = 0; i < 150L * 9; ++i) {
      if (board.raw_get(i)) expected.push_back(i);
    }
    board.reclip_me();
    const Box reclipped = box_of(board);
    // A wider clip box holds the same cells.
    BoardBits::widen_box(board, step::Box{0, 0, 149, 8});
    EXPECT_EQ(BoardBits::live_indexes(board), expected);
    EXPECT_EQ(BoardBits::any_live(board), !expected.empty());
    const auto box = BoardBits::live_box(board);
    ASSERT_EQ(box.has_value(), !expected.empty());
    if (box) {
      EXPECT_EQ((Box{box->min_x, box->min_y, box->max_x, box->max_y}), reclipped);
    }
  }
  // Widening an empty box makes it the cells'.
  TABLE empty(10, 10);
  empty.reclip_me();
  empty.put(3, 4, true);
  BoardBits::widen_box(empty, step::Box{3, 4, 3, 4});
  EXPECT_EQ(box_of(empty), (Box{3, 4, 3, 4}));
}

// Copying, fitting the box and counting read only the rows of the box:
// against reclip_me(), population() and == over the whole table, with boxes
// as wide as the board, rows that share a byte, and a board full to its
// spare bits.
TEST(BoardBits, CopiesFitsAndCountsWithinTheBox) {
  std::mt19937 rng(11);
  for (const auto& [w, h] :
       std::vector<std::pair<int, int>>{{1, 1}, {13, 7}, {64, 3}, {130, 5}, {9, 300}}) {
    for (int round = 0; round < 40; ++round) {
      TABLE board(w, h);
      if (round == 0) {
        // Full to the spare bits past the last cell, but for the last row.
        board.clear(true);
        for (int x = 0; x < w; ++x) board.put(x, h - 1, false);
      } else if (round % 5 != 1) {
        // Cells in a random part of the board; round % 5 == 1 leaves it empty.
        const int x0 = std::uniform_int_distribution<int>(0, w - 1)(rng);
        const int y0 = std::uniform_int_distribution<int>(0, h - 1)(rng);
        const int x1 = round % 3 == 0 ? w - 1 : std::uniform_int_distribution<int>(x0, w - 1)(rng);
        const int y1 = std::uniform_int_distribution<int>(y0, h - 1)(rng);
        for (int y = y0; y <= y1; ++y) {
          for (int x = round % 3 == 0 ? 0 : x0; x <= x1; ++x) board.put(x, y, rng() % 3 == 0);
        }
      }
      TABLE reclipped(w, h);
      board.copy_me(&reclipped);
      reclipped.reclip_me();
      // A loose box holding every cell, fitted.
      BoardBits::set_box(board, step::Box{-1, -1, w, h});
      BoardBits::fit_box(board, step::Box{-1, -1, w, h});
      ASSERT_EQ(box_of(board), box_of(reclipped)) << w << "x" << h << " round " << round;
      EXPECT_EQ(BoardBits::population(board), reclipped.population());
      TABLE copy(w, h);
      BoardBits::copy_into_dead(board, copy);
      EXPECT_TRUE(copy == board) << w << "x" << h << " round " << round;
      EXPECT_EQ(box_of(copy), box_of(board));
      // Swapped with an empty table, and back.
      TABLE other(w, h);
      other.reclip_me();
      BoardBits::swap_cells(board, other);
      EXPECT_TRUE(other == copy && board.population() == 0 && box_of(other) == box_of(copy));
      BoardBits::swap_cells(board, other);
      EXPECT_TRUE(board == copy && other.population() == 0);
    }
  }
}

}  // namespace
