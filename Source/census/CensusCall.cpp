// A census as one call: the choice of how it is counted, and the count.
#include "census/CensusCall.h"

#include <unistd.h>

#include <algorithm>

namespace {

// The machine's memory, in bytes (0 when it cannot be told).
std::uint64_t physical_memory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGE_SIZE);
  // sysconf gives -1 for a value it cannot tell; cast to unsigned, that would become an enormous
  // memory, so both must be positive.
  return pages > 0 && page > 0
             ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page)
             : 0;
}

}  // namespace

CensusChoice choose_census(int w, int h, CensusMethod method, bool needs_every_content,
                           std::uint64_t max_memory, int threads) {
  CensusChoice choice;
  // Multiplied as long, since the product of two int sides could overflow an int before the
  // comparison.
  const long cells = static_cast<long>(w) * h;
  const bool fits = cells <= CENSUS_MAX_CELLS;
  if (method == CensusMethod::Rows) {
    if (needs_every_content) {
      choice.problem = CensusProblem::RowsCannotEnumerate;
      return choice;
    }
    choice.rows = true;
  } else if (method == CensusMethod::Enumerate || needs_every_content) {
    if (!fits) {
      choice.problem = CensusProblem::TooManyCells;
      return choice;
    }
    choice.rows = false;
  } else {
    // By rows, unless every content is stepped anyway for the gardens of
    // Eden, which then fit.
    choice.rows = !(fits && census_gardens_bytes(static_cast<int>(cells)) <= max_memory);
  }
  if (!choice.rows) return choice;
  // Tested before the tables are sized: row_census_bytes answers UINT64_MAX for such a side, which
  // would read as too much memory, or pass unnoticed where the memory is unknown.
  if (std::min(w, h) > ROW_CENSUS_MAX_SIDE) {
    choice.problem = CensusProblem::TooWideForRows;
    return choice;
  }
  choice.needed = row_census_bytes(w, h, threads);
  choice.memory = physical_memory();
  choice.allowed = choice.memory / 4 * 3;
  // Unknown memory (0) refuses nothing. With 16 GiB, 12 GiB are allowed, and tables of just that
  // size still pass.
  if (choice.memory != 0 && choice.needed > choice.allowed) {
    choice.problem = CensusProblem::RowsNeedTooMuch;
  }
  return choice;
}

bool count_census(const CensusRequest& request, const std::atomic<bool>& stop,
                  CensusReport& report) {
  report.choice = choose_census(request.w, request.h, request.method, request.fates,
                                request.max_memory, request.threads);
  if (report.choice.problem != CensusProblem::None) return false;
  // Calling an empty std::function throws, so a request without a tick gets one that does nothing.
  const std::function<void()> tick = request.tick ? request.tick : [] {};
  if (report.choice.rows) {
    RowCensus census(request.rule, request.w, request.h);
    report.complete = census.run(request.threads, stop, tick, request.interval);
    report.rows = census.counts();
    return true;
  }
  const int cells = request.w * request.h;
  CensusSettings settings;
  settings.rule = request.rule;
  settings.w = request.w;
  settings.h = request.h;
  settings.fates = request.fates;
  settings.max_gens = request.max_gens;
  settings.begin = 0;
  // choose_census has refused boards past 63 cells, so the shift stays within 64 bits: a 3 x 3
  // board gives 512, for contents 0 to 511.
  settings.end = std::uint64_t{1} << cells;
  settings.gardens = census_gardens_bytes(cells) <= request.max_memory;
  Census census(settings);
  report.complete = census.run(request.threads, stop, tick, request.interval);
  report.counts = census.totals();
  // A stopped run has not marked what the remaining contents step to, and those would pass for
  // gardens.
  report.gardens_counted = settings.gardens && report.complete;
  if (report.gardens_counted) report.gardens = census.gardens_of_eden();
  return true;
}
