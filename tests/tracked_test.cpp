// The tracked stepping against repeated process_me between two tables, and
// on small boards against the plain model too: cells, clip box and digest of
// every generation.
#include <climits>
#include <functional>
#include <memory>
#include <thread>

#include "known_patterns.h"
#include "reference_step.h"
#include "step/StepTracked.h"
#include "table_access.h"

namespace {

using step::Tracker;

using known::draw;
using namespace known;  // the patterns' names

struct TrackedCase {
  const char* name;
  int w, h;
  std::string rule;
  long generations;
  long track_from_tiles;  // 0: tracked from the second generation on
  bool against_model;
  std::function<void(TABLE&)> draw;
};

void soup(TABLE& t, unsigned seed, double density) {
  std::mt19937 rng(seed);
  random_soup(t, rng, density);
}

// A soup only along the edges and in the corners.
void edges(TABLE& t, unsigned seed) {
  std::mt19937 rng(seed);
  std::bernoulli_distribution alive(0.5);
  for (int y = 0; y < t.get_h(); ++y) {
    for (int x = 0; x < t.get_w(); ++x) {
      const bool near_edge = x < 3 || y < 3 || x >= t.get_w() - 3 || y >= t.get_h() - 3;
      if (near_edge && alive(rng)) t.put(x, y, true);
    }
  }
}

// Steps `start` (its box computed) for `generations` under the rule in force,
// tracked and by repeated process_me, and compares every generation. Returns
// the most threads a step used.
int expect_process_me(const TABLE& start, int generations, long track_from_tiles,
                      const std::string& what, int threads = 1) {
  const int w = start.get_w();
  const int h = start.get_h();
  TABLE first(w, h), other(w, h), spare(w, h), a(w, h), b(w, h);
  start.copy_me(&first);
  start.copy_me(&a);
  TableTestAccess::set_box(other, 0, 0, 0, 0);
  TableTestAccess::set_box(b, 0, 0, 0, 0);
  Tracker tracker(&first, &other, &spare, Rule::of_globals(), track_from_tiles);
  tracker.set_threads(threads, 1);
  TABLE* ref = &a;
  TABLE* ref_next = &b;
  for (int g = 1; g <= generations; ++g) {
    ref_next->clear(false);
    ref->process_me(ref_next);
    std::swap(ref, ref_next);
    tracker.step();
    EXPECT_TRUE(*tracker.now() == *ref) << what << ": cells differ at generation " << g;
    EXPECT_EQ(box_of(*tracker.now()), box_of(*ref)) << what << ": box differs at generation " << g;
    EXPECT_EQ(tracker.digest(), Tracker::digest_of(*ref)) << what << ": digest, generation " << g;
    if (testing::Test::HasFailure()) return 0;
  }
  return tracker.threads_used();
}

class TrackedStepping : public ::testing::TestWithParam<TrackedCase> {};

TEST_P(TrackedStepping, GivesEveryGenerationOfRepeatedProcessMe) {
  const TrackedCase& c = GetParam();
  ASSERT_TRUE(HANDLER::unpack_rule(c.rule));
  bool born[10] = {};
  bool stays[10] = {};
  ASSERT_TRUE(HANDLER::read_rule(c.rule, born, stays));

  TABLE start(c.w, c.h), other(c.w, c.h), spare(c.w, c.h);
  c.draw(start);
  start.reclip_me();
  // The reference: generation t + 1 written over t - 1, cleared first.
  TABLE a(c.w, c.h), b(c.w, c.h);
  start.copy_me(&a);
  TableTestAccess::set_box(b, 0, 0, 0, 0);
  TableTestAccess::set_box(other, 0, 0, 0, 0);
  PlainBoard model = PlainBoard::of(a);
  PlainBoard model_before = PlainBoard::of(b);

  // On one thread, and in bands on three threads with every tile counted as
  // work enough for a thread.
  TABLE start3(c.w, c.h), other3(c.w, c.h), spare3(c.w, c.h);
  start.copy_me(&start3);
  TableTestAccess::set_box(other3, 0, 0, 0, 0);
  Tracker tracker(&start, &other, &spare, Rule::of_globals(), c.track_from_tiles);
  Tracker threaded(&start3, &other3, &spare3, Rule::of_globals(), c.track_from_tiles);
  threaded.set_threads(3, 1);
  TABLE* ref = &a;
  TABLE* ref_next = &b;
  long tracked = 0;
  for (long g = 1; g <= c.generations; ++g) {
    ref_next->clear(false);
    ref->process_me(ref_next);
    std::swap(ref, ref_next);
    tracker.step();
    threaded.step();
    tracked += tracker.tracking() ? 1 : 0;
    const TABLE& now = *tracker.now();
    ASSERT_TRUE(now == *ref) << c.name << ": cells differ at generation " << g;
    ASSERT_EQ(box_of(now), box_of(*ref)) << c.name << ": box differs at generation " << g;
    ASSERT_EQ(tracker.digest(), Tracker::digest_of(now)) << "generation " << g;
    ASSERT_TRUE(*threaded.now() == *ref) << c.name << ": threaded cells differ at generation " << g;
    ASSERT_EQ(box_of(*threaded.now()), box_of(*ref))
        << c.name << ": threaded box, generation " << g;
    ASSERT_EQ(threaded.digest(), tracker.digest()) << "generation " << g;
    if (c.against_model) {
      PlainBoard cleared = model_before;
      std::fill(cleared.cells.begin(), cleared.cells.end(), 0);
      model_before = model;
      model = plain_step(model, cleared, born, stays);
      ASSERT_EQ(PlainBoard::of(now), model) << c.name << ": the model differs at generation " << g;
    }
  }
  if (c.track_from_tiles == 0 && !born[0]) {
    EXPECT_GE(tracked, c.generations - 2) << "the tiles were tracked";
  }
}

const std::vector<TrackedCase> CASES = {
    {"ash_with_gliders", 300, 200, "B3/S23", 700, 16, false, [](TABLE& t) { soup(t, 1, 0.4); }},
    {"gun_into_an_eater", 260, 180, "B3/S23", 400, 16, false,
     [](TABLE& t) {
       draw(t, GOSPER_GUN, 5, 5);
       draw(t, EATER, 60, 50);
       draw(t, BLOCK, 200, 20);
     }},
    {"oscillators_side_by_side", 240, 160, "B3/S23", 300, 0, false,
     [](TABLE& t) {
       draw(t, BLINKER, 10, 10);
       draw(t, PULSAR, 70, 10);
       draw(t, PENTADECATHLON, 130, 70);
       draw(t, GLIDER, 1, 120);  // flies through the pulsar's column
       draw(t, BLOCK, 200, 150);
     }},
    {"edges_and_corners_life", 131, 67, "B3/S23", 150, 0, true, [](TABLE& t) { edges(t, 2); }},
    {"edges_and_corners_b1_s1", 70, 45, "B1/S1", 60, 0, true, [](TABLE& t) { edges(t, 3); }},
    {"edges_and_corners_b2_s", 65, 33, "B2/S", 80, 0, true, [](TABLE& t) { edges(t, 4); }},
    {"corner_births_b1", 90, 50, "B1/S23", 5, 0, true,
     [](TABLE& t) {
       // A frame along the edges, still under B1/S23: beyond the board only
       // the places past the corners see one cell (the others see two or
       // three) and are born, every generation.
       for (int x = 0; x < t.get_w(); ++x) {
         t.put(x, 0, true);
         t.put(x, t.get_h() - 1, true);
       }
       for (int y = 0; y < t.get_h(); ++y) {
         t.put(0, y, true);
         t.put(t.get_w() - 1, y, true);
       }
     }},
    {"soup_b36_s23", 128, 64, "B36/S23", 200, 0, true, [](TABLE& t) { soup(t, 5, 0.45); }},
    {"soup_day_and_night", 97, 100, "B3678/S34678", 150, 0, true,
     [](TABLE& t) { soup(t, 6, 0.5); }},
    {"soup_b1357_s1357", 64, 32, "B1357/S1357", 60, 0, true, [](TABLE& t) { soup(t, 7, 0.3); }},
    {"thin_rows", 300, 1, "B1/S1", 100, 0, true, [](TABLE& t) { soup(t, 8, 0.4); }},
    {"thin_column", 1, 300, "B2/S0", 100, 0, true, [](TABLE& t) { soup(t, 9, 0.4); }},
    {"dies_and_keeps_its_box", 200, 130, "B3/S23", 40, 0, true,
     [](TABLE& t) {
       draw(t, BLINKER, 0, 0);
       t.put(100, 100, true);
     }},
    {"birth_on_zero_stays_plain", 80, 40, "B0/S8", 30, 0, true, [](TABLE& t) { soup(t, 10, 0.5); }},
    {"switches_between_plain_and_tracked", 400, 300, "B3/S23", 400, 4, false,
     [](TABLE& t) {
       // A glider heading for a corner of a board that a soup fills at first.
       for (int y = 100; y < 160; ++y) {
         for (int x = 100; x < 220; ++x) t.put(x, y, (x * 7 + y * 13) % 5 < 2);
       }
       draw(t, GLIDER, 300, 230);
     }},
};

INSTANTIATE_TEST_SUITE_P(Boards, TrackedStepping, ::testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<TrackedCase>& info) {
                           return info.param.name;
                         });

