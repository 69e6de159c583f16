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

// Bits pos .. pos + 63 of a byte area, bit i of the result being bit pos + i
// of the area. Bytes outside 0 .. length - 1 read as 0, so pos may lie before
// the area or run past its end.
Word load_bits(const unsigned char* d, long length, long pos) {
  const long first = floor_div8(pos);
  const int shift = static_cast<int>(pos - 8 * first);
  if (first >= 0 && first + 9 <= length) {
    Word lo = 0;
    for (int i = 7; i >= 0; --i) lo = (lo << 8U) | d[first + i];
    Word bits = lo >> shift;
    if (shift != 0) bits |= Word{d[first + 8]} << (WORD_BITS - shift);
    return bits;
  }
  Word bits = 0;
  for (int i = 0; i < 9; ++i) {
    const long j = first + i;
    const int at = 8 * i - shift;  // where bit 0 of byte j lands
    if (j < 0 || j >= length || at >= WORD_BITS) continue;
    bits |= at >= 0 ? Word{d[j]} << at : Word{d[j]} >> -at;
  }
  return bits;
}

// Writes the bits of `value` selected by `mask` to bits pos .. pos + 63 of a
// byte area; every other bit keeps its value. Bytes outside the area are
// skipped (their mask bits must be clear).
void store_bits(unsigned char* d, long length, long pos, Word value, Word mask) {
  if (mask == 0) return;
  const long first = floor_div8(pos);
  const int shift = static_cast<int>(pos - 8 * first);
  for (int i = 0; i < 9; ++i) {
    const long j = first + i;
    const int at = 8 * i - shift;
    if (at >= WORD_BITS) break;
    if (j < 0 || j >= length) continue;
    const unsigned m = static_cast<unsigned>((at >= 0 ? mask >> at : mask << -at) & 0xFFU);
    if (m == 0) continue;
    const unsigned v = static_cast<unsigned>((at >= 0 ? value >> at : value << -at) & 0xFFU);
    d[j] = static_cast<unsigned char>((d[j] & ~m) | (v & m));
  }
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
    // where base = col0 - 1, so the buffers hold the near columns with one
    // neighbour column on each side. Columns off the board are read as 0.
    const long base = col0 - 1;
    const long bits = col1 - col0 + 3;
    const long words = (bits + WORD_BITS - 1) / WORD_BITS;

    // The rule as a sum of terms: for each neighbour count n that gives a
    // live result, (count == n) AND (dead and born on n, or live and
    // staying on n). The count test is an AND of the four count planes, each
    // taken as is or inverted by XOR with flip[n].
    struct Term {
      Word flip[4];
      Word born;  // all ones when a dead place with n neighbours is born
      Word stay;  // all ones when a live place with n neighbours stays
    };
    Term terms[9];
    int nb_terms = 0;
    for (int n = 0; n <= 8; ++n) {
      if (!NumbToLive[n] && !NumbToStay[n]) continue;
      Term& t = terms[nb_terms++];
      for (int b = 0; b < 4; ++b) t.flip[b] = (n >> b & 1) != 0 ? 0 : ~Word{0};
      t.born = NumbToLive[n] ? ~Word{0} : 0;
      t.stay = NumbToStay[n] ? ~Word{0} : 0;
    }

    // Per-call scratch, kept between calls so the step does not allocate.
    thread_local std::vector<Word> scratch;
    scratch.assign(static_cast<std::size_t>(7 * words), 0);
    Word* on_board = scratch.data();     // columns inside the board
    Word* in_window = on_board + words;  // columns col0 .. col1
    Word* stored = in_window + words;    // columns of the window inside the board
    Word* above = stored + words;
    Word* mid = above + words;
    Word* below = mid + words;
    Word* next = below + words;
    for (long k = 0; k < words; ++k) {
      on_board[k] = range_mask(k, std::max(base, 0L) - base, std::min(col1 + 1, w - 1L) - base);
      in_window[k] = range_mask(k, 1, bits - 2);
      stored[k] = range_mask(k, std::max(col0, 0L) - base, std::min(col1, w - 1L) - base);
    }
    auto read_row = [&](long row, Word* out) {
      for (long k = 0; k < words; ++k) {
        out[k] = row < 0 || row >= h
                     ? 0
                     : load_bits(data, length, row * w + base + k * WORD_BITS) & on_board[k];
      }
    };
    read_row(row0 - 1, above);
    read_row(row0, mid);

    // Hot spot: everything below runs once per word of the near window.
    //
    // For each word the eight neighbours are the rows above, level and below,
    // each shifted one column left (<< 1, carrying the top bit of the word
    // before) and right (>> 1, carrying the bottom bit of the word after).
    // Bit-sliced adders then sum them lane by lane:
    //   above: aL + a + aR  = a_sum + 2 a_car   (full adder)
    //   below: bL + b + bR  = b_sum + 2 b_car   (full adder)
    //   level: mL + mR      = m_sum + 2 m_car   (half adder)
    //   a_sum + b_sum + m_sum             = c0 + 2 ones_car
    //   a_car + b_car + m_car             = twos + 2 fours
    //   twos + ones_car                   = c1 + 2 twos_car
    //   fours + twos_car                  = c2 + 2 c3
    // so count = c0 + 2 c1 + 4 c2 + 8 c3 (c3 is set only for 8 neighbours).
    for (long row = row0; row <= row1; ++row) {
      read_row(row + 1, below);
      long long row_min = -1;
      long long row_max = -1;
      for (long k = 0; k < words; ++k) {
        const Word a = above[k], m = mid[k], b = below[k];
        const Word a_l = (a << 1U) | (k > 0 ? above[k - 1] >> 63U : 0);
        const Word a_r = (a >> 1U) | (k + 1 < words ? above[k + 1] << 63U : 0);
        const Word m_l = (m << 1U) | (k > 0 ? mid[k - 1] >> 63U : 0);
        const Word m_r = (m >> 1U) | (k + 1 < words ? mid[k + 1] << 63U : 0);
        const Word b_l = (b << 1U) | (k > 0 ? below[k - 1] >> 63U : 0);
        const Word b_r = (b >> 1U) | (k + 1 < words ? below[k + 1] << 63U : 0);

        const Word a_sum = a_l ^ a ^ a_r;
        const Word a_car = (a_l & a) | (a_r & (a_l ^ a));
        const Word b_sum = b_l ^ b ^ b_r;
        const Word b_car = (b_l & b) | (b_r & (b_l ^ b));
        const Word m_sum = m_l ^ m_r;
        const Word m_car = m_l & m_r;

        const Word c0 = a_sum ^ b_sum ^ m_sum;
        const Word ones_car = (a_sum & b_sum) | (m_sum & (a_sum ^ b_sum));
        const Word twos = a_car ^ b_car ^ m_car;
        const Word fours = (a_car & b_car) | (m_car & (a_car ^ b_car));
        const Word c1 = twos ^ ones_car;
        const Word twos_car = twos & ones_car;
        const Word c2 = fours ^ twos_car;
        const Word c3 = fours & twos_car;

        Word live = 0;
        for (int t = 0; t < nb_terms; ++t) {
          const Term& term = terms[t];
          const Word is_n =
              (c0 ^ term.flip[0]) & (c1 ^ term.flip[1]) & (c2 ^ term.flip[2]) & (c3 ^ term.flip[3]);
          live |= is_n & ((~m & term.born) | (m & term.stay));
        }
        live &= in_window[k];
        next[k] = live;
        if (live != 0) {
          if (row_min < 0) row_min = k * WORD_BITS + lowest_set(live);
          row_max = k * WORD_BITS + highest_set(live);
        }
      }
      if (row_min >= 0) box.widen(base + row_min, base + row_max, row, row);
      if (row >= 0 && row < h) {
        for (long k = 0; k < words; ++k) {
          store_bits(cible->data, cible->length, row * w + base + k * WORD_BITS, next[k],
                     stored[k]);
        }
      }
      std::swap(above, mid);
      std::swap(mid, below);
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
