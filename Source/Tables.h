#ifndef TESSARWICK_TABLES_H
#define TESSARWICK_TABLES_H

#include <cstdint>

// A TABLE is a bounded board of w x h two-state cells, packed eight to a byte.
//
// Cell (x, y) has the cell index pos = y * w + x: rows follow one another with
// no gap, so a row starts on a byte boundary only when its first index is a
// multiple of 8 (in a 10-wide table row 1 starts at bit 2 of byte 1). Cell pos
// lives in byte pos / 8 at bit pos % 8, bits counted from the least
// significant; a set bit is a live cell. When w * h is not a multiple of 8 the
// high bits of the last byte belong to no cell: clear() and the counting
// operators write them, put() never does.
//
// The clip box (clip_min_x ... clip_max_y, inclusive) bounds the live cells as
// last computed by reclip_me() or process_me(). The step trusts it: it visits
// only the box widened by one cell. A box set by a step may reach one place
// beyond the board, where a cell can be born but not stored. Under a rule
// with birth on 0 (NumbToLive[0]) a place far from every live cell is born,
// so the step visits the whole board instead, whatever the box, and nothing
// beyond the board is born.

// Entry b is the mask of bit b.
extern const unsigned char ReadingMask[8];
// Entries 0..7 clear bit b (AND), entries 8..15 set it (OR).
extern const unsigned char WritingMask[16];
// Birth and survival tables, indexed by the number of live neighbours (0..8).
extern bool NumbToLive[10];
extern bool NumbToStay[10];

// The clip box that reclip_me() stores for a table without live cells. Its
// maxima lie three below its minima, so the scan window of a later step
// (the box widened by one) is empty: that step visits and writes nothing.
inline constexpr int EMPTY_CLIP_MIN = 0;
inline constexpr int EMPTY_CLIP_MAX = -3;

class Rule;
namespace step {
class Tracker;
class TorusStepper;
}  // namespace step

class TABLE {
 public:
  TABLE(int _w, int _h);
  ~TABLE();
  TABLE(const TABLE&) = delete;
  TABLE& operator=(const TABLE&) = delete;

  int get_w() const { return w; }
  int get_h() const { return h; }
  int get_CLIP_MIN_X() const { return clip_min_x; }
  int get_CLIP_MAX_X() const { return clip_max_x; }
  int get_CLIP_MIN_Y() const { return clip_min_y; }
  int get_CLIP_MAX_Y() const { return clip_max_y; }

  // Draws the board into the log: a heading with the size and the clip box,
  // then one "|...|" line per row, "X" live and "-" dead.
  void log() const;
  // Lists the byte area into the log, each byte as bits (high to low), as a
  // character and as a number.
  void rawlog() const;

  // The cells as one binary number, cell index i carrying the weight 2^i.
  // Equality compares sizes and whole bytes (spare bits included); order
  // compares cell counts and then cells from the most significant end.
  // None of these reads or changes the clip box.
  bool operator==(const TABLE& ref) const;
  bool operator!=(const TABLE& ref) const;
  TABLE& operator++();
  TABLE& operator+=(unsigned long val);
  bool operator>(const TABLE& ref) const;
  bool operator<(const TABLE& ref) const;

  // Live cells on the board (spare bits not counted).
  long population() const;
  // The first 64 cells as a number, cell index i at bit i: the whole content
  // on a board of up to 64 cells (the number that ++ counts from a cleared
  // table).
  std::uint64_t raw_number() const;
  // A 64-bit digest of the cells, for finding repeated boards quickly: equal
  // tables give equal digests. It reads only the rows of the clip box, so it
  // describes the table when every live cell lies in its box (as after
  // reclip_me(), or after a step into a cleared table).
  std::uint64_t hash() const;
  // Copies the cells (spare bits included) and the clip box into `cible`, a
  // table of the same size; a table of another size is left as it was and
  // false returned.
  bool copy_me(TABLE* cible) const;

  // Recomputes the clip box from every cell.
  void reclip_me();
  // Writes the next generation of this table into `cible` (another table, of
  // any size) under NumbToLive / NumbToStay, visiting only this table's clip
  // box widened by one (its whole board under birth on 0), and sets `cible`'s
  // clip box around the live results.
  void process_me(TABLE* cible) const;
  // The same under `rule` instead of the global tables.
  void process_me(TABLE* cible, const Rule& rule) const;

  // Cell accessors, expanded where they are used. get and put test the range
  // on all four sides: outside the board get reads dead and put writes nothing.
  bool get(int x, int y) const {
    if (x < 0 || x >= w || y < 0 || y >= h) return false;
    const long pos = static_cast<long>(y) * w + x;
    return (data[pos / 8] & ReadingMask[pos % 8]) != 0;
  }
  void put(int x, int y, bool val) {
    if (x < 0 || x >= w || y < 0 || y >= h) return;
    const long pos = static_cast<long>(y) * w + x;
    if (val) {
      data[pos / 8] |= WritingMask[8 + pos % 8];
    } else {
      data[pos / 8] &= WritingMask[pos % 8];
    }
  }
  // By cell index, with no range test: the caller keeps pos in 0 .. size - 1.
  bool raw_get(long pos) const { return (data[pos / 8] & ReadingMask[pos % 8]) != 0; }
  void raw_put(long pos, bool val) {
    if (val) {
      data[pos / 8] |= WritingMask[8 + pos % 8];
    } else {
      data[pos / 8] &= WritingMask[pos % 8];
    }
  }
  // `count` cells live from (x, y) rightwards, whole words at a time; like
  // put(), the cells outside the board are left out.
  void put_run(int x, int y, int count);
  // The byte area as laid out above (byte_length() bytes, the spare bits of
  // the last byte as the operations left them), for reading the cells a word
  // at a time, as the pattern writers do.
  const unsigned char* bytes() const { return data; }
  long byte_length() const { return length; }
  // Every byte 0xFF (all live) or 0x00 (all dead), spare bits included.
  void clear(bool val) {
    if (length >= LARGE_BYTES) {
      clear_large(val);
      return;
    }
    const unsigned char fill = val ? 0xFF : 0x00;
    for (unsigned char *it = data, *end = data + length; it != end; ++it) *it = fill;
  }
  // A table of this many bytes or more is made of zeroed pages that the
  // system maps only when written (a board of 100000 x 100000 that holds a
  // glider costs the pages the glider crosses, not 1.25 GB), and clearing
  // it dead hands its pages back rather than writing them.
  static constexpr long LARGE_BYTES = 16L << 20;

 private:
  // Lets the tests set up clip boxes and read the byte area directly.
  friend struct TableTestAccess;
  // Steps tables tile by tile, on their byte areas.
  friend class step::Tracker;
  // Steps a torus in padded tables, on their byte areas and boxes.
  friend class step::TorusStepper;
  // Reads and writes runs of cells a word at a time (step/BoardBits.h).
  friend struct BoardBits;

  void process_plain(TABLE* cible, const Rule& rule) const;
  void clear_large(bool val);

  unsigned char* data;
  long length;  // bytes: size / 8, plus one for a partial last byte
  long size;    // cells: w * h
  int w;
  int h;
  int x = 0;  // unused; kept at 0
  int y = 0;  // unused; kept at 0
  int clip_min_x;
  int clip_min_y;
  int clip_max_x;
  int clip_max_y;
};

#endif  // TESSARWICK_TABLES_H
