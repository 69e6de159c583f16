#ifndef TESSARWICK_STEPWINDOW_H
#define TESSARWICK_STEPWINDOW_H

#include "step/Rule.h"
#include "step/StepArea.h"

namespace step {

// The step of any board under `rule` from `src` with clip box `clip` into
// `dst` (a byte area of the same size), in strips of rows of the window (or
// on the board's own words when the window spans its width). The window is
// the box widened by one; under a rule with birth on 0 it is the whole board
// instead, whatever the box, and the places beyond the board stay dead.
// Returns true, with the live places' box in `found`, when any place of the
// window came out live; `found` is left alone otherwise.
bool words(const Rule& rule, const Area& src, const Box& clip, unsigned char* dst, Box& found);

// The same for the window's rows from `row_from` to `row_to` alone: only
// places of those rows are written, and
// `found` is the box of their live places. Bands of rows that cover the
// window give together what words() gives, and may be stepped at once on
// several threads as long as bands that run together are more than one row
// of at least 64 places apart: a band writes whole words at its ends. Where
// the window spans the board's width and a row is whole words (a width
// that is a multiple of 64), those words are the band's own, and bands
// that meet may run together.
bool words_rows(const Rule& rule, const Area& src, const Box& clip, long row_from, long row_to,
                unsigned char* dst, Box& found);

}  // namespace step

#endif  // TESSARWICK_STEPWINDOW_H
