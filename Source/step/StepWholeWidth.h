#ifndef TESSARWICK_STEPWHOLEWIDTH_H
#define TESSARWICK_STEPWHOLEWIDTH_H

#include "step/Rule.h"
#include "step/StepArea.h"

namespace step {
namespace detail {

// The step for a window that spans the board's width: columns col0 .. col1,
// -1 or 0 .. w - 1 or w, and rows row0 .. row1 (-1 .. h at most, some of them
// on the board), on the board's own words, under `rule` (without birth on 0
// or, with it, for a window that is the board (no ring place in it).
// The ring places (rows -1 and h, columns -1 and w) are not stored; their
// births only widen the box, those of a ring column outside the window not
// even that. The ring rows of the window are stepped with the board's rows,
// as the rows before and after it in the words.
bool whole_width(const Rule& rule, const Area& src, unsigned char* dst, long col0, long col1,
                 long row0, long row1, Box& found);

}  // namespace detail
}  // namespace step

#endif  // TESSARWICK_STEPWHOLEWIDTH_H
