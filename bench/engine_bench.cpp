// Speed of the engine: generations and visited cells per second for the step,
// contents per second for counting, lines per second for the log. Each step
// figure has a plain byte-per-cell step beside it, measured on the same boards
// in the same binary, so that ratios hold on a noisy machine.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <sstream>

#include "bench_support.h"
#include "literal_step.h"

namespace {

// The plain step: a byte per cell with a dead border two cells wide, nine
// reads per place of the source's box widened by one.
class PlainStepper {
 public:
  PlainStepper(int w, int h) : w_(w), h_(h), stride_(w + 4), cur_(Size(), 0), next_(Size(), 0) {}

  void load(const TABLE& t) {
    std::fill(cur_.begin(), cur_.end(), 0);
    for (int y = 0; y < h_; ++y) {
      for (int x = 0; x < w_; ++x) cur_[Index(x, y)] = t.get(x, y);
    }
    box_ = box_of(t);
  }

  // One generation; returns the number of places visited.
  long step() {
    Box next_box{0, 0, -3, -3};
    bool found = false;
    long visited = 0;
    const int y0 = std::max(box_.min_y - 1, -1), y1 = std::min(box_.max_y + 1, h_);
    const int x0 = std::max(box_.min_x - 1, -1), x1 = std::min(box_.max_x + 1, w_);
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        const unsigned char* above = &cur_[Index(x - 1, y - 1)];
        const unsigned char* level = &cur_[Index(x - 1, y)];
        const unsigned char* below = &cur_[Index(x - 1, y + 1)];
        const int n =
            above[0] + above[1] + above[2] + level[0] + level[2] + below[0] + below[1] + below[2];
        const bool live = level[1] != 0 ? NumbToStay[n] : NumbToLive[n];
        if (x >= 0 && y >= 0 && x < w_ && y < h_) next_[Index(x, y)] = live;
        if (live) {
          next_box = found ? Box{std::min(next_box.min_x, x), std::min(next_box.min_y, y),
                                 std::max(next_box.max_x, x), std::max(next_box.max_y, y)}
                           : Box{x, y, x, y};
          found = true;
        }
        ++visited;
      }
    }
    std::swap(cur_, next_);
    if (found) box_ = next_box;
    return visited;
  }

 private:
  std::size_t Size() const { return static_cast<std::size_t>(stride_) * (h_ + 4); }
  std::size_t Index(int x, int y) const {
    return static_cast<std::size_t>(y + 2) * stride_ + static_cast<std::size_t>(x + 2);
  }

  int w_, h_, stride_;
  std::vector<unsigned char> cur_, next_;
  Box box_{0, 0, 0, 0};
};

// The yardstick: the board kept in aligned rows of 64-bit words, a clear
// word after each row and a clear row above and below, stepped under B3/S23
// with full adders in two flat passes (row sums of every word, then the
// nine-place sums and the rule). It keeps no box and never packs rows: what
// a word-parallel step costs on its own.
class AlignedStepper {
 public:
  AlignedStepper(int w, int h)
      : w_(w),
        h_(h),
        stride_((w + 63) / 64 + 1),
        cur_(Size(), 0),
        next_(Size(), 0),
        sum_(Size(), 0),
        carry_(Size(), 0),
        mask_(Size(), 0) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) Row(mask_, y)[x / 64] |= Word{1} << (x % 64);
    }
  }

  void load(const TABLE& t) {
    std::fill(cur_.begin(), cur_.end(), 0);
    for (int y = 0; y < h_; ++y) {
      for (int x = 0; x < w_; ++x) {
        if (t.get(x, y)) Row(cur_, y)[x / 64] |= Word{1} << (x % 64);
      }
    }
  }

  void step() {
    const std::size_t end = Size() - 1;
    const Word* cells = cur_.data();
    Word* sum = sum_.data();
    Word* carry = carry_.data();
    for (std::size_t i = 1; i < end; ++i) {
      // The word before a row's first is the clear word of the row above.
      const Word m = cells[i];
      const Word l = (m << 1U) | (cells[i - 1] >> 63U);
      const Word r = (m >> 1U) | (cells[i + 1] << 63U);
      const Word lc = l ^ m;
      sum[i] = lc ^ r;
      carry[i] = (l & m) | (r & lc);
    }
    const auto stride = static_cast<std::size_t>(stride_);
    const Word* mask = mask_.data();
    Word* out = next_.data();
    for (std::size_t i = stride; i < end + 1 - stride; ++i) {
      const Word sa = sum[i - stride], sl = sum[i], sb = sum[i + stride];
      const Word ca = carry[i - stride], cl = carry[i], cb = carry[i + stride];
      const Word s_ab = sa ^ sb;
      const Word t0 = s_ab ^ sl;
      const Word k1 = (sa & sb) | (sl & s_ab);
      const Word c_ab = ca ^ cb;
      const Word u1 = c_ab ^ cl;
      const Word u2 = (ca & cb) | (cl & c_ab);
      const Word t1 = u1 ^ k1;
      const Word k2 = u1 & k1;
      const Word t2 = u2 ^ k2;
      const Word t3 = u2 & k2;
      // Nine-place sum 3 (born or staying), or 4 with the place live.
      const Word three = t0 & t1 & ~t2 & ~t3;
      const Word four = ~t0 & ~t1 & t2 & ~t3;
      out[i] = (three | (four & cells[i])) & mask[i];
    }
    std::swap(cur_, next_);
  }

  long population() const {
    long count = 0;
    for (Word v : cur_) count += __builtin_popcountll(v);
    return count;
  }

 private:
  using Word = std::uint64_t;
  std::size_t Size() const { return static_cast<std::size_t>(stride_) * (h_ + 2); }
  Word* Row(std::vector<Word>& board, int y) const {
    return board.data() + static_cast<std::size_t>(y + 1) * stride_;
  }

  int w_, h_, stride_;
  std::vector<Word> cur_, next_, sum_, carry_, mask_;
};

