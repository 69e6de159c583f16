// The pattern writers (RLE and plaintext of a board's live cells) and a read
// pattern drawn on a board, a word of cells at a time. The writers read the
// board as one string of bits: the live box and the runs come from scanning
// it a word at a time (a word that holds no change of cell is passed whole,
// and the empty rows between two live ones are crossed in one scan), and the
// text goes out in blocks of 64 KiB to a sink. A pattern's runs are set as
// runs of bits.
#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "MainHeader.h"
#include "patterns/Patterns.h"
#include "step/PackedBits.h"

namespace {

using packed::highest_set;
using packed::lowest_set;
using packed::Word;
using packed::WORD_BITS;

// A table's cells as one string of bits: cell (x, y) is bit y * w + x.
class Cells {
 public:
  explicit Cells(const TABLE& table)
      : d_(table.bytes()),
        length_(table.byte_length()),
        w_(table.get_w()),
        size_(static_cast<long>(table.get_w()) * table.get_h()) {}
  long size() const { return size_; }
  long w() const { return w_; }

  // The eight bytes from byte `byte` on (bits 8 * byte on), those past the
  // area read as dead.
  Word bytes_at(long byte) const {
    if (byte + 8 <= length_) return packed::load_word(d_ + byte);
    return byte < length_ ? packed::load_short(d_ + byte, length_ - byte) : 0;
  }
  // The first live cell from `pos` on, before `end`; `end` when there is none.
  // Dead cells are passed a word at a time, and 64 bytes at a time where
  // those lie within the area.
  long next_live(long pos, long end) const {
    if (pos >= end) return end;
    long byte = pos / 8;
    const Word first = bytes_at(byte) >> (pos % 8);
    if (first != 0) return std::min(end, pos + lowest_set(first));
    byte += 8;
    const long blocks_end = std::min(length_, (end + 7) / 8);
    while (byte + 64 <= blocks_end) {
      Word any = 0;
      for (int k = 0; k < 64; k += 8) any |= packed::load_word(d_ + byte + k);
      if (any != 0) break;
      byte += 64;
    }
    for (; byte * 8 < end; byte += 8) {
      const Word v = bytes_at(byte);
      if (v != 0) return std::min(end, byte * 8 + lowest_set(v));
    }
    return end;
  }
  // The last live cell from `from` on, before `end`; from - 1 when there is
  // none.
  long last_live(long from, long end) const {
    for (long hi = end; hi > from;) {
      const long lo = std::max(from, hi - WORD_BITS);
      const auto n = static_cast<int>(hi - lo);
      Word v = packed::load_bits(d_, length_, lo);
      if (n < WORD_BITS) v &= (Word{1} << n) - 1;
      if (v != 0) return lo + highest_set(v);
      hi = lo;
    }
    return from - 1;
  }

 private:
  const unsigned char* d_;
  long length_;
  long w_;
  long size_;
};

struct CellBox {
  bool any = false;
  long min_x = 0, min_y = 0, max_x = -1, max_y = -1;
  long first = 0;  // the first live cell (bit)
  long last = -1;  // the last live cell
};

// The live cells' bounding box: the first and last live cells give its rows
// and a first guess of its columns; then each row's cells left and right of
// the columns found so far are looked at, until the box spans the board's
// width.
// Only the cells from `from` to `to` are looked at: the rest are dead.
CellBox live_box(const Cells& cells, long from, long to) {
  CellBox box;
  const long w = cells.w();
  const long first = cells.next_live(from, to);
  if (first >= to) return box;
  const long last = cells.last_live(first, to);
  box.any = true;
  box.first = first;
  box.last = last;
  box.min_y = first / w;
  box.max_y = last / w;
  long min_x = std::min(first % w, last % w);
  long max_x = std::max(first % w, last % w);
  for (long row = box.min_y; row <= box.max_y && (min_x > 0 || max_x < w - 1); ++row) {
    const long row_start = row * w;
    const long left = cells.next_live(row_start, row_start + min_x);
    min_x = left - row_start;
    const long right = cells.last_live(row_start + max_x + 1, row_start + w);
    max_x = std::max(max_x, right - row_start);
  }
  box.min_x = min_x;
  box.max_x = max_x;
  return box;
}

CellBox live_box(const Cells& cells) { return live_box(cells, 0, cells.size()); }

// The live box of a table whose clip box holds every live cell, found over
// the rows of the clip box alone.
CellBox live_box_within(const TABLE& table, const Cells& cells) {
  const long y0 = std::max(table.get_CLIP_MIN_Y(), 0);
  const long y1 = std::min(table.get_CLIP_MAX_Y(), table.get_h() - 1);
  if (y0 > y1) return CellBox{};
  return live_box(cells, y0 * cells.w(), (y1 + 1) * cells.w());
}

// Text put in blocks of BLOCK bytes to a sink; each item written whole into
// the block, which has room for the longest item beyond BLOCK.
class BlockOut {
 public:
  static constexpr std::size_t BLOCK = std::size_t{1} << 16;
  static constexpr std::size_t ROOM = 128;