// The tile kernels' build for the rest of a scope: the widest the processor
// has at most (AVX-512 with or without funnel shifts, AVX2) or the portable
// one; where the processor lacks a build, the next narrower runs.
struct VectorsScope {
  explicit VectorsScope(Tracker::Vectors widest) { Tracker::use_vectors(widest); }
  ~VectorsScope() { Tracker::use_vectors(Tracker::Vectors::EIGHT_FUNNEL); }
  VectorsScope(const VectorsScope&) = delete;
  VectorsScope& operator=(const VectorsScope&) = delete;
};
constexpr Tracker::Vectors BUILDS[] = {Tracker::Vectors::EIGHT_FUNNEL, Tracker::Vectors::EIGHT,
                                       Tracker::Vectors::FOUR, Tracker::Vectors::PAIRS};
constexpr const char* BUILD_NAMES[] = {"eight rows, funnel shifts", "eight rows", "four rows",
                                       "two rows"};

// Random rules without birth on 0 on random boards, tracked from the start,
// on every build of the kernels.
TEST(TrackedStepping, RandomRulesAndSizes) {
  std::mt19937 rng(11);
  for (int round = 0; round < 80; ++round) {
    const VectorsScope vectors(BUILDS[round % 4]);
    std::string rule = "B";
    for (int n = 1; n <= 8; ++n) {
      if (rng() % 3 == 0) rule += static_cast<char>('0' + n);
    }
    rule += "/S";
    for (int n = 0; n <= 8; ++n) {
      if (rng() % 3 == 0) rule += static_cast<char>('0' + n);
    }
    ASSERT_TRUE(HANDLER::unpack_rule(rule));
    const int w = 1 + static_cast<int>(rng() % 200);
    const int h = 1 + static_cast<int>(rng() % 120);
    TABLE start(w, h);
    random_soup(start, rng, 0.1 + 0.1 * (round % 5));
    start.reclip_me();
    const int threads = 1 + round / 2 % 4;
    expect_process_me(start, 150, 0,
                      rule + " " + std::to_string(w) + "x" + std::to_string(h) + " on " +
                          std::to_string(threads) + " threads, " + BUILD_NAMES[round % 4],
                      threads);
  }
}

