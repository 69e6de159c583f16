#ifndef TESSARWICK_CENSUSCALL_H
#define TESSARWICK_CENSUSCALL_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "census/Census.h"
#include "census/CensusRows.h"
#include "step/Rule.h"

// A census as one call: a request (the board, the rule, what to count, the
// threads, progress and stop) and a report (the counts and classes as
// numbers). It chooses between counting the one-step classes row by row,
// for any board, and enumerating every content, which the fates and the
// gardens of Eden need. The census command (which adds checkpoints, ranges
// and MPI processes to an enumeration) and the Python module call it; what
// they print or return is theirs.

enum class CensusMethod { Choose, Rows, Enumerate };

// Why a census cannot be counted as asked (None: it can).
enum class CensusProblem {
  None,
  RowsCannotEnumerate,  // rows asked for, and something asked needs every content
  TooManyCells,         // every content asked for, of more than CENSUS_MAX_CELLS cells
  TooWideForRows,       // by rows, and the narrower side past ROW_CENSUS_MAX_SIDE
  RowsNeedTooMuch,      // by rows, and the tables past three quarters of memory
};

// How a census of a w x h board is counted. `needs_every_content` says that
// something asked for (the fates, a range, a checkpoint, several processes)
// needs every content enumerated; the gardens of Eden are counted when every
// content is enumerated anyway and their bits fit `max_memory`.
struct CensusChoice {
  bool rows = false;
  CensusProblem problem = CensusProblem::None;
  // For RowsNeedTooMuch: the tables' bytes, what may be taken, the memory.
  std::uint64_t needed = 0, allowed = 0, memory = 0;
};
CensusChoice choose_census(int w, int h, CensusMethod method, bool needs_every_content,
                           std::uint64_t max_memory, int threads);

struct CensusRequest {
  int w = 0;
  int h = 0;
  Rule rule;  // without birth on 0
  bool fates = false;
  std::uint64_t max_gens = 10000;
  CensusMethod method = CensusMethod::Choose;
  std::uint64_t max_memory = std::uint64_t{2} << 30;  // for the gardens' bits
  int threads = 1;
  // Run on the caller's thread every `interval` while the census counts.
  std::function<void()> tick;
  std::chrono::milliseconds interval{250};
};

struct CensusReport {
  CensusChoice choice;
  bool complete = false;  // false: stopped
  // By rows: the one-step classes, of any size.
  RowCensusCounts rows;
  // Enumerated: every count, and the gardens of Eden when counted.
  CensusCounts counts;
  bool gardens_counted = false;
  std::uint64_t gardens = 0;
};

// Counts the census asked for, until it is done or `stop` becomes true.
// Returns false, with report.choice.problem set, when it cannot be counted
// as asked; true otherwise (report.complete says whether it was stopped).
bool count_census(const CensusRequest& request, const std::atomic<bool>& stop,
                  CensusReport& report);

#endif  // TESSARWICK_CENSUSCALL_H
