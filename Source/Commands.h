#ifndef TESSARWICK_COMMANDS_H
#define TESSARWICK_COMMANDS_H

#include <chrono>
#include <cstdint>
#include <string>

// The program's subcommands (`tessarwick run`, `tessarwick census`), parsed
// from argv as main() receives it. Results go to standard output, messages to
// standard error. Returns the exit status: 0 done, 1 the work failed, 2 a bad
// command line.
int run_commands(int argc, char** argv);

// A progress line on standard error, drawn only when standard error is a
// terminal and the work has gone on for a second; redrawn a few times a
// second and wiped at the end.
class ProgressLine {
 public:
  ProgressLine();
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // `done` of `total` units (`unit` names them), as often as is convenient:
  // between redraws it costs a clock reading.
  void update(std::uint64_t done, std::uint64_t total, const char* unit);
  void clear();

 private:
  bool enabled_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point next_;
};

// "WxH" with W and H whole numbers from 1 up (below 2^31).
bool parse_board_size(const std::string& text, int& w, int& h);

#endif  // TESSARWICK_COMMANDS_H
