#include "MainHeader.h"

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
  data = new unsigned char[length];
  log_write("Map created : (char length : ", length, ", size : ", size, ") ", w, "x", h, '\n');
  clear(false);
}

TABLE::~TABLE() {
  log_write("Map destroyed : (char length : ", length, ", size : ", size, ") ", w, "x", h, '\n');
  delete[] data;
}

// ---------------------------------------------------------------------------
// Dumps

void TABLE::log() const {
  log_write("Table (", w, ", ", h, ")", '\n', "      From ", clip_min_x, " to ", clip_max_x, '\n',
            "      From ", clip_min_y, " to ", clip_max_y, '\n');
  if (Global_log == nullptr) return;
  std::string row;
  for (int row_y = 0; row_y < h; ++row_y) {
    row.assign(1, '|');
    for (int col_x = 0; col_x < w; ++col_x) row += get(col_x, row_y) ? 'X' : '-';
    row += '|';
    *Global_log << row << '\n';
  }
}

void TABLE::rawlog() const {
  log_write("Table : ", length, " (h->l)", '\n');
  if (Global_log == nullptr) return;
  for (long i = 0; i < length; ++i) {
    const unsigned char it = data[i];
    *Global_log << "    " << i << " : |";
    for (int b = 7; b >= 0; --b) *Global_log << ((it & ReadingMask[b]) != 0);
    // The byte goes through the character operation, so a byte of value 10
    // completes the log line here.
    *Global_log << "| <" << static_cast<char>(it) << ">"
                << " = " << static_cast<int>(it) << '\n';
  }
}

// ---------------------------------------------------------------------------
// Counting and ordering

namespace {

// Mask of the bits of the last byte that belong to cells (all eight when the
// cell count is a multiple of 8).
unsigned char last_byte_mask(long size) {
  const int used = static_cast<int>(size % 8);
  return used == 0 ? 0xFF : static_cast<unsigned char>((1U << used) - 1U);
}

int highest_bit(unsigned value) {
  int bit = 0;
  while ((value >>= 1U) != 0) ++bit;
  return bit;
}

}  // namespace

bool TABLE::operator==(const TABLE& ref) const {
  if (w != ref.w || h != ref.h) return false;
  return std::equal(data, data + length, ref.data);
}

bool TABLE::operator!=(const TABLE& ref) const { return !(*this == ref); }

TABLE& TABLE::operator++() {
  // Whole bytes with the carry: the spare bits of the last byte count too, and
  // a carry out of the last byte is lost.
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
  if (size != ref.size) return false;
  // Same cell count, hence same byte count. Whole bytes from the top, spare
  // bits masked off; the highest differing bit decides.
  unsigned char mask = last_byte_mask(size);
  for (long i = length - 1; i >= 0; --i, mask = 0xFF) {
    const unsigned mine = data[i] & mask;
    const unsigned theirs = ref.data[i] & mask;
    if (mine != theirs) return ((mine >> highest_bit(mine ^ theirs)) & 1U) != 0;
  }
  return false;
}

// Strict: a < b exactly when b > a.
bool TABLE::operator<(const TABLE& ref) const { return ref > *this; }

// ---------------------------------------------------------------------------
// Bounding box and generation step

