#ifndef TESSARWICK_BENCH_RUN_PROGRAM_H
#define TESSARWICK_BENCH_RUN_PROGRAM_H

// The built program run as a whole process for the benchmarks that time a
// command from its start to its end (start-up, reading, writing and all):
// its input from /dev/null, its outputs thrown away.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

// The seconds from the program's start to its end; -1 when it failed.
inline double run_program(std::vector<std::string> args) {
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

}  // namespace bench

#endif  // TESSARWICK_BENCH_RUN_PROGRAM_H
