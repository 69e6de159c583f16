// Speed of the torus's stepper against the bounded board's step on the same
// boards in the same binary: a soup that fills the board (the whole padded
// table stepped, its ring written again), and a glider (the box's window
// alone). The ratio of a torus figure to its bounded one is what the wrapping
// costs. Then the torus's tracked stepping against its whole box's step,
// taken in turn: the ash of a soup, and a busy soup.
#include <benchmark/benchmark.h>

#include <climits>
#include <map>
#include <memory>
#include <random>

#include "bench_support.h"
#include "paired_sides.h"
#include "patterns/Soup.h"
#include "step/StepTorus.h"

namespace {

constexpr int RESEED_EVERY = 100;

void glider(TABLE& t) {
  t.clear(false);
  for (const auto& [x, y] : {std::pair{12, 10}, {10, 11}, {12, 11}, {11, 12}, {12, 12}}) {
    t.put(x, y, true);
  }
  t.reclip_me();
}

// The bounded board: two tables stepped alternately (each step writes its
// whole window, so no clearing), reseeded outside the timing.
template <typename Seed>
void run_bounded(benchmark::State& state, Seed seed) {
  const int side = static_cast<int>(state.range(0));
  TABLE a(side, side), b(side, side);
  TABLE* cur = &a;
  TABLE* next = &b;
  long generation = 0;
  for (auto _ : state) {
    if (generation % RESEED_EVERY == 0) {
      state.PauseTiming();
      seed(*cur);
      next->clear(false);
      state.ResumeTiming();
    }
    cur->process_me(next);
    std::swap(cur, next);
    ++generation;
    benchmark::ClobberMemory();
  }
  state.counters["generations"] =
      benchmark::Counter(static_cast<double>(generation), benchmark::Counter::kIsRate);
}

// The torus: the stepper started again on each new seed, outside the timing.
template <typename Seed>
void run_torus(benchmark::State& state, Seed seed, int threads = 1) {
  const int side = static_cast<int>(state.range(0));
  TABLE board(side, side);
  std::unique_ptr<step::TorusStepper> torus;
  long generation = 0;
  for (auto _ : state) {
    if (generation % RESEED_EVERY == 0) {
      state.PauseTiming();
      seed(board);
      torus = std::make_unique<step::TorusStepper>(&board, Rule());
      torus->set_threads(threads);
      state.ResumeTiming();
    }
    torus->step();
    ++generation;
    benchmark::ClobberMemory();
  }
  state.counters["generations"] =
      benchmark::Counter(static_cast<double>(generation), benchmark::Counter::kIsRate);
}

void BM_BoundedSoup(benchmark::State& state) {
  std::mt19937 rng(42);
  run_bounded(state, [&](TABLE& t) { soup(t, rng); });
}
void BM_TorusSoup(benchmark::State& state) {
  std::mt19937 rng(42);
  run_torus(state, [&](TABLE& t) { soup(t, rng); });
}
// Four threads at most, as many as the board's tiles pay for.
void BM_TorusSoupThreads(benchmark::State& state) {
  std::mt19937 rng(42);
  run_torus(
      state, [&](TABLE& t) { soup(t, rng); }, 4);
}
void BM_BoundedGlider(benchmark::State& state) { run_bounded(state, glider); }
void BM_TorusGlider(benchmark::State& state) { run_torus(state, glider); }

// A soup of side x side (density 0.5, seed 42, as `run --soup` draws it)
// run on the torus for 5000 generations, to its ash: still lifes and period-2
// debris, longer oscillators and the gliders that go round the torus for
// ever. Made once for each side.
const TABLE& torus_ash(int side) {
  static std::map<int, std::unique_ptr<TABLE>> made;
  std::unique_ptr<TABLE>& ash = made[side];
  if (ash) return *ash;
  ash = std::make_unique<TABLE>(side, side);
  draw_soup(*ash, 0.5, 42);
  step::TorusStepper torus(ash.get(), Rule());
  for (int g = 0; g < 5000; ++g) torus.step();
  torus.now();
  return *ash;
}

// The generations measured: each side started again every PERIOD
// generations, after WARM untimed steps past the first (tracking starts
// after the first whole steps and recomputes every tile once).
constexpr long PERIOD = 64;
constexpr int WARM = 8;

// A torus stepper on its own board, started again from `start`: tracking
// from the default box, or never (the whole box's step every generation).
struct TorusSide {
  explicit TorusSide(const TABLE& first, bool tracked)
      : start(first), board(first.get_w(), first.get_h()), tracked(tracked) {}
  const TABLE& start;
  TABLE board;
  bool tracked;
  std::unique_ptr<step::TorusStepper> torus;
  void restart() {
    torus.reset();
    start.copy_me(&board);
    torus = std::make_unique<step::TorusStepper>(
        &board, Rule(), tracked ? step::TorusStepper::TRACK_FROM_TILES : LONG_MAX);
    for (int g = 0; g < WARM; ++g) torus->step();
  }
};

// The tracked stepping (first) against the whole box's (second) from the
// same board, PERIOD generations a slice each: `ratio` is the first's time
// a generation over the second's; `tiles` the first's tiles recomputed a
// generation, untimed, after the figures.
void run_paired(benchmark::State& state, const TABLE& start) {
  auto tracked = std::make_shared<TorusSide>(start, true);
  auto whole = std::make_shared<TorusSide>(start, false);
  paired::Side first{[tracked] { tracked->restart(); }, [tracked] { tracked->torus->step(); },
                     PERIOD, PERIOD};
  paired::Side second{[whole] { whole->restart(); }, [whole] { whole->torus->step(); }, PERIOD,
                      PERIOD};
  paired::run(state, first, second);
  tracked->restart();
  double tiles = 0;
  for (long g = 0; g < PERIOD; ++g) {
    tracked->torus->step();
    tiles += static_cast<double>(tracked->torus->recomputed());
  }
  state.counters["tiles"] = tiles / PERIOD;
}

// The ash of a soup on a torus of side range(0).
void BM_TorusAshPaired(benchmark::State& state) {
  run_paired(state, torus_ash(static_cast<int>(state.range(0))));
}
// A fresh soup (density 0.5, seed 7) on a torus of side range(0): busy
// throughout the slices, so that tracking is only tried now and then.
void BM_TorusBusyPaired(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  static std::map<int, std::unique_ptr<TABLE>> soups;
  std::unique_ptr<TABLE>& busy = soups[side];
  if (!busy) {
    busy = std::make_unique<TABLE>(side, side);
    draw_soup(*busy, 0.5, 7);
  }
  run_paired(state, *busy);
}

BENCHMARK(BM_TorusAshPaired)->Arg(2048)->Arg(2000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TorusBusyPaired)->Arg(2048)->Arg(2000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BoundedSoup)->Arg(1024)->Arg(1000);
BENCHMARK(BM_TorusSoup)->Arg(1024)->Arg(1000);
BENCHMARK(BM_TorusSoupThreads)->Arg(4096);
BENCHMARK(BM_BoundedGlider)->Arg(1024);
BENCHMARK(BM_TorusGlider)->Arg(1024);

}  // namespace
