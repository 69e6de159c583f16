#ifndef TESSARWICK_RUNCOMMAND_H
#define TESSARWICK_RUNCOMMAND_H

#include <cstdint>
#include <optional>
#include <string>

#include "Patterns.h"

namespace CLI {
class App;
}  // namespace CLI

// `tessarwick run`: a pattern file or a random board, run for a number of
// generations or until it settles, with the last board, pictures and a
// summary as results.
struct RunOptions {
  std::string pattern;
  std::string size;
  std::string at;
  std::string rule;
  std::uint64_t gens = 100;
  bool until_settled = false;
  std::uint64_t max_gens = 100000;
  std::uint64_t max_period = 1000;
  std::optional<double> soup;
  std::uint64_t seed = 0;
  std::string out;
  std::string format;
  std::string log;
  std::uint64_t log_every = 0;
  bool quiet = false;
  bool verbose = false;
  std::string png;
  std::string gif;
  std::uint64_t every = 1;
  int scale = 0;
  bool grid = false;
  int threads = 0;  // 0: every core
};

// The smallest board `run` lays round a pattern that brings no board of its
// own, and the margin: the pattern's own width and height on every side.
inline constexpr int DEFAULT_BOARD_SIDE = 100;

// The board `run` lays a pattern on when neither --size nor --at is given
// (the file's bounded plane, or a board round the live cells) and the place
// of the pattern's top-left corner on it; false, with the reason (naming the
// pattern `source`), when the pattern does not fit its plane.
struct PatternBoard {
  int w = 0, h = 0;
  long x = 0, y = 0;
};
bool default_board(const Pattern& pattern, const std::string& source, PatternBoard& board,
                   std::string& error);

void add_run_options(CLI::App& run, RunOptions& options);
// The exit status: 0 done, 1 the work failed, 2 a bad command line.
int command_run(const RunOptions& options);

#endif  // TESSARWICK_RUNCOMMAND_H
