// Rules with birth on 0: a place far from every live cell is born, so every
// step must cover the whole board, whatever the clip box says, and nothing
// beyond the board's edge is born. Checked against a model that steps every
// cell of the board, on every stepping path: process_me (one-word boards,
// strips, whole-width words, both builds of the kernels, a target of another
// size), the tracker (one thread and bands on several), the run's loop with
// settling, and the program itself.
#include <map>
#include <optional>
#include <random>

#include "literal_step.h"
#include "patterns/Patterns.h"
#include "program.h"
#include "step/Evolve.h"
#include "step/Step.h"
#include "step/StepTracked.h"

namespace {

// A rule as two tables, from "B.../S...".
struct TestRule {
  bool born[10] = {};
  bool stays[10] = {};
  explicit TestRule(const std::string& text) {
    bool* into = born;
    for (const char c : text) {
      if (c == 'S') into = stays;
      if (c >= '0' && c <= '8') into[c - '0'] = true;
    }
  }
};

const char* const RULES[] = {"B0/S", "B013568/S01", "B0123478/S34678", "B02/S"};

// The independent model: the board as plain bytes, every cell stepped each
// generation, dead beyond the edge.
struct WholeBoard {
  int w = 0, h = 0;
  std::vector<char> cells;

  static WholeBoard of(const TABLE& t) {
    WholeBoard b{t.get_w(), t.get_h(), {}};
    for (int y = 0; y < b.h; ++y) {
      for (int x = 0; x < b.w; ++x) b.cells.push_back(t.get(x, y) ? 1 : 0);
    }
    return b;
  }
  int at(int x, int y) const {
    return x < 0 || y < 0 || x >= w || y >= h ? 0 : cells[static_cast<std::size_t>(y) * w + x];
  }
  WholeBoard next(const TestRule& rule) const {
    WholeBoard out{w, h, std::vector<char>(cells.size(), 0)};
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        int n = 0;
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) n += (dx != 0 || dy != 0) ? at(x + dx, y + dy) : 0;
        }
        out.cells[static_cast<std::size_t>(y) * w + x] = at(x, y) ? rule.stays[n] : rule.born[n];
      }
    }
    return out;
  }
  // The box of the live cells, if any.
  std::optional<Box> box() const {
    std::optional<Box> b;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        if (!at(x, y)) continue;
        b = b ? Box{std::min(b->min_x, x), std::min(b->min_y, y), std::max(b->max_x, x),
                    std::max(b->max_y, y)}
              : Box{x, y, x, y};
      }
    }
    return b;
  }
  bool operator==(const WholeBoard& o) const { return w == o.w && h == o.h && cells == o.cells; }
};

std::ostream& operator<<(std::ostream& out, const WholeBoard& b) {
  out << b.w << "x" << b.h << "\n";
  for (int y = 0; y < b.h; ++y) {
    for (int x = 0; x < b.w; ++x) out << (b.at(x, y) ? 'X' : '-');
    out << "\n";
  }
  return out;
}

// A table's cells and box against the model's: the box bounds the live cells
// exactly (a table without live cells keeps some older box).
void expect_table_is(const TABLE& t, const WholeBoard& model, const std::string& what) {
  ASSERT_EQ(WholeBoard::of(t), model) << what;
  if (const std::optional<Box> box = model.box()) {
    ASSERT_EQ(box_of(t), *box) << what;
  }
}

// Sparse soups (a few cells far apart: the box is small, most of the board
// far from it) and dense ones.
void soup(TABLE& t, std::mt19937& rng, double density) {
  std::bernoulli_distribution alive(density);
  for (int y = 0; y < t.get_h(); ++y) {
    for (int x = 0; x < t.get_w(); ++x) t.put(x, y, alive(rng));
  }
  t.reclip_me();
}

struct Shape {
  int w, h;
};
// Tiny and one-word boards (4 x 4, 6 x 6, 8 x 4), one word wide, odd widths,
// whole-width strips and words (64 and more).
const Shape SHAPES[] = {{1, 1},  {2, 1},  {1, 9},  {4, 4},   {6, 6},   {8, 4},   {3, 17},
                        {1, 40}, {64, 3}, {13, 7}, {63, 17}, {65, 20}, {130, 41}};
const double DENSITIES[] = {0.0, 0.03, 0.5, 0.9};