// Life has kernels of its own on each build: soups of every density on
// boards of a few tiles, on one and on three threads.
TEST(TrackedStepping, LifeOnEveryBuild) {
  ASSERT_TRUE(HANDLER::unpack_rule("B3/S23"));
  std::mt19937 rng(13);
  for (int round = 0; round < 24; ++round) {
    const VectorsScope vectors(BUILDS[round % 4]);
    const int w = 1 + static_cast<int>(rng() % 250);
    const int h = 1 + static_cast<int>(rng() % 150);
    TABLE start(w, h);
    random_soup(start, rng, 0.15 + 0.1 * (round % 6));
    start.reclip_me();
    const int threads = round / 4 % 2 == 0 ? 1 : 3;
    expect_process_me(start, 120, 0,
                      std::to_string(w) + "x" + std::to_string(h) + " on " +
                          std::to_string(threads) + " threads, " + BUILD_NAMES[round % 4],
                      threads);
  }
}

// Small soups on the corner where four tiles meet, under Life and B36/S23:
// changes that reach a tile's side by a single row or column.
TEST(TrackedStepping, SoupsWhereTilesMeet) {
  std::mt19937 rng(12);
  for (int round = 0; round < 300; ++round) {
    ASSERT_TRUE(HANDLER::unpack_rule(round % 2 == 0 ? "B3/S23" : "B36/S23"));
    const int w = 2 * Tracker::TILE_COLUMNS;
    const int h = 2 * Tracker::TILE_ROWS;
    TABLE start(w, h);
    std::bernoulli_distribution alive(0.45);
    const int x0 = w / 2 - 4 + static_cast<int>(rng() % 5);
    const int y0 = h / 2 - 4 + static_cast<int>(rng() % 5);
    for (int y = y0; y < y0 + 5; ++y) {
      for (int x = x0; x < x0 + 5; ++x) start.put(x, y, alive(rng));
    }
    start.reclip_me();
    expect_process_me(start, 80, 0, "round " + std::to_string(round));
  }
}

