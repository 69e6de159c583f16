#ifndef TESSARWICK_TESTS_PROGRAM_H
#define TESSARWICK_TESTS_PROGRAM_H

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "test_support.h"

// The built program, started in a folder with its standard output and error
// sent to files there; standard input from a file of the folder, or closed.
struct ProgramRun {
  int status = -1;  // exit status, or 128 + the signal that ended it
  std::string out;
  std::string err;
};

class Program {
 public:
  Program(const std::filesystem::path& folder, std::vector<std::string> args,
          const std::string& input_file = "", std::string exe = TESSARWICK_EXE)
      : folder_(folder) {
    pid_ = fork();
    if (pid_ != 0) return;
    if (chdir(folder.c_str()) != 0) _exit(126);
    const int in =
        input_file.empty() ? open("/dev/null", O_RDONLY) : open(input_file.c_str(), O_RDONLY);
    const int out = open(".stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(".stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv;
    argv.push_back(exe.data());
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execvp(exe.c_str(), argv.data());
    _exit(127);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program() {
    if (pid_ > 0 && !waited_) wait();
  }
  pid_t pid() const { return pid_; }
  // Whether it has not ended yet (without waiting for it).
  bool running() {
    if (ended_) return false;
    ended_ = waitpid(pid_, &raw_, WNOHANG) == pid_;
    return !ended_;
  }
  ProgramRun wait() {
    int raw = raw_;
    if (!ended_) waitpid(pid_, &raw, 0);
    waited_ = true;
    ProgramRun run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    run.out = read_file(folder_ / ".stdout");
    run.err = read_file(folder_ / ".stderr");
    return run;
  }

 private:
  std::filesystem::path folder_;
  pid_t pid_ = -1;
  bool waited_ = false;
  bool ended_ = false;  // seen ended by running(), with its status in raw_
  int raw_ = 0;
};

// Runs the program to its end.
inline ProgramRun run_program(const std::filesystem::path& folder, std::vector<std::string> args,
                              const std::string& input_file = "") {
  Program program(folder, std::move(args), input_file);
  return program.wait();
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

#endif  // TESSARWICK_TESTS_PROGRAM_H