TEST(BirthOnZero, ProcessMeStepsEveryCellOfTheBoard) {
  std::mt19937 rng(4242);
  for (const step::Kernel kernel : {step::Kernel::Widest, step::Kernel::Portable}) {
    const KernelScope build(kernel);
    for (const char* rule_text : RULES) {
      const TestRule rule(rule_text);
      const RuleScope scope(rule.born, rule.stays);
      for (const Shape& s : SHAPES) {
        for (const double density : DENSITIES) {
          TABLE a(s.w, s.h), b(s.w, s.h);
          soup(a, rng, density);
          WholeBoard model = WholeBoard::of(a);
          TABLE* cur = &a;
          TABLE* next = &b;
          for (int g = 1; g <= 6; ++g) {
            next->clear(false);
            cur->process_me(next);
            model = model.next(rule);
            ASSERT_NO_FATAL_FAILURE(expect_table_is(
                *next, model,
                std::string(rule_text) + " " + std::to_string(s.w) + "x" + std::to_string(s.h) +
                    " density " + std::to_string(density) + " generation " + std::to_string(g) +
                    (kernel == step::Kernel::Portable ? " portable" : "")));
            std::swap(cur, next);
          }
        }
      }
    }
  }
}

// Whatever box the source carries, even one far from its cells or empty, the
// step is of the whole board; a target of another size takes the places of
// the source's board that it holds and keeps the rest.
TEST(BirthOnZero, TheSourcesBoxAndTheTargetsSizeDoNotNarrowTheStep) {
  const TestRule rule("B013568/S01");
  const RuleScope scope(rule.born, rule.stays);
  std::mt19937 rng(77);
  TABLE src(37, 23);
  soup(src, rng, 0.2);
  const WholeBoard model = WholeBoard::of(src).next(rule);
  for (const Box& box :
       {Box{0, 0, 0, 0}, Box{EMPTY_CLIP_MIN, EMPTY_CLIP_MIN, EMPTY_CLIP_MAX, EMPTY_CLIP_MAX},
        Box{30, 20, 31, 21}, Box{-5, -5, 60, 60}}) {
    TableTestAccess::set_box(src, box.min_x, box.min_y, box.max_x, box.max_y);
    TABLE same(37, 23), wider(50, 20);
    same.clear(true);
    src.process_me(&same);
    ASSERT_NO_FATAL_FAILURE(
        expect_table_is(same, model, "same size, source box " + testing::PrintToString(box)));
    wider.clear(true);
    src.process_me(&wider);
    for (int y = 0; y < 20; ++y) {
      for (int x = 0; x < 50; ++x) {
        ASSERT_EQ(wider.get(x, y), x < 37 ? model.at(x, y) != 0 : true)
            << x << "," << y << ", source box " << box;
      }
    }
    EXPECT_EQ(box_of(wider), *model.box()) << "rows beyond the target are boxed too";
  }
}

// The tracker steps these rules without tracking tiles: on one thread, and in
// bands of rows on several (a row of whole words, 256, and of a partial last
// word), each generation the model's, its digest that of its cells.
TEST(BirthOnZero, TrackerOnOneAndSeveralThreadsMatchesTheModel) {
  using step::Tracker;
  std::mt19937 rng(9001);
  for (const char* rule_text : RULES) {
    const TestRule rule(rule_text);
    const RuleScope scope(rule.born, rule.stays);
    for (const Shape& s : {Shape{5, 5}, Shape{70, 9}, Shape{130, 70}, Shape{256, 96}}) {
      for (const double density : {0.001, 0.4}) {
        for (const int threads : {1, 4}) {
          for (const long track_from : {0L, Tracker::TRACK_FROM_TILES}) {
            TABLE start(s.w, s.h), other(s.w, s.h), spare(s.w, s.h);
            soup(start, rng, density);
            WholeBoard model = WholeBoard::of(start);
            Tracker tracker(&start, &other, &spare, Rule::of_globals(), track_from);
            tracker.set_threads(threads, 1);
            const std::string what = std::string(rule_text) + " " + std::to_string(s.w) + "x" +
                                     std::to_string(s.h) + " density " + std::to_string(density) +
                                     ", " + std::to_string(threads) + " threads";
            for (int g = 1; g <= 8; ++g) {
              tracker.step();
              model = model.next(rule);
              const TABLE& now = *tracker.now();
              ASSERT_NO_FATAL_FAILURE(
                  expect_table_is(now, model, what + ", generation " + std::to_string(g)));
              ASSERT_EQ(tracker.digest(), Tracker::digest_of(now)) << what;
              ASSERT_FALSE(tracker.tracking()) << what;
            }
            if (threads > 1 && s.w >= 64 && s.h >= 64) {
              EXPECT_EQ(tracker.threads_used(), threads) << what << ": stepped in bands";
            }
          }
        }
      }
    }
  }
}

