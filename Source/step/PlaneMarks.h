#ifndef TESSARWICK_PLANEMARKS_H
#define TESSARWICK_PLANEMARKS_H

// What the plane (Plane.cpp) and its work loops (PlaneWork.cpp) share: a
// recomputed tile's change taken (its box, the count, its share of the
// digest) and the marks of the tiles that see it. An inline header: the
// work loops of each kind of vector are compiled under their own target
// attributes, and take() is inlined into them, so that a change goes from
// the tile kernel to the marks in registers.

#include <cstdint>
#include <cstring>

#include "step/PackedBits.h"
#include "step/Plane.h"
#include "step/PlaneDigest.h"

namespace step {
namespace plane_marks {

// A tile's box (min_x, max_x, min_y, max_y, a byte each) read as a word.
inline std::uint32_t box_word(const std::uint8_t* box) {
  std::uint32_t word = 0;
  std::memcpy(&word, box, sizeof word);
  return word;
}

}  // namespace plane_marks

[[gnu::always_inline]] inline void Plane::mark_near(Tile* tile, Word columns, Word top,
                                                    Word bottom) {
  // Bits for the tiles left of it, itself and right of it, in its tile row
  // and those above and below: bit k for neighbour k.
  auto near = [](Word changed) {
    return (changed & 1U) | static_cast<Word>(changed != 0) << 1U | (changed >> 63U) << 2U;
  };
  Word seen = near(top) | near(columns) << 3U | near(bottom) << 6U;
  for (; seen != 0; seen &= seen - 1) {
    const int k = packed::lowest_set(seen);
    Tile* n = tile->near[k];
    if (n == empty_.get()) n = make(tile->c + k % 3 - 1, tile->r + k / 3 - 1);
    if (n->marked != marks_) {
      n->marked = marks_;
      next_.push_back(n);
    }
  }
}

[[gnu::always_inline]] inline void Plane::take(const Change& change) {
  if (change.columns == 0) return;
  Tile* tile = change.tile;
  const int p = 1 - current_;
  const std::uint32_t was = plane_marks::box_word(tile->box[p]);
  if (change.box != was) {
    std::memcpy(tile->box[p], &change.box, sizeof change.box);
    if (keep_box_) {
      std::uint8_t before[4];
      std::memcpy(before, &was, sizeof was);
      reshape(tile, p, before);
    }
  }
  population_[p] += static_cast<std::uint64_t>(change.population);
  if (keep_digest_) {
    tile->sum[p] = plane_digest::plus(tile->sum[p], change.digest);
    digest_[p] = plane_digest::plus(digest_[p], plane_digest::times(change.digest, tile->place));
  }
  mark_near(tile, change.columns, change.top, change.bottom);
}

}  // namespace step

#endif  // TESSARWICK_PLANEMARKS_H