// The tables hold the tracker's cells only when asked for: asked for every
// few generations, while the tracking stops and starts again around them,
// they hold each of those generations; the digest, asked for the first time
// well into the tracking, follows from then on.
TEST(TrackedStepping, TablesFollowWhenAskedFor) {
  ASSERT_TRUE(HANDLER::unpack_rule("B3/S23"));
  const int w = 400;
  const int h = 300;
  TABLE start(w, h), other(w, h), spare(w, h), a(w, h), b(w, h);
  // A diagonal line, which loses a cell at either end every generation (the
  // places beside it see two cells), beside a soup that settles: tracked
  // while the line spans many tiles, stepped whole once its box is small.
  for (int i = 0; i < 290; ++i) start.put(i + 5, i + 5, true);
  std::mt19937 rng(15);
  for (int y = 130; y < 160; ++y) {
    for (int x = 170; x < 200; ++x) start.put(x, y, rng() % 5 < 2);
  }
  start.reclip_me();
  start.copy_me(&a);
  TableTestAccess::set_box(b, 0, 0, 0, 0);
  TableTestAccess::set_box(other, 0, 0, 0, 0);
  Tracker tracker(&start, &other, &spare, Rule::of_globals(), 4);
  TABLE* ref = &a;
  TABLE* ref_next = &b;
  long tracked = 0;
  long plain_after_tracked = 0;
  bool was_tracking = false;
  for (int g = 1; g <= 400; ++g) {
    ref_next->clear(false);
    ref->process_me(ref_next);
    std::swap(ref, ref_next);
    tracker.step();
    tracked += tracker.tracking() ? 1 : 0;
    plain_after_tracked += was_tracking && !tracker.tracking() ? 1 : 0;
    was_tracking = tracker.tracking();
    if (g % 7 != 0) continue;
    ASSERT_TRUE(*tracker.now() == *ref) << "cells differ at generation " << g;
    ASSERT_EQ(box_of(*tracker.now()), box_of(*ref)) << "box differs at generation " << g;
    if (g >= 60) {
      ASSERT_EQ(tracker.digest(), Tracker::digest_of(*ref)) << "digest, generation " << g;
    }
  }
  EXPECT_GT(tracked, 100);
  EXPECT_GT(plain_after_tracked, 0) << "the tracking stopped and started again";
}

