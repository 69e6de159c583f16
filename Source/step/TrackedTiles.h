#ifndef TESSARWICK_TRACKEDTILES_H
#define TESSARWICK_TRACKEDTILES_H

// What the tracked stepping does with one tile, shared by the tracker and
// its work loops: the rule as the tiles read it, the digest's terms, a
// tile's recomputing (the tile kernel, the births just outside the board
// beside it, its box and its share of the digest) and the taking of its
// change (the tile's box, the marks of the tiles around it, the list of
// tiles whose table lags behind the store). An inline header: the work loops
// of each kind of vector are compiled under their own target attributes,
// and recompute() and take() are inlined into them.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "step/PackedBits.h"
#include "step/StepTracked.h"
#include "step/TileKernels.h"

namespace step {
namespace tracked {

using namespace tiles;

// The digest is a sum over the board's row words (64 places of a row at a
// tile column): each word's scrambled value times a number drawn from its
// place. A changed word changes the sum by its own term alone, so the digest
// follows the changed words at a multiply each.
inline Word scramble(Word v) {
  v *= 0xFF51AFD7ED558CCDULL;
  return v ^ (v >> 29U);
}
// Odd, and one addition apart from place to place.
constexpr Word WEIGHT_STEP = 0x9E3779B97F4A7C15ULL;
inline Word weight(long place) { return (2 * static_cast<Word>(place) + 1) * WEIGHT_STEP; }
inline Word term(Word cells, long place) { return scramble(cells) * weight(place); }

// Every row of a tile kept (the tiles above the last tile row).
constexpr std::array<Word, Tracker::TILE_ROWS> all_rows() {
  std::array<Word, Tracker::TILE_ROWS> rows{};
  for (Word& row : rows) row = ~Word{0};
  return rows;
}
constexpr std::array<Word, Tracker::TILE_ROWS> EVERY_ROW = all_rows();

inline Word valid_columns(int w, int x0) {
  return w - x0 >= TW ? ~Word{0} : (Word{1} << static_cast<unsigned>(w - x0)) - 1;
}

}  // namespace tracked

// The rule, read once a generation: as the counts that give births beside
// the board, as the tile kernel's terms, and as the work loops built for it
// and the processor.
struct Tracker::TileRule {
  bool born[9] = {};
  detail::RuleTerm terms[10];
  int count = 0;
  // Every tile of the work list recomputed and taken, on this thread.
  void (*all)(Tracker&, const TileRule&) = nullptr;
  // The tiles from `first` to `end` recomputed and taken into `run`.
  void (*run)(Tracker&, const Place* first, const Place* end, const TileRule&, Run& run) = nullptr;
  // The rule's terms and the work loops for the vectors in use; with
  // `ring`, those whose tiles keep the places outside the valid ones (a
  // torus's ring).
  static TileRule of(const ::Rule& value, bool ring = false);
};

[[gnu::always_inline]] inline void Tracker::set_tile_box(int c, int r, const TileBox& box,
                                                         Kept& kept) const {
  TileBox& old = kept.boxes[static_cast<std::size_t>(r) * columns_ + c];
  const bool was = old.min_x <= old.max_x;
  const bool is = box.min_x <= box.max_x;
  std::uint32_t was_bytes, is_bytes;
  std::memcpy(&was_bytes, &old, sizeof was_bytes);
  std::memcpy(&is_bytes, &box, sizeof is_bytes);
  // The clip box comes from the tiles of the first and last tile column and
  // row with live cells alone (and from a tile that fills or empties, which
  // may move those).
  const bool at_ends =
      c == kept.columns.low || c == kept.columns.high || r == kept.rows.low || r == kept.rows.high;
  kept.tiles_moved = kept.tiles_moved || (was_bytes != is_bytes && at_ends) || was != is;
  old = box;
  if (was == is) return;
  const int step = is ? 1 : -1;
  kept.columns.count(c, step);
  kept.rows.count(r, step);
}

[[gnu::always_inline]] inline void Tracker::set_tile_box(int c, int r, const TileBox& box,
                                                         Run& run) {
  // As above, with the counts' ends as they were before the step: while no
  // tile fills or empties they stay so, and once one does the extent is
  // found again anyway.
  Kept& kept = kept_before_;
  TileBox& old = kept.boxes[static_cast<std::size_t>(r) * columns_ + c];
  const bool was = old.min_x <= old.max_x;
  const bool is = box.min_x <= box.max_x;
  std::uint32_t was_bytes, is_bytes;
  std::memcpy(&was_bytes, &old, sizeof was_bytes);
  std::memcpy(&is_bytes, &box, sizeof is_bytes);
  const bool at_ends =
      c == kept.columns.low || c == kept.columns.high || r == kept.rows.low || r == kept.rows.high;
  run.tiles_moved = run.tiles_moved || (was_bytes != is_bytes && at_ends) || was != is;
  old = box;
  if (was != is) run.filled.push_back({c, r, is ? 1 : -1});
}

[[gnu::always_inline]] inline void Tracker::mark_near(int c, int r, std::uint64_t columns,
                                                      std::uint64_t top, std::uint64_t bottom) {
  mark_in(marks_.data(), marked_rows_.data(), 0, c, r, columns, top, bottom);
}

[[gnu::always_inline]] inline void Tracker::mark_in(std::uint64_t* marks,
                                                    std::uint64_t* marked_rows, int first_row,
                                                    int c, int r, std::uint64_t columns,
                                                    std::uint64_t top, std::uint64_t bottom) const {
  using namespace tracked;
  // Bits for the tiles left of it, itself and right of it, by ring column
  // (c, c + 1 and c + 2 for tiles c - 1, c and c + 1), in the tile row and
  // those above and below, each three of them ored in at bit c of the row's
  // words (the ring's words have one more, for three that straddle two).
  auto near = [](Word changed) {
    return (changed & 1U) | static_cast<Word>(changed != 0) << 1U | (changed >> 63U) << 2U;
  };
  // Three bits ored in at bit `at` of a bitmap.
  auto or_three = [](Word* bits, unsigned at, Word three) {
    Word* word = bits + at / 64U;
    const unsigned shift = at % 64U;
    word[0] |= three << shift;
    // Only the last two bits of a word have bits in the next (the test
    // goes the same way for all but two tile columns in 64).
    if (shift > 61U) word[1] |= three >> (64U - shift);
  };
  const Word on_top = near(top);
  const Word under = near(bottom);
  const std::ptrdiff_t stride = mark_words_;
  // Ring row r + 1 is the tile's, r the one above.
  const int above = r - first_row;
  Word* row = marks + (above + 1) * stride;
  const auto at = static_cast<unsigned>(c);
  or_three(row, at, near(columns));
  or_three(row - stride, at, on_top);
  or_three(row + stride, at, under);
  or_three(marked_rows, static_cast<unsigned>(above),
           static_cast<Word>(on_top != 0) | 2U | static_cast<Word>(under != 0) << 2U);
}

inline void Tracker::add_place(std::vector<Place>& places, int c, int r) {
  // A field at a time: a Place built whole, then copied, is written in
  // halves and read back in one, which waits for the writes to land.
  Place& place = places.emplace_back();
  place.c = c;
  place.r = r;
}

[[gnu::always_inline]] inline void Tracker::take(const Change& change) {
  using namespace tracked;
  Kept& kept = kept_before_;
  kept.births += change.births;
  kept.spans_moved = kept.spans_moved || change.spans_moved;
  if (change.columns == 0) return;
  const int tile = change.r * columns_ + change.c;
  set_tile_box(change.c, change.r, change.box, kept);
  kept.digest += change.digest;
  mark_near(change.c, change.r, change.columns, change.top, change.bottom);
  const int to = 1 - current_;
  std::uint8_t& behind = behind_[to][static_cast<std::size_t>(tile)];
  if (behind == 0) {
    behind = 1;
    add_place(behind_list_[to], change.c, change.r);
  }
}

[[gnu::always_inline]] inline void Tracker::take(const Change& change, Run& run) {
  using namespace tracked;
  run.births += change.births;
  run.spans_moved = run.spans_moved || change.spans_moved;
  if (change.columns == 0) return;
  const int tile = change.r * columns_ + change.c;
  // The tile's box and the flag that its table is behind are the tile's
  // own, written here; the rest is the run's.
  set_tile_box(change.c, change.r, change.box, run);
  run.digest += change.digest;
  mark_in(run.marks.data(), run.marked_rows.data(), run.first_row, change.c, change.r,
          change.columns, change.top, change.bottom);
  const int to = 1 - current_;
  std::uint8_t& behind = behind_[to][static_cast<std::size_t>(tile)];
  if (behind == 0) {
    behind = 1;
    add_place(run.behind, change.c, change.r);
  }
}

template <class Body>
[[gnu::always_inline]] inline void Tracker::recompute(Place place, const TileRule& rule, Kept& kept,
                                                      Change& out) {
  using namespace tracked;
  const auto [c, r] = place;
  const int from = current_;
  const Word* here = tile_of(from, c, r);
  const std::ptrdiff_t down = static_cast<std::ptrdiff_t>(columns_ + 2) * TH;
  Word* rows = tile_of(1 - from, c, r);
  // The rows replaced, and which changed, only for the digest.
  Word old[TH];
  Word valid = valid_columns(w_, c * TW);
  const Word* row_valid = r == rows_ - 1 ? last_rows_valid_.data() : EVERY_ROW.data();
  if constexpr (Body::KEEPS) {
    // A torus's ring keeps its places: rewrite_ring() writes them after.
    if (c == 0) valid &= ~Word{1};
    if (c == columns_ - 1) valid &= ~(Word{1} << static_cast<unsigned>((w_ - 1) % TW));
    if (r == 0) row_valid = ring_top_rows_.data();
    if (r == rows_ - 1 && r != 0) row_valid = ring_bottom_rows_.data();
  }
  const TileChange change = Body::next(here, down, rule.terms, rule.count, valid, row_valid, rows,
                                       keep_digest_ ? old : nullptr);

  // A torus has no births beyond its padded tables.
  const bool at_edge = !Body::KEEPS && (c == 0 || r == 0 || c == columns_ - 1 || r == rows_ - 1);
  const Births births = at_edge ? births_beside(c, r, from, rule, kept) : Births{0, false};
  out.c = c;
  out.r = r;
  out.births = births.more;
  out.spans_moved = births.moved;
  out.columns = change.changed;
  if (change.changed == 0) return;
  out.top = change.top;
  out.bottom = change.bottom;
  Word digest_change = 0;
  if (keep_digest_) {
    const long first_place = static_cast<long>(r) * TH * columns_ + c;
    for (RowMask changed = change.changed_rows; changed != 0; changed &= changed - 1) {
      const int i = packed::lowest_set(changed);
      const long place = first_place + static_cast<long>(i) * columns_;
      digest_change += term(rows[i], place) - term(old[i], place);
    }
  }
  out.box = TileBox{255, 0, 255, 0};
  if (change.live != 0) {
    out.box = {static_cast<std::uint8_t>(packed::lowest_set(change.live)),
               static_cast<std::uint8_t>(packed::highest_set(change.live)),
               static_cast<std::uint8_t>(packed::lowest_set(change.live_rows)),
               static_cast<std::uint8_t>(packed::highest_set(change.live_rows))};
  }
  out.digest = digest_change;
}

}  // namespace step

#endif
