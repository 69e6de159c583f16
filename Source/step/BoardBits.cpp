// Runs of a board's cells a word at a time, its live box and live cells
// (see BoardBits.h), on the table's byte area through the word helpers of
// PackedBits.h.
#include "step/BoardBits.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "Tables.h"
#include "step/PackedBits.h"

using packed::Word;

void BoardBits::read_run(const TABLE& table, long pos, long n, Word* words) {
  for (long k = 0; k * 64 < n; ++k) {
    Word v = packed::load_bits(table.data, table.length, pos + k * 64);
    const long left = n - k * 64;
    if (left < 64) v &= (Word{1} << left) - 1;
    words[k] = v;
  }
}

void BoardBits::write_run(TABLE& table, long pos, long n, const Word* words) {
  if (n <= 0) return;
  packed::BitWriter out(table.data, pos);
  long k = 0;
  for (; (k + 1) * 64 <= n; ++k) out.put(words[k], 64);
  const long left = n - k * 64;
  if (left > 0) out.put(words[k] & ((Word{1} << left) - 1), static_cast<int>(left));
  out.finish();
}

void BoardBits::fill_run(TABLE& table, long pos, long n, bool live) {
  if (n <= 0) return;
  unsigned char* d = table.data;
  const long end = pos + n;  // one past the run
  const unsigned char fill = live ? 0xFF : 0x00;
  auto set_bits = [&](long byte, unsigned mask) {
    d[byte] = static_cast<unsigned char>(live ? (d[byte] | mask) : (d[byte] & ~mask));
  };
  const long first_whole = (pos + 7) / 8;
  const long last_whole = end / 8;  // one past the last whole byte
  if (first_whole > last_whole) {
    // Within one byte.
    set_bits(pos / 8, ((1U << (end - pos)) - 1U) << (pos % 8));
    return;
  }
  if (pos % 8 != 0) set_bits(pos / 8, (0xFFU << (pos % 8)) & 0xFFU);
  std::fill(d + first_whole, d + last_whole, fill);
  if (end % 8 != 0) set_bits(last_whole, (1U << (end % 8)) - 1U);
}

namespace {

// The rows and columns of the clip box that lie on the board; false when
// the box holds no cell of it.
bool box_on_board(const TABLE& t, long& x0, long& y0, long& x1, long& y1) {
  x0 = std::max(t.get_CLIP_MIN_X(), 0);
  y0 = std::max(t.get_CLIP_MIN_Y(), 0);
  x1 = std::min(t.get_CLIP_MAX_X(), t.get_w() - 1);
  y1 = std::min(t.get_CLIP_MAX_Y(), t.get_h() - 1);
  return x0 <= x1 && y0 <= y1;
}

// Word k of the n bits from bit `first` of the table (its last word cut at n).
Word bits_from(const TABLE& t, long first, long n, long k) {
  Word v = packed::load_bits(t.bytes(), t.byte_length(), first + k * 64);
  if (n - k * 64 < 64) v &= (Word{1} << (n - k * 64)) - 1;
  return v;
}

}  // namespace

void BoardBits::or_rows(const TABLE& table, long x, long n, long y0, long y1, Word* words) {
  const long count = words_for(n);
  std::fill(words, words + count, Word{0});
  for (long y = y0; y <= y1; ++y) {
    const long first = y * table.w + x;
    for (long k = 0; k < count; ++k) words[k] |= bits_from(table, first, n, k);
  }
}

std::optional<step::Box> BoardBits::live_box(const TABLE& table) {
  long x0, y0, x1, y1;
  if (!box_on_board(table, x0, y0, x1, y1)) return std::nullopt;
  const long w = table.w;
  const long span = x1 - x0 + 1;
  std::optional<step::Box> found;
  for (long y = y0; y <= y1; ++y) {
    const long row = y * w + x0;
    for (long k = 0; k * 64 < span; ++k) {
      const Word v = bits_from(table, row, span, k);
      if (v == 0) continue;
      const int first = static_cast<int>(x0 + k * 64 + packed::lowest_set(v));
      if (!found) {
        found = step::Box{first, static_cast<int>(y), first, static_cast<int>(y)};
      } else {
        found->min_x = std::min(found->min_x, first);
        found->max_y = static_cast<int>(y);
      }
      // The row's last live cell, from its last word that has one.
      for (long j = (span - 1) / 64; j >= k; --j) {
        const Word u = bits_from(table, row, span, j);
        if (u == 0) continue;
        found->max_x =
            std::max(found->max_x, static_cast<int>(x0 + j * 64 + packed::highest_set(u)));
        break;
      }
      break;
    }
  }
  return found;
}