namespace {

using Word = std::uint64_t;
constexpr int WORD_BITS = 64;

long floor_div8(long pos) { return pos >= 0 ? pos / 8 : -((7 - pos) / 8); }

// Eight bytes as a little-endian word (byte 0 lowest), and back.
Word load_word(const unsigned char* p) {
  Word v;
  std::memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}
void store_word(unsigned char* p, Word v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  std::memcpy(p, &v, sizeof v);
}

// Bits pos .. pos + 63 of a byte area where some of them lie outside it:
// bytes outside 0 .. length - 1 read as 0.
Word load_bits_edge(const unsigned char* d, long length, long first, int shift) {
  Word bits = 0;
  for (int i = 0; i < 9; ++i) {
    const long j = first + i;
    const int at = 8 * i - shift;  // where bit 0 of byte j lands
    if (j < 0 || j >= length || at >= WORD_BITS) continue;
    bits |= at >= 0 ? Word{d[j]} << at : Word{d[j]} >> -at;
  }
  return bits;
}

// Bits pos .. pos + 63 of a byte area, bit i of the result being bit pos + i
// of the area. pos may lie before the area or run past its end.
inline Word load_bits(const unsigned char* d, long length, long pos) {
  const long first = floor_div8(pos);
  const int shift = static_cast<int>(pos - 8 * first);
  if (first < 0 || first + 9 > length) return load_bits_edge(d, length, first, shift);
  Word bits = load_word(d + first) >> shift;
  if (shift != 0) bits |= Word{d[first + 8]} << (WORD_BITS - shift);
  return bits;
}

// Word k of the mask of bits lo .. hi (inclusive; empty when lo > hi).
Word range_mask(long k, long lo, long hi) {
  const long base = k * WORD_BITS;
  const long from = std::max(lo, base);
  const long to = std::min(hi, base + WORD_BITS - 1);
  if (from > to) return 0;
  const int count = static_cast<int>(to - from + 1);
  const Word ones = count == WORD_BITS ? ~Word{0} : ((Word{1} << count) - 1);
  return ones << (from - base);
}

// Writes bits lo .. hi of a row of result words to bits pos + lo .. pos + hi
// of a byte area (all inside it); every other bit keeps its value. `bits`
// must have a zero word before its first and after its last. The area is
// written in aligned words, so that no store overlaps a later load partly.
void store_row(unsigned char* d, long length, long pos, const Word* bits, long lo, long hi) {
  if (lo > hi) return;
  const long from = pos + lo;
  const long to = pos + hi;
  for (long j = from / WORD_BITS; j <= to / WORD_BITS; ++j) {
    const long rel = j * WORD_BITS - pos;  // row bit that lands on bit 0 of word j
    const long k = rel >= 0 ? rel / WORD_BITS : -1;
    const int shift = static_cast<int>(rel - k * WORD_BITS);
    Word value = bits[k] >> shift;
    if (shift != 0) value |= bits[k + 1] << (WORD_BITS - shift);
    Word mask = ~Word{0};
    if (j == from / WORD_BITS) mask <<= from % WORD_BITS;
    if (j == to / WORD_BITS) mask &= ~Word{0} >> (WORD_BITS - 1 - to % WORD_BITS);
    unsigned char* p = d + j * 8;
    if (j * 8 + 8 <= length) {
      store_word(p, (load_word(p) & ~mask) | (value & mask));
      continue;
    }
    for (long b = 0; j * 8 + b < length; ++b) {  // the area's last, partial word
      const auto m = static_cast<unsigned>((mask >> (8 * b)) & 0xFFU);
      const auto v = static_cast<unsigned>((value >> (8 * b)) & 0xFFU);
      p[b] = static_cast<unsigned char>((p[b] & ~m) | (v & m));
    }
  }
}

int lowest_set(Word v) { return __builtin_ctzll(v); }
int highest_set(Word v) { return WORD_BITS - 1 - __builtin_clzll(v); }

// Running bounding box of the places found live, in 64-bit coordinates so a
// window reaching past the board cannot overflow.
struct LiveBox {
  bool found = false;
  long long min_x = 0, max_x = 0, min_y = 0, max_y = 0;
  void widen(long long x0, long long x1, long long y0, long long y1) {
    if (!found) {
      found = true;
      min_x = x0, max_x = x1, min_y = y0, max_y = y1;
      return;
    }
    min_x = std::min(min_x, x0), max_x = std::max(max_x, x1);
    min_y = std::min(min_y, y0), max_y = std::max(max_y, y1);
  }
};

}  // namespace

void TABLE::reclip_me() {
  const unsigned char top_mask = last_byte_mask(size);
  auto byte_at = [&](long i) {
    return static_cast<unsigned>(data[i] & (i == length - 1 ? top_mask : 0xFF));
  };
  // The first and last bytes holding a live cell give the first and last
  // rows; empty bytes are skipped eight at a time.
  long first = 0;
  while (first + 8 <= length && load_bits(data, length, first * 8) == 0) first += 8;
  while (first < length && byte_at(first) == 0) ++first;
  if (first == length) {
    clip_min_x = clip_min_y = EMPTY_CLIP_MIN;
    clip_max_x = clip_max_y = EMPTY_CLIP_MAX;
    return;
  }
  long last = length - 1;
  while (byte_at(last) == 0) --last;
  const long first_pos = first * 8 + lowest_set(byte_at(first));
  const long last_pos = last * 8 + highest_bit(byte_at(last));
  const int min_y = static_cast<int>(first_pos / w);
  const int max_y = static_cast<int>(last_pos / w);

  // Columns: per row, the first and last non-empty words, until the box spans
  // the whole width.
  const long words = (static_cast<long>(w) + WORD_BITS - 1) / WORD_BITS;
  long min_x = w;
  long max_x = -1;
  for (long row = min_y; row <= max_y && (min_x > 0 || max_x < w - 1); ++row) {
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
  }
  clip_min_x = static_cast<int>(min_x);
  clip_min_y = min_y;
  clip_max_x = static_cast<int>(max_x);
  clip_max_y = max_y;
}

void TABLE::process_me(TABLE* cible) const {
  if (cible->w == w && cible->h == h) {
    process_words(cible);
  } else {
    process_plain(cible);
  }
}

