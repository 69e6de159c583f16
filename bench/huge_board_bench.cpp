// A glider's run on a huge bounded board against the same run on an
// ordinary one: `run glider.rle --size 100000x100000 --gens 20000` and
// `--size 1000x1000`, each the built program as a whole process, in turn;
// the counters are each side's median milliseconds and the ratio of the
// medians (the resident sizes are /usr/bin/time -v's: a spawned child's
// ru_maxrss counts the benchmark's own pages from before its exec). The huge board is stepped where
// its glider is, and its tables' pages are mapped only where written, so the two cost alike.
// Beside it, the huge board's PNG against the same run without one.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

// The glider's file in a temporary folder, removed at the end.
class GliderFile {
 public:
  static GliderFile& get() {
    static GliderFile file;
    return file;
  }
  const std::string& path() const { return path_; }

 private:
  GliderFile() {
    std::string folder =
        (std::filesystem::temp_directory_path() / "tessarwick-bench-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) return;
    folder_ = folder;
    path_ = folder + "/glider.rle";
    std::ofstream(path_) << "x = 3, y = 3, rule = B3/S23\nbo$2bo$3o!\n";
  }
  ~GliderFile() {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  std::string folder_, path_;
};

using bench::run_program;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Two runs of the program in turn, each iteration one of each: their
// median milliseconds as the counters `first` and `second` name them, and
// the ratio of the first's median to the second's.
void paired_runs(benchmark::State& state, const std::vector<std::string>& first_args,
                 const std::vector<std::string>& second_args, const char* first,
                 const char* second) {
  std::vector<double> a_times, b_times;
  for (auto _ : state) {
    const double a = run_program(first_args);
    const double b = run_program(second_args);
    if (a < 0 || b < 0) {
      state.SkipWithError("the program failed");
      return;
    }
    a_times.push_back(a);
    b_times.push_back(b);
    state.SetIterationTime(a + b);
  }
  const double a = median(a_times);
  const double b = median(b_times);
  state.counters[first] = a * 1e3;
  state.counters[second] = b * 1e3;
  state.counters["ratio"] = b > 0 ? a / b : 0;
}

void BM_HugeBoardGliderPaired(benchmark::State& state) {
  const std::string& glider = GliderFile::get().path();
  if (glider.empty()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  auto run = [&](const char* size) {
    return std::vector<std::string>{"run", glider, "--size", size, "--gens", "20000"};
  };
  paired_runs(state, run("100000x100000"), run("1000x1000"), "huge_ms", "ordinary_ms");
}
BENCHMARK(BM_HugeBoardGliderPaired)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same huge board's PNG: `run glider.rle --size 100000x100000 --gens 10
// --png FILE` against the run without it, in turn. The board is drawn a
// pixel for each square of 25 x 25 cells, read where the glider is.
void BM_HugeBoardGliderPngPaired(benchmark::State& state) {
  const std::string& glider = GliderFile::get().path();
  if (glider.empty()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::vector<std::string> args = {"run", glider, "--size", "100000x100000", "--gens", "10"};
  std::vector<std::string> with_png = args;
  with_png.insert(with_png.end(), {"--png", glider + ".png"});
  paired_runs(state, with_png, args, "png_ms", "without_ms");
}
BENCHMARK(BM_HugeBoardGliderPngPaired)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
