#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__linux__) && !defined(__EMSCRIPTEN__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "MainHeader.h"
#include "step/PackedBits.h"
#include "step/Step.h"

TABLE::TABLE(int _w, int _h)
    : data(nullptr),
      length(0),
      size(static_cast<long>(_w) * _h),
      w(_w),
      h(_h),
      clip_min_x(0),
      clip_min_y(0),
      clip_max_x(0),
      clip_max_y(0) {
  length = size / 8 + (size % 8 != 0 ? 1 : 0);
  // A 100 x 100 board takes 1250 bytes. An allocation failure throws
  // std::bad_alloc out of the constructor; the pool catches it while growing.
  // A large table comes zeroed from calloc, whose fresh pages stay unmapped
  // until written; a small one is cleared here.
  if (length >= LARGE_BYTES) {
    data = static_cast<unsigned char*>(std::calloc(static_cast<std::size_t>(length), 1));
    if (data == nullptr) throw std::bad_alloc();
  } else {
    data = new unsigned char[length];
  }
  log_write("Map created : (char length : ", length, ", size : ", size, ") ", w, "x", h, '\n');
  if (length < LARGE_BYTES) clear(false);
}

TABLE::~TABLE() {
  log_write("Map destroyed : (char length : ", length, ", size : ", size, ") ", w, "x", h, '\n');
  if (length >= LARGE_BYTES) {
    std::free(data);
  } else {
    delete[] data;
  }
}

void TABLE::clear_large(bool val) {
#if defined(__linux__) && !defined(__EMSCRIPTEN__)
  if (!val) {
    // The whole pages inside the area handed back (read again, they are
    // zero, and cost nothing until written), the bytes around them written.
    const long page = sysconf(_SC_PAGESIZE);
    if (page > 0) {
      const auto begin = static_cast<long>(reinterpret_cast<std::uintptr_t>(data) %
                                           static_cast<std::uintptr_t>(page));
      unsigned char* const first = data + (page - begin) % page;
      unsigned char* const last = data + (begin + length) / page * page - begin;
      if (first < last &&
          madvise(first, static_cast<std::size_t>(last - first), MADV_DONTNEED) == 0) {
        std::fill(data, first, 0);
        std::fill(last, data + length, 0);
        return;
      }
    }
  }
#endif
  std::fill(data, data + length, val ? 0xFF : 0x00);
}

// ---------------------------------------------------------------------------
// Dumps

void TABLE::log() const {
  LoG* const out = Global_log;
  if (out == nullptr) return;
  // One picture stays whole in the log when several threads write to it.
  const auto held = out->hold();
  log_write("Table (", w, ", ", h, ")", '\n', "      From ", clip_min_x, " to ", clip_max_x, '\n',
            "      From ", clip_min_y, " to ", clip_max_y, '\n');
  std::string row;
  for (int row_y = 0; row_y < h; ++row_y) {
    row.assign(1, '|');
    for (int col_x = 0; col_x < w; ++col_x) row += get(col_x, row_y) ? 'X' : '-';
    row += '|';
    *out << row << '\n';
  }
}

void TABLE::rawlog() const {
  LoG* const out = Global_log;
  if (out == nullptr) return;
  const auto held = out->hold();
  log_write("Table : ", length, " (h->l)", '\n');
  for (long i = 0; i < length; ++i) {
    const unsigned char it = data[i];
    *out << "    " << i << " : |";
    for (int b = 7; b >= 0; --b) *out << ((it & ReadingMask[b]) != 0);
    // The byte goes through the character operation, so a byte of value 10
    // completes the log line here.
    *out << "| <" << static_cast<char>(it) << ">"
         << " = " << static_cast<int>(it) << '\n';
  }
}

// ---------------------------------------------------------------------------
// Counting and ordering

namespace {

using packed::highest_set;
using packed::last_byte_mask;
using packed::load_bits;
using packed::load_word;
using packed::lowest_set;
using packed::range_mask;
using packed::Word;
using packed::WORD_BITS;

}  // namespace