// A run too short to repay the store's set-up is stepped whole to its end,
// with the cells of repeated process_me; a longer one of the same board is
// tracked before its end.
TEST(TrackedStepping, AShortRunIsSteppedWhole) {
  ASSERT_TRUE(HANDLER::unpack_rule("B3/S23"));
  const int w = 400;
  const int h = 300;
  // Blinkers in rows, which cost nothing while tracked.
  TABLE start(w, h);
  for (int y = 4; y < h - 4; y += 8) {
    for (int x = 4; x < w - 4; x += 8) {
      for (int i = 0; i < 3; ++i) start.put(x + i, y, true);
    }
  }
  start.reclip_me();
  for (const std::uint64_t length :
       {std::uint64_t{8}, Tracker::MIN_TRACKED_RUN - 1, std::uint64_t{100}}) {
    TABLE first(w, h), other(w, h), spare(w, h), a(w, h), b(w, h);
    start.copy_me(&first);
    start.copy_me(&a);
    TableTestAccess::set_box(other, 0, 0, 0, 0);
    Tracker tracker(&first, &other, &spare, Rule::of_globals(), 4);
    tracker.set_run_length(length);
    TABLE* ref = &a;
    TABLE* ref_next = &b;
    bool tracked = false;
    for (std::uint64_t g = 1; g <= length; ++g) {
      ref_next->clear(false);
      ref->process_me(ref_next);
      std::swap(ref, ref_next);
      tracker.step();
      tracked = tracked || tracker.tracking();
    }
    ASSERT_TRUE(*tracker.now() == *ref) << "run of " << length;
    EXPECT_EQ(tracked, length > Tracker::MIN_TRACKED_RUN) << "run of " << length;
  }
}

// A board busy in every tile row runs in bands on every thread asked for
// (when each tile is work enough), and gives what one thread gives.
TEST(TrackedThreads, ABusyBoardRunsInBands) {
  ASSERT_TRUE(HANDLER::unpack_rule("B3/S23"));
  TABLE start(300, 400);
  std::mt19937 rng(13);
  random_soup(start, rng, 0.4);
  start.reclip_me();
  for (const int threads : {2, 4, 8}) {
    TABLE a(300, 400), a_other(300, 400), a_spare(300, 400);
    TABLE b(300, 400), b_other(300, 400), b_spare(300, 400);
    start.copy_me(&a);
    start.copy_me(&b);
    Tracker one(&a, &a_other, &a_spare, Rule::of_globals(), 0);
    Tracker many(&b, &b_other, &b_spare, Rule::of_globals(), 0);
    many.set_threads(threads, 1);
    for (int g = 1; g <= 60; ++g) {
      one.step();
      many.step();
      ASSERT_TRUE(*one.now() == *many.now()) << threads << " threads, generation " << g;
      ASSERT_EQ(box_of(*one.now()), box_of(*many.now())) << threads << " threads, generation " << g;
      ASSERT_EQ(one.digest(), many.digest()) << threads << " threads, generation " << g;
    }
    EXPECT_EQ(many.threads_used(), threads);
    EXPECT_EQ(one.threads_used(), 1);
  }
}

