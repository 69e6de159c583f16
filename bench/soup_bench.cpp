// Speed of the soup search: 16 x 16 soups at density 0.5 a second, on one
// thread and on every processor, and the share of a soup's time that its
// settling, and its separating and naming, take (each measured alone on the
// same soups).
#include <benchmark/benchmark.h>

#include <atomic>

#include "soup/SoupSearch.h"
#include "soup/SoupSeed.h"
#include "step/ThreadCount.h"

namespace {

soup::SoupSettings settings_of(std::uint64_t count) {
  soup::SoupSettings settings;
  settings.seed = "bench_";
  settings.count = count;
  return settings;
}

// Whole soups on `threads` threads: the same 15,360 soups (1024 for each of
// the development machine's 15 processors) on one thread and on all, so that
// the two rates compare the same work, and long enough that the threads' start
// and the last chunk's wait weigh little, as in a search of millions.
void soups(benchmark::State& state, int threads) {
  constexpr std::uint64_t count = 15 * 1024;
  const std::atomic<bool> never{false};
  std::uint64_t done = 0;
  for (auto _ : state) {
    soup::SoupSearch search(settings_of(count));
    search.run(threads, never, {});
    done += search.soups_done();
  }
  state.counters["soups/s"] =
      benchmark::Counter(static_cast<double>(done), benchmark::Counter::kIsRate);
}

void BM_SoupsOneThread(benchmark::State& state) { soups(state, 1); }
BENCHMARK(BM_SoupsOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SoupsEveryProcessor(benchmark::State& state) { soups(state, thread_count(0)); }
BENCHMARK(BM_SoupsEveryProcessor)->Unit(benchmark::kMillisecond)->UseRealTime();

// The settling alone, and the separating and naming alone, of the same 64
// soups (their ash settled once beforehand; the cache warmed as a search's
// is after its first soups).
void BM_SoupSettling(benchmark::State& state) {
  const Rule life;
  for (auto _ : state) {
    for (std::uint64_t k = 0; k < 64; ++k) {
      const auto cells = soup::soup_cells(soup::soup_name("bench_", k), 16, 16, 0.5);
      benchmark::DoNotOptimize(soup::settle_soup(cells, life, {}));
    }
  }
  state.counters["soups/s"] =
      benchmark::Counter(static_cast<double>(64 * state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SoupSettling)->Unit(benchmark::kMillisecond);

void BM_SoupSeparating(benchmark::State& state) {
  const Rule life;
  std::vector<soup::SettledSoup> settled;
  for (std::uint64_t k = 0; k < 64; ++k) {
    settled.push_back(
        soup::settle_soup(soup::soup_cells(soup::soup_name("bench_", k), 16, 16, 0.5), life, {}));
  }
  soup::Separator separator(life);
  for (const auto& s : settled) separator.separate(s.ash);
  for (auto _ : state) {
    for (const auto& s : settled) {
      benchmark::DoNotOptimize(separator.separate(s.ash));
      for (const auto& ship : s.ships) {
        benchmark::DoNotOptimize(
            separator.cluster_objects(soup::patch_of(ship.cells), ship.period));
      }
    }
  }
  state.counters["soups/s"] =
      benchmark::Counter(static_cast<double>(64 * state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SoupSeparating)->Unit(benchmark::kMillisecond);

}  // namespace
