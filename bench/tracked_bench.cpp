// The tracked stepping against process_me: ash, a gun's stream, the busy and
// glider boards of the step's own benchmarks, and whole runs of patterns
// written from their public descriptions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "MainHeader.h"
#include "bench_support.h"
#include "known_patterns.h"
#include "paired_sides.h"
#include "step/StepTracked.h"
#include "step/ThreadCount.h"

namespace {

using step::Tracker;

using known::draw;
using namespace known;  // the patterns' names

// Two tables stepped by process_me, each generation over the one before the
// last, as the tracked stepping's results are defined.
struct PlainPair {
  std::unique_ptr<TABLE> a, b;
  explicit PlainPair(const TABLE& start)
      : a(std::make_unique<TABLE>(start.get_w(), start.get_h())),
        b(std::make_unique<TABLE>(start.get_w(), start.get_h())) {
    start.copy_me(a.get());
  }
  void step() {
    b->clear(false);
    a->process_me(b.get());
    std::swap(a, b);
  }
};

// Three tables and a tracker over them.
struct TrackedRun {
  std::unique_ptr<TABLE> start, other, spare;
  std::unique_ptr<Tracker> tracker;
  explicit TrackedRun(const TABLE& board)
      : start(std::make_unique<TABLE>(board.get_w(), board.get_h())),
        other(std::make_unique<TABLE>(board.get_w(), board.get_h())),
        spare(std::make_unique<TABLE>(board.get_w(), board.get_h())) {
    board.copy_me(start.get());
    tracker = std::make_unique<Tracker>(start.get(), other.get(), spare.get(), Rule::of_globals());
  }
};

// A 2048 x 2048 soup (density 0.5, seed 42) after 5000 generations: still
// lifes and period-2 debris, a few gliders and longer oscillators. Made once.
const TABLE& ash() {
  static std::unique_ptr<TABLE> board;
  if (board) return *board;
  TABLE start(2048, 2048);
  std::mt19937 rng(42);
  soup(start, rng);
  TrackedRun run(start);
  for (int g = 0; g < 5000; ++g) run.tracker->step();
  board = std::make_unique<TABLE>(2048, 2048);
  run.tracker->now()->copy_me(board.get());
  return *board;
}

// Tracked generations of the ash on up to `threads` threads (a thread for
// every `tiles_per_thread` tiles), the runs started again from the ash every
// 64 generations so that every figure is of the ash at 5000 generations.
void tracked_ash(benchmark::State& state, int threads, long tiles_per_thread) {
  const TABLE& board = ash();
  std::unique_ptr<TrackedRun> run;
  double recomputed = 0;
  long generation = 0;
  for (auto _ : state) {
    if (generation % 64 == 0) {
      state.PauseTiming();
      run = std::make_unique<TrackedRun>(board);
      run->tracker->set_threads(threads, tiles_per_thread);
      for (int g = 0; g < 8; ++g) run->tracker->step();  // past the first, full steps
      state.ResumeTiming();
    }
    run->tracker->step();
    recomputed += static_cast<double>(run->tracker->recomputed());
    ++generation;
    benchmark::ClobberMemory();
  }
  state.counters["tiles"] = benchmark::Counter(recomputed, benchmark::Counter::kAvgIterations);
  state.counters["threads"] = run ? run->tracker->threads_used() : 0;
}

// A further generation of the ash: process_me (0) or tracked (1).
void BM_AshGeneration(benchmark::State& state) {
  if (state.range(0) == 1) {
    tracked_ash(state, 1, Tracker::TILES_PER_THREAD);
    return;
  }
  PlainPair pair(ash());
  long generation = 0;
  for (auto _ : state) {
    if (++generation % 64 == 0) {
      state.PauseTiming();
      pair = PlainPair(ash());
      state.ResumeTiming();
    }
    pair.step();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_AshGeneration)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The tracked generation of the ash on range(0) threads, a thread for every
// 16 tiles recomputed (the default asks 512: threads do not pay on this
// board yet).
void BM_AshThreads(benchmark::State& state) {
  tracked_ash(state, static_cast<int>(state.range(0)), 16);
}
BENCHMARK(BM_AshThreads)->Arg(1)->Arg(4)->Arg(15)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A generation of a Gosper gun firing across an empty board of side
// range(0), between 1000 and 2000 generations after it starts (the stream
// some 250 to 500 cells long): tracked, then process_me.
void gun_generation(benchmark::State& state, bool tracked) {
  const int side = static_cast<int>(state.range(0));
  TABLE start(side, side);
  draw(start, GOSPER_GUN, 2, 2);
  start.reclip_me();
  TrackedRun warm(start);
  for (int g = 0; g < 1000; ++g) warm.tracker->step();
  TABLE at_1000(side, side);
  warm.tracker->now()->copy_me(&at_1000);
  std::unique_ptr<TrackedRun> run;
  std::unique_ptr<PlainPair> pair;
  long generation = 0;
  for (auto _ : state) {
    if (generation % 1000 == 0) {
      state.PauseTiming();
      run = std::make_unique<TrackedRun>(at_1000);
      pair = std::make_unique<PlainPair>(at_1000);
      for (int g = 0; g < 8; ++g) run->tracker->step();
      state.ResumeTiming();
    }
    if (tracked) {
      run->tracker->step();
    } else {
      pair->step();
    }
    ++generation;
    benchmark::ClobberMemory();
  }
}
void BM_GunGeneration(benchmark::State& state) { gun_generation(state, true); }
void BM_GunGenerationPlain(benchmark::State& state) { gun_generation(state, false); }
BENCHMARK(BM_GunGeneration)->Arg(1024)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GunGenerationPlain)->Arg(1024)->Arg(4096)->Unit(benchmark::kMicrosecond);

// The boards of BM_StepSoup (a 100 x 100 soup reseeded every 100
// generations) and BM_StepGlider (a glider on 1000 x 1000) through the
// tracked stepping.
void BM_TrackedSoup(benchmark::State& state) {
  std::mt19937 rng(42);
  TABLE board(100, 100);
  std::unique_ptr<TrackedRun> run;
  long generation = 0;
  for (auto _ : state) {
    if (generation % 100 == 0) {
      state.PauseTiming();
      soup(board, rng);
      run = std::make_unique<TrackedRun>(board);
      state.ResumeTiming();
    }
    run->tracker->step();
    ++generation;
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_TrackedSoup);

void BM_TrackedGlider(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  TABLE board(side, side);
  draw(board, GLIDER, 1, 1);
  board.reclip_me();
  std::unique_ptr<TrackedRun> run;
  long generation = 0;
  for (auto _ : state) {
    if (generation % (4L * (side - 8)) == 0) {
      state.PauseTiming();
      run = std::make_unique<TrackedRun>(board);
      state.ResumeTiming();
    }
    run->tracker->step();
    ++generation;
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_TrackedGlider)->Arg(100)->Arg(1000);

// A generation of a busy 4096 x 4096 soup (density 0.5, seed 42) on up to
// range(0) threads, as many as its box pays for by default: the soup from
// its 100th generation (made once) to its 400th, again and again.
const TABLE& busy_soup() {
  static std::unique_ptr<TABLE> board;
  if (board) return *board;
  TABLE start(4096, 4096);
  std::mt19937 rng(42);
  soup(start, rng);
  TrackedRun run(start);
  run.tracker->set_threads(15);
  for (int g = 0; g < 100; ++g) run.tracker->step();
  board = std::make_unique<TABLE>(4096, 4096);
  run.tracker->now()->copy_me(board.get());
  return *board;
}
void BM_BusyThreads(benchmark::State& state) {
  const TABLE& board = busy_soup();
  std::unique_ptr<TrackedRun> run;
  long generation = 0;
  for (auto _ : state) {
    if (generation % 300 == 0) {
      state.PauseTiming();
      run = std::make_unique<TrackedRun>(board);
      run->tracker->set_threads(static_cast<int>(state.range(0)));
      run->tracker->step();  // the first, always on one thread
      state.ResumeTiming();
    }
    run->tracker->step();
    ++generation;
    benchmark::ClobberMemory();
  }
  state.counters["threads"] = run ? run->tracker->threads_used() : 0;
}
BENCHMARK(BM_BusyThreads)->Arg(1)->Arg(4)->Arg(15)->UseRealTime()->Unit(benchmark::kMicrosecond);

using paired::Side;

// A tracked side: `board` started again every `period` generations, after
// `warm` untimed steps.
Side tracked_side(const TABLE& board, long period, long slice, int warm = 8, int threads = 1) {
  auto run = std::make_shared<std::unique_ptr<TrackedRun>>();
  return Side{[run, &board, warm, threads] {
                *run = std::make_unique<TrackedRun>(board);
                (*run)->tracker->set_threads(threads);
                for (int g = 0; g < warm; ++g) (*run)->tracker->step();
              },
              [run] { (*run)->tracker->step(); }, period, slice};
}
// A side of process_me between two tables, each generation over the one
// before the last (its target cleared first if `clear`, as BM_StepSoup does;
// not, as BM_StepGlider does).
Side plain_side(const TABLE& board, long period, long slice, bool clear = true) {
  auto pair = std::make_shared<std::unique_ptr<PlainPair>>();
  return Side{[pair, &board] { *pair = std::make_unique<PlainPair>(board); },
              [pair, clear] {
                PlainPair& p = **pair;
                if (clear) p.b->clear(false);
                p.a->process_me(p.b.get());
                std::swap(p.a, p.b);
              },
              period, slice};
}

// The ash's tracked generation against its process_me: the targets of
// BM_AshGeneration/1 over /0.
void BM_AshPaired(benchmark::State& state) {
  const TABLE& board = ash();
  paired::run(state, tracked_side(board, 64, 64), plain_side(board, 64, 4));
}
BENCHMARK(BM_AshPaired)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The gun's tracked generation on 4096 x 4096 against 1024 x 1024.
const TABLE& gun_at_1000(int side) {
  static std::unique_ptr<TABLE> boards[2];
  std::unique_ptr<TABLE>& board = boards[side == 4096 ? 1 : 0];
  if (board) return *board;
  TABLE start(side, side);
  draw(start, GOSPER_GUN, 2, 2);
  start.reclip_me();
  TrackedRun warm(start);
  for (int g = 0; g < 1000; ++g) warm.tracker->step();
  board = std::make_unique<TABLE>(side, side);
  warm.tracker->now()->copy_me(board.get());
  return *board;
}
void BM_GunPaired(benchmark::State& state) {
  paired::run(state, tracked_side(gun_at_1000(4096), 1000, 100),
              tracked_side(gun_at_1000(1024), 1000, 100));
}
BENCHMARK(BM_GunPaired)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The busy 4096 x 4096 soup on one thread against 15 (the ratio is the
// speed-up).
void BM_BusyThreadsPaired(benchmark::State& state) {
  const TABLE& board = busy_soup();
  paired::run(state, tracked_side(board, 300, 2, 1, 1), tracked_side(board, 300, 20, 1, 15));
}
BENCHMARK(BM_BusyThreadsPaired)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The busy 100 x 100 soup (a new one every 100 generations, the same on both
// sides) and the glider on 1000 x 1000: tracked against process_me.
void BM_SoupPaired(benchmark::State& state) {
  // Each side draws its soups from a generator of its own with the same
  // seed, a new one at each restart: both step the same boards.
  struct Soups {
    TABLE board{100, 100};
    std::mt19937 rng{42};
  };
  auto mine = std::make_shared<Soups>();
  auto theirs = std::make_shared<Soups>();
  Side tracked = tracked_side(mine->board, 100, 100, 0);
  tracked.restart = [mine, restart = tracked.restart] {
    soup(mine->board, mine->rng);
    restart();
  };
  Side plain = plain_side(theirs->board, 100, 100);
  plain.restart = [theirs, restart = plain.restart] {
    soup(theirs->board, theirs->rng);
    restart();
  };
  paired::run(state, tracked, plain);
}
BENCHMARK(BM_SoupPaired)->UseManualTime();
void BM_GliderPaired(benchmark::State& state) {
  TABLE board(1000, 1000);
  draw(board, GLIDER, 1, 1);
  board.reclip_me();
  paired::run(state, tracked_side(board, 100, 100, 0), plain_side(board, 100, 100, false));
}
BENCHMARK(BM_GliderPaired)->UseManualTime();

// A busy board of the kind a rake leaves: fleets of spaceships flying over
// fields of debris. Bands of 768 rows, each a fleet of gliders (bo$2bo$3o!,
// flying down and right, one every 24 x 24 places) or of lightweight
// spaceships (flying left, one every 16 x 12), 224 rows deep, over a field of
// blocks, blinkers and beehives (one every 16 x 16) that the gliders run
// into; a block in each corner holds the box to the whole board. The fleets
// keep every tile of their bands changing, and the field none but where
// they reach it.
std::unique_ptr<TABLE> fleets(int w, int h) {
  auto board = std::make_unique<TABLE>(w, h);
  TABLE& t = *board;
  constexpr int BAND = 768;
  constexpr int FLEET = 224;
  for (int top = 0; top < h; top += BAND) {
    const bool gliders = top / BAND % 2 == 0;
    const int step_x = gliders ? 24 : 16;
    const int step_y = gliders ? 24 : 12;
    for (int y = top + 4; y + 6 < std::min(h, top + FLEET); y += step_y) {
      for (int x = 4; x + 8 < w; x += step_x) draw(t, gliders ? GLIDER : LWSS, x, y);
    }
    const std::string* debris[] = {&BLOCK, &BLINKER, &BEEHIVE};
    for (int y = top + FLEET + 8; y + 6 < std::min(h, top + BAND); y += 16) {
      for (int x = 6; x + 6 < w; x += 16) draw(t, *debris[(x / 16 + y / 16) % 3], x, y);
    }
  }
  for (const int x : {0, w - 2}) {
    for (const int y : {0, h - 2}) draw(t, BLOCK, x, y);
  }
  t.reclip_me();
  return board;
}
const TABLE& fleets_board(int w, int h) {
  static std::vector<std::pair<std::pair<int, int>, std::unique_ptr<TABLE>>> boards;
  for (const auto& [size, board] : boards) {
    if (size == std::make_pair(w, h)) return *board;
  }
  boards.emplace_back(std::make_pair(w, h), fleets(w, h));
  return *boards.back().second;
}

// What a side of the fleets saw: the work lists' tiles and the timed steps.
struct FleetCounts {
  double tiles = 0;
  long steps = 0;
  double tiles_a_step() const { return steps == 0 ? 0 : tiles / static_cast<double>(steps); }
};

// A tracked side of the fleets, on up to `threads` threads (a thread for
// every `tiles_per_thread` tiles of the work list and of the box; 0: the
// defaults), started again every 128 generations after 8 untimed ones.
Side fleet_side(const TABLE& board, int threads, long tiles_per_thread, long slice,
                const std::shared_ptr<FleetCounts>& counts) {
  auto run = std::make_shared<std::unique_ptr<TrackedRun>>();
  return Side{[run, &board, threads, tiles_per_thread] {
                *run = std::make_unique<TrackedRun>(board);
                if (tiles_per_thread == 0) {
                  (*run)->tracker->set_threads(threads);
                } else {
                  (*run)->tracker->set_threads(threads, tiles_per_thread);
                }
                for (int g = 0; g < 8; ++g) (*run)->tracker->step();
              },
              [run, counts] {
                Tracker& tracker = *(*run)->tracker;
                tracker.step();
                counts->tiles += static_cast<double>(tracker.recomputed());
                ++counts->steps;
              },
              128, slice};
}

// The fleets on a board of range(0) x range(1), tracked on one thread
// against the default: every usable processor, a thread for every
// Tracker::TILES_PER_THREAD tiles of the work list (the ratio is the
// speed-up; the sizes run from a work list of some 110 tiles to one of some
// 5,400). Counters: the work list's tiles a generation, and the most
// threads the default used.
void BM_FleetsPaired(benchmark::State& state) {
  const TABLE& board =
      fleets_board(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  auto one = std::make_shared<FleetCounts>();
  auto many = std::make_shared<FleetCounts>();
  paired::run(state, fleet_side(board, 1, 0, 8, one),
              fleet_side(board, thread_count(), 0, 8, many));
  state.counters["tiles"] = one->tiles_a_step();
  // The threads that a work list of that size takes by default (the
  // tracker's own count holds the first steps', whose lists are longer).
  state.counters["threads"] = static_cast<double>(std::max<long>(
      1, std::min<long>(thread_count(),
                        static_cast<long>(one->tiles_a_step()) / Tracker::TILES_PER_THREAD)));
}
BENCHMARK(BM_FleetsPaired)
    ->Args({1024, 768})
    ->Args({2048, 768})
    ->Args({2048, 1536})
    ->Args({4096, 1536})
    ->Args({4096, 2304})
    ->Args({8192, 2304})
    ->Args({8192, 4096})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// Where threads start to pay: the fleets on a board of range(0) x range(1)
// on one thread against range(2) threads, each taking its share of the work
// list whatever its size.
void BM_FleetsThreads(benchmark::State& state) {
  const TABLE& board =
      fleets_board(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  auto one = std::make_shared<FleetCounts>();
  auto many = std::make_shared<FleetCounts>();
  paired::run(state, fleet_side(board, 1, 1, 8, one),
              fleet_side(board, static_cast<int>(state.range(2)), 1, 8, many));
  state.counters["tiles"] = one->tiles_a_step();
}
BENCHMARK(BM_FleetsThreads)
    ->ArgsProduct({{1024, 2048}, {768}, {2, 4}})
    ->ArgsProduct({{2048, 4096}, {1536}, {2, 4, 8, 15}})
    ->ArgsProduct({{4096, 8192}, {2304}, {2, 4, 8, 15}})
    ->ArgsProduct({{8192}, {4096}, {2, 4, 8, 15}})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// Real patterns: each on a board of its own size plus a margin, run for 1000
// generations as `run` steps them (tracked) or by process_me.
struct RealPattern {
  const char* name;
  int w, h;
  void (*draw)(TABLE&);
};

void grid_of(TABLE& t, const std::string& rle, int step_x, int step_y, int margin) {
  for (int y = margin; y + step_y <= t.get_h() - margin; y += step_y) {
    for (int x = margin; x + step_x <= t.get_w() - margin; x += step_x) draw(t, rle, x, y);
  }
}

const RealPattern REAL[] = {
    {"gosper_gun", 436, 409, [](TABLE& t) { draw(t, GOSPER_GUN, 200, 200); }},
    {"r_pentomino_ash", 403, 403, [](TABLE& t) { draw(t, R_PENTOMINO, 200, 200); }},
    {"acorn_ash", 407, 403, [](TABLE& t) { draw(t, ACORN, 200, 200); }},
    {"diehard", 408, 403, [](TABLE& t) { draw(t, DIEHARD, 200, 200); }},
    {"pulsar_sheet", 1000, 1000, [](TABLE& t) { grid_of(t, PULSAR, 17, 17, 200); }},
    {"pentadecathlon_sheet", 1000, 1000, [](TABLE& t) { grid_of(t, PENTADECATHLON, 14, 9, 200); }},
    {"beacon_sheet", 1000, 1000, [](TABLE& t) { grid_of(t, BEACON, 6, 6, 200); }},
    {"lwss_flotilla", 900, 600,
     [](TABLE& t) {
       for (int i = 0; i < 8; ++i) draw(t, LWSS, 200 + 40 * (i % 2), 200 + 25 * i);
     }},
    {"still_tape_with_a_glider", 2000, 1400,
     [](TABLE& t) {
       // A memory tape: rows of blocks and beehives, and a glider crossing it.
       for (int y = 200; y < 1200; y += 12) {
         for (int x = 200; x < 1800; x += 10)
           draw(t, (x / 10 + y / 12) % 3 == 0 ? BEEHIVE : BLOCK, x, y);
       }
       draw(t, GLIDER, 150, 150);
     }},
    {"gun_stream_over_debris", 800, 800,
     [](TABLE& t) {
       draw(t, GOSPER_GUN, 200, 200);
       grid_of(t, BLOCK, 30, 30, 450);
     }},
};

void BM_RealPattern(benchmark::State& state) {
  const RealPattern& pattern = REAL[state.range(0)];
  const bool tracked = state.range(1) == 1;
  state.SetLabel(pattern.name);
  TABLE start(pattern.w, pattern.h);
  pattern.draw(start);
  start.reclip_me();
  for (auto _ : state) {
    if (tracked) {
      TrackedRun run(start);
      for (int g = 0; g < 1000; ++g) run.tracker->step();
      benchmark::DoNotOptimize(run.tracker->now());
    } else {
      PlainPair pair(start);
      for (int g = 0; g < 1000; ++g) pair.step();
      benchmark::DoNotOptimize(pair.a.get());
    }
  }
}
void real_patterns(benchmark::internal::Benchmark* b) {
  for (int i = 0; i < static_cast<int>(std::size(REAL)); ++i) {
    b->Args({i, 0});
    b->Args({i, 1});
  }
}
BENCHMARK(BM_RealPattern)->Apply(real_patterns)->Unit(benchmark::kMillisecond);

}  // namespace
