#ifndef TESSARWICK_CENSUSROWS_H
#define TESSARWICK_CENSUSROWS_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

#include "census/WideCount.h"
#include "step/Rule.h"

// The one-step classes of every content of a w x h board, counted row by row
// instead of content by content: whether a content is still (or vanishes) is
// decided place by place by each place's 3 x 3 neighbourhood, so the contents
// whose every place passes are counted by carrying, from one row to the next,
// the number of ways of filling the rows so far for each pair of last two
// rows. Going from rows (r - 1, r) to (r, r + 1) tests row r's places; it runs
// for each row r as a count along the columns, one place at a time, whose
// state (the row below filled so far and the row above still needed, w + 2
// cells) stays in the cache. The places of the ring round the board are
// tested the same way, as the edge rows and columns are, so each count keeps
// a second number: the ways whose ring has had no birth yet.
//
// The counts are under the census's rule (no birth on 0). The board is turned so
// that its narrower side runs along the rows; tables of 2^(2 side) pairs of
// numbers of (w h + 1) bits each are kept.
struct RowCensusCounts {
  WideCount contents;
  WideCount still, still_inside;    // inside: nothing born just outside
  WideCount vanish, vanish_inside;  // the board
};

// Memory the count of a w x h board takes, in bytes, on `threads` threads.
std::uint64_t row_census_bytes(int w, int h, int threads);
// The widest narrow side counted at all (the tables' index is 32 bits).
inline constexpr int ROW_CENSUS_MAX_SIDE = 15;

class RowCensus {
 public:
  RowCensus(const Rule& rule, int w, int h);

  // Counts on `threads` threads; the caller's thread runs `tick` every
  // `interval` meanwhile. When `stop` becomes true the count ends unfinished
  // and run() returns false.
  bool run(int threads, const std::atomic<bool>& stop, const std::function<void()>& tick,
           std::chrono::milliseconds interval = std::chrono::milliseconds(250));
  const RowCensusCounts& counts() const { return counts_; }
  // Progress: rows of the count done, of all.
  std::uint64_t work_done() const { return done_.load(); }
  std::uint64_t work_total() const;

 private:
  Rule rule_;
  int side_, length_;  // the board turned: side_ <= length_
  RowCensusCounts counts_;
  std::atomic<std::uint64_t> done_{0};
};

#endif  // TESSARWICK_CENSUSROWS_H
