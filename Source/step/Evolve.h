#ifndef TESSARWICK_EVOLVE_H
#define TESSARWICK_EVOLVE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "step/Rule.h"

class TABLE;

// Runs a board of the pool for many generations: a fixed count, or until it
// settles (dies or repeats a board of the last max_period generations).
struct EvolveSettings {
  Rule rule;  // B3/S23 unless set
  std::uint64_t generations = 100;
  bool until_settled = false;
  std::uint64_t max_generations = 100000;
  std::uint64_t max_period = 1000;
  // Threads the tracked stepping may use (as many as a generation's work
  // pays for).
  int threads = 1;
  // Whether to find the first generation with a live cell in the board's
  // outermost rows or columns (from there on the board's edge shapes the
  // run, as it would not on the open plane).
  bool watch_edge = false;
  // Whether the board is a torus (its edges wrap: step::TorusStepper) rather
  // than bounded; a torus has no edge to watch.
  bool torus = false;
  // A bounded board of at least this many cells is stepped on the plane
  // without edges (step::Plane, at the cost of its live cells) while its live
  // cells keep clear of the edges, where both evolve alike; its tracker takes
  // over when they come to the outermost rows or columns. Not under a rule
  // with birth on 0, which the plane cannot step. The results are the same
  // either way (0 takes the plane on every board, for the tests).
  static constexpr std::uint64_t PLANE_FROM_CELLS = std::uint64_t{1} << 27;
  std::uint64_t plane_from_cells = PLANE_FROM_CELLS;
};

struct EvolveResult {
  int board = -1;                 // pool index of the last board
  std::uint64_t generations = 0;  // generations stepped
  bool settled = false;
  std::uint64_t settled_at = 0;  // the first generation of the cycle
  std::uint64_t period = 0;      // 1 for a still (or empty) board
  int threads = 1;               // the most threads a generation used
  // With watch_edge: whether live cells reached the edge, and when first.
  bool reached_edge = false;
  std::uint64_t edge_generation = 0;
};

namespace step {
class Tracker;
class TorusStepper;
class BoundedRun;
}  // namespace step

// The board of the latest generation, as `each` gets it: table() brings its
// cells up to date (the tracked stepping and the torus's stepper keep them
// apart until asked), so a generation that nobody looks at costs nothing
// more.
class RunBoard {
 public:
  explicit RunBoard(step::Tracker& tracker) : tracker_(&tracker) {}
  explicit RunBoard(step::TorusStepper& torus) : torus_(&torus) {}
  explicit RunBoard(step::BoundedRun& bounded) : bounded_(&bounded) {}
  const TABLE& table() const;

 private:
  step::Tracker* tracker_ = nullptr;
  step::TorusStepper* torus_ = nullptr;
  step::BoundedRun* bounded_ = nullptr;
};

// Called after every generation with its number (from 1) and its board.
using EachGeneration = std::function<void(std::uint64_t, const RunBoard&)>;

// Steps the board at pool index `board` (its clip box computed, every live
// cell inside it), handing each new board to `each`. The steps are tracked
// (step::Tracker: only tiles near change are recomputed), with the cells and
// boxes of repeated process_me; a huge board's are taken on the plane while
// its cells keep clear of its edges (EvolveSettings::plane_from_cells), with
// the same cells and boxes. Settling is found by the tracker's digest of
// each board, kept for the last max_period generations; a repeated digest is
// confirmed by computing the earlier board again from a copy of the first
// one and comparing the two with ==, so a reported period is never a digest
// collision. Returns -1 as board when the pool fails.
EvolveResult evolve(int board, const EvolveSettings& settings, const EachGeneration& each);

// The same on a table of the caller's own, outside the pool (its other tables
// are the run's own): `board` ends holding the last generation, its cells and
// box. Throws std::bad_alloc when there is no memory for the run's tables;
// whatever `each` throws ends the run, and `board` may then hold any of its
// generations.
//
// With settings.torus both run on the torus: every generation is stepped by
// step::TorusStepper (the whole box, on threads for a big one, or only the
// tiles near change while few change), and a repeat is confirmed on the
// torus too. The last board is
// then the first one's table.
//
// `keep`, when given, holds the run's own tables from one run to the next
// (made on the first run of a board of its size), so that a caller stepping
// one board again and again makes and clears them once.
class RunTables {
 public:
  RunTables();
  ~RunTables();
  RunTables(const RunTables&) = delete;
  RunTables& operator=(const RunTables&) = delete;

 private:
  friend class RunTablesAccess;
  int w_ = 0, h_ = 0;
  std::vector<std::unique_ptr<TABLE>> tables_;
};
EvolveResult evolve_table(TABLE& board, const EvolveSettings& settings, const EachGeneration& each,
                          RunTables* keep = nullptr);

#endif  // TESSARWICK_EVOLVE_H