bool BoardBits::any_live(const TABLE& table) {
  long x0, y0, x1, y1;
  if (!box_on_board(table, x0, y0, x1, y1)) return false;
  // Whole rows of the box: one run.
  const long first = y0 * table.w;
  const long n = (y1 - y0 + 1) * table.w;
  for (long k = 0; k * 64 < n; ++k) {
    const Word v = bits_from(table, first, n, k);
    if (v != 0) return true;
  }
  return false;
}

void BoardBits::widen_box(TABLE& table, const step::Box& cells) {
  if (table.clip_max_x < table.clip_min_x || table.clip_max_y < table.clip_min_y) {
    set_box(table, cells);
    return;
  }
  table.clip_min_x = std::min(table.clip_min_x, cells.min_x);
  table.clip_min_y = std::min(table.clip_min_y, cells.min_y);
  table.clip_max_x = std::max(table.clip_max_x, cells.max_x);
  table.clip_max_y = std::max(table.clip_max_y, cells.max_y);
}

void BoardBits::set_box(TABLE& table, const step::Box& box) {
  table.clip_min_x = box.min_x;
  table.clip_min_y = box.min_y;
  table.clip_max_x = box.max_x;
  table.clip_max_y = box.max_y;
}

long BoardBits::population(const TABLE& table) {
  long x0, y0, x1, y1;
  if (!box_on_board(table, x0, y0, x1, y1)) return 0;
  const long span = x1 - x0 + 1;
  long count = 0;
  if (span == table.w) {
    // Rows as wide as the board: one run.
    const long n = (y1 - y0 + 1) * table.w;
    for (long k = 0; k * 64 < n; ++k) {
      count += __builtin_popcountll(bits_from(table, y0 * table.w, n, k));
    }
    return count;
  }
  for (long y = y0; y <= y1; ++y) {
    const long row = y * table.w + x0;
    for (long k = 0; k * 64 < span; ++k) {
      const Word v = bits_from(table, row, span, k);
      count += __builtin_popcountll(v);
    }
  }
  return count;
}

bool BoardBits::within_step_window(const TABLE& target, const TABLE& from) {
  return target.clip_min_x >= static_cast<long>(from.clip_min_x) - 1 &&
         target.clip_max_x <= static_cast<long>(from.clip_max_x) + 1 &&
         target.clip_min_y >= static_cast<long>(from.clip_min_y) - 1 &&
         target.clip_max_y <= static_cast<long>(from.clip_max_y) + 1;
}

void BoardBits::swap_cells(TABLE& a, TABLE& b) {
  if (a.w != b.w || a.h != b.h) throw std::invalid_argument("tables of different sizes");
  std::swap(a.data, b.data);
  std::swap(a.clip_min_x, b.clip_min_x);
  std::swap(a.clip_min_y, b.clip_min_y);
  std::swap(a.clip_max_x, b.clip_max_x);
  std::swap(a.clip_max_y, b.clip_max_y);
}

void BoardBits::fit_box(TABLE& table, const step::Box& holding) {
  set_box(table, holding);
  const std::optional<step::Box> found = live_box(table);
  set_box(table, found ? *found
                       : step::Box{EMPTY_CLIP_MIN, EMPTY_CLIP_MIN, EMPTY_CLIP_MAX, EMPTY_CLIP_MAX});
}

void BoardBits::copy_into_dead(const TABLE& from, TABLE& to) {
  long x0, y0, x1, y1;
  if (box_on_board(from, x0, y0, x1, y1)) {
    const long first = y0 * from.w / 8;
    const long end = std::min(from.length, ((y1 + 1) * from.w + 7) / 8);
    std::copy(from.data + first, from.data + end, to.data + first);
  }
  // The bits past the last cell go with the table's bytes.
  if (from.length > 0) to.data[from.length - 1] = from.data[from.length - 1];
  to.clip_min_x = from.clip_min_x;
  to.clip_min_y = from.clip_min_y;
  to.clip_max_x = from.clip_max_x;
  to.clip_max_y = from.clip_max_y;
}

std::vector<long> BoardBits::live_indexes(const TABLE& table) {
  std::vector<long> found;
  long x0, y0, x1, y1;
  if (!box_on_board(table, x0, y0, x1, y1)) return found;
  const long first = y0 * table.w;
  const long n = (y1 - y0 + 1) * table.w;
  for (long k = 0; k * 64 < n; ++k) {
    Word v = bits_from(table, first, n, k);
    for (; v != 0; v &= v - 1) found.push_back(first + k * 64 + packed::lowest_set(v));
  }
  return found;
}

const unsigned char* BoardBits::bytes(const TABLE& table) { return table.data; }
unsigned char* BoardBits::bytes(TABLE& table) { return table.data; }
long BoardBits::byte_count(const TABLE& table) { return table.length; }
