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

void BM_HugeBoardGliderPaired(benchmark::State& state) {
  const std::string& glider = GliderFile::get().path();
  if (glider.empty()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  auto run = [&](const char* size) {
    return run_program({"run", glider, "--size", size, "--gens", "20000"});
  };
  std::vector<double> huge, ordinary;
  for (auto _ : state) {
    const double a = run("100000x100000");
    const double b = run("1000x1000");
    if (a < 0 || b < 0) {
      state.SkipWithError("the program failed");
      return;
    }
    huge.push_back(a);
    ordinary.push_back(b);
    state.SetIterationTime(a + b);
  }
  const double first = median(huge);
  const double second = median(ordinary);
  state.counters["huge_ms"] = first * 1e3;
  state.counters["ordinary_ms"] = second * 1e3;
  state.counters["ratio"] = second > 0 ? first / second : 0;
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
  const std::string png = glider + ".png";
  std::vector<std::string> args = {"run", glider, "--size", "100000x100000", "--gens", "10"};
  std::vector<std::string> with_png = args;
  with_png.insert(with_png.end(), {"--png", png});
  std::vector<double> drawn, plain;
  for (auto _ : state) {
    const double a = run_program(with_png);
    const double b = run_program(args);
    if (a < 0 || b < 0) {
      state.SkipWithError("the program failed");
      return;
    }
    drawn.push_back(a);
    plain.push_back(b);
    state.SetIterationTime(a + b);
  }
  const double first = median(drawn);
  const double second = median(plain);
  state.counters["png_ms"] = first * 1e3;
  state.counters["without_ms"] = second * 1e3;
  state.counters["ratio"] = second > 0 ? first / second : 0;
}
BENCHMARK(BM_HugeBoardGliderPngPaired)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