bool TABLE::operator==(const TABLE& ref) const {
  if (w != ref.w || h != ref.h) return false;
  if (length <= 8) return packed::load_upto8(data, length) == packed::load_upto8(ref.data, length);
  return std::equal(data, data + length, ref.data);
}

bool TABLE::operator!=(const TABLE& ref) const { return !(*this == ref); }

TABLE& TABLE::operator++() {
  // Whole bytes with the carry: the spare bits of the last byte count too, and
  // a carry out of the last byte is lost. A table of up to eight bytes is one
  // number.
  if (length <= 8) {
    const Word v = packed::load_upto8(data, length) + 1;
    packed::store_upto8(data, length, v);
    return *this;
  }
  for (long i = 0; i < length; ++i) {
    const bool was_full = data[i] == 0xFF;
    ++data[i];
    if (!was_full) break;
  }
  return *this;
}

TABLE& TABLE::operator+=(unsigned long val) {
  // Adds val as a multi-byte number in one pass: the same table as val calls
  // of ++, since both add val modulo 2^(8 * length).
  unsigned long carry = val;
  for (long i = 0; i < length && carry != 0; ++i) {
    const unsigned sum = data[i] + static_cast<unsigned>(carry & 0xFFU);
    data[i] = static_cast<unsigned char>(sum & 0xFFU);
    carry = (carry >> 8U) + (sum >> 8U);
  }
  return *this;
}

bool TABLE::operator>(const TABLE& ref) const {
  if (size != ref.size || length == 0) return false;
  // Same cell count, hence same byte count. From the top: the last byte with
  // its spare bits masked off, then eight bytes at a time, then the bytes
  // left; the highest differing bit decides.
  long i = length - 1;
  const unsigned top = data[i] & last_byte_mask(size);
  const unsigned ref_top = ref.data[i] & last_byte_mask(size);
  if (top != ref_top) return ((top >> highest_set(top ^ ref_top)) & 1U) != 0;
  for (; i >= 8; i -= 8) {
    const Word mine = load_word(data + i - 8);
    const Word theirs = load_word(ref.data + i - 8);
    if (mine != theirs) return ((mine >> highest_set(mine ^ theirs)) & 1U) != 0;
  }
  while (i-- > 0) {
    const unsigned mine = data[i];
    const unsigned theirs = ref.data[i];
    if (mine != theirs) return ((mine >> highest_set(mine ^ theirs)) & 1U) != 0;
  }
  return false;
}

// Strict: a < b exactly when b > a.
bool TABLE::operator<(const TABLE& ref) const { return ref > *this; }

long TABLE::population() const {
  if (length == 0) return 0;
  long count = 0;
  long i = 0;
  for (; i + 8 <= length - 1; i += 8) count += __builtin_popcountll(load_word(data + i));
  for (; i < length - 1; ++i) count += __builtin_popcount(data[i]);
  return count + __builtin_popcount(data[length - 1] & last_byte_mask(size));
}

std::uint64_t TABLE::raw_number() const {
  Word v = packed::load_upto8(data, std::min(length, 8L));
  if (size < WORD_BITS) v &= (Word{1} << size) - 1;
  return v;
}

bool TABLE::copy_me(TABLE* cible) const {
  if (cible->w != w || cible->h != h) return false;
  std::copy(data, data + length, cible->data);
  cible->clip_min_x = clip_min_x;
  cible->clip_min_y = clip_min_y;
  cible->clip_max_x = clip_max_x;
  cible->clip_max_y = clip_max_y;
  return true;
}

