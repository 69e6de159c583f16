// A glider's run on a huge bounded board against the same run on an
// ordinary one: `run glider.rle --size 100000x100000 --gens 20000` and
// `--size 1000x1000`, each the built program as a whole process, in turn;
// the counters are each side's median seconds and most resident memory, and
// the ratio of the medians. The huge board is stepped where its glider is,
// and its tables' pages are mapped only where written, so the two cost
// alike.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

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

struct Process {
  double seconds = -1;  // -1: it failed
  long resident_kb = 0;
};

// The built program as a whole process, its outputs thrown away: the
// seconds from its start to its end and its most resident memory.
Process run_program(std::vector<std::string> args) {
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
  Process done;
  const auto began = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int status = -1;
  rusage usage{};
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    wait4(pid, &status, 0, &usage);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  posix_spawn_file_actions_destroy(&actions);
  if (status == 0) {
    done.seconds = seconds;
    done.resident_kb = usage.ru_maxrss;
  }
  return done;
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
  long huge_kb = 0, ordinary_kb = 0;
  for (auto _ : state) {
    const Process a = run("100000x100000");
    const Process b = run("1000x1000");
    if (a.seconds < 0 || b.seconds < 0) {
      state.SkipWithError("the program failed");
      return;
    }
    huge.push_back(a.seconds);
    ordinary.push_back(b.seconds);
    huge_kb = std::max(huge_kb, a.resident_kb);
    ordinary_kb = std::max(ordinary_kb, b.resident_kb);
    state.SetIterationTime(a.seconds + b.seconds);
  }
  const double first = median(huge);
  const double second = median(ordinary);
  state.counters["huge_ms"] = first * 1e3;
  state.counters["ordinary_ms"] = second * 1e3;
  state.counters["ratio"] = second > 0 ? first / second : 0;
  state.counters["huge_rss_kb"] = static_cast<double>(huge_kb);
  state.counters["ordinary_rss_kb"] = static_cast<double>(ordinary_kb);
}
BENCHMARK(BM_HugeBoardGliderPaired)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