// Every work list on threads, however short (a thread for each tile), cut
// into runs anywhere in a tile row, some of them empty: each generation
// against the plain model, cell for cell and box for box, with the kept
// digest, under rules that grow, that die out and that are born beside the
// board's edges.
TEST(TrackedThreads, RunsOnThreadsGiveThePlainModel) {
  struct Board {
    const char* name;
    int w, h;
    const char* rule;
    int threads;
    int generations;
    std::function<void(TABLE&)> draw;
  };
  const Board boards[] = {
      {"soup", 300, 200, "B3/S23", 3, 120, [](TABLE& t) { soup(t, 21, 0.35); }},
      {"soup_b36_s23", 260, 170, "B36/S23", 5, 100, [](TABLE& t) { soup(t, 22, 0.45); }},
      {"seeds_explode", 320, 130, "B2/S", 8, 40,
       [](TABLE& t) {
         t.put(150, 60, true);
         t.put(151, 60, true);
       }},
      {"day_and_night", 200, 200, "B3678/S34678", 4, 80, [](TABLE& t) { soup(t, 23, 0.5); }},
      {"edges_b1_s1", 140, 70, "B1/S1", 2, 60, [](TABLE& t) { edges(t, 24); }},
      {"one_tile_column", 64, 300, "B3/S23", 6, 100, [](TABLE& t) { soup(t, 25, 0.4); }},
      {"fleet_of_gliders", 400, 260, "B3/S23", 7, 200,
       [](TABLE& t) {
         // Gliders crossing tile sides and running into blocks.
         for (int y = 3; y < 120; y += 13) {
           for (int x = 3; x < 380; x += 11) draw(t, GLIDER, x, y);
         }
         for (int x = 10; x < 390; x += 9) draw(t, BLOCK, x, 200);
       }},
  };
  for (const Board& board : boards) {
    ASSERT_TRUE(HANDLER::unpack_rule(board.rule));
    bool born[10] = {};
    bool stays[10] = {};
    ASSERT_TRUE(HANDLER::read_rule(board.rule, born, stays));
    TABLE start(board.w, board.h), other(board.w, board.h), spare(board.w, board.h);
    board.draw(start);
    start.reclip_me();
    TableTestAccess::set_box(other, 0, 0, 0, 0);
    PlainBoard model = PlainBoard::of(start);
    PlainBoard model_before = PlainBoard::of(other);
    Tracker tracker(&start, &other, &spare, Rule::of_globals(), 0);
    tracker.set_threads(board.threads, 1);
    long tracked = 0;
    for (int g = 1; g <= board.generations; ++g) {
      PlainBoard cleared = model_before;
      std::fill(cleared.cells.begin(), cleared.cells.end(), 0);
      model_before = model;
      model = plain_step(model, cleared, born, stays);
      tracker.step();
      tracked += tracker.tracking() ? 1 : 0;
      ASSERT_EQ(PlainBoard::of(*tracker.now()), model)
          << board.name << ": the model differs at generation " << g;
      ASSERT_EQ(tracker.digest(), Tracker::digest_of(*tracker.now()))
          << board.name << ": digest, generation " << g;
    }
    EXPECT_GE(tracked, board.generations - 2) << board.name << ": the tiles were tracked";
    EXPECT_EQ(tracker.threads_used(), board.threads) << board.name;
  }
}

// Boards never tracked, stepped whole (in bands of rows on several threads):
// widths that are no multiple of a byte or a word and widths of whole words
// (whose bands run side by side at once), soups touching every edge
// (the ring's births in the first and last bands and in every band's side
// columns), rules that grow and that die out, a box that shrinks.
TEST(TrackedThreads, PlainStepsInBandsGiveProcessMe) {
  struct Board {
    int w, h;
    const char* rule;
  };
  const Board boards[] = {{300, 400, "B3/S23"}, {64, 50, "B36/S23"}, {1000, 37, "B3/S23"},
                          {512, 200, "B3/S23"}, {77, 300, "B2/S"},   {129, 129, "B3678/S34678"}};
  std::mt19937 rng(14);
  for (const Board& board : boards) {
    ASSERT_TRUE(HANDLER::unpack_rule(board.rule));
    TABLE start(board.w, board.h);
    random_soup(start, rng, 0.45);
    start.reclip_me();
    // The same soup in the top two thirds, with dominoes along the bottom
    // row that die at once under Life: the box leaves rows of an older
    // generation behind, which must come out clear.
    TABLE shrinking(board.w, board.h);
    for (int y = 0; y < 2 * board.h / 3; ++y) {
      for (int x = 0; x < board.w; ++x) shrinking.put(x, y, start.get(x, y));
    }
    for (int x = 0; x + 1 < board.w; x += 5) {
      shrinking.put(x, board.h - 1, true);
      shrinking.put(x + 1, board.h - 1, true);
    }
    shrinking.reclip_me();
    for (const int threads : {1, 2, 3, 8}) {
      expect_process_me(
          shrinking, 10, LONG_MAX,
          std::string(board.rule) + " shrinking on " + std::to_string(threads) + " threads",
          threads);
    }
    for (const int threads : {2, 3, 8}) {
      const int used = expect_process_me(start, 40, LONG_MAX,
                                         std::string(board.rule) + " " + std::to_string(board.w) +
                                             "x" + std::to_string(board.h) + " on " +
                                             std::to_string(threads) + " threads",
                                         threads);
      EXPECT_GT(used, 1) << board.w << "x" << board.h << " stepped in bands";
    }
  }
}