std::uint64_t TABLE::hash() const {
  // The bytes of the box's rows, less the empty bytes at both ends: what is
  // left depends on the cells alone, whatever box (holding them) the table
  // carries.
  const long y0 = std::max(clip_min_y, 0);
  const long y1 = std::min(clip_max_y, h - 1);
  long first = y0 <= y1 ? y0 * w / 8 : 0;
  long end = y0 <= y1 ? std::min(length, ((y1 + 1) * w + 7) / 8) : 0;
  while (first < end && data[first] == 0) ++first;
  while (end > first && data[end - 1] == 0) --end;
  if (first == end) first = end = 0;  // every empty table alike, whatever its box
  auto mix = [](Word h, Word v) {
    h = (h ^ v) * 0x9E3779B97F4A7C15ULL;
    return h ^ (h >> 29U);
  };
  Word digest = mix(static_cast<Word>(size), static_cast<Word>(first));
  long i = first;
  for (; i + 8 <= end; i += 8) digest = mix(digest, load_word(data + i));
  return mix(mix(digest, packed::load_short(data + i, end - i)), static_cast<Word>(end - first));
}

// ---------------------------------------------------------------------------
// Runs of cells

void TABLE::put_run(int x, int y, int count) {
  if (y < 0 || y >= h) return;
  const long from = std::max(x, 0);
  const long to = std::min(static_cast<long>(x) + count, static_cast<long>(w));
  // The run's bits, a word of the area at a time: each word read, ORed and
  // written back where its eight bytes lie within the area, byte by byte at
  // its end. The words are those at multiples of 8 bytes, so that a run
  // that follows another in the same word reads what the last one wrote
  // from where it wrote it.
  for (long pos = static_cast<long>(y) * w + from, left = to - from; left > 0;) {
    const long byte = pos / WORD_BITS * 8;
    const int shift = static_cast<int>(pos % WORD_BITS);
    const int take = static_cast<int>(std::min<long>(left, WORD_BITS - shift));
    const Word bits = (take == WORD_BITS ? ~Word{0} : (Word{1} << take) - 1) << shift;
    if (byte + 8 <= length) {
      packed::store_word(data + byte, load_word(data + byte) | bits);
    } else {
      for (long i = byte; i < length; ++i) {
        data[i] = static_cast<unsigned char>(data[i] | (bits >> (8 * (i - byte))));
      }
    }
    pos += take;
    left -= take;
  }
}

// ---------------------------------------------------------------------------
// Bounding box and generation step

void TABLE::reclip_me() {
  if (step::fits_one_word(w, h)) {
    step::Box found{};
    if (step::one_word_box(step::Area{data, length, w, h}, found)) {
      clip_min_x = found.min_x;
      clip_min_y = found.min_y;
      clip_max_x = found.max_x;
      clip_max_y = found.max_y;
    } else {
      clip_min_x = clip_min_y = EMPTY_CLIP_MIN;
      clip_max_x = clip_max_y = EMPTY_CLIP_MAX;
    }
    return;
  }
  const unsigned char top_mask = last_byte_mask(size);
  auto byte_at = [&](long i) {
    return static_cast<unsigned>(data[i] & (i == length - 1 ? top_mask : 0xFF));
  };
  // The first and last bytes holding a live cell give the first and last
  // rows; empty bytes are skipped eight at a time.
  long first = 0;
  while (first + 8 <= length && load_word(data + first) == 0) first += 8;
  while (first < length && byte_at(first) == 0) ++first;
  if (first == length) {
    clip_min_x = clip_min_y = EMPTY_CLIP_MIN;
    clip_max_x = clip_max_y = EMPTY_CLIP_MAX;
    return;
  }
  long last = length - 1;
  while (byte_at(last) == 0) --last;
  const long first_pos = first * 8 + lowest_set(byte_at(first));
  const long last_pos = last * 8 + highest_set(byte_at(last));
  const int min_y = static_cast<int>(first_pos / w);
  const int max_y = static_cast<int>(last_pos / w);

  // Columns: per row, the first and last non-empty words, until the box spans
  // the whole width. Between rows, empty bytes are skipped eight at a time
  // to the next row that holds a live cell.
  const long words = (static_cast<long>(w) + WORD_BITS - 1) / WORD_BITS;
  long min_x = w;
  long max_x = -1;
  long row = min_y;
  while (row <= max_y && (min_x > 0 || max_x < w - 1)) {
    const long row_pos = row * w;
    for (long k = 0; k < words && k * WORD_BITS < min_x; ++k) {
      const Word bits = load_bits(data, length, row_pos + k * WORD_BITS) & range_mask(k, 0, w - 1);
      if (bits != 0) {
        min_x = std::min(min_x, k * WORD_BITS + lowest_set(bits));
        break;
      }
    }
    for (long k = words - 1; k >= 0 && k * WORD_BITS + WORD_BITS - 1 > max_x; --k) {
      const Word bits = load_bits(data, length, row_pos + k * WORD_BITS) & range_mask(k, 0, w - 1);
      if (bits != 0) {
        max_x = std::max(max_x, k * WORD_BITS + highest_set(bits));
        break;
      }
    }
    ++row;
    long byte = row * w / 8;  // holds the first cell of `row`
    while (byte + 8 <= last && load_word(data + byte) == 0) byte += 8;
    while (byte < last && data[byte] == 0) ++byte;
    row = std::max(row, byte * 8 / w);
  }
  clip_min_x = static_cast<int>(min_x);
  clip_min_y = min_y;
  clip_max_x = static_cast<int>(max_x);
  clip_max_y = max_y;
}