// The step place by place, for a target of another size: nine reads with get
// and one put per place of the window, in rows from the top.
void TABLE::process_plain(TABLE* cible) const {
  bool begin = true;
  for (int py = clip_min_y - 1; py <= clip_max_y + 1; ++py) {
    for (int px = clip_min_x - 1; px <= clip_max_x + 1; ++px) {
      const int living = get(px - 1, py - 1) + get(px, py - 1) + get(px + 1, py - 1) +
                         get(px - 1, py) + get(px + 1, py) + get(px - 1, py + 1) + get(px, py + 1) +
                         get(px + 1, py + 1);
      const bool val = get(px, py) ? NumbToStay[living] : NumbToLive[living];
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

// The step a 64-bit word at a time, for a target of this table's size. It
// gives exactly the results of the place-by-place step: the same cells inside
// the window, nothing outside it, and the same box.
void TABLE::process_words(TABLE* cible) const {
  const long long win_x0 = static_cast<long long>(clip_min_x) - 1;
  const long long win_x1 = static_cast<long long>(clip_max_x) + 1;
  const long long win_y0 = static_cast<long long>(clip_min_y) - 1;
  const long long win_y1 = static_cast<long long>(clip_max_y) + 1;
  if (win_x0 > win_x1 || win_y0 > win_y1) return;  // empty window

  // The near part of the window lies within one place of the board: only
  // there can a place have a live neighbour. Every other place of the window
  // sees no board cell at all and is itself dead, so it comes out as
  // NumbToLive[0]; that is handled as whole strips after the loop.
  const long col0 = static_cast<long>(std::max<long long>(win_x0, -1));
  const long col1 = static_cast<long>(std::min<long long>(win_x1, w));
  const long row0 = static_cast<long>(std::max<long long>(win_y0, -1));
  const long row1 = static_cast<long>(std::min<long long>(win_y1, h));
  LiveBox box;

  if (col0 <= col1 && row0 <= row1) {
    // Word layout: bit i of word k of a row buffer is column base + 64k + i,
    // where base = col0 - 1, so a row holds the near columns with one
    // neighbour column on each side. Columns off the board read as 0.
    const long base = col0 - 1;
    const long bits = col1 - col0 + 3;
    const long words = (bits + WORD_BITS - 1) / WORD_BITS;

    // The rule, on the sum t of the nine places of a neighbourhood (the
    // place itself included): a dead place is born when t is in NumbToLive,
    // a live one stays when t - 1 is in NumbToStay. Each t that can give a
    // live result is a term: its test "sum == t" is the AND of the four sum
    // planes, each taken as is or inverted by XOR with flip.
    struct Term {
      Word flip[4];
    };
    Term born_or_stay[10], born_only[10], stay_only[10];
    int nb_both = 0, nb_born = 0, nb_stay = 0;
    for (int t = 0; t <= 9; ++t) {
      const bool born = t <= 8 && NumbToLive[t];
      const bool stays = t >= 1 && NumbToStay[t - 1];
      if (!born && !stays) continue;
      Term& term = born && stays ? born_or_stay[nb_both++]
                   : born        ? born_only[nb_born++]
                                 : stay_only[nb_stay++];
      for (int b = 0; b < 4; ++b) term.flip[b] = ((t >> b) & 1) != 0 ? 0 : ~Word{0};
    }

    // Per-call scratch, kept between calls so the step does not allocate:
    // the masks, the result row (with a zero word on each side, for the
    // store's shifts), the source row being read (likewise), and for three
    // source rows their cells and their row sums.
    thread_local std::vector<Word> scratch;
    scratch.assign(static_cast<std::size_t>(14 * words + 4), 0);
    Word* on_board = scratch.data();      // columns inside the board
    Word* in_window = on_board + words;   // columns col0 .. col1
    Word* live_cols = in_window + words;  // OR of every result row
    Word* next = live_cols + words + 1;   // one result row
    Word* raw = next + words + 2;         // one source row
    Word* rows = raw + words + 1;         // 3 x (cells, sum bit, carry bit)
    for (long k = 0; k < words; ++k) {
      on_board[k] = range_mask(k, std::max(base, 0L) - base, std::min(col1 + 1, w - 1L) - base);
      in_window[k] = range_mask(k, 1, bits - 2);
    }
    const long store_lo = std::max(col0, 0L) - base;      // row bits stored: the window's
    const long store_hi = std::min(col1, w - 1L) - base;  // columns inside the board

    // A source row and its row sums: for each place, the number of live
    // cells among itself and its left and right neighbours (0 .. 3), as a
    // sum bit and a carry bit: a full adder of (row << 1), row, (row >> 1).
    auto read_row = [&](long row, Word* slot) {
      Word* cells = slot;
      Word* sum = slot + words;
      Word* carry = sum + words;
      if (row < 0 || row >= h) {
        std::fill(slot, slot + 3 * words, Word{0});
        return;
      }
      const long pos = row * w + base;
      for (long k = 0; k < words; ++k)
        raw[k] = load_bits(data, length, pos + k * WORD_BITS) & on_board[k];
      for (long k = 0; k < words; ++k) {
        const Word c = raw[k];
        const Word l = (c << 1U) | (raw[k - 1] >> 63U);
        const Word r = (c >> 1U) | (raw[k + 1] << 63U);
        const Word lc = l ^ c;
        cells[k] = c;
        sum[k] = lc ^ r;
        carry[k] = (l & c) | (r & lc);
      }
    };
    Word* above = rows;
    Word* mid = rows + 3 * words;
    Word* below = rows + 6 * words;
    read_row(row0 - 1, above);
    read_row(row0, mid);

    bool any_live = false;
    long first_row = 0;
    long last_row = 0;

    // Hot spot: everything below runs once per word of the near window.
    //
    // Each place's nine-place sum adds the row sums of the rows above, level
    // and below (each a sum bit s and a carry bit c of weight 2):
    //   s_above + s_level + s_below            = t0 + 2 k1     (full adder)
    //   c_above + c_level + c_below            = u1 + 2 u2     (full adder)
    //   u1 + k1                                = t1 + 2 k2     (half adder)
    //   u2 + k2                                = t2 + 2 t3     (half adder)
    // so t = t0 + 2 t1 + 4 t2 + 8 t3, from 0 to 9. The rule terms then pick
    // the live results lane by lane.
    for (long row = row0; row <= row1; ++row) {
      read_row(row + 1, below);
      const Word* cells = mid;
      Word row_live = 0;
      for (long k = 0; k < words; ++k) {
        const Word sa = above[words + k], sm = mid[words + k], sb = below[words + k];
        const Word ca = above[2 * words + k], cm = mid[2 * words + k], cb = below[2 * words + k];
        const Word s_ab = sa ^ sb;
        const Word t0 = s_ab ^ sm;
        const Word k1 = (sa & sb) | (sm & s_ab);
        const Word c_ab = ca ^ cb;
        const Word u1 = c_ab ^ cm;
        const Word u2 = (ca & cb) | (cm & c_ab);
        const Word t1 = u1 ^ k1;
        const Word k2 = u1 & k1;
        const Word t2 = u2 ^ k2;
        const Word t3 = u2 & k2;

        auto matches = [&](const Term& term) {
          return (t0 ^ term.flip[0]) & (t1 ^ term.flip[1]) & (t2 ^ term.flip[2]) &
                 (t3 ^ term.flip[3]);
        };
        Word either = 0, born = 0, stays = 0;
        for (int i = 0; i < nb_both; ++i) either |= matches(born_or_stay[i]);
        for (int i = 0; i < nb_born; ++i) born |= matches(born_only[i]);
        for (int i = 0; i < nb_stay; ++i) stays |= matches(stay_only[i]);
        const Word m = cells[k];
        const Word live = (either | (born & ~m) | (stays & m)) & in_window[k];
        next[k] = live;
        row_live |= live;
        live_cols[k] |= live;
      }
      if (row_live != 0) {
        if (!any_live) first_row = row;
        any_live = true;
        last_row = row;
      }
      if (row >= 0 && row < h) {
        store_row(cible->data, cible->length, row * w + base, next, store_lo, store_hi);
      }
      Word* const done = above;
      above = mid;
      mid = below;
      below = done;
    }
    if (any_live) {
      long lo = 0;
      while (live_cols[lo] == 0) ++lo;
      long hi = words - 1;
      while (live_cols[hi] == 0) --hi;
      box.widen(base + lo * WORD_BITS + lowest_set(live_cols[lo]),
                base + hi * WORD_BITS + highest_set(live_cols[hi]), first_row, last_row);
    }
  }

  if (NumbToLive[0]) {
    // The far places: the window less its near part (up to four strips).
    if (col0 > col1 || row0 > row1) {
      box.widen(win_x0, win_x1, win_y0, win_y1);
    } else {
      if (win_y0 < row0) box.widen(win_x0, win_x1, win_y0, row0 - 1);
      if (win_y1 > row1) box.widen(win_x0, win_x1, row1 + 1, win_y1);
      if (win_x0 < col0) box.widen(win_x0, col0 - 1, row0, row1);
      if (win_x1 > col1) box.widen(col1 + 1, win_x1, row0, row1);
    }
  }
  if (box.found) {
    cible->clip_min_x = static_cast<int>(box.min_x);
    cible->clip_max_x = static_cast<int>(box.max_x);
    cible->clip_min_y = static_cast<int>(box.min_y);
    cible->clip_max_y = static_cast<int>(box.max_y);
  }
}
