#ifndef TESSARWICK_CENSUSCOMMAND_H
#define TESSARWICK_CENSUSCOMMAND_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace CLI {
class App;
}  // namespace CLI

// `tessarwick census`: every content of a board classified, on every core (and
// under an MPI launcher on every rank), a table or JSON as result: the
// one-step classes counted row by row, or every content enumerated when the
// fates, the gardens of Eden or a range of contents are asked for.
struct CensusOptions {
  std::string board;
  std::string rule = "B3/S23";
  bool fates = false;
  std::uint64_t max_gens = 10000;
  int threads = 0;  // 0: every processor the process may run on
  std::string range;
  bool json = false;
  std::string checkpoint;
  std::string max_memory = "2G";
  std::string log;
  double checkpoint_every = 10;
  bool verbose = false;
  bool quiet = false;  // the counts alone: no progress line, no notes
  std::string method;  // "rows", "enumerate", or empty: the command chooses
};

void add_census_options(CLI::App& census, CensusOptions& options);
// The exit status: 0 done, 1 the work failed, 2 a bad command line, 128 + the
// signal when a checkpointed census was stopped.
int command_census(const CensusOptions& options);
// The same for a caller of its own (the Python module): `stop`, when given,
// ends the census early (status 130, nothing saved without a checkpoint);
// `tick` runs on the calling thread a few times a second while it counts.
int run_census(const CensusOptions& options, std::atomic<bool>* stop,
               const std::function<void()>& tick);

#endif  // TESSARWICK_CENSUSCOMMAND_H
