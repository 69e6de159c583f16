#ifndef TESSARWICK_STEPONEWORD_H
#define TESSARWICK_STEPONEWORD_H

#include "step/Rule.h"
#include "step/StepArea.h"

namespace step {

// Boards with cells that fit one 64-bit word together with the ring of
// places just outside them ((w + 2) x (h + 2) places at most 64: up to 6 x 6,
// 8 x 4 ...), the sizes a census goes through.
constexpr bool fits_one_word(long w, long h) { return w >= 1 && h >= 1 && (w + 2) * (h + 2) <= 64; }

// The step from `src` with clip box `clip` into `dst` (a byte area of the
// same size) of a board that fits one word, under `rule` (without birth on
// 0).
// Returns true, with the live places' box in `found`, when any place of the
// window came out live; `found` is left alone otherwise.
bool one_word(const Rule& rule, const Area& src, const Box& clip, unsigned char* dst, Box& found);

// The box of the live cells of a board that fits one word; false when it has
// none.
bool one_word_box(const Area& board, Box& found);

}  // namespace step

#endif  // TESSARWICK_STEPONEWORD_H
