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

using Word = std::uint64_t;
constexpr int WORD_BITS = 64;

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

// The first `length` (at most 8) bytes as a little-endian word, and back.
Word load_short(const unsigned char* d, long length) {
  Word v = 0;
  for (long i = length - 1; i >= 0; --i) v = (v << 8U) | d[i];
  return v;
}
void store_short(unsigned char* d, long length, Word v) {
  for (long i = 0; i < length; ++i) d[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Mask of the bits of the last byte that belong to cells (all eight when the
// cell count is a multiple of 8).
unsigned char last_byte_mask(long size) {
  const int used = static_cast<int>(size % 8);
  return used == 0 ? 0xFF : static_cast<unsigned char>((1U << used) - 1U);
}

// Indexes of the lowest and highest set bit of a word that is not zero.
int lowest_set(Word v) { return __builtin_ctzll(v); }
int highest_set(Word v) { return WORD_BITS - 1 - __builtin_clzll(v); }

}  // namespace

bool TABLE::operator==(const TABLE& ref) const {
  if (w != ref.w || h != ref.h) return false;
  if (length <= 8) return load_short(data, length) == load_short(ref.data, length);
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
  Word v = load_short(data, std::min(length, 8L));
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
  auto mix = [](Word h, Word v) {
    h = (h ^ v) * 0x9E3779B97F4A7C15ULL;
    return h ^ (h >> 29U);
  };
  Word digest = mix(static_cast<Word>(size), static_cast<Word>(first));
  long i = first;
  for (; i + 8 <= end; i += 8) digest = mix(digest, load_word(data + i));
  Word tail = 0;
  for (long j = end - 1; j >= i; --j) tail = (tail << 8U) | data[j];
  return mix(mix(digest, tail), static_cast<Word>(end - first));
}

// ---------------------------------------------------------------------------
// Bounding box and generation step

namespace {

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

// Eight bytes from byte `first` on, where some lie outside the area: those
// read as 0.
Word load_word_edge(const unsigned char* d, long length, long first) {
  Word v = 0;
  for (long i = 7; i >= 0; --i) {
    const long j = first + i;
    v = (v << 8U) | (j >= 0 && j < length ? d[j] : 0U);
  }
  return v;
}

// The 128 bits from bit pos of a byte area on (pos >= -64), rounded down to a
// byte: lo and hi, and the shift (0 .. 7) at which bit pos lies in lo. Bytes
// outside the area read as 0.
struct Span {
  Word lo, hi;
  unsigned shift;
};
inline Span load_span(const unsigned char* d, long length, long pos) {
  const auto biased = static_cast<unsigned long>(pos + WORD_BITS);
  const long first = static_cast<long>(biased / 8) - 8;
  const auto shift = static_cast<unsigned>(biased % 8);
  if (first >= 0 && first + 16 <= length)
    return {load_word(d + first), load_word(d + first + 8), shift};
  return {load_word_edge(d, length, first), load_word_edge(d, length, first + 8), shift};
}

// Bits s .. s + 63 of hi:lo, for s from 0 to 63.
inline Word bits_at(Word lo, Word hi, unsigned s) { return (lo >> s) | ((hi << 1U) << (63U - s)); }

// Bits pos .. pos + 63 of a byte area (pos >= -64), bit i of the result being
// bit pos + i of the area; bits outside it read as 0.
inline Word load_bits(const unsigned char* d, long length, long pos) {
  const Span span = load_span(d, length, pos);
  return bits_at(span.lo, span.hi, span.shift);
}

// Each place's left, own and right cell for the 64 places from cell index
// pos on (pos >= -63): the bits pos - 1 .., pos .. and pos + 1 .. of a byte
// area as three words. Bytes outside the area read as 0.
struct Neighbours {
  Word left, centre, right;
};
inline Neighbours load_neighbours(const unsigned char* d, long length, long pos) {
  const Span span = load_span(d, length, pos - 1);
  // Bits s .. s + 63 of hi:lo, then the same one and two bits further on.
  const Word left = bits_at(span.lo, span.hi, span.shift);
  const Word centre = (left >> 1U) | ((span.hi >> span.shift) << 63U);
  const Word right = (centre >> 1U) | ((span.hi >> (span.shift + 1)) << 63U);
  return {left, centre, right};
}

// Writes the bits of `value` selected by `mask` to bits pos .. pos + 63 of a
// byte area (pos >= -64); every other bit keeps its value. Bytes outside the
// area are skipped (their mask bits must be clear).
inline void store_bits(unsigned char* d, long length, long pos, Word value, Word mask) {
  if (mask == 0) return;
  const auto biased = static_cast<unsigned long>(pos + WORD_BITS);
  const long first = static_cast<long>(biased / 8) - 8;
  const auto shift = static_cast<unsigned>(biased % 8);
  if (first >= 0 && first + 9 <= length) {
    const Word low_mask = mask << shift;
    store_word(d + first, (load_word(d + first) & ~low_mask) | ((value << shift) & low_mask));
    if (shift != 0) {
      const auto high_mask = static_cast<unsigned>(mask >> (WORD_BITS - shift));
      const auto high = static_cast<unsigned>(value >> (WORD_BITS - shift));
      d[first + 8] = static_cast<unsigned char>((d[first + 8] & ~high_mask) | (high & high_mask));
    }
    return;
  }
  for (int i = 0; i < 9; ++i) {
    const long j = first + i;
    const int at = 8 * i - static_cast<int>(shift);  // where bit 0 of byte j lands
    if (at >= WORD_BITS) break;
    if (j < 0 || j >= length) continue;
    const auto m = static_cast<unsigned>((at >= 0 ? mask >> at : mask << -at) & 0xFFU);
    if (m == 0) continue;
    const auto v = static_cast<unsigned>((at >= 0 ? value >> at : value << -at) & 0xFFU);
    d[j] = static_cast<unsigned char>((d[j] & ~m) | (v & m));
  }
}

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

// The rule as terms over the sum t of the nine places of a neighbourhood
// (the place itself included): a dead place is born when t is in
// NumbToLive, a live one stays when t - 1 is in NumbToStay. Every t that can
// give a live result is one term; its test "sum == t" is the AND of the four
// sum planes, each taken as is or inverted by XOR with flip.
struct RuleTerm {
  Word flip[4];
  Word born;   // all ones when a dead place with sum t is born
  Word stays;  // all ones when a live place with sum t stays
};

int rule_terms(RuleTerm terms[10]) {
  int count = 0;
  for (int t = 0; t <= 9; ++t) {
    const bool born = t <= 8 && NumbToLive[t];
    const bool stays = t >= 1 && NumbToStay[t - 1];
    if (!born && !stays) continue;
    RuleTerm& term = terms[count++];
    for (int b = 0; b < 4; ++b) term.flip[b] = ((t >> b) & 1) != 0 ? 0 : ~Word{0};
    term.born = born ? ~Word{0} : 0;
    term.stays = stays ? ~Word{0} : 0;
  }
  return count;
}

// The near part of a step's window. A word of a row covers 64 columns: bit i
// of word k is column base + 64k + i, where base is one column left of the
// window, so the words cover the window's columns and their neighbours.
struct NearWindow {
  const unsigned char* src;
  long src_length;
  long w, h;
  unsigned char* dst;
  long dst_length;
  long base, words;
  long row0, row1;     // rows computed (from -1 to h at most)
  const Word* cells;   // per word: bits whose column is on the board
  const Word* lefts;   // ... whose left neighbour's column is
  const Word* rights;  // ... whose right neighbour's column is
  const Word* window;  // ... in the window's columns
  const Word* stored;  // ... in the window's columns on the board
  Word* live_cols;     // per word: OR of the results of every row
};

// Two words side by side (GCC and Clang vector extension): the step works on
// two columns of words at once, so each operation below covers 128 places.
using Word2 = Word __attribute__((vector_size(16)));

Word2 pair_of(Word a, Word b) { return Word2{a, b}; }

// Steps the near window under a rule of N terms (a template argument, so
// that the terms unroll), storing the rows inside the board. Returns whether
// any place came out live, and the first and last such rows.
template <int N>
bool step_near(const NearWindow& nw, const RuleTerm* rule, long& first_row, long& last_row) {
  struct Term2 {
    Word2 flip[4];
    Word2 born, stays;
  };
  Term2 terms[std::max(N, 1)];
  for (int i = 0; i < N; ++i) {
    for (int b = 0; b < 4; ++b) terms[i].flip[b] = pair_of(rule[i].flip[b], rule[i].flip[b]);
    terms[i].born = pair_of(rule[i].born, rule[i].born);
    terms[i].stays = pair_of(rule[i].stays, rule[i].stays);
  }
  // Locals, not fields: the stores below could otherwise alias them.
  const unsigned char* const src = nw.src;
  const long src_length = nw.src_length;
  unsigned char* const dst = nw.dst;
  const long dst_length = nw.dst_length;
  const long w = nw.w;
  const long h = nw.h;
  const long words = nw.words;
  bool any_live = false;

  // Hot spot: the inner loop runs once per row of the near window, for each
  // pair of columns of words in turn (words k and k + 1; past the last word
  // the second lane has zero masks, so it reads, keeps and stores nothing).
  //
  // A source row's word is read from the byte area at its own columns and
  // one column to each side (bits of columns off the board masked to 0),
  // which gives each place's left, own and right cells; a full adder turns
  // them into the row sum of the three, 0 .. 3, as a sum bit s and a carry
  // bit c of weight 2. The nine-place sum of a place (itself included) adds
  // the row sums of the rows above, level and below:
  //   s_above + s_level + s_below  = t0 + 2 k1     (full adder)
  //   c_above + c_level + c_below  = u1 + 2 u2     (full adder)
  //   u1 + k1                      = t1 + 2 k2     (half adder)
  //   u2 + k2                      = t2 + 2 t3     (half adder)
  // so t = t0 + 2 t1 + 4 t2 + 8 t3, from 0 to 9. Each rule term then adds
  // the lanes whose sum is its t, if they are dead and born there or live
  // and staying there.
  for (long k = 0; k < words; k += 2) {
    const bool pair = k + 1 < words;
    const long col_pos = nw.base + k * WORD_BITS;
    auto masks = [&](const Word* m) { return pair_of(m[k], pair ? m[k + 1] : 0); };
    const Word2 cells_mask = masks(nw.cells);
    const Word2 left_mask = masks(nw.lefts);
    const Word2 right_mask = masks(nw.rights);
    const Word2 window = masks(nw.window);
    const Word stored_first = nw.stored[k];
    const Word stored_second = pair ? nw.stored[k + 1] : 0;
    struct RowSum {
      Word2 cells, sum, carry;
    };
    auto row_sum = [&](long row) {
      if (row < 0 || row >= h) return RowSum{pair_of(0, 0), pair_of(0, 0), pair_of(0, 0)};
      const long pos = row * w + col_pos;
      const Neighbours first = load_neighbours(src, src_length, pos);
      const Neighbours second =
          pair ? load_neighbours(src, src_length, pos + WORD_BITS) : Neighbours{0, 0, 0};
      const Word2 c = pair_of(first.centre, second.centre) & cells_mask;
      const Word2 l = pair_of(first.left, second.left) & left_mask;
      const Word2 r = pair_of(first.right, second.right) & right_mask;
      const Word2 lc = l ^ c;
      return RowSum{c, lc ^ r, (l & c) | (r & lc)};
    };
    RowSum above = row_sum(nw.row0 - 1);
    RowSum level = row_sum(nw.row0);
    Word2 col_live = pair_of(0, 0);
    bool col_any = false;
    long col_first = 0;
    long col_last = 0;
    for (long row = nw.row0; row <= nw.row1; ++row) {
      const RowSum below = row_sum(row + 1);
      const Word2 s_ab = above.sum ^ below.sum;
      const Word2 t0 = s_ab ^ level.sum;
      const Word2 k1 = (above.sum & below.sum) | (level.sum & s_ab);
      const Word2 c_ab = above.carry ^ below.carry;
      const Word2 u1 = c_ab ^ level.carry;
      const Word2 u2 = (above.carry & below.carry) | (level.carry & c_ab);
      const Word2 t1 = u1 ^ k1;
      const Word2 k2 = u1 & k1;
      const Word2 t2 = u2 ^ k2;
      const Word2 t3 = u2 & k2;
      const Word2 m = level.cells;
      const Word2 dead = ~m;
      Word2 live = pair_of(0, 0);
      for (int i = 0; i < N; ++i) {
        const Term2& term = terms[i];
        const Word2 sum_is_t =
            (t0 ^ term.flip[0]) & (t1 ^ term.flip[1]) & (t2 ^ term.flip[2]) & (t3 ^ term.flip[3]);
        live |= sum_is_t & ((dead & term.born) | (m & term.stays));
      }
      live &= window;
      const Word live_first = live[0];
      const Word live_second = live[1];
      if ((live_first | live_second) != 0) {
        if (!col_any) col_first = row;
        col_any = true;
        col_last = row;
        col_live |= live;
      }
      if (row >= 0 && row < h) {
        store_bits(dst, dst_length, row * w + col_pos, live_first, stored_first);
        store_bits(dst, dst_length, row * w + col_pos + WORD_BITS, live_second, stored_second);
      }
      above = level;
      level = below;
    }
    nw.live_cols[k] = col_live[0];
    if (pair) nw.live_cols[k + 1] = col_live[1];
    if (col_any) {
      first_row = any_live ? std::min(first_row, col_first) : col_first;
      last_row = any_live ? std::max(last_row, col_last) : col_last;
      any_live = true;
    }
  }
  return any_live;
}

}  // namespace

void TABLE::reclip_me() {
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

// Boards that fit one word with a ring of one cell round them (up to 8 x 6,
// 6 x 8 or 62 x 0 ...), for the sizes a census goes through.
inline constexpr long TINY_CELLS = 64;

void TABLE::process_me(TABLE* cible) const {
  if (cible->w == w && cible->h == h) {
    if (static_cast<long>(w + 2) * (h + 2) <= TINY_CELLS && !NumbToLive[0]) {
      process_tiny(cible);
    } else {
      process_words(cible);
    }
  } else {
    process_plain(cible);
  }
}

namespace {

// What a tiny board's step needs besides its cells, worked out once for a
// size and a rule and kept per thread until either changes.
//
// The board is spread into a word of rows e = w + 2 bits wide: cell (x, y)
// at bit (y + 1) * e + x + 1, the ring round the board (always dead) at
// columns 0 and e - 1 and rows 0 and h + 1. Row y must move from bit y * w to
// bit y * w + 2y + e + 1: after a shift by e + 1 for all, each row moves by
// twice its number, done one bit of the row number at a time (the rows whose
// number has bit b move by 2^(b + 1)), high bits first; packing back undoes
// the steps in the other order.
struct TinyPlan {
  int w = -1, h = -1;
  bool born[10] = {}, stays[10] = {};
  int e = 0;
  Word cells = 0;     // the board's cells in the board's own word
  Word inner = 0;     // the board's cells in the spread word
  Word all_rows = 0;  // bit 0 of every spread row (h + 2 of them)
  int steps = 0;
  Word moving[5] = {};  // per step: the rows that move, before the move (h < 32)
  int by[5] = {};
  int folds = 0;                         // halvings that OR every spread row into row 0
  unsigned char row_of[WORD_BITS] = {};  // the spread row of each bit
  long long win[4] = {1, 0, 1, 0};       // the last window (none at first)
  Word window = 0;
  Word written = 0;
  int nterms = 0;
  struct Term {
    Word flip[4];
    Word born, stays;
  } terms[9];

  bool fits(int tw, int th) const {
    return tw == w && th == h && std::equal(born, born + 10, NumbToLive) &&
           std::equal(stays, stays + 10, NumbToStay);
  }
  void make(int tw, int th) {
    win[0] = 1;
    win[1] = 0;
    w = tw;
    h = th;
    std::copy(NumbToLive, NumbToLive + 10, born);
    std::copy(NumbToStay, NumbToStay + 10, stays);
    e = w + 2;
    cells = (Word{1} << (w * h)) - 1;  // w * h < 64 here
    const Word row_cells = (Word{1} << w) - 1;
    inner = 0;
    all_rows = 0;
    for (int y = 0; y < h; ++y) inner |= row_cells << ((y + 1) * e + 1);
    for (int y = 0; y < h + 2; ++y) all_rows |= Word{1} << (y * e);
    steps = 0;
    while (h > (1 << steps)) ++steps;
    // Row y's place before step k (steps go from the high bit down).
    auto place = [&](int y, int done) {
      int at = y * w + e + 1;
      for (int k = steps - 1; k >= steps - done; --k) {
        if (((y >> k) & 1) != 0) at += 2 << k;
      }
      return at;
    };
    for (int i = 0; i < steps; ++i) {
      const int bit = steps - 1 - i;
      moving[i] = 0;
      by[i] = 2 << bit;
      for (int y = 0; y < h; ++y) {
        if (((y >> bit) & 1) != 0) moving[i] |= row_cells << place(y, i);
      }
    }
    folds = 0;
    while (h + 2 > (1 << folds)) ++folds;
    for (int bit = 0; bit < WORD_BITS; ++bit) row_of[bit] = static_cast<unsigned char>(bit / e);
    nterms = 0;
    for (int t = 1; t <= 9; ++t) {
      const bool b = t <= 8 && NumbToLive[t];
      const bool st = NumbToStay[t - 1];
      if (!b && !st) continue;
      Term& term = terms[nterms++];
      for (int k = 0; k < 4; ++k) term.flip[k] = ((t >> k) & 1) != 0 ? 0 : ~Word{0};
      term.born = b ? ~Word{0} : 0;
      term.stays = st ? ~Word{0} : 0;
    }
  }
  Word spread(Word board) const {
    Word x = board << (e + 1);
    for (int i = 0; i < steps; ++i) x = (x & ~moving[i]) | ((x & moving[i]) << by[i]);
    return x;
  }
  Word pack(Word x) const {
    for (int i = steps - 1; i >= 0; --i) {
      const Word moved = moving[i] << by[i];
      x = (x & ~moved) | ((x & moved) >> by[i]);
    }
    return x >> (e + 1);
  }
};

}  // namespace

// The step on a board that fits one word together with the ring of places
// just outside it (see TinyPlan for the spread layout). In the spread word
// the neighbours of every place, ring places included, are plain shifts by 1
// and by e with nothing to mask, since a shift across a row's end meets a
// ring cell. The nine-place sums and the rule are those of the
// word-at-a-time step; the results are kept to the window (the box widened
// by one), packed back into the board's rows for the store, and the box is
// read off the live bits, ring included. Rules with birth on 0 take the
// general path (far places would be born).
void TABLE::process_tiny(TABLE* cible) const {
  const long long win_x0 = std::max(static_cast<long long>(clip_min_x) - 1, -1LL);
  const long long win_x1 =
      std::min(static_cast<long long>(clip_max_x) + 1, static_cast<long long>(w));
  const long long win_y0 = std::max(static_cast<long long>(clip_min_y) - 1, -1LL);
  const long long win_y1 =
      std::min(static_cast<long long>(clip_max_y) + 1, static_cast<long long>(h));
  if (win_x0 > win_x1 || win_y0 > win_y1) return;  // nothing of the window sees the board

  thread_local TinyPlan plan;
  if (!plan.fits(w, h)) plan.make(w, h);
  const int e = plan.e;
  // The spare bits of the last byte are no cells: left out.
  const Word spread = plan.spread(load_short(data, length) & plan.cells);

  // Row sums (sum bit and carry) of each place's left, own and right cell,
  // then those of the rows above and below.
  const Word left = spread << 1U;
  const Word right = spread >> 1U;
  const Word lc = left ^ spread;
  const Word s = lc ^ right;
  const Word c = (left & spread) | (right & lc);
  const Word s_up = s << e, s_down = s >> e, c_up = c << e, c_down = c >> e;
  const Word s_ab = s_up ^ s_down;
  const Word t0 = s_ab ^ s;
  const Word k1 = (s_up & s_down) | (s & s_ab);
  const Word c_ab = c_up ^ c_down;
  const Word u1 = c_ab ^ c;
  const Word u2 = (c_up & c_down) | (c & c_ab);
  const Word t1 = u1 ^ k1;
  const Word k2 = u1 & k1;
  const Word t2 = u2 ^ k2;
  const Word t3 = u2 & k2;
  Word live = 0;
  for (int i = 0; i < plan.nterms; ++i) {
    const TinyPlan::Term& term = plan.terms[i];
    const Word is_t =
        (t0 ^ term.flip[0]) & (t1 ^ term.flip[1]) & (t2 ^ term.flip[2]) & (t3 ^ term.flip[3]);
    live |= is_t & ((~spread & term.born) | (spread & term.stays));
  }

  // The window, in spread rows and columns: its row pattern repeated on
  // every row (no carries: it is narrower than a row), then cut to its rows;
  // and the board's cells it covers. Kept for the next call with the same
  // window (a census steps every content with the same one).
  if (win_x0 != plan.win[0] || win_x1 != plan.win[1] || win_y0 != plan.win[2] ||
      win_y1 != plan.win[3]) {
    const Word window_row = ((Word{1} << (win_x1 - win_x0 + 1)) - 1) << (win_x0 + 1);
    const long long rows_end = (win_y1 + 2) * e;  // first bit past the window's last row
    const Word below_end = rows_end >= WORD_BITS ? ~Word{0} : (Word{1} << rows_end) - 1;
    plan.window = window_row * plan.all_rows & below_end & ~((Word{1} << ((win_y0 + 1) * e)) - 1);
    plan.written = plan.pack(plan.window & plan.inner);
    plan.win[0] = win_x0;
    plan.win[1] = win_x1;
    plan.win[2] = win_y0;
    plan.win[3] = win_y1;
  }
  live &= plan.window;

  // The window's cells are written, the others keep their values.
  const Word written = plan.written;
  const Word target = load_short(cible->data, cible->length);
  store_short(cible->data, cible->length, (target & ~written) | plan.pack(live & plan.inner));

  if (live == 0) return;
  Word columns = live;
  for (int i = plan.folds - 1; i >= 0; --i) columns |= columns >> ((1 << i) * e);
  columns &= (Word{1} << e) - 1;
  cible->clip_min_x = lowest_set(columns) - 1;
  cible->clip_max_x = highest_set(columns) - 1;
  cible->clip_min_y = plan.row_of[lowest_set(live)] - 1;
  cible->clip_max_y = plan.row_of[highest_set(live)] - 1;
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
    // Bit i of word k of a row is column base + 64k + i (see NearWindow).
    const long base = col0 - 1;
    const long bits = col1 - col0 + 3;
    const long words = (bits + WORD_BITS - 1) / WORD_BITS;

    // Per-call scratch, kept between calls so the step does not allocate.
    thread_local std::vector<Word> scratch;
    scratch.assign(static_cast<std::size_t>(6 * words), 0);
    Word* const cells = scratch.data();
    Word* const lefts = cells + words;
    Word* const rights = lefts + words;
    Word* const window = rights + words;
    Word* const stored = window + words;
    Word* const live_cols = stored + words;
    for (long k = 0; k < words; ++k) {
      // Row bit i is column base + i; the board's columns are 0 .. w - 1.
      cells[k] = range_mask(k, -base, w - 1 - base);
      lefts[k] = range_mask(k, 1 - base, w - base);
      rights[k] = range_mask(k, -1 - base, w - 2 - base);
      window[k] = range_mask(k, 1, bits - 2);
      stored[k] = range_mask(k, std::max(col0, 0L) - base, std::min(col1, w - 1L) - base);
    }
    const NearWindow nw{data, length, w,     h,     cible->data, cible->length, base,   words,
                        row0, row1,   cells, lefts, rights,      window,        stored, live_cols};

    RuleTerm terms[10];
    long first_row = 0;
    long last_row = 0;
    using Kernel = bool (*)(const NearWindow&, const RuleTerm*, long&, long&);
    static constexpr Kernel KERNELS[11] = {step_near<0>, step_near<1>, step_near<2>, step_near<3>,
                                           step_near<4>, step_near<5>, step_near<6>, step_near<7>,
                                           step_near<8>, step_near<9>, step_near<10>};
    const bool any_live = KERNELS[rule_terms(terms)](nw, terms, first_row, last_row);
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