  explicit BlockOut(TextSink& sink) : sink_(sink), block_(new char[BLOCK + ROOM]) {
    p_ = block_.get();
    full_ = p_ + BLOCK;
  }
  BlockOut(const BlockOut&) = delete;
  BlockOut& operator=(const BlockOut&) = delete;

  void text(const std::string& s) { text(s.data(), s.size()); }
  void text(const char* s, std::size_t n) {
    while (n > 0) {
      const std::size_t part = std::min<std::size_t>(n, static_cast<std::size_t>(full_ - p_) + 1);
      std::memcpy(p_, s, part);
      p_ += part;
      s += part;
      n -= part;
      room();
    }
  }
  void repeat(char c, long n) {
    while (n > 0) {
      const long part = std::min<long>(n, full_ - p_ + 1);
      std::memset(p_, c, static_cast<std::size_t>(part));
      p_ += part;
      n -= part;
      room();
    }
  }
  // Flushes a full block; after it at least ROOM bytes may be written.
  void room() {
    if (p_ >= full_) flush();
  }
  void flush() { p_ = flush(p_); }
  // The block up to `end` written out; where the next byte goes.
  char* flush(char* end) {
    if (end > block_.get()) sink_.write(block_.get(), static_cast<std::size_t>(end - block_.get()));
    return block_.get();
  }
  char* full() const { return full_; }
  char* p_;

 private:
  TextSink& sink_;
  std::unique_ptr<char[]> block_;
  char* full_;
};

// An RLE item, "<count><tag>" (the count left out when it is 1), written at
// `p`; where the next one goes.
inline char* put_item(char* p, long count, char tag) {
  if (count > 1) {
    char digits[24];
    char* d = digits + sizeof digits;
    for (; count > 0; count /= 10) *--d = static_cast<char>('0' + count % 10);
    const auto size = static_cast<std::size_t>(digits + sizeof digits - d);
    std::memcpy(p, d, size);
    p += size;
  }
  *p = tag;
  return p + 1;
}
// The same for a count from 1 to 9, with no branch on the count: its digit
// is written in any case, and the tag over it when the count is 1 (`more`,
// 0 for a count of 1 and 1 for 2 to 9, is reckoned so that the compiler
// makes no branch of it either).
inline char* put_small(char* p, long count, char tag) {
  const long more = (count + 14) >> 4;
  p[0] = static_cast<char>('0' + count);
  p[more] = tag;
  return p + more + 1;
}
// A run's item, of any count (from 1 on).
inline char* put_run(char* p, long count, char tag) {
  return count < 10 ? put_small(p, count, tag) : put_item(p, count, tag);
}

// RLE items in lines of at most LINE characters, an item that would pass a
// line's end going on a new line. The items are made one after another in a
// stage with no line breaks, which is then cut into lines: a line ends after
// its last whole item, found from the end of LINE characters (an item ends
// at its tag, the one character of it that is no digit). Making the items
// thus tests nothing but the stage's room, once a word of cells.
class RleLines {
 public:
  static constexpr int LINE = 70;
  static constexpr long STAGE = 1L << 14;
  // Room beyond STAGE: a word of cells makes at most 64 items of at most
  // 11 characters each.
  static constexpr long STAGE_ROOM = 64 * 11 + 64;