void draw_glider(TABLE& t) {
  t.clear(false);
  for (const auto& [x, y] : {std::pair{12, 10}, {10, 11}, {12, 11}, {11, 12}, {12, 12}}) {
    t.put(x, y, true);
  }
  t.reclip_me();
}

long window(const TABLE& t) {
  return (t.get_CLIP_MAX_X() - t.get_CLIP_MIN_X() + 3L) *
         (t.get_CLIP_MAX_Y() - t.get_CLIP_MIN_Y() + 3L);
}

long live_cells(const TABLE& t) {
  long count = 0;
  for (int y = 0; y < t.get_h(); ++y) {
    for (int x = 0; x < t.get_w(); ++x) count += t.get(x, y);
  }
  return count;
}

constexpr int RESEED_EVERY = 100;

enum class Engine { Fast, Literal };

// Two tables stepped alternately, reseeded (outside the timing) every 100
// generations, as a search would use the pool. With `clear_target` the
// target is cleared before each step, as the pool does when it hands a table
// out; the glider runs leave it out, so that their figure is the step's own
// (a glider's window covers every cell it left behind), and check that five
// cells are left at the end.
template <typename Seed>
void run_tables(benchmark::State& state, int size, Engine engine, bool clear_target, Seed seed) {
  TABLE a(size, size), b(size, size);
  TABLE* cur = &a;
  TABLE* next = &b;
  long visited = 0;
  long generation = 0;
  for (auto _ : state) {
    if (generation % RESEED_EVERY == 0) {
      state.PauseTiming();
      seed(*cur);
      next->clear(false);
      state.ResumeTiming();
    }
    visited += window(*cur);
    if (clear_target) next->clear(false);
    if (engine == Engine::Fast) {
      cur->process_me(next);
    } else {
      literal_step(*cur, *next);
    }
    std::swap(cur, next);
    ++generation;
    benchmark::ClobberMemory();
  }
  if (!clear_target && live_cells(*cur) != 5) state.SkipWithError("the glider fell apart");
  state.SetItemsProcessed(visited);
  state.counters["generations"] =
      benchmark::Counter(static_cast<double>(generation), benchmark::Counter::kIsRate);
}

