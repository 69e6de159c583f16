// Speed of what the subcommands do: reading and writing RLE, a run through
// the pool against the step alone, pictures, and the census.
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <thread>

#include "MainHeader.h"
#include "bench_support.h"
#include "census/Census.h"
#include "census/CensusRows.h"
#include "patterns/Patterns.h"
#include "patterns/Pictures.h"
#include "step/BoardBits.h"
#include "step/Evolve.h"

namespace {

constexpr int BIG = 1000;

// One run of the engine for the whole process, as the run command starts it:
// a pool of 1000 x 1000 boards, its log in a temporary folder, no console.
class BenchRun {
 public:
  static BenchRun& get() {
    static BenchRun run;
    return run;
  }
  bool ok() const { return ok_; }

 private:
  BenchRun() {
    folder_ = (std::filesystem::temp_directory_path() / "tessarwick-bench-XXXXXX").string();
    if (mkdtemp(folder_.data()) == nullptr) return;
    LoG::set_console(nullptr);
    HANDLER::set_map_size(BIG, BIG);
    HANDLER::set_log_file(folder_ + "/log.txt");
    ok_ = handler_.init();
  }
  ~BenchRun() {
    handler_.deinit();
    std::filesystem::remove_all(folder_);
  }
  HANDLER handler_;
  std::string folder_;
  bool ok_ = false;
};

std::string soup_rle() {
  TABLE board(BIG, BIG);
  std::mt19937 rng(7);
  soup(board, rng);
  return write_rle(board, "B3/S23", 0);
}

void BM_RleRead1000Soup(benchmark::State& state) {
  const std::string text = soup_rle();
  for (auto _ : state) benchmark::DoNotOptimize(read_pattern(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(text.size()) * state.iterations());
}
BENCHMARK(BM_RleRead1000Soup)->Unit(benchmark::kMillisecond);

void BM_RleWrite1000Soup(benchmark::State& state) {
  TABLE board(BIG, BIG);
  std::mt19937 rng(7);
  soup(board, rng);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = write_rle(board, "B3/S23", 0);
    bytes += text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_RleWrite1000Soup)->Unit(benchmark::kMillisecond);

constexpr int RUN_GENERATIONS = 1000;

// The step alone on a 1000 x 1000 soup, target cleared each time as the
// pool does: the figure a run is held to.
void BM_Step1000Soup(benchmark::State& state) {
  TABLE a(BIG, BIG), b(BIG, BIG);
  std::mt19937 rng(11);
  long generations = 0;
  for (auto _ : state) {
    state.PauseTiming();
    soup(a, rng);
    state.ResumeTiming();
    TABLE* cur = &a;
    TABLE* next = &b;
    for (int g = 0; g < RUN_GENERATIONS; ++g) {
      next->clear(false);
      cur->process_me(next);
      std::swap(cur, next);
    }
    generations += RUN_GENERATIONS;
    benchmark::ClobberMemory();
  }
  state.counters["generations"] =
      benchmark::Counter(static_cast<double>(generations), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Step1000Soup)->Unit(benchmark::kMillisecond);

// What `run --soup 0.5 --size 1000x1000 --gens 1000` does per generation:
// the pool, the per-generation callback (logging every K-th and progress,
// both off here), and, with the argument 1, settling detection.
void BM_Run1000Soup(benchmark::State& state) {
  BenchRun& run = BenchRun::get();
  if (!run.ok()) {
    state.SkipWithError("the engine did not start");
    return;
  }
  std::mt19937 rng(11);
  EvolveSettings settings;
  settings.rule = Rule::of_globals();
  settings.generations = RUN_GENERATIONS;
  settings.until_settled = state.range(0) != 0;
  settings.max_generations = RUN_GENERATIONS;
  long generations = 0;
  std::uint64_t log_every = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const int board = HANDLER::acquire_map();
    soup(*HANDLER::map(board), rng);
    state.ResumeTiming();
    const EvolveResult result = evolve(board, settings, [&](std::uint64_t g, const RunBoard& now) {
      if (log_every != 0 && g % log_every == 0) now.table().log();
    });
    HANDLER::release_map(result.board);
    generations += static_cast<long>(result.generations);
  }
  state.counters["generations"] =
      benchmark::Counter(static_cast<double>(generations), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Run1000Soup)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

std::FILE* null_file() {
  static std::FILE* file = std::fopen("/dev/null", "wb");
  return file;
}

void BM_Png1000Soup(benchmark::State& state) {
  TABLE board(BIG, BIG);
  std::mt19937 rng(3);
  soup(board, rng);
  std::string error;
  for (auto _ : state) write_png(board, PictureStyle{1, false}, null_file(), error);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Png1000Soup)->Unit(benchmark::kMillisecond);

// A PNG of a busy side x side board beyond the pictures' limit (random words,
// half the cells live), drawn a pixel for each square of cells: the bytes of
// the board read a word at a time, then a picture of some 4000 x 4000 cells
// whatever the side.
void BM_PngHugeSoup(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  TABLE board(side, side);
  std::mt19937_64 rng(11);
  std::vector<BoardBits::Word> row(static_cast<std::size_t>(BoardBits::words_for(side)));
  for (long y = 0; y < side; ++y) {
    for (BoardBits::Word& word : row) word = rng();
    BoardBits::write_run(board, y * side, side, row.data());
  }
  board.reclip_me();
  std::string error;
  for (auto _ : state) write_png(board, PictureStyle{1, false}, null_file(), error);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(side) * side / 8);
}
BENCHMARK(BM_PngHugeSoup)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);

// GIF frames of a 1000 x 1000 soup being stepped, scale 1: nearly every cell
// region changes, so each frame is close to the whole picture.
void BM_GifFrames1000Soup(benchmark::State& state) {
  TABLE a(BIG, BIG), b(BIG, BIG);
  std::mt19937 rng(5);
  soup(a, rng);
  TABLE* cur = &a;
  TABLE* next = &b;
  GifMovie movie;
  movie.open(null_file(), BIG, BIG, PictureStyle{1, false});
  for (auto _ : state) {
    state.PauseTiming();
    next->clear(false);
    cur->process_me(next);
    std::swap(cur, next);
    state.ResumeTiming();
    movie.add(*cur);
  }
  movie.finish();
  state.counters["frames"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GifFrames1000Soup)->Unit(benchmark::kMillisecond);

// A 100 x 100 board stepped with a GIF frame (scale 4) written every
// generation: a soup (argument 0; against BM_StepSoup, the difference is the
// GIF's cost per frame) or a glider (1; against BM_StepGlider/100).
void BM_StepWithGifFrames(benchmark::State& state) {
  TABLE a(100, 100), b(100, 100);
  std::mt19937 rng(42);
  TABLE* cur = &a;
  TABLE* next = &b;
  GifMovie movie;
  movie.open(null_file(), 100, 100, PictureStyle{4, false});
  long generation = 0;
  const bool glider = state.range(0) != 0;
  for (auto _ : state) {
    if (generation % 100 == 0) {
      state.PauseTiming();
      if (glider) {
        cur->clear(false);
        for (const auto& [x, y] : {std::pair{12, 10}, {10, 11}, {12, 11}, {11, 12}, {12, 12}}) {
          cur->put(x, y, true);
        }
        cur->reclip_me();
      } else {
        soup(*cur, rng);
      }
      state.ResumeTiming();
    }
    next->clear(false);
    cur->process_me(next);
    std::swap(cur, next);
    movie.add(*cur);
    ++generation;
  }
  movie.finish();
}
BENCHMARK(BM_StepWithGifFrames)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Runs a census of `settings` on `threads` threads per iteration; the
// contents it counts.
double run_census(benchmark::State& state, const CensusSettings& settings, int threads) {
  const std::atomic<bool> stop{false};
  for (auto _ : state) {
    Census census(settings);
    census.run(threads, stop, [] {});
    benchmark::DoNotOptimize(census.totals().still);
  }
  return static_cast<double>(settings.end - settings.begin) *
         static_cast<double>(state.iterations());
}

// A census of 5 x 5 boards on the given number of threads, contents counted
// per second: the one-step classes of a slice of 2^22 contents (each content
// stepped), with fates over 2^17 contents, or with `whole` every content
// without the gardens (one content stepped per class of contents alike under
// the board's symmetries, as `census 5x5 --max-memory 0` does).
void census_bench(benchmark::State& state, bool fates, bool whole = false) {
  CensusSettings settings;
  settings.rule = Rule::of_globals();
  settings.w = 5;
  settings.h = 5;
  settings.fates = fates;
  settings.end = whole ? (1U << 25) : fates ? (1U << 17) : (1U << 22);
  const int threads = static_cast<int>(state.range(0));
  const double contents = run_census(state, settings, threads);
  state.counters["contents"] = benchmark::Counter(contents, benchmark::Counter::kIsRate);
  state.counters["per_thread"] =
      benchmark::Counter(contents / threads, benchmark::Counter::kIsRate);
}
void BM_Census5x5(benchmark::State& state) { census_bench(state, false); }
void BM_Census5x5Fates(benchmark::State& state) { census_bench(state, true); }
void BM_Census5x5Whole(benchmark::State& state) { census_bench(state, false, true); }
void census_threads(benchmark::internal::Benchmark* b) {
  const int cores = static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
  b->Arg(1);
  if (cores > 1) b->Arg(cores);
  b->UseRealTime()->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_Census5x5)->Apply(census_threads);
BENCHMARK(BM_Census5x5Fates)->Apply(census_threads);
BENCHMARK(BM_Census5x5Whole)->Apply(census_threads);

// The census of a side x side board counted by rows (both one-step classes,
// with and without births just outside) on every core; the rate counts
// fillings of a row, 2 x side x 2^side a census.
void BM_CensusRows(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const int threads = static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
  const std::atomic<bool> stop{false};
  double fillings = 0;
  for (auto _ : state) {
    RowCensus census(Rule::of_globals(), side, side);
    census.run(threads, stop, [] {});
    benchmark::DoNotOptimize(census.counts().still);
    fillings += static_cast<double>(census.work_total());
  }
  state.counters["fillings"] = benchmark::Counter(fillings, benchmark::Counter::kIsRate);
  state.counters["threads"] = threads;
}
BENCHMARK(BM_CensusRows)->Arg(8)->Arg(10)->UseRealTime()->Unit(benchmark::kMillisecond);

// One still-life test of a content as the census does it: a census of 2^22
// contents of a side x side board on one thread, each content stepped (no
// classes); the time per content.
void BM_CensusStillTest(benchmark::State& state) {
  CensusSettings settings;
  settings.rule = Rule::of_globals();
  settings.w = settings.h = static_cast<int>(state.range(0));
  settings.end = 1U << 22;
  state.counters["per_content"] = benchmark::Counter(
      run_census(state, settings, 1), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CensusStillTest)->Arg(5)->Arg(6)->UseRealTime()->Unit(benchmark::kMillisecond);

// One still-life test of a content through the public operations, the way
// a caller without the census's shortcuts does it: set the content, clear
// the target, reclip_me, process_me, ==.
void BM_StillLifeTest(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  TABLE source(side, side), target(side, side);
  long still = 0;
  for (auto _ : state) {
    ++source;
    source.reclip_me();
    target.clear(false);
    source.process_me(&target);
    still += target == source;
  }
  benchmark::DoNotOptimize(still);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StillLifeTest)->Arg(5)->Arg(6);

}  // namespace