// Equal boards digest alike whatever their boxes and histories; the digest
// follows the cells.
TEST(TrackedDigest, DescribesTheCellsAlone) {
  TABLE one(150, 90), two(150, 90);
  draw(one, GLIDER, 40, 30);
  draw(two, GLIDER, 40, 30);
  one.reclip_me();
  TableTestAccess::set_box(two, 0, 0, 149, 89);
  EXPECT_EQ(Tracker::digest_of(one), Tracker::digest_of(two));
  two.put(149, 89, true);
  EXPECT_NE(Tracker::digest_of(one), Tracker::digest_of(two));
  TABLE empty(150, 90);
  EXPECT_EQ(Tracker::digest_of(empty), 0U);
}

// Boards under different rules step at the same time, each under its own
// rule as a value; the global tables (set to a third rule) are not read.
TEST(TrackedRules, BoardsUnderDifferentRulesStepAtOnce) {
  struct Side {
    bool born[10];
    bool stays[10];
  };
  const std::vector<Side> sides = {
      {{false, false, false, true, false, false, false, false, false, false},
       {false, false, true, true, false, false, false, false, false, false}},  // B3/S23
      {{false, false, false, true, false, false, true, false, false, false},
       {false, false, true, true, false, false, false, false, false, false}},  // B36/S23
      {{false, false, false, true, false, false, true, true, true, false},
       {false, false, false, true, true, false, true, true, true, false}}};  // B3678/S34678
  constexpr int W = 300, H = 200, GENERATIONS = 40;
  std::vector<PlainBoard> expected;
  std::vector<std::unique_ptr<TABLE>> boards;
  for (std::size_t i = 0; i < sides.size(); ++i) {
    auto board = std::make_unique<TABLE>(W, H);
    std::mt19937 rng(static_cast<unsigned>(70 + i));
    random_soup(*board, rng, 0.4);
    board->reclip_me();
    PlainBoard model = PlainBoard::of(*board);
    PlainBoard spare = model;
    for (int g = 0; g < GENERATIONS; ++g) {
      std::fill(spare.cells.begin(), spare.cells.end(), 0);
      PlainBoard next = plain_step(model, spare, sides[i].born, sides[i].stays);
      spare = std::move(model);
      model = std::move(next);
    }
    expected.push_back(model);
    boards.push_back(std::move(board));
  }
  const bool seeds_born[10] = {false, false, true, false, false, false, false, false, false, false};
  const bool seeds_stays[10] = {};
  const RuleScope globals(seeds_born, seeds_stays);
  std::vector<std::thread> threads;
  std::vector<PlainBoard> got(sides.size());
  for (std::size_t i = 0; i < sides.size(); ++i) {
    threads.emplace_back([&, i] {
      TABLE other(W, H), spare(W, H);
      Tracker tracker(boards[i].get(), &other, &spare, Rule(sides[i].born, sides[i].stays), 0);
      tracker.set_threads(2, 1);
      for (int g = 0; g < GENERATIONS; ++g) tracker.step();
      TABLE& now = *tracker.now();
      now.reclip_me();
      got[i] = PlainBoard::of(now);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (std::size_t i = 0; i < sides.size(); ++i) {
    // The cells alone: the model's box may lie a place beyond the board.
    EXPECT_EQ(got[i].cells, expected[i].cells) << "board " << i;
  }
}

}  // namespace