template <typename Seed>
void run_plain(benchmark::State& state, int size, Seed seed) {
  TABLE board(size, size);
  PlainStepper plain(size, size);
  long visited = 0;
  long generation = 0;
  for (auto _ : state) {
    if (generation % RESEED_EVERY == 0) {
      state.PauseTiming();
      seed(board);
      plain.load(board);
      state.ResumeTiming();
    }
    visited += plain.step();
    ++generation;
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(visited);
  state.counters["generations"] =
      benchmark::Counter(static_cast<double>(generation), benchmark::Counter::kIsRate);
}

void BM_StepSoup(benchmark::State& state) {
  std::mt19937 rng(42);
  run_tables(state, 100, Engine::Fast, true, [&](TABLE& t) { soup(t, rng); });
}
void BM_StepSoupLiteral(benchmark::State& state) {
  std::mt19937 rng(42);
  run_tables(state, 100, Engine::Literal, true, [&](TABLE& t) { soup(t, rng); });
}
void BM_StepSoupPlain(benchmark::State& state) {
  std::mt19937 rng(42);
  run_plain(state, 100, [&](TABLE& t) { soup(t, rng); });
}
// The yardstick on the soup of BM_StepSoup; the ratio of the two is the
// step's distance from the word-parallel limit.
void BM_StepSoupAligned(benchmark::State& state) {
  std::mt19937 rng(42);
  TABLE board(100, 100);
  AlignedStepper aligned(100, 100);
  long generation = 0;
  for (auto _ : state) {
    if (generation % RESEED_EVERY == 0) {
      state.PauseTiming();
      soup(board, rng);
      aligned.load(board);
      state.ResumeTiming();
    }
    aligned.step();
    ++generation;
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(aligned.population());
  state.SetItemsProcessed(state.iterations() * 100 * 100);
  state.counters["generations"] =
      benchmark::Counter(static_cast<double>(generation), benchmark::Counter::kIsRate);
}
void BM_StepGlider(benchmark::State& state) {
  run_tables(state, static_cast<int>(state.range(0)), Engine::Fast, false, draw_glider);
}
void BM_StepGliderLiteral(benchmark::State& state) {
  run_tables(state, static_cast<int>(state.range(0)), Engine::Literal, false, draw_glider);
}
void BM_StepGliderPlain(benchmark::State& state) {
  run_plain(state, static_cast<int>(state.range(0)), draw_glider);
}

BENCHMARK(BM_StepSoup);
BENCHMARK(BM_StepSoupLiteral);
BENCHMARK(BM_StepSoupPlain);
BENCHMARK(BM_StepSoupAligned);
BENCHMARK(BM_StepGlider)->Arg(100)->Arg(1000);
BENCHMARK(BM_StepGliderLiteral)->Arg(100)->Arg(1000);
BENCHMARK(BM_StepGliderPlain)->Arg(100)->Arg(1000);

// reclip_me on an empty, a sparse (10 cells) and a full 100 x 100 board.
void BM_Reclip(benchmark::State& state) {
  TABLE t(100, 100);
  const int kind = static_cast<int>(state.range(0));
  if (kind == 1) {
    std::mt19937 rng(1);
    for (int i = 0; i < 10; ++i)
      t.put(static_cast<int>(rng() % 100), static_cast<int>(rng() % 100), true);
  } else if (kind == 2) {
    t.clear(true);
  }
  for (auto _ : state) {
    t.reclip_me();
    benchmark::DoNotOptimize(t.get_CLIP_MAX_X());
  }
  state.SetItemsProcessed(state.iterations() * 10000L);
  state.SetLabel(kind == 0 ? "empty" : kind == 1 ? "sparse" : "full");
}
BENCHMARK(BM_Reclip)->Arg(0)->Arg(1)->Arg(2);

// Counting through contents: ++ per call, += with a stride.
void BM_Increment(benchmark::State& state) {
  TABLE t(100, 100);
  for (auto _ : state) {
    ++t;
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Increment);

void BM_AddStride(benchmark::State& state) {
  TABLE t(100, 100);
  const unsigned long stride = 1UL << static_cast<unsigned>(state.range(0));
  for (auto _ : state) {
    t += stride;
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("stride 2^" + std::to_string(state.range(0)));
}
BENCHMARK(BM_AddStride)->Arg(0)->Arg(20)->Arg(40);

// == and > on equal tables (every byte compared) and on tables that differ
// where each comparison looks first (byte 0 for ==, the top cell for >).
void BM_Compare(benchmark::State& state) {
  TABLE a(100, 100), b(100, 100);
  a.clear(true);
  b.clear(true);
  const bool differ = state.range(1) != 0;
  const bool equality = state.range(0) == 0;
  if (differ) {
    if (equality) {
      b.put(0, 0, false);
    } else {
      b.put(99, 99, false);
    }
  }
  for (auto _ : state) benchmark::DoNotOptimize(equality ? a == b : a > b);
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(std::string(equality ? "==" : ">") + (differ ? " early difference" : " equal"));
}
BENCHMARK(BM_Compare)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1});

// Completed log lines per second into a file in a temporary folder, batches
// included; the console's batch reports are discarded.
void BM_LogLines(benchmark::State& state) {
  std::string folder =
      (std::filesystem::temp_directory_path() / "tessarwick-bench-XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  std::ostringstream discard;
  std::streambuf* console = std::cout.rdbuf(discard.rdbuf());
  {
    LoG log(folder + "/log.txt");
    const std::string row = "|" + std::string(100, '-') + "|";
    for (auto _ : state) {
      log << row << '\n';
      if (discard.tellp() > (1 << 20)) discard.str("");
    }
  }
  std::cout.rdbuf(console);
  std::filesystem::remove_all(folder);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogLines);

}  // namespace

BENCHMARK_MAIN();