  explicit RleLines(BlockOut& out) : out_(out), stage_(new char[STAGE + STAGE_ROOM]) {}
  char* stage() const { return stage_.get(); }
  char* stage_full() const { return stage_.get() + STAGE; }
  // The items staged up to `end` into lines; the stage is empty again.
  void take(const char* end) {
    const char* at = stage_.get();
    while (end - at > LINE - line_) {
      long fit = LINE - line_;
      while (fit > 0 && at[fit - 1] >= '0' && at[fit - 1] <= '9') --fit;
      out_.text(at, static_cast<std::size_t>(fit));
      out_.text("\n", 1);
      at += fit;
      line_ = 0;
    }
    out_.text(at, static_cast<std::size_t>(end - at));
    line_ += end - at;
  }

 private:
  BlockOut& out_;
  std::unique_ptr<char[]> stage_;
  long line_ = 0;  // characters on the current line
};

// The RLE items of the live cells: each row that holds live cells is its ends
// of row since the last one ('$', none before the first), its dead cells
// from the box's left side to its first live one, then its runs up to its last
// live cell, found from the changes of cell in each word of the row.
void rle_cells(const Cells cells, const CellBox& box, RleLines& lines) {
  char* const stage = lines.stage();
  char* const stage_full = lines.stage_full();
  char* p = stage;
  const long w = cells.w();
  const long end = box.last + 1;
  const long min_x = box.min_x;
  const long width = box.max_x + 1;
  long previous_row = box.min_y;
  for (long pos = box.first; pos < end;) {
    const long row = pos / w;
    const long row_start = row * w;
    const long right = row_start + width;
    if (p >= stage_full) {
      lines.take(p);
      p = stage;
    }
    if (row > previous_row) p = put_run(p, row - previous_row, '$');
    if (pos > row_start + min_x) p = put_run(p, pos - (row_start + min_x), 'b');
    // From the first live cell: a run ends where a cell differs from the one
    // before it (a bit of `changes`), and the tag goes from 'o' to 'b' and
    // back.
    char tag = 'o';
    long run_start = pos;
    Word before = 1;  // the cell before the word's first, as a bit
    for (long at = pos; at < right;) {
      if (p >= stage_full) {
        lines.take(p);
        p = stage;
      }
      const auto shift = static_cast<int>(at % 8);
      const int n = static_cast<int>(std::min<long>(WORD_BITS - shift, right - at));
      const Word v = cells.bytes_at(at / 8) >> shift;
      Word changes = v ^ ((v << 1U) | before);
      if (n < WORD_BITS) changes &= (Word{1} << n) - 1;
      before = (v >> (n - 1)) & 1U;
      while (changes != 0) {
        const long change = at + lowest_set(changes);
        changes &= changes - 1;
        p = put_run(p, change - run_start, tag);
        tag = static_cast<char>(tag ^ ('o' ^ 'b'));
        run_start = change;
      }
      at += n;
    }
    if (tag == 'o') p = put_run(p, right - run_start, 'o');
    previous_row = row;
    pos = cells.next_live(right, end);
  }
  lines.take(p);
}

// Eight cells as plaintext, cell i at character i, for each value of a byte.
struct CellChars {
  char chars[256][8];
  CellChars() : chars() {
    for (int b = 0; b < 256; ++b) {
      for (int i = 0; i < 8; ++i) chars[b][i] = ((b >> i) & 1) != 0 ? 'O' : '.';
    }
  }
};

void cells_rows(const Cells& cells, const CellBox& box, BlockOut& out) {
  static const CellChars table;
  const long w = cells.w();
  const long end = box.last + 1;
  long previous_row = box.min_y - 1;
  for (long pos = box.first; pos < end;) {
    const long row = pos / w;
    const long row_start = row * w;
    const long right = row_start + box.max_x + 1;
    out.repeat('\n', row - previous_row - 1);
    // The row's cells from the box's left side to its last live cell, eight
    // characters from each byte of a word.
    const long stop = cells.last_live(pos, right) + 1;
    for (long at = row_start + box.min_x; at < stop;) {
      const auto shift = static_cast<int>(at % 8);
      const int n = static_cast<int>(std::min<long>(WORD_BITS - shift, stop - at));
      const Word v = cells.bytes_at(at / 8) >> shift;
      for (int k = 0; k < n; k += 8) std::memcpy(out.p_ + k, table.chars[(v >> k) & 0xFFU], 8);
      out.p_ += n;
      out.room();
      at += n;
    }
    *out.p_++ = '\n';
    out.room();
    previous_row = row;
    pos = cells.next_live(right, end);
  }
}

// The bits set in a word, reckoned inline (the portable build has no
// instruction for it, and the compiler's fallback is a call).
inline long bits_set(Word v) {
  v -= (v >> 1U) & 0x5555555555555555ULL;
  v = (v & 0x3333333333333333ULL) + ((v >> 2U) & 0x3333333333333333ULL);
  v = (v + (v >> 4U)) & 0x0F0F0F0F0F0F0F0FULL;
  return static_cast<long>((v * 0x0101010101010101ULL) >> 56U);
}

// At least as many bytes as the RLE items of the live cells take, for a
// string to hold them without growing (which copies the text again at each
// doubling and takes fresh memory each time): the live runs counted from the
// starts of run in each word; each run is one live item and at most one dead
// item before it, each row a '$' item. The counts of those items add up to
// at most the box's cells and rows, and an item of count c takes at most
// 2 + log10(c) characters, so by concavity k items take at most
// k (2 + log10(total / k)); a line holds at least LINE - 11 characters
// before its break.
std::size_t rle_size_bound(const Cells& cells, const CellBox& box) {
  const long w = cells.w();
  const long end = box.last + 1;
  long runs = 0;
  for (long pos = box.first; pos < end;) {
    const long right = pos / w * w + box.max_x + 1;
    Word before = 0;
    for (long at = pos; at < right;) {
      const auto shift = static_cast<int>(at % 8);
      const int n = static_cast<int>(std::min<long>(WORD_BITS - shift, right - at));
      const Word v = cells.bytes_at(at / 8) >> shift;
      Word starts = v & ~((v << 1U) | before);
      if (n < WORD_BITS) starts &= (Word{1} << n) - 1;
      runs += bits_set(starts);
      before = (v >> (n - 1)) & 1U;
      at += n;
    }
    pos = cells.next_live(right, end);
  }
  const double rows = static_cast<double>(box.max_y - box.min_y + 1);
  const double items = 2.0 * static_cast<double>(runs) + rows + 1;
  const double total = static_cast<double>(box.max_x - box.min_x + 2) * rows;
  const double chars = items * (2 + std::log10(std::max(1.0, total / items)));
  return static_cast<std::size_t>(chars + chars / (RleLines::LINE - 11)) + 16;
}

// The size of the plaintext rows: each row of the box up to its last live
// cell and its newline.
std::size_t cells_size(const Cells& cells, const CellBox& box) {
  const long w = cells.w();
  const long end = box.last + 1;
  long size = box.max_y - box.min_y + 1;  // the newlines
  for (long pos = box.first; pos < end;) {
    const long row_start = pos / w * w;
    const long right = row_start + box.max_x + 1;
    size += cells.last_live(pos, right) + 1 - (row_start + box.min_x);
    pos = cells.next_live(right, end);
  }
  return static_cast<std::size_t>(size);
}

void rle_text(const TABLE& table, const Cells& cells, const CellBox& box, const std::string& rule,
              std::uint64_t generation, const std::vector<std::string>& comments,
              const std::optional<BoardOrigin>& origin, TextSink& sink, bool torus) {
  const BoardOrigin plane = plane_origin(table.get_w(), table.get_h());
  const BoardOrigin at = origin.value_or(plane);
  // The board is the bounded plane only where it lies as the plane does.
  const bool bounded = at.x == plane.x && at.y == plane.y;
  BlockOut out(sink);
  out.text("#CXRLE Pos=" + std::to_string(at.x + box.min_x) + "," +
           std::to_string(at.y + box.min_y) + " Gen=" + std::to_string(generation) + "\n");
  for (const std::string& comment : comments) {
    if (!comment.empty() && comment[0] == '#' && comment.rfind("#CXRLE", 0) != 0) {
      out.text(comment);
      out.text("\n", 1);
    }
  }
  out.text("x = " + std::to_string(box.max_x - box.min_x + 1) +
           ", y = " + std::to_string(box.max_y - box.min_y + 1) + ", rule = " + rule +
           (bounded ? (torus ? ":T" : ":P") + std::to_string(table.get_w()) + "," +
                          std::to_string(table.get_h())
                    : std::string()) +
           "\n");
  RleLines lines(out);
  if (box.any) rle_cells(cells, box, lines);
  *lines.stage() = '!';
  lines.take(lines.stage() + 1);
  out.text("\n", 1);
  out.flush();
}

// A long text is written to fresh memory: in pages of 2 MiB, where the
// system gives them, that costs a fault every 2 MiB instead of every 4 KiB.
void advise_large_pages(std::string& text) {
#ifdef MADV_HUGEPAGE
  constexpr std::size_t HUGE_PAGE = std::size_t{1} << 21;
  const std::size_t skip =
      (HUGE_PAGE - reinterpret_cast<std::uintptr_t>(text.data()) % HUGE_PAGE) % HUGE_PAGE;
  if (text.capacity() >= skip + HUGE_PAGE) {
    madvise(text.data() + skip, (text.capacity() - skip) / HUGE_PAGE * HUGE_PAGE, MADV_HUGEPAGE);
  }
#else
  (void)text;
#endif
}

}  // namespace

