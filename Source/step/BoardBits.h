#ifndef TESSARWICK_BOARDBITS_H
#define TESSARWICK_BOARDBITS_H

// A board's cells in bulk: runs of cells read and written 64 at a time, the
// box of the live cells found and a clip box widened, and the live cells
// listed, for callers that move many cells at once (arrays of cells, soups,
// the period search) without a call per cell, and that set cells without
// scanning the whole board for its box again.
//
// A run is cells pos .. pos + n - 1 by cell index (y * w + x), so a row is a
// run and so are whole rows one after another. As words, cell pos + i of a
// run is bit i % 64 of word i / 64; the bits past the run in its last word
// are 0 when read and not looked at when written.

#include <cstdint>
#include <optional>
#include <vector>

#include "step/StepArea.h"

class TABLE;

struct BoardBits {
  using Word = std::uint64_t;

  // Words a run of n cells takes.
  static long words_for(long n) { return (n + 63) / 64; }

  static void read_run(const TABLE& table, long pos, long n, Word* words);
  // The OR of the runs of n cells from column x of rows y0 .. y1, as words
  // (as read_run reads one): bit i is set where cell x + i is live in any of
  // those rows. No row past y1 is read; words_for(n) words are written.
  static void or_rows(const TABLE& table, long x, long n, long y0, long y1, Word* words);
  // Cells outside the run keep their values, and the clip box is left as it
  // is (widen_box grows it over cells set live).
  static void write_run(TABLE& table, long pos, long n, const Word* words);
  static void fill_run(TABLE& table, long pos, long n, bool live);

  // The box of the live cells, found within the table's clip box (which must
  // hold every live cell, as after reclip_me(), a step, or widen_box over
  // every cell set live); none when no cell is live.
  static std::optional<step::Box> live_box(const TABLE& table);
  // Whether any cell is live (found within the clip box, as live_box).
  static bool any_live(const TABLE& table);
  // Grows the clip box to hold `cells` as well (cells that were set live;
  // the box then still holds every live cell, though no longer tightly).
  static void widen_box(TABLE& table, const step::Box& cells);
  // The clip box set to `box` as it is (the caller's box holding every live
  // cell; EMPTY_CLIP_MIN / EMPTY_CLIP_MAX for none).
  static void set_box(TABLE& table, const step::Box& box);
  // The clip box made the box of the live cells (as reclip_me() makes it),
  // found within `holding`, which holds every live cell: a huge board with
  // a pattern drawn in a small part of it is not read whole.
  static void fit_box(TABLE& table, const step::Box& holding);
  // Whether `target`'s clip box lies within the window a step of `from`
  // writes every place of (from's clip box widened by one; the whole board
  // under birth on 0 is the caller's to tell): a target whose cells all lie
  // there needs no clearing before the step.
  static bool within_step_window(const TABLE& target, const TABLE& from);
  // The live cells counted within the clip box (which must hold them all,
  // as live_box): a huge board with a small box is not read whole.
  static long population(const TABLE& table);
  // `from`'s cells and clip box (which holds them all, as live_box) into
  // `to`, a table of the same size whose cells are all dead (a new one):
  // only the bytes of the clip box's rows are read and written, so a huge
  // board with a small box is not copied whole. `to` then equals `from`.
  static void copy_into_dead(const TABLE& from, TABLE& to);
  // Two tables of the same size exchange their cells and clip boxes (their
  // byte areas change hands; nothing is copied).
  static void swap_cells(TABLE& a, TABLE& b);
  // The cell indexes of the live cells, in order.
  static std::vector<long> live_indexes(const TABLE& table);

  // The byte area (cell index i at bit i % 8 of byte i / 8; the bits of the
  // last byte past the last cell belong to no cell), for copying a board
  // whole.
  static const unsigned char* bytes(const TABLE& table);
  static unsigned char* bytes(TABLE& table);
  static long byte_count(const TABLE& table);
};

#endif  // TESSARWICK_BOARDBITS_H