// The run's loop: a fixed count of generations, and settling, which compares
// boards by their digests and confirms a repeat by stepping again.
TEST(BirthOnZero, EvolveRunsAndSettlesAsTheModelDoes) {
  std::mt19937 rng(31337);
  for (const char* rule_text : RULES) {
    const TestRule rule(rule_text);
    const RuleScope scope(rule.born, rule.stays);
    for (const Shape& s : {Shape{20, 20}, Shape{9, 6}, Shape{100, 70}}) {
      for (const int threads : {1, 3}) {
        TABLE board(s.w, s.h);
        soup(board, rng, 0.01);
        WholeBoard model = WholeBoard::of(board);
        std::map<std::vector<char>, std::uint64_t> seen{{model.cells, 0}};
        std::optional<std::pair<std::uint64_t, std::uint64_t>> settles;  // at, period
        for (std::uint64_t g = 1; g <= 500 && !settles; ++g) {
          model = model.next(rule);
          const auto [it, fresh] = seen.emplace(model.cells, g);
          if (!fresh) settles = std::pair{it->second, g - it->second};
        }
        EvolveSettings settings;
        settings.rule = Rule::of_globals();
        settings.until_settled = true;
        settings.max_generations = 500;
        settings.threads = threads;
        const EvolveResult result = evolve_table(board, settings, [](auto, const auto&) {});
        const std::string what = std::string(rule_text) + " " + std::to_string(s.w) + "x" +
                                 std::to_string(s.h) + ", " + std::to_string(threads) + " threads";
        ASSERT_EQ(result.settled, settles.has_value()) << what;
        if (settles) {
          EXPECT_EQ(result.settled_at, settles->first) << what;
          EXPECT_EQ(result.period, settles->second) << what;
        }
        ASSERT_NO_FATAL_FAILURE(expect_table_is(board, model, what));
      }
    }
  }
}

// A single live cell on a bounded 20 x 20 board under B0/S: every dead cell
// without a live neighbour is born (391 cells, a hole of 3 x 3 round the
// cell), then only the hole's centre.
TEST(BirthOnZero, TheProgramRunsASingleCellUnderB0) {
  TempDir dir;
  write_text(dir.path() / "one.rle", "x = 1, y = 1, rule = B0/S\no!\n");
  for (const int gens : {1, 2}) {
    const ProgramRun r = run_program(
        dir.path(),
        {"run", "-", "--size", "20x20", "--gens", std::to_string(gens), "--out", "out.rle"},
        (dir.path() / "one.rle").string());
    ASSERT_EQ(r.status, 0) << r.err;
    const Pattern p = read_pattern(read_file(dir.path() / "out.rle"));
    ASSERT_EQ(p.plane_width, 20);
    ASSERT_EQ(p.plane_height, 20);
    WholeBoard out{20, 20, std::vector<char>(400, 0)};
    for (const PatternRun& run : p.runs) {
      for (long i = 0; i < run.length; ++i) {
        out.cells[static_cast<std::size_t>((p.pos_y + 10 + run.y) * 20 + p.pos_x + 10 + run.x +
                                           i)] = 1;
      }
    }
    // The cell as the program places it: the header's centre on the board's.
    WholeBoard model{20, 20, std::vector<char>(400, 0)};
    model.cells[10 * 20 + 10] = 1;
    const TestRule rule("B0/S");
    for (int g = 0; g < gens; ++g) model = model.next(rule);
    EXPECT_EQ(out, model) << "generation " << gens;
    const long population = std::count(model.cells.begin(), model.cells.end(), 1);
    EXPECT_EQ(population, gens == 1 ? 391 : 1);
    EXPECT_NE(r.out.find("population: " + std::to_string(population) + "\n"), std::string::npos)
        << r.out;
  }
}

}  // namespace
