#ifndef TESSARWICK_BENCH_PAIRED_SIDES_H
#define TESSARWICK_BENCH_PAIRED_SIDES_H

// Two ways of stepping measured in turn, a slice of each an iteration, for
// the benchmarks that compare two sides on a shared machine: figures of
// separate benchmarks come from different moments, and a ratio of them
// moves with the other tenants' work; taken in turn, both sides see the
// machine as it is. A side restarts (untimed) every `period` steps, and a
// slice that does not start from a restart takes its first step untimed, so
// that neither side is timed on what the other left in the cache. Counters:
// each side's time a step, and `ratio`, the first's over the second's. The
// iteration time is that of both slices' timed steps.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>

namespace paired {

struct Side {
  std::function<void()> restart, step;
  long period, slice;
  long done = 0;
  double ns = 0;  // of the steps taken
  long steps = 0;
  void run() {
    if (done % period != 0) {
      step();
      ++done;
    }
    for (long left = slice; left > 0;) {
      if (done % period == 0) restart();
      const long now = std::min(left, period - done % period);
      const auto t0 = std::chrono::steady_clock::now();
      for (long i = 0; i < now; ++i) step();
      benchmark::ClobberMemory();
      ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
      done += now;
      steps += now;
      left -= now;
    }
  }
  double per_step() const { return steps == 0 ? 0 : ns / static_cast<double>(steps); }
};

inline void run(benchmark::State& state, Side first, Side second) {
  for (auto _ : state) {
    const double before = first.ns + second.ns;
    first.run();
    second.run();
    state.SetIterationTime((first.ns + second.ns - before) * 1e-9);
  }
  state.counters["first_ns"] = first.per_step();
  state.counters["second_ns"] = second.per_step();
  state.counters["ratio"] = second.per_step() == 0 ? 0 : first.per_step() / second.per_step();
}

}  // namespace paired

#endif  // TESSARWICK_BENCH_PAIRED_SIDES_H
