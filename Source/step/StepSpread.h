#ifndef TESSARWICK_STEPSPREAD_H
#define TESSARWICK_STEPSPREAD_H

#include <type_traits>

#include "step/StepCommon.h"

namespace step {
namespace detail {

// Boards spread into one word
//
// The board is spread into a word of rows e = w + 2 bits wide: cell (x, y)
// at bit (y + 1) * e + x + 1, the ring round the board (always dead) at
// columns 0 and e - 1 and rows 0 and h + 1. Row y must move from bit y * w to
// bit y * w + 2y + e + 1: after a shift by e + 1 for all, each row moves by
// twice its number, done one bit of the row number at a time (the rows whose
// number has bit b move by 2^(b + 1)), high bits first; packing back undoes
// the moves in the other order. Every size that fits has its own table
// step, so the masks of its layout are constants. A census steps contents in
// the same layout with the masks as values (one build for each number of
// moves), on boards up to 128 places with their ring (7 x 7, 8 x 6 ...) in a
// 128-bit word.

constexpr int ceil_log2(int n) {
  int bits = 0;
  while (n > (1 << bits)) ++bits;
  return bits;
}

// Two words as one, for boards up to 128 places with their ring.
__extension__ using TwoWords = unsigned __int128;

// The masks of the layout of a w x h board spread into words of type U.
template <typename U>
struct SpreadMasks {
  int w = 0, h = 0;
  int e = 0;         // w + 2, the spread rows' width
  int steps = 0;     // moves of the rows: bits of the highest row number
  U all_rows = 0;    // bit 0 of every spread row (h + 2 of them)
  U inner = 0;       // the board's cells in the spread word
  U moving[8] = {};  // per move: the bits that move, before it
  U moved[8] = {};   // ... and after it
  int by[8] = {};    // per move: how far, 2^(b + 1) for the row number's bit b
};
template <typename U>
constexpr SpreadMasks<U> spread_masks(int w, int h) {
  SpreadMasks<U> m;
  m.w = w, m.h = h, m.e = w + 2, m.steps = ceil_log2(h);
  const U row_cells = (U{1} << w) - 1;
  for (int y = 0; y < h; ++y) m.inner |= row_cells << ((y + 1) * m.e + 1);
  for (int y = 0; y < h + 2; ++y) m.all_rows |= U{1} << (y * m.e);
  for (int i = 0; i < m.steps; ++i) {
    const int bit = m.steps - 1 - i;
    m.by[i] = 2 << bit;
    for (int y = 0; y < h; ++y) {
      if (((y >> bit) & 1) == 0) continue;
      // Row y's place after the first i moves.
      int at = y * w + m.e + 1;
      for (int k = m.steps - 1; k > bit; --k) {
        if (((y >> k) & 1) != 0) at += 2 << k;
      }
      m.moving[i] |= row_cells << at;
    }
    m.moved[i] = m.moving[i] << m.by[i];
  }
  return m;
}

// A board's word spread, and back, in place (on a Word, TwoWords or a Vec;
// vectors by reference throughout, so that no function takes or returns one
// by value in the portable build), in Steps moves (m.steps): straight code,
// with constants when the masks are known at compile time.
template <int Steps, typename T, typename U>
[[gnu::always_inline]] inline void spread_in_place(T& x, const SpreadMasks<U>& m) {
  x = x << (m.e + 1);
#pragma GCC unroll 8
  for (int i = 0; i < Steps; ++i) {
    const T moving = x & m.moving[i];
    x = (x ^ moving) | (moving << m.by[i]);
  }
}
template <int Steps, typename T, typename U>
[[gnu::always_inline]] inline void pack_in_place(T& x, const SpreadMasks<U>& m) {
#pragma GCC unroll 8
  for (int i = Steps - 1; i >= 0; --i) {
    const T moving = x & m.moved[i];
    x = (x ^ moving) | (moving >> m.by[i]);
  }
  x = x >> (m.e + 1);
}

// The live places, ring included, after one step of a spread board (rows e
// bits wide), under B3/S23 or the rule's terms. Row sums (sum bit and carry)
// of each place's left, own and right cell, then those of the rows above and
// below.
template <bool IsLife, typename T>
[[gnu::always_inline]] inline void spread_step(const T& spread, int e, const Rule& rule, T& live) {
  T s, c, t[4];
  full_adder(spread << 1U, spread, spread >> 1U, s, c);
  nine_sum(s << e, s, s >> e, c << e, c, c >> e, t);
  if constexpr (IsLife) {
    live = (~t[2] & t[1] & t[0]) | (spread & t[2] & ~(t[1] | t[0]));
  } else {
    // The terms' masks, all ones or zero in a word, as wide as T (a Vec
    // takes a word's mask in each lane as it is).
    auto mask = [](Word m) {
      if constexpr (std::is_same_v<T, TwoWords>) {
        return m != 0 ? ~TwoWords{0} : TwoWords{0};
      } else {
        return m;
      }
    };
    live = T{};
    for (int i = 0; i < rule.term_count(); ++i) {
      const RuleTerm& term = rule.terms()[i];
      const T is_t = (t[0] ^ mask(term.flip[0])) & (t[1] ^ mask(term.flip[1])) &
                     (t[2] ^ mask(term.flip[2])) & (t[3] ^ mask(term.flip[3]));
      live |= is_t & ((~spread & mask(term.born)) | (spread & mask(term.stays)));
    }
  }
}

}  // namespace detail
}  // namespace step

#endif  // TESSARWICK_STEPSPREAD_H