void write_rle(const TABLE& table, const std::string& rule, std::uint64_t generation,
               const std::vector<std::string>& comments, const std::optional<BoardOrigin>& origin,
               TextSink& sink, bool torus, bool within_box) {
  const Cells cells(table);
  rle_text(table, cells, within_box ? live_box_within(table, cells) : live_box(cells), rule,
           generation, comments, origin, sink, torus);
}

std::string write_rle(const TABLE& table, const std::string& rule, std::uint64_t generation,
                      const std::vector<std::string>& comments,
                      const std::optional<BoardOrigin>& origin, bool torus, bool within_box) {
  const Cells cells(table);
  const CellBox box = within_box ? live_box_within(table, cells) : live_box(cells);
  std::size_t header = 128 + rule.size();
  for (const std::string& comment : comments) header += comment.size() + 1;
  std::string text;
  text.reserve(header + (box.any ? rle_size_bound(cells, box) : 0));
  advise_large_pages(text);
  StringSink sink(text);
  rle_text(table, cells, box, rule, generation, comments, origin, sink, torus);
  return text;
}

void write_cells(const TABLE& table, const std::string& comment, TextSink& sink, bool within_box) {
  const Cells cells(table);
  const CellBox box = within_box ? live_box_within(table, cells) : live_box(cells);
  BlockOut out(sink);
  out.text("!" + comment + "\n");
  if (box.any) cells_rows(cells, box, out);
  out.flush();
}

std::string write_cells(const TABLE& table, const std::string& comment, bool within_box) {
  const Cells cells(table);
  const CellBox box = within_box ? live_box_within(table, cells) : live_box(cells);
  std::string text;
  text.reserve(comment.size() + 2 + (box.any ? cells_size(cells, box) : 0));
  StringSink sink(text);
  BlockOut out(sink);
  out.text("!" + comment + "\n");
  if (box.any) cells_rows(cells, box, out);
  out.flush();
  return text;
}

void draw_pattern(TABLE& table, const Pattern& pattern, std::int64_t x, std::int64_t y) {
  const std::int64_t w = table.get_w();
  const std::int64_t h = table.get_h();
  for (const PatternRun& run : pattern.runs) {
    const std::int64_t row = y + run.y;
    if (row < 0 || row >= h) continue;
    const std::int64_t from = std::max<std::int64_t>(x + run.x, 0);
    const std::int64_t to = std::min<std::int64_t>(x + run.x + run.length, w);
    if (from < to) {
      table.put_run(static_cast<int>(from), static_cast<int>(row), static_cast<int>(to - from));
    }
  }
}
