// A glider's run on a huge bounded board against the same run on an
// ordinary one: `run glider.rle --size 100000x100000 --gens 20000` and
// `--size 1000x1000`, each the built program as a whole process, in turn;
// the counters are each side's median milliseconds and the ratio of the
// medians (the resident sizes are /usr/bin/time -v's: a spawned child's
// ru_maxrss counts the benchmark's own pages from before its exec). The huge board is stepped where
// its glider is, and its tables' pages are mapped only where written, so the two cost alike.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

// The built program as a whole process, its outputs thrown away: the
// seconds from its start to its end (-1: it failed).
double run_program(std::vector<std::string> args) {
  args.insert(args.begin(), TESSARWICK_EXE);
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const auto began = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int status = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    waitpid(pid, &status, 0);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  posix_spawn_file_actions_destroy(&actions);
  return status == 0 ? seconds : -1;
}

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

}  // namespace
