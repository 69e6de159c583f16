// The plane without edges: how its store of tiles follows the live cells (a
// lone glider's tiles stay bounded, a gun's grow with its gliders), the ash
// of a 2048 x 2048 soup stepped on the plane against the same cells on a
// bounded board by the tracked stepping, taken in turn, and a busy soup on
// the plane's threads against one thread.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "MainHeader.h"
#include "known_patterns.h"
#include "paired_sides.h"
#include "patterns/Patterns.h"
#include "patterns/Soup.h"
#include "step/BoardBits.h"
#include "step/Plane.h"
#include "step/StepTracked.h"
#include "step/ThreadCount.h"

namespace {

using step::Plane;
using step::Tracker;

// A pattern's cells laid on the plane with its top-left corner at (x, y).
void lay(Plane& plane, const std::string& rle, std::int64_t x, std::int64_t y) {
  for (const PatternRun& run : read_pattern(rle).runs) {
    for (long i = 0; i < run.length; ++i) plane.set(x + run.x + i, y + run.y, true);
  }
}

// A lone glider for range(0) generations: the store's tiles at the end and
// the most at any generation, the same at 10,000 generations as at 20,000.
void BM_PlaneGliderTiles(benchmark::State& state) {
  const long generations = state.range(0);
  Plane plane(Rule{});
  std::size_t most = 0;
  for (auto _ : state) {
    plane.clear();
    lay(plane, known::GLIDER, 0, 0);
    most = 0;
    for (long g = 0; g < generations; ++g) {
      plane.step();
      most = std::max(most, plane.tiles());
    }
    benchmark::DoNotOptimize(plane.population());
  }
  state.counters["tiles"] = static_cast<double>(plane.tiles());
  state.counters["most_tiles"] = static_cast<double>(most);
  state.counters["population"] = static_cast<double>(plane.population());
}
BENCHMARK(BM_PlaneGliderTiles)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

// A Gosper gun for range(0) generations: its stream's tiles grow with its
// gliders. The gliders counted are the cells farther than 12 places from the
// gun's box, five to a glider (one just leaving the gun is not counted yet).
void BM_PlaneGunTiles(benchmark::State& state) {
  const long generations = state.range(0);
  Plane plane(Rule{});
  for (auto _ : state) {
    plane.clear();
    lay(plane, known::GOSPER_GUN, 0, 0);
    for (long g = 0; g < generations; ++g) plane.step();
    benchmark::DoNotOptimize(plane.population());
  }
  const Pattern gun = read_pattern(known::GOSPER_GUN);
  constexpr std::int64_t NEAR = 12;
  std::uint64_t away = 0;
  for (const step::PlaneCell& c : plane.cells()) {
    if (c.x < -NEAR || c.y < -NEAR || c.x >= gun.width + NEAR || c.y >= gun.height + NEAR) ++away;
  }
  const std::uint64_t whole = away / 5;  // a glider is five cells
  const auto gliders = static_cast<double>(whole);
  state.counters["tiles"] = static_cast<double>(plane.tiles());
  state.counters["gliders"] = gliders;
  state.counters["tiles_per_glider"] =
      gliders == 0 ? 0 : static_cast<double>(plane.tiles()) / gliders;
}
BENCHMARK(BM_PlaneGunTiles)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Arg(8000)
    ->Unit(benchmark::kMillisecond);

// A 2048 x 2048 soup (density 0.5, seed 42, as `run --soup` draws it) run to
// its ash by the tracked stepping, 5000 generations: still lifes and
// period-2 debris, oscillators of longer periods and a few gliders. Made
// once; its rows kept as the words that lay it on the plane.
struct Ash {
  static constexpr int SIDE = 2048;
  TABLE board{SIDE, SIDE};
  struct Row {
    std::int64_t x, y;
    std::uint64_t bits;
  };
  std::vector<Row> words;
};
const Ash& ash() {
  static std::unique_ptr<Ash> made;
  if (made) return *made;
  made = std::make_unique<Ash>();
  TABLE start(Ash::SIDE, Ash::SIDE), other(Ash::SIDE, Ash::SIDE), spare(Ash::SIDE, Ash::SIDE);
  draw_soup(start, 0.5, 42);
  Tracker tracker(&start, &other, &spare, Rule{});
  for (int g = 0; g < 5000; ++g) tracker.step();
  tracker.now()->copy_me(&made->board);
  std::vector<std::uint64_t> row(Ash::SIDE / 64);
  for (int y = 0; y < Ash::SIDE; ++y) {
    BoardBits::read_run(made->board, static_cast<long>(y) * Ash::SIDE, Ash::SIDE, row.data());
    for (std::size_t k = 0; k < row.size(); ++k) {
      if (row[k] != 0) made->words.push_back({static_cast<std::int64_t>(64 * k), y, row[k]});
    }
  }
  return *made;
}

void lay_ash(Plane& plane) {
  plane.clear();
  for (const Ash::Row& row : ash().words) plane.set_word(row.x, row.y, row.bits);
}

// The generations measured: each side started again from the ash every
// PERIOD generations, after WARM untimed steps past the first (laying the
// cells, or loading the tracker's store, recomputes every tile).
constexpr long PERIOD = 64;
constexpr int WARM = 8;

struct TrackedAsh {
  TABLE start{Ash::SIDE, Ash::SIDE}, other{Ash::SIDE, Ash::SIDE}, spare{Ash::SIDE, Ash::SIDE};
  std::unique_ptr<Tracker> tracker;
  void restart() {
    tracker.reset();
    ash().board.copy_me(&start);
    tracker = std::make_unique<Tracker>(&start, &other, &spare, Rule{});
    for (int g = 0; g < WARM; ++g) tracker->step();
  }
};

// A generation of the ash on the plane alone, with the tiles it recomputes
// and those in its store.
void BM_PlaneAshGeneration(benchmark::State& state) {
  Plane plane(Rule{});
  long generation = 0;
  double recomputed = 0;
  for (auto _ : state) {
    if (generation % PERIOD == 0) {
      state.PauseTiming();
      lay_ash(plane);
      for (int g = 0; g < WARM; ++g) plane.step();
      state.ResumeTiming();
    }
    plane.step();
    recomputed += static_cast<double>(plane.recomputed());
    ++generation;
    benchmark::ClobberMemory();
  }
  state.counters["recomputed"] = benchmark::Counter(recomputed, benchmark::Counter::kAvgIterations);
  state.counters["store"] = static_cast<double>(plane.tiles());
  state.counters["box_scans"] = benchmark::Counter(static_cast<double>(plane.box_scans()),
                                                   benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PlaneAshGeneration)->Unit(benchmark::kMicrosecond);

// The ash's generation on the plane (first) against the tracked stepping on
// the bounded board (second): `ratio` is the plane's time over the board's.
// With range(0) = 1 each side also reads, every generation, what a settling
// run reads: the digest, the box and (on the plane) the population.
void BM_PlaneAshPaired(benchmark::State& state) {
  const bool reads = state.range(0) == 1;
  auto plane = std::make_shared<Plane>(Rule{});
  auto tracked = std::make_shared<TrackedAsh>();
  // The reads asked for once, untimed, at each start, as a settling run
  // asks at its generation 0: from then on both keep what they read.
  paired::Side on_plane{[plane, reads] {
                          lay_ash(*plane);
                          for (int g = 0; g < WARM; ++g) plane->step();
                          if (reads) benchmark::DoNotOptimize(plane->digest());
                        },
                        [plane, reads] {
                          plane->step();
                          if (reads) {
                            benchmark::DoNotOptimize(plane->digest());
                            benchmark::DoNotOptimize(plane->box());
                            benchmark::DoNotOptimize(plane->population());
                          }
                        },
                        PERIOD, PERIOD};
  paired::Side on_board{[tracked, reads] {
                          tracked->restart();
                          if (reads) benchmark::DoNotOptimize(tracked->tracker->digest());
                        },
                        [tracked, reads] {
                          tracked->tracker->step();
                          if (reads) {
                            benchmark::DoNotOptimize(tracked->tracker->digest());
                            benchmark::DoNotOptimize(tracked->tracker->latest_box());
                          }
                        },
                        PERIOD, PERIOD};
  paired::run(state, on_plane, on_board);
  // What each side recomputes in a period, untimed, after the figures.
  on_plane.restart();
  tracked->restart();
  double plane_tiles = 0, board_tiles = 0;
  for (long g = 0; g < PERIOD; ++g) {
    plane->step();
    tracked->tracker->step();
    plane_tiles += static_cast<double>(plane->recomputed());
    board_tiles += static_cast<double>(tracked->tracker->recomputed());
  }
  state.counters["plane_tiles"] = plane_tiles / PERIOD;
  state.counters["board_tiles"] = board_tiles / PERIOD;
  state.counters["store"] = static_cast<double>(plane->tiles());
}
BENCHMARK(BM_PlaneAshPaired)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

// A busy plane for the threads: a soup of range(0) x range(1) (density 0.5)
// in its first generations, when nearly every tile changes, a work list of
// about one tile for every 64 x 32 places. Made once for each size; its row
// words kept to lay it again.
const std::vector<Ash::Row>& busy_soup(int w, int h) {
  static std::vector<std::pair<std::pair<int, int>, std::vector<Ash::Row>>> made;
  for (const auto& [size, words] : made) {
    if (size == std::make_pair(w, h)) return words;
  }
  TABLE board(w, h);
  draw_soup(board, 0.5, 7);
  std::vector<Ash::Row> words;
  std::vector<std::uint64_t> row(static_cast<std::size_t>(w) / 64);
  for (int y = 0; y < h; ++y) {
    BoardBits::read_run(board, static_cast<long>(y) * w, w, row.data());
    for (std::size_t k = 0; k < row.size(); ++k) {
      if (row[k] != 0) words.push_back({static_cast<std::int64_t>(64 * k), y, row[k]});
    }
  }
  made.emplace_back(std::make_pair(w, h), std::move(words));
  return made.back().second;
}

// The work lists' tiles a side saw, over its timed steps.
struct BusyCounts {
  double tiles = 0;
  long steps = 0;
  double tiles_a_step() const { return steps == 0 ? 0 : tiles / static_cast<double>(steps); }
};

// A side of the busy soup on up to `threads` threads (a thread for every
// `tiles_per_thread` tiles of the work list; 0: the default), laid again
// every 32 generations after 8 untimed ones (the soup's work list shrinks
// slowly as it settles).
paired::Side busy_side(const std::vector<Ash::Row>& words, int threads, long tiles_per_thread,
                       const std::shared_ptr<BusyCounts>& counts) {
  auto plane = std::make_shared<Plane>(Rule{});
  if (tiles_per_thread == 0) {
    plane->set_threads(threads);
  } else {
    plane->set_threads(threads, tiles_per_thread);
  }
  return paired::Side{[plane, &words] {
                        plane->clear();
                        for (const Ash::Row& row : words) plane->set_word(row.x, row.y, row.bits);
                        for (int g = 0; g < WARM; ++g) plane->step();
                      },
                      [plane, counts] {
                        plane->step();
                        counts->tiles += static_cast<double>(plane->recomputed());
                        ++counts->steps;
                      },
                      32, 8};
}

// The busy soup of range(0) x range(1) on one thread (first) against the
// default (second): every usable processor, a thread for every
// Plane::TILES_PER_THREAD tiles of the work list; the ratio is the speed-up.
// Counters: the work list's tiles a generation, and the threads the default
// takes for a list of that size.
void BM_PlaneThreadsPaired(benchmark::State& state) {
  const auto& words = busy_soup(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  auto one = std::make_shared<BusyCounts>();
  auto many = std::make_shared<BusyCounts>();
  paired::run(state, busy_side(words, 1, 0, one), busy_side(words, thread_count(), 0, many));
  state.counters["tiles"] = one->tiles_a_step();
  state.counters["threads"] = static_cast<double>(std::max<long>(
      1, std::min<long>(thread_count(),
                        static_cast<long>(one->tiles_a_step()) / Plane::TILES_PER_THREAD)));
}
BENCHMARK(BM_PlaneThreadsPaired)
    ->Args({1024, 1024})
    ->Args({4096, 3072})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// Where the plane's threads start to pay: the busy soup of range(0) x
// range(1) on one thread against range(2) threads, each taking its share of
// the work list whatever its size.
void BM_PlaneThreads(benchmark::State& state) {
  const auto& words = busy_soup(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  auto one = std::make_shared<BusyCounts>();
  auto many = std::make_shared<BusyCounts>();
  paired::run(state, busy_side(words, 1, 1, one),
              busy_side(words, static_cast<int>(state.range(2)), 1, many));
  state.counters["tiles"] = one->tiles_a_step();
}
BENCHMARK(BM_PlaneThreads)
    ->ArgsProduct({{256}, {256}, {2}})
    ->ArgsProduct({{512}, {256, 512}, {2, 4}})
    ->ArgsProduct({{1024}, {512, 1024}, {2, 4, 8}})
    ->ArgsProduct({{2048}, {2048}, {2, 4, 8, 15}})
    ->ArgsProduct({{3072}, {2048}, {2, 4, 8}})
    ->ArgsProduct({{4096}, {3072}, {2, 4, 8, 15}})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
