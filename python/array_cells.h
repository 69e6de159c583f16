// numpy arrays as a board's cells and back, in bulk: an array's elements
// packed into words of cells row by row (non-zero live, for every numeric
// and bool dtype and any strides), and a board's cells spread out as one
// byte a cell. The module's from_numpy, __array__ and the assignments to a
// region of a board go through here instead of a call per cell.
#ifndef TESSARWICK_PYTHON_ARRAY_CELLS_H
#define TESSARWICK_PYTHON_ARRAY_CELLS_H

#include <pybind11/numpy.h>

#include <cstdint>
#include <vector>

class TABLE;

namespace cells {

using Word = std::uint64_t;

// The cells of a 2-D array [y, x], row y's in words [y * per_row, (y + 1) *
// per_row), cell x at bit x % 64 of word x / 64 (the bits past w are 0).
struct PackedRows {
  long w = 0;
  long h = 0;
  long per_row = 0;
  std::vector<Word> words;
  bool any_live() const;
};

// The array as it is packed: object arrays read as numbers (float64).
// Raises ValueError unless it has two dimensions [y, x].
pybind11::array readable(const pybind11::array& given);

// Packs a 2-D array of numbers or bools (rows by y). Raises ValueError when
// an element is NaN and TypeError for an array of anything but numbers
// (object arrays are read as numbers first).
PackedRows pack(const pybind11::array& given);

// Packs the array straight onto a table of its shape whose cells are all
// dead (a board made for it), without packed rows between; raises as pack
// does, leaving the table part written. The clip box is left as it was.
void pack_onto(const pybind11::array& given, TABLE& table);

// Writes packed rows over the w x h region of the table whose top-left cell
// is (x0, y0) (the region lies on the board), and widens the clip box over
// it where a cell is set live.
void write_rows(TABLE& table, const PackedRows& rows, int x0, int y0);

// The table's cells as a new C-ordered uint8 array [y, x], 1 live.
pybind11::array_t<std::uint8_t> unpack(const TABLE& table);

}  // namespace cells

#endif  // TESSARWICK_PYTHON_ARRAY_CELLS_H