void TABLE::process_me(TABLE* cible) const { process_me(cible, Rule::of_globals()); }

void TABLE::process_me(TABLE* cible, const Rule& rule) const {
  if (cible->w != w || cible->h != h) {
    process_plain(cible, rule);
    return;
  }
  const step::Area source{data, length, w, h};
  const step::Box clip{clip_min_x, clip_min_y, clip_max_x, clip_max_y};
  step::Box found{};
  const bool any_live = step::fits_one_word(w, h) && !rule.birth_on_zero()
                            ? step::one_word(rule, source, clip, cible->data, found)
                            : step::words(rule, source, clip, cible->data, found);
  if (any_live) {
    cible->clip_min_x = found.min_x;
    cible->clip_min_y = found.min_y;
    cible->clip_max_x = found.max_x;
    cible->clip_max_y = found.max_y;
  }
}

// The step place by place, for a target of another size: nine reads with get
// and one put per place of the window, in rows from the top. Under a rule
// with birth on 0 the window is this table's whole board.
void TABLE::process_plain(TABLE* cible, const Rule& rule) const {
  const bool whole_board = rule.birth_on_zero();
  const int y_from = whole_board ? 0 : clip_min_y - 1;
  const int y_to = whole_board ? h - 1 : clip_max_y + 1;
  const int x_from = whole_board ? 0 : clip_min_x - 1;
  const int x_to = whole_board ? w - 1 : clip_max_x + 1;
  bool begin = true;
  for (int py = y_from; py <= y_to; ++py) {
    for (int px = x_from; px <= x_to; ++px) {
      const int living = get(px - 1, py - 1) + get(px, py - 1) + get(px + 1, py - 1) +
                         get(px - 1, py) + get(px + 1, py) + get(px - 1, py + 1) + get(px, py + 1) +
                         get(px + 1, py + 1);
      const bool val = get(px, py) ? rule.stays(living) : rule.born(living);
      cible->put(px, py, val);
      if (!val) continue;
      if (begin) {
        cible->clip_min_x = cible->clip_max_x = px;
        cible->clip_min_y = cible->clip_max_y = py;
        begin = false;
      } else {
        cible->clip_min_x = std::min(cible->clip_min_x, px);
        cible->clip_max_x = std::max(cible->clip_max_x, px);
        cible->clip_min_y = std::min(cible->clip_min_y, py);
        cible->clip_max_y = std::max(cible->clip_max_y, py);
      }
    }
  }
}
