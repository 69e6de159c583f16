#ifndef TESSARWICK_STEPTORUS_H
#define TESSARWICK_STEPTORUS_H

// The torus: a board whose edges wrap, left to right and top to bottom, so
// that the place left of column 0 is column w - 1 and the place above row 0
// is row h - 1 (a pattern file's topology ":Tw,h"). A place's eight
// neighbours are taken modulo the board's sides, each counted as often as it
// comes up: on a 1 x 1 torus a cell is its own eight neighbours, on a board
// one row high the rows above and below are the row itself.
//
// The stepper keeps each generation in a padded table of (w + 2) x (h + 2)
// places: the board in its inside, from (1, 1), and round it a ring that
// repeats the opposite edges (column 0 of the ring is the board's column
// w - 1, its row 0 the board's row h - 1, the corners the opposite corners).
// Every inside place then has its true neighbours in the padded table, and
// the bounded step (TABLE::process_me, or its kernels in bands of rows on
// threads) computes the inside of the next generation; its ring is then
// written again from the new edges. No outside exists, so a rule with birth
// on 0 is stepped like any other, over the whole board.
//
// While few of its tiles change (an ash of still lifes and blinkers), the
// padded tables are stepped by the tracked stepping (step::Tracker, made for
// them): only the tiles near change are recomputed, the ring's places kept
// as they were, and the ring is written again, in the tracker's store, where
// the step recomputed an edge. Tracking starts once the box covers
// `track_from_tiles` tiles of 64 x 32 places and fewer than two in three of
// them differ from two generations before (kept for the comparison in a
// third padded table), stops where it recomputes
// more than two in three of them, and is tried again after a wait that
// doubles each time it does not pay, as a bounded board's; it is not tried
// under birth on 0, nor on a short run. The cells, boxes and digests are the
// same either way.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "step/Rule.h"
#include "step/StepArea.h"
#include "step/StepTracked.h"

class TABLE;

namespace step {

class TilePool;

class TorusStepper {
 public:
  // `board` holds generation 0 (its clip box holding its live cells); it
  // stays the caller's, and now() writes the latest generation into it.
  // Throws std::bad_alloc when there is no memory for the two padded tables.
  // Tracking starts from boxes of `track_from_tiles` tiles (0: from the
  // second generation on, whatever the box, and never stops: for the tests).
  static constexpr long TRACK_FROM_TILES = 16;
  TorusStepper(TABLE* board, const ::Rule& rule, long track_from_tiles = TRACK_FROM_TILES);
  TorusStepper(const TorusStepper&) = delete;
  TorusStepper& operator=(const TorusStepper&) = delete;
  ~TorusStepper();

  // One generation.
  void step();
  // The board, holding the latest generation, its clip box the box of its
  // live cells. It is written only when asked for.
  TABLE* now();
  // A 64-bit digest of the latest generation: equal boards give equal
  // digests, tracked or not (the tracked stepping's digest of the padded
  // table, kept from the changed tiles while tracking).
  std::uint64_t digest() const;
  // Up to `threads` threads step a generation in bands of rows, one for
  // every `tiles_per_thread` tiles of 64 x 32 places of the window stepped;
  // the results are the same for every number.
  static constexpr long TILES_PER_THREAD = 512;
  void set_threads(int threads, long tiles_per_thread = TILES_PER_THREAD);
  // The most threads that any step has used.
  int threads_used() const;
  // The generations the run steps in all, where it is known: tracking starts
  // only while enough of them are left to repay the store's set-up.
  void set_run_length(std::uint64_t generations) { run_length_ = generations; }
  // Whether the last step was tracked, and how many tiles it recomputed.
  bool tracking() const { return last_tracked_; }
  std::size_t recomputed() const;

 private:
  // The inside rows y0 .. y1 of a padded table into the board.
  void write_board_rows(const TABLE& pad, int y0, int y1);
  // The whole box's step, or the tracked one.
  void plain_step();
  void tracked_step();
  // Tracking started where it may pay, after a plain step; stopped, both
  // tables brought up to date.
  void try_tracking();
  void stop_tracking();
  // The tiles of 64 x 32 places that a box of a padded table covers, and
  // those where two padded tables differ.
  static long tiles_in_box(const Box& box, int pad_w, int pad_h);
  static long differing_tiles(const TABLE& a, const TABLE& b);
  // The padded table's ring written again from its inside, for the inside
  // rows y0 .. y1 (those that may hold live cells, or whose ring places the
  // step wrote), and its box set from the box of its inside's live cells.
  void fill_ring(TABLE& pad, Box inside, int y0, int y1) const;
  // The window's rows stepped into `target` in bands on `threads` threads;
  // false when no place came out live, else the box of the live places.
  bool banded_step(const TABLE& from, TABLE& target, int threads, Box& found);
  int threads_for(const Box& window) const;

  TABLE* board_;
  ::Rule rule_;
  int w_, h_;
  // Generations t and t - 1, and a third table once tracking may be tried,
  // with the generation each holds: the whole box's step writes over t - 1,
  // but over the third table when tracking is to be tried, so that
  // generation t - 2 is there to compare with.
  std::unique_ptr<TABLE> pads_[3];
  std::uint64_t held_[3] = {0, UINT64_MAX, UINT64_MAX};
  int current_ = 0, previous_ = 1;
  int third() const { return 3 - current_ - previous_; }
  // The box of the current generation's live cells in its padded table's
  // inside (min > max: none), and the board's rows that may hold live cells
  // of the generation it was last written with.
  Box inside_{};
  int board_low_ = 0, board_high_ = -1;
  bool board_behind_ = false;
  int threads_ = 1;
  long tiles_per_thread_ = TILES_PER_THREAD;
  int threads_used_ = 1;
  std::unique_ptr<TilePool> pool_;
  // The tracked stepping while it runs, and when to try it.
  std::unique_ptr<Tracker> tracker_;
  long track_from_tiles_;
  std::uint64_t generation_ = 0;
  std::uint64_t run_length_ = UINT64_MAX;
  TrackingSchedule schedule_;
  int tracked_steps_ = 0;
  bool last_tracked_ = false;
  std::size_t last_recomputed_ = 0;
};

}  // namespace step

#endif  // TESSARWICK_STEPTORUS_H
