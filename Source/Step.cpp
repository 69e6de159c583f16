#include "Step.h"

#include <array>
#include <atomic>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include "PackedBits.h"
#include "Tables.h"

namespace step {
namespace {

using packed::highest_set;
using packed::lowest_set;
using packed::Word;
using packed::WORD_BITS;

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

// B3/S23 has kernels of its own: its test takes six operations on the sum
// planes instead of some twenty-five for its two terms. Their index in the
// tables of kernels, after those of 0 .. 10 terms.
constexpr int LIFE = 11;
constexpr int KERNELS = LIFE + 1;

bool rule_is_life() {
  for (int n = 0; n <= 8; ++n) {
    if (NumbToLive[n] != (n == 3) || NumbToStay[n] != (n == 2 || n == 3)) return false;
  }
  return true;
}

// The rule's terms, kept per thread until NumbToLive / NumbToStay change.
struct CachedRule {
  bool born[10] = {};
  bool stays[10] = {};
  bool valid = false;
  int count = 0;
  int kernel = 0;  // the kernels' index: count, or LIFE
  RuleTerm terms[10];

  static const CachedRule& current() {
    thread_local CachedRule rule;
    if (!rule.valid || std::memcmp(rule.born, NumbToLive, sizeof rule.born) != 0 ||
        std::memcmp(rule.stays, NumbToStay, sizeof rule.stays) != 0) {
      rule.refresh();
    }
    return rule;
  }
  // Out of the kernels' way: it runs when the rule changes.
  [[gnu::noinline, gnu::cold]] void refresh() {
    std::memcpy(born, NumbToLive, sizeof born);
    std::memcpy(stays, NumbToStay, sizeof stays);
    count = rule_terms(terms);
    kernel = rule_is_life() ? LIFE : count;
    valid = true;
  }
};

// The adders of every kernel, for words and for vectors of words alike.
//
// A full adder turns three cells into their count, 0 .. 3, as a sum bit and
// a carry bit of weight 2: for a place's left, own and right cell that is
// its row sum, for the cells above, at and below it its column sum.
template <typename T>
[[gnu::always_inline]] inline void full_adder(const T& a, const T& b, const T& c, T& sum,
                                              T& carry) {
  const T ab = a ^ b;
  sum = ab ^ c;
  carry = (a & b) | (c & ab);
}
// The nine-place sum of a place (itself included) from the row sums of the
// rows above, level and below (or the column sums of the places left, own
// and right, in the same order of arguments):
//   s_above + s_level + s_below  = t0 + 2 k1     (full adder)
//   c_above + c_level + c_below  = u1 + 2 u2     (full adder)
//   u1 + k1                      = t1 + 2 k2     (half adder)
//   u2 + k2                      = t2 + 2 t3     (half adder)
// so t = t0 + 2 t1 + 4 t2 + 8 t3, from 0 to 9.
template <typename T>
[[gnu::always_inline]] inline void nine_sum(const T& s_above, const T& s_level, const T& s_below,
                                            const T& c_above, const T& c_level, const T& c_below,
                                            T t[4]) {
  T k1, u1, u2;
  full_adder(s_above, s_level, s_below, t[0], k1);
  full_adder(c_above, c_level, c_below, u1, u2);
  t[1] = u1 ^ k1;
  const T k2 = u1 & k1;
  t[2] = u2 ^ k2;
  t[3] = u2 & k2;
}

// a / b rounded down, for b > 0.
constexpr long floor_div(long a, long b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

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
  // The box found, if any, into `box`.
  bool give(Box& box) const {
    if (found) {
      box = Box{static_cast<int>(min_x), static_cast<int>(min_y), static_cast<int>(max_x),
                static_cast<int>(max_y)};
    }
    return found;
  }
};

// ---------------------------------------------------------------------------
// The vector kernels of words()

// Four words side by side (GCC and Clang vector extension): one operation of
// a 256-bit vector unit, or two of a 128-bit one in the portable build.
using Vec = Word __attribute__((vector_size(32)));
constexpr long LANES = 4;

// Rows of the near window in aligned words. Row r (of `rows` + 2, from the
// row above the first computed to the row below the last) holds `stride`
// words; bit i of its word k is column base + 64k + i, with the columns off
// the board cleared, so bit 63 of a row's last word is always clear. The
// rows follow one another with no gap: `cells` has LANES clear words before
// row 0 and after the last row.
struct AlignedRows {
  const Word* cells;
  Word* sum;    // per word: sum bit of the row sum of left, own and right cell
  Word* carry;  // ... and its carry bit (weight 2)
  Word* live;   // per word of the computed rows: the result
  long stride;
  long rows;
};

// The rule's terms as vectors, and the nine-place sums and the rule on
// vectors of row sums (see the kernels below); N terms, or LIFE.
template <int N>
struct VecRule {
  static constexpr int TERMS = N == LIFE ? 1 : std::max(N, 1);
  Vec flip[TERMS][4];
  Vec born[TERMS];
  Vec stays[TERMS];

  [[gnu::always_inline]] explicit VecRule(const RuleTerm* rule) {
    if constexpr (N == LIFE) return;
    for (int t = 0; t < N; ++t) {
      for (int b = 0; b < 4; ++b) {
        const Word f = rule[t].flip[b];
        flip[t][b] = Vec{f, f, f, f};
      }
      born[t] = Vec{rule[t].born, rule[t].born, rule[t].born, rule[t].born};
      stays[t] = Vec{rule[t].stays, rule[t].stays, rule[t].stays, rule[t].stays};
    }
  }
  [[gnu::always_inline]] void apply(const Vec& s_above, const Vec& s_level, const Vec& s_below,
                                    const Vec& c_above, const Vec& c_level, const Vec& c_below,
                                    const Vec& m, Vec& live) const {
    Vec t[4];
    nine_sum(s_above, s_level, s_below, c_above, c_level, c_below, t);
    if constexpr (N == LIFE) {
      // Sum 3 lives, sum 4 stays live (t3 is set only for 8 and 9, when t1
      // and t2 are clear).
      live = (~t[2] & t[1] & t[0]) | (m & t[2] & ~(t[1] | t[0]));
      return;
    }
    const Vec dead = ~m;
    live = m ^ m;
    for (int i = 0; i < N; ++i) {
      const Vec sum_is_t =
          (t[0] ^ flip[i][0]) & (t[1] ^ flip[i][1]) & (t[2] ^ flip[i][2]) & (t[3] ^ flip[i][3]);
      live |= sum_is_t & ((dead & born[i]) | (m & stays[i]));
    }
  }
};

// Hot spot, in two passes over the aligned rows.
//
// Pass 1, for every word of every row: each place's left and right cells are
// the word shifted by one, the bit shifted in coming from the word before or
// after (the neighbour words of a row's ends are the next row's or zero; a
// bit they bring in lands only on places outside the window). A full adder
// turns left, own and right cell into the row sum, 0 .. 3, as a sum bit s
// and a carry bit c of weight 2.
//
// Pass 2, for every word of the computed rows: the nine-place sum of a place
// (itself included) adds the row sums of the rows above, level and below,
// which lie one stride apart (see nine_sum); each rule term then adds the
// places whose sum is its t, if they are dead and born there or live and
// staying there. Both passes run over whole vectors: the words past the end
// are scratch, read and written but never used.
template <int N>
[[gnu::always_inline]] inline void rows_kernel(const AlignedRows& a, const RuleTerm* rule) {
  const long all = (a.rows + 2) * a.stride;
  for (long i = 0; i < all; i += LANES) {
    Vec m, before, after;
    std::memcpy(&m, a.cells + i, sizeof m);
    std::memcpy(&before, a.cells + i - 1, sizeof before);
    std::memcpy(&after, a.cells + i + 1, sizeof after);
    const Vec l = (m << 1U) | (before >> 63U);
    const Vec r = (m >> 1U) | (after << 63U);
    Vec s, c;
    full_adder(l, m, r, s, c);
    std::memcpy(a.sum + i, &s, sizeof s);
    std::memcpy(a.carry + i, &c, sizeof c);
  }

  const VecRule<N> vec_rule(rule);
  const long stride = a.stride;
  const long computed = a.rows * stride;
  for (long j = 0; j < computed; j += LANES) {
    Vec s_above, s_level, s_below, c_above, c_level, c_below, m, live;
    std::memcpy(&s_above, a.sum + j, sizeof(Vec));
    std::memcpy(&s_level, a.sum + j + stride, sizeof(Vec));
    std::memcpy(&s_below, a.sum + j + 2 * stride, sizeof(Vec));
    std::memcpy(&c_above, a.carry + j, sizeof(Vec));
    std::memcpy(&c_level, a.carry + j + stride, sizeof(Vec));
    std::memcpy(&c_below, a.carry + j + 2 * stride, sizeof(Vec));
    std::memcpy(&m, a.cells + j + stride, sizeof(Vec));
    vec_rule.apply(s_above, s_level, s_below, c_above, c_level, c_below, m, live);
    std::memcpy(a.live + j, &live, sizeof live);
  }
}

// The board's own words, for windows that span its width: bit i of word q
// is cell index 64q + i, so the rows follow one another with no gap and the
// cells above and below a place lie w bits before and after it.
struct StreamWords {
  const Word* cells;  // the words (clear before and after the board)
  const Word* first;  // per word: the places in column 0
  const Word* last;   // ... in column w - 1
  Word* sum;          // per word: sum bit of the column sum of the cells above, at and below
  Word* carry;        // ... and its carry bit (weight 2)
  Word* live;
  Word* ring;                // births of the ring columns, at the places of columns 0 and w - 1
  Word born1, born2, born3;  // all ones when a dead place with that sum is born
  long out_begin, out_end;   // words with results; the cells are read from word
                             // out_begin - up - 2 to out_end + up + 7
  long row_words;            // up = w / 64
  unsigned row_bits;         // w % 64
  Word cut_first, cut_last;  // the window's cells in the first and last result words
  Word* seen;                // out: OR of the results in columns 0 and w - 1, and the same
                             // of the ring births
};

// Hot spot of busy boards, in two passes over the board's words.
//
// Pass 1, for the words of the results and one more on each side: a full
// adder turns the cells above, at and below each place into its column sum,
// 0 .. 3, as a sum bit and a carry bit. The cells w bits before word j are
// words j - up - 1 and j - up at a shift of b = w % 64 (word j - up alone
// when w is a multiple of 64), those w bits after it words j + up and
// j + up + 1.
//
// Pass 2, for every result word: the nine-place sum of a place adds the
// column sums of its left, own and right place (see nine_sum), the bits
// before and after it; a place in column 0 has no left place on the board
// (the bit before it is the last place of the row above), one in column w - 1
// no right place, so those neighbours are masked off. The rule then gives the
// result. A place just outside the board's sides, (-1, y) or (w, y), sees
// only the cells (0, y - 1 .. y + 1) or (w - 1, ...): its sum is the column
// sum of (0, y) or (w - 1, y), so the births there come from the column sums
// at no further cost. The vectors between the first and the one holding the
// last result word (those two are cut to the window later) OR their results
// and births in columns 0 and w - 1 into `seen`; they end at `inner_end`.
template <int N, bool ALIGNED>
[[gnu::always_inline]] inline void stream_passes(const StreamWords& a, const VecRule<N>& vec_rule,
                                                 Vec seen[4], long& inner_end) {
  const long up = a.row_words;
  const unsigned b = a.row_bits;
  const unsigned down = 64U - b;  // used only when b != 0
  // (Out parameters: a vector returned by value from code built without AVX
  // would change the calling convention.)
  auto above = [&](long j, Vec& out) __attribute__((always_inline)) {
    std::memcpy(&out, a.cells + j - up, sizeof(Vec));
    if constexpr (!ALIGNED) {
      Vec before;
      std::memcpy(&before, a.cells + j - up - 1, sizeof(Vec));
      out = (before >> down) | (out << b);
    }
  };
  auto below = [&](long j, Vec& out) __attribute__((always_inline)) {
    std::memcpy(&out, a.cells + j + up, sizeof(Vec));
    if constexpr (!ALIGNED) {
      Vec after;
      std::memcpy(&after, a.cells + j + up + 1, sizeof(Vec));
      out = (out >> b) | (after << down);
    }
  };
  // Pass 2 reads the column sums of words out_begin - 1 .. out_end + 3.
  for (long j = a.out_begin - 1; j <= a.out_end + 3; j += LANES) {
    Vec m, m_above, m_below, s, c;
    std::memcpy(&m, a.cells + j, sizeof m);
    above(j, m_above);
    below(j, m_below);
    full_adder(m_above, m, m_below, s, c);
    std::memcpy(a.sum + j, &s, sizeof s);
    std::memcpy(a.carry + j, &c, sizeof c);
  }

  for (long i = a.out_begin; i < a.out_end; i += LANES) {
    Vec s, s_before, s_after, c, c_before, c_after, m, first, last, live;
    std::memcpy(&s, a.sum + i, sizeof(Vec));
    std::memcpy(&s_before, a.sum + i - 1, sizeof(Vec));
    std::memcpy(&s_after, a.sum + i + 1, sizeof(Vec));
    std::memcpy(&c, a.carry + i, sizeof(Vec));
    std::memcpy(&c_before, a.carry + i - 1, sizeof(Vec));
    std::memcpy(&c_after, a.carry + i + 1, sizeof(Vec));
    std::memcpy(&m, a.cells + i, sizeof(Vec));
    std::memcpy(&first, a.first + i, sizeof(Vec));
    std::memcpy(&last, a.last + i, sizeof(Vec));
    const Vec s_left = ((s << 1U) | (s_before >> 63U)) & ~first;
    const Vec s_right = ((s >> 1U) | (s_after << 63U)) & ~last;
    const Vec c_left = ((c << 1U) | (c_before >> 63U)) & ~first;
    const Vec c_right = ((c >> 1U) | (c_after << 63U)) & ~last;
    vec_rule.apply(s_left, s, s_right, c_left, c, c_right, m, live);
    std::memcpy(a.live + i, &live, sizeof live);

    Vec ring;
    if constexpr (N == LIFE) {
      ring = s & c & (first | last);
    } else {
      ring = ((s & ~c & a.born1) | (~s & c & a.born2) | (s & c & a.born3)) & (first | last);
    }
    std::memcpy(a.ring + i, &ring, sizeof ring);
    if (i != a.out_begin && i + LANES < a.out_end) {
      seen[0] |= live & first;
      seen[1] |= live & last;
      seen[2] |= ring & first;
      seen[3] |= ring & last;
      inner_end = i + LANES;
    }
  }
}

template <int N>
[[gnu::always_inline]] inline void stream_kernel(const StreamWords& a, const RuleTerm* rule) {
  const VecRule<N> vec_rule(rule);
  Vec seen[4] = {};
  long inner_end = a.out_begin + LANES;
  if (a.row_bits == 0) {
    stream_passes<N, true>(a, vec_rule, seen, inner_end);
  } else {
    stream_passes<N, false>(a, vec_rule, seen, inner_end);
  }

  // The results and births of the window's cells alone; which of them lie
  // in columns 0 and w - 1: the words of the first vector and those from
  // inner_end on are added one by one.
  const long end = a.out_end - 1;
  a.live[a.out_begin] &= a.cut_first;
  a.ring[a.out_begin] &= a.cut_first;
  a.live[end] &= a.cut_last;
  a.ring[end] &= a.cut_last;
  for (int k = 0; k < 4; ++k) a.seen[k] = seen[k][0] | seen[k][1] | seen[k][2] | seen[k][3];
  auto add = [&](long i) {
    a.seen[0] |= a.live[i] & a.first[i];
    a.seen[1] |= a.live[i] & a.last[i];
    a.seen[2] |= a.ring[i] & a.first[i];
    a.seen[3] |= a.ring[i] & a.last[i];
  };
  for (long i = a.out_begin; i < std::min(a.out_begin + LANES, a.out_end); ++i) add(i);
  for (long i = inner_end; i < a.out_end; ++i) add(i);
}

using RowsKernel = void (*)(const AlignedRows&, const RuleTerm*);

template <int N>
void rows_portable(const AlignedRows& a, const RuleTerm* rule) {
  rows_kernel<N>(a, rule);
}
constexpr RowsKernel PORTABLE[KERNELS] = {rows_portable<0>, rows_portable<1>,  rows_portable<2>,
                                          rows_portable<3>, rows_portable<4>,  rows_portable<5>,
                                          rows_portable<6>, rows_portable<7>,  rows_portable<8>,
                                          rows_portable<9>, rows_portable<10>, rows_portable<LIFE>};

// The same kernel for processors with AVX2, chosen at run time.
#ifdef TESSARWICK_STEP_AVX2
template <int N>
__attribute__((target("avx2"))) void rows_avx2(const AlignedRows& a, const RuleTerm* rule) {
  rows_kernel<N>(a, rule);
}
constexpr RowsKernel WIDE[KERNELS] = {rows_avx2<0>, rows_avx2<1>, rows_avx2<2>,  rows_avx2<3>,
                                      rows_avx2<4>, rows_avx2<5>, rows_avx2<6>,  rows_avx2<7>,
                                      rows_avx2<8>, rows_avx2<9>, rows_avx2<10>, rows_avx2<LIFE>};
#endif

using StreamKernel = void (*)(const StreamWords&, const RuleTerm*);
template <int N>
void stream_portable(const StreamWords& a, const RuleTerm* rule) {
  stream_kernel<N>(a, rule);
}
constexpr StreamKernel STREAM_PORTABLE[KERNELS] = {
    stream_portable<0>, stream_portable<1>, stream_portable<2>,  stream_portable<3>,
    stream_portable<4>, stream_portable<5>, stream_portable<6>,  stream_portable<7>,
    stream_portable<8>, stream_portable<9>, stream_portable<10>, stream_portable<LIFE>};
#ifdef TESSARWICK_STEP_AVX2
template <int N>
__attribute__((target("avx2"))) void stream_avx2(const StreamWords& a, const RuleTerm* rule) {
  stream_kernel<N>(a, rule);
}
constexpr StreamKernel STREAM_WIDE[KERNELS] = {stream_avx2<0>, stream_avx2<1>,  stream_avx2<2>,
                                               stream_avx2<3>, stream_avx2<4>,  stream_avx2<5>,
                                               stream_avx2<6>, stream_avx2<7>,  stream_avx2<8>,
                                               stream_avx2<9>, stream_avx2<10>, stream_avx2<LIFE>};
#endif

std::atomic<bool> portable_only{false};

const RowsKernel* row_kernels() {
#ifdef TESSARWICK_STEP_AVX2
  if (wide_kernels()) return WIDE;
#endif
  return PORTABLE;
}
const StreamKernel* stream_kernels() {
#ifdef TESSARWICK_STEP_AVX2
  if (wide_kernels()) return STREAM_WIDE;
#endif
  return STREAM_PORTABLE;
}

// Rows of the near window per pass, so that the scratch stays in the cache
// on wide boards.
constexpr long STRIP_WORDS = 4096;

// ---------------------------------------------------------------------------
// Boards of one word
//
// The board is spread into a word of rows e = w + 2 bits wide: cell (x, y)
// at bit (y + 1) * e + x + 1, the ring round the board (always dead) at
// columns 0 and e - 1 and rows 0 and h + 1. Row y must move from bit y * w to
// bit y * w + 2y + e + 1: after a shift by e + 1 for all, each row moves by
// twice its number, done one bit of the row number at a time (the rows whose
// number has bit b move by 2^(b + 1)), high bits first; packing back undoes
// the moves in the other order. Every size that fits has its own table
// step, so the masks of its layout are constants. A census steps contents in
// the same layout with the masks as values (one build for each number of
// moves), on boards up to 128 places with their ring (7 x 7, 8 x 6 ...) in a
// 128-bit word.

constexpr int ceil_log2(int n) {
  int bits = 0;
  while (n > (1 << bits)) ++bits;
  return bits;
}

// Two words as one, for boards up to 128 places with their ring.
__extension__ using TwoWords = unsigned __int128;

// The masks of the layout of a w x h board spread into words of type U.
template <typename U>
struct SpreadMasks {
  int w = 0, h = 0;
  int e = 0;         // w + 2, the spread rows' width
  int steps = 0;     // moves of the rows: bits of the highest row number
  U all_rows = 0;    // bit 0 of every spread row (h + 2 of them)
  U inner = 0;       // the board's cells in the spread word
  U moving[8] = {};  // per move: the bits that move, before it
  U moved[8] = {};   // ... and after it
  int by[8] = {};    // per move: how far, 2^(b + 1) for the row number's bit b
};
template <typename U>
constexpr SpreadMasks<U> spread_masks(int w, int h) {
  SpreadMasks<U> m;
  m.w = w, m.h = h, m.e = w + 2, m.steps = ceil_log2(h);
  const U row_cells = (U{1} << w) - 1;
  for (int y = 0; y < h; ++y) m.inner |= row_cells << ((y + 1) * m.e + 1);
  for (int y = 0; y < h + 2; ++y) m.all_rows |= U{1} << (y * m.e);
  for (int i = 0; i < m.steps; ++i) {
    const int bit = m.steps - 1 - i;
    m.by[i] = 2 << bit;
    for (int y = 0; y < h; ++y) {
      if (((y >> bit) & 1) == 0) continue;
      // Row y's place after the first i moves.
      int at = y * w + m.e + 1;
      for (int k = m.steps - 1; k > bit; --k) {
        if (((y >> k) & 1) != 0) at += 2 << k;
      }
      m.moving[i] |= row_cells << at;
    }
    m.moved[i] = m.moving[i] << m.by[i];
  }
  return m;
}

// A board's word spread, and back, in place (on a Word, TwoWords or a Vec;
// vectors by reference throughout, so that no function takes or returns one
// by value in the portable build), in Steps moves (m.steps): straight code,
// with constants when the masks are known at compile time.
template <int Steps, typename T, typename U>
[[gnu::always_inline]] inline void spread_in_place(T& x, const SpreadMasks<U>& m) {
  x = x << (m.e + 1);
#pragma GCC unroll 8
  for (int i = 0; i < Steps; ++i) {
    const T moving = x & m.moving[i];
    x = (x ^ moving) | (moving << m.by[i]);
  }
}
template <int Steps, typename T, typename U>
[[gnu::always_inline]] inline void pack_in_place(T& x, const SpreadMasks<U>& m) {
#pragma GCC unroll 8
  for (int i = Steps - 1; i >= 0; --i) {
    const T moving = x & m.moved[i];
    x = (x ^ moving) | (moving >> m.by[i]);
  }
  x = x >> (m.e + 1);
}

// The layout of a board that fits one word, as constants.
template <int W, int H>
struct Layout {
  static_assert(fits_one_word(W, H), "not a one-word board");
  static constexpr int E = W + 2;
  static constexpr long LENGTH = (W * H + 7) / 8;
  static constexpr Word CELLS = (Word{1} << (W * H)) - 1;  // W * H < 64
  static constexpr Word ROW_BITS = (Word{1} << E) - 1;
  static constexpr int FOLDS = ceil_log2(H + 2);  // halvings that OR every row into row 0
  static constexpr SpreadMasks<Word> MASKS = spread_masks<Word>(W, H);

  static Word load(const unsigned char* d) { return packed::load_upto8(d, LENGTH); }
  static void store(unsigned char* d, Word v) { packed::store_upto8(d, LENGTH, v); }
  static Word spread(Word board) {
    spread_in_place<MASKS.steps>(board, MASKS);
    return board;
  }
  static Word pack(Word x) {
    pack_in_place<MASKS.steps>(x, MASKS);
    return x;
  }
  // The box of the places set in a spread word that is not zero (ring
  // places are columns and rows -1 and W or H).
  static Box box_of(Word x) {
    Word cols = x;
#pragma GCC unroll 8
    for (int i = FOLDS - 1; i >= 0; --i) cols |= cols >> ((1 << i) * E);
    cols &= ROW_BITS;
    return Box{lowest_set(cols) - 1, lowest_set(x) / E - 1, highest_set(cols) - 1,
               highest_set(x) / E - 1};
  }
};

// The live places, ring included, after one step of a spread board (rows e
// bits wide), under B3/S23 or the rule's terms. Row sums (sum bit and carry)
// of each place's left, own and right cell, then those of the rows above and
// below.
template <bool IsLife, typename T>
[[gnu::always_inline]] inline void spread_step(const T& spread, int e, const CachedRule& rule,
                                               T& live) {
  T s, c, t[4];
  full_adder(spread << 1U, spread, spread >> 1U, s, c);
  nine_sum(s << e, s, s >> e, c << e, c, c >> e, t);
  if constexpr (IsLife) {
    live = (~t[2] & t[1] & t[0]) | (spread & t[2] & ~(t[1] | t[0]));
  } else {
    // The terms' masks, all ones or zero in a word, as wide as T (a Vec
    // takes a word's mask in each lane as it is).
    auto mask = [](Word m) {
      if constexpr (std::is_same_v<T, TwoWords>) {
        return m != 0 ? ~TwoWords{0} : TwoWords{0};
      } else {
        return m;
      }
    };
    live = T{};
    for (int i = 0; i < rule.count; ++i) {
      const RuleTerm& term = rule.terms[i];
      const T is_t = (t[0] ^ mask(term.flip[0])) & (t[1] ^ mask(term.flip[1])) &
                     (t[2] ^ mask(term.flip[2])) & (t[3] ^ mask(term.flip[3]));
      live |= is_t & ((~spread & mask(term.born)) | (spread & mask(term.stays)));
    }
  }
}

// The step on a board that fits one word together with the ring of places
// just outside it. In the spread word the neighbours of every place, ring
// places included, are plain shifts by 1 and by e with nothing to mask,
// since a shift across a row's end meets a ring cell. The nine-place sums
// and the rule are those of the row kernel; the results are kept to the
// window (the box widened by one), packed back into the board's rows for the
// store, and the box is read off the live bits, ring included.
template <int W, int H>
bool one_word_sized(const unsigned char* src, const Box& clip, unsigned char* dst, Box& found) {
  using L = Layout<W, H>;
  constexpr int E = L::E;
  // The window within one place of the board (64-bit: a box may hold any
  // int): every place, ring included, when the box covers the board (as a
  // census's does for every content).
  const bool whole =
      clip.min_x <= 0 && clip.min_y <= 0 && clip.max_x >= W - 1 && clip.max_y >= H - 1;
  long long x0 = -1, x1 = W, y0 = -1, y1 = H;
  if (!whole) {
    x0 = std::max(static_cast<long long>(clip.min_x) - 1, -1LL);
    x1 = std::min(static_cast<long long>(clip.max_x) + 1, 0LL + W);
    y0 = std::max(static_cast<long long>(clip.min_y) - 1, -1LL);
    y1 = std::min(static_cast<long long>(clip.max_y) + 1, 0LL + H);
    if (x0 > x1 || y0 > y1) return false;  // nothing of the window sees the board
  }

  const CachedRule& rule = CachedRule::current();
  // The spare bits of the last byte are no cells: left out.
  const Word spread = L::spread(L::load(src) & L::CELLS);
  Word live;
  if (rule.kernel == LIFE) {
    spread_step<true>(spread, E, rule, live);
  } else {
    spread_step<false>(spread, E, rule, live);
  }

  // The window in spread rows and columns: its row pattern repeated on its
  // rows (a product without carries: the pattern is narrower than a row);
  // and the board's cells it covers. Kept for the next call with the same
  // window. The whole window needs neither: no place past the ring (nor bit
  // past the last row) has a live neighbour.
  struct WindowMasks {
    long long x0 = 1, x1 = 0, y0 = 1, y1 = 0;  // none at first
    Word spread = 0, written = 0;
  };
  thread_local WindowMasks window;
  Word written = L::CELLS;
  if (!whole) {
    if (x0 != window.x0 || x1 != window.x1 || y0 != window.y0 || y1 != window.y1) {
      const Word window_row = ((Word{1} << (x1 - x0 + 1)) - 1) << (x0 + 1);
      const long long rows_end = (y1 + 2) * E;  // first bit past the window's last row
      const Word below_end = rows_end >= WORD_BITS ? ~Word{0} : (Word{1} << rows_end) - 1;
      const Word window_rows = L::MASKS.all_rows & below_end & ~((Word{1} << ((y0 + 1) * E)) - 1);
      window = WindowMasks{x0,
                           x1,
                           y0,
                           y1,
                           window_row * window_rows,
                           L::pack(window_row * window_rows & L::MASKS.inner)};
    }
    live &= window.spread;
    written = window.written;
  }

  // The window's cells are written, the others keep their values.
  L::store(dst, (L::load(dst) & ~written) | L::pack(live & L::MASKS.inner));

  if (live == 0) return false;
  found = L::box_of(live);
  return true;
}

template <int W, int H>
bool one_word_box_sized(const unsigned char* data, Box& found) {
  using L = Layout<W, H>;
  const Word x = L::spread(L::load(data) & L::CELLS);
  if (x == 0) return false;
  found = L::box_of(x);
  return true;
}

// The steps of contents given as numbers, each as a table whose box covers
// the board: one build for the sizes of each number of row moves (the masks
// are values), four contents to a vector, the rest one by one.
template <int Steps, bool IsLife, typename T, typename U>
[[gnu::always_inline]] inline void content_step(const T& content, T& next, T& outside,
                                                const SpreadMasks<U>& m, const CachedRule& rule) {
  T spread = content, live;
  spread_in_place<Steps>(spread, m);
  spread_step<IsLife>(spread, m.e, rule, live);
  next = live & m.inner;
  pack_in_place<Steps>(next, m);
  outside = live & ~m.inner;
}
template <int Steps, bool IsLife>
[[gnu::always_inline]] inline void contents_kernel(const SpreadMasks<Word>& m, const Word* contents,
                                                   std::size_t count, Word* next, Word* outside,
                                                   const CachedRule& rule) {
  std::size_t i = 0;
  for (; i + LANES <= count; i += LANES) {
    Vec content, to, beside;
    std::memcpy(&content, contents + i, sizeof content);
    content_step<Steps, IsLife>(content, to, beside, m, rule);
    std::memcpy(next + i, &to, sizeof to);
    std::memcpy(outside + i, &beside, sizeof beside);
  }
  for (; i < count; ++i) content_step<Steps, IsLife>(contents[i], next[i], outside[i], m, rule);
}
using ContentsKernel = void (*)(const SpreadMasks<Word>&, const Word*, std::size_t, Word*, Word*,
                                const CachedRule&);
template <int Steps, bool IsLife>
void contents_portable(const SpreadMasks<Word>& m, const Word* contents, std::size_t count,
                       Word* next, Word* outside, const CachedRule& rule) {
  contents_kernel<Steps, IsLife>(m, contents, count, next, outside, rule);
}
#ifdef TESSARWICK_STEP_AVX2
template <int Steps, bool IsLife>
__attribute__((target("avx2"))) void contents_avx2(const SpreadMasks<Word>& m, const Word* contents,
                                                   std::size_t count, Word* next, Word* outside,
                                                   const CachedRule& rule) {
  contents_kernel<Steps, IsLife>(m, contents, count, next, outside, rule);
}
#endif

// The same on a 128-bit spread word, one content at a time: the results
// fit a word (the board has fewer than 64 cells), and any place of the ring
// that came out live sets a bit of `outside`.
template <int Steps, bool IsLife>
void two_word_contents(const SpreadMasks<TwoWords>& m, const Word* contents, std::size_t count,
                       Word* next, Word* outside, const CachedRule& rule) {
  for (std::size_t i = 0; i < count; ++i) {
    TwoWords to, beside;
    content_step<Steps, IsLife>(TwoWords{contents[i]}, to, beside, m, rule);
    next[i] = static_cast<Word>(to);
    outside[i] = static_cast<Word>(beside) | static_cast<Word>(beside >> WORD_BITS);
  }
}
using TwoWordKernel = void (*)(const SpreadMasks<TwoWords>&, const Word*, std::size_t, Word*, Word*,
                               const CachedRule&);

// The builds by number of moves (0 .. 6: one word holds at most 19 rows, 5
// moves, two at most 40, 6 moves): [moves][wide][life], and [moves][life]
// on 128 bits.
constexpr std::size_t MOVES = 7;
struct PickContents {
  template <std::size_t S>
  static constexpr std::array<ContentsKernel, 4> at() {
    constexpr int steps = static_cast<int>(S);
#ifdef TESSARWICK_STEP_AVX2
    return {contents_portable<steps, false>, contents_portable<steps, true>,
            contents_avx2<steps, false>, contents_avx2<steps, true>};
#else
    return {contents_portable<steps, false>, contents_portable<steps, true>,
            contents_portable<steps, false>, contents_portable<steps, true>};
#endif
  }
};
struct PickTwoWords {
  template <std::size_t S>
  static constexpr std::array<TwoWordKernel, 2> at() {
    constexpr int steps = static_cast<int>(S);
    return {two_word_contents<steps, false>, two_word_contents<steps, true>};
  }
};

// The kernels by size: entry [w][h] (w, h < ONE_WORD_SIDES).
constexpr std::size_t ONE_WORD_SIDES = 20;
using OneWordStep = bool (*)(const unsigned char*, const Box&, unsigned char*, Box&);
using OneWordBox = bool (*)(const unsigned char*, Box&);
struct PickStep {
  template <std::size_t I>
  static constexpr OneWordStep at() {
    constexpr int w = static_cast<int>(I / ONE_WORD_SIDES),
                  h = static_cast<int>(I % ONE_WORD_SIDES);
    if constexpr (fits_one_word(w, h)) return &one_word_sized<w, h>;
    return nullptr;
  }
};
struct PickBox {
  template <std::size_t I>
  static constexpr OneWordBox at() {
    constexpr int w = static_cast<int>(I / ONE_WORD_SIDES),
                  h = static_cast<int>(I % ONE_WORD_SIDES);
    if constexpr (fits_one_word(w, h)) return &one_word_box_sized<w, h>;
    return nullptr;
  }
};

// A table of N kernels (or builds of one), entry i Pick::at<i>().
template <typename Pick, std::size_t... I>
constexpr auto table_of(std::index_sequence<I...>) {
  using Entry = decltype(Pick::template at<0>());
  return std::array<Entry, sizeof...(I)>{Pick::template at<I>()...};
}
template <typename Pick, std::size_t N>
constexpr auto table_of() {
  return table_of<Pick>(std::make_index_sequence<N>{});
}
const auto ONE_WORD_STEPS = table_of<PickStep, ONE_WORD_SIDES * ONE_WORD_SIDES>();
const auto ONE_WORD_BOXES = table_of<PickBox, ONE_WORD_SIDES * ONE_WORD_SIDES>();
constexpr auto CONTENTS_BY_MOVES = table_of<PickContents, MOVES>();
constexpr auto TWO_WORDS_BY_MOVES = table_of<PickTwoWords, MOVES>();

// ---------------------------------------------------------------------------
// Windows that span the board's width

// Per word of a board of width w: the places in column 0 and in column
// w - 1, for the words of the board and `margin` words before and after it,
// as if the rows went on above and below the board. Kept per thread for the
// last size.
struct ColumnMasks {
  long w = -1;
  long size = -1;
  long margin = 0;
  std::vector<Word> first, last;

  static const ColumnMasks& of(long w, long size, long margin) {
    thread_local ColumnMasks masks;
    if (masks.w != w || masks.size != size || masks.margin < margin) {
      masks.w = w;
      masks.size = size;
      masks.margin = margin;
      const long words = (size + WORD_BITS - 1) / WORD_BITS;
      const auto all = static_cast<std::size_t>(words + 2 * margin);
      masks.first.assign(all, 0);
      masks.last.assign(all, 0);
      // Row starts from the one at or before the first bit on.
      const long begin = -margin * WORD_BITS;
      const long end = (words + margin) * WORD_BITS;
      for (long p = floor_div(begin, w) * w; p < end; p += w) {
        if (p >= begin) {
          const long at = p - begin;
          masks.first[static_cast<std::size_t>(at / WORD_BITS)] |= Word{1} << (at % WORD_BITS);
        }
        const long at = p + w - 1 - begin;
        if (at >= 0 && p + w - 1 < end) {
          masks.last[static_cast<std::size_t>(at / WORD_BITS)] |= Word{1} << (at % WORD_BITS);
        }
      }
    }
    return masks;
  }
  // The masks of board word q, for q from -margin on.
  const Word* first_at(long q) const { return first.data() + margin + q; }
  const Word* last_at(long q) const { return last.data() + margin + q; }
};

// The step for a window that spans the board's width: columns col0 .. col1,
// -1 or 0 .. w - 1 or w, and rows row0 .. row1 (-1 .. h at most, some of them
// on the board), under a rule without birth on 0, on the board's own words.
// The ring places (rows -1 and h, columns -1 and w) are not stored; their
// births only widen the box, those of a ring column outside the window not
// even that. The ring rows of the window are stepped with the board's rows,
// as the rows before and after it in the words.
bool whole_width(const Area& src, unsigned char* dst, long col0, long col1, long row0, long row1,
                 Box& found) {
  const long w = src.w;
  const long h = src.h;
  const long size = w * h;
  const long r0 = std::max(row0, 0L);
  const long r1 = std::min(row1, h - 1);
  const long p0 = r0 * w;            // the first cell stored
  const long p1 = (r1 + 1) * w - 1;  // the last
  // The places stepped: those, and the ring rows of the window.
  const long e0 = row0 == -1 ? -w : p0;
  const long e1 = row1 == h ? size + w - 1 : p1;
  const long qa = floor_div(e0, WORD_BITS);
  const long qb = floor_div(e1, WORD_BITS);
  const long board_words = (size + WORD_BITS - 1) / WORD_BITS;
  const long up = w / WORD_BITS;
  // Local word i is board word lo + i; the margins hold the rows above and
  // below and the vectors' overrun.
  const long lo = qa - up - 2;
  const long area = (qb - qa + 1) + 2 * up + 3 * LANES + 4;

  thread_local std::vector<Word> scratch;
  if (scratch.size() < static_cast<std::size_t>(5 * area)) {
    scratch.resize(static_cast<std::size_t>(5 * area));
  }
  Word* const cells = scratch.data();
  Word* const sum = cells + area;
  Word* const carry = sum + area;
  Word* const live = carry + area;
  Word* const ring = live + area;

  // The board's words lo .. lo + area - 1, clear off the board; the spare
  // bits of the last byte are no cells.
  const long q_from = std::max(lo, 0L);
  const long q_to = std::min(lo + area, board_words);
  if (q_from >= q_to) {
    std::fill(cells, cells + area, 0);
  } else {
    // Only the margins are cleared, and the last word copied, which the copy
    // may fill in part.
    std::fill(cells, cells + (q_from - lo), 0);
    std::fill(cells + (q_to - 1 - lo), cells + area, 0);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    for (long q = q_from; q < q_to; ++q) {
      const long byte = q * 8;
      cells[q - lo] = byte + 8 <= src.length
                          ? packed::load_word(src.data + byte)
                          : packed::load_upto8(src.data + byte, src.length - byte);
    }
#else
    // The bytes are the words.
    const long byte_to = std::min(q_to * 8, src.length);
    std::memcpy(cells + (q_from - lo), src.data + q_from * 8,
                static_cast<std::size_t>(byte_to - q_from * 8));
#endif
    if (q_to == board_words)
      cells[board_words - 1 - lo] &= packed::range_mask(board_words - 1, 0, size - 1);
  }
  const ColumnMasks& masks = ColumnMasks::of(w, size, 2 * up + 2 * LANES + 16);

  const CachedRule& rule = CachedRule::current();
  const Word b1 = NumbToLive[1] ? ~Word{0} : 0;
  const Word b2 = NumbToLive[2] ? ~Word{0} : 0;
  const Word b3 = NumbToLive[3] ? ~Word{0} : 0;
  const Word* const first = masks.first_at(lo);
  const Word* const last = masks.last_at(lo);
  // Only places e0 .. e1 are the window's: the end words are cut to them.
  const long ia = qa - lo;
  const long ib = qb - lo;
  Word seen[4] = {};
  stream_kernels()[rule.kernel](
      StreamWords{cells, first, last, sum, carry, live, ring, b1, b2, b3, ia, ib + 1, up,
                  static_cast<unsigned>(w % WORD_BITS), packed::range_mask(qa, e0, e1),
                  packed::range_mask(qb, e0, e1), seen},
      rule.terms);

  // Store cells p0 .. p1: whole words between the ends.
  const long sa = p0 / WORD_BITS;
  const long sb = p1 / WORD_BITS;
  auto merge = [&](long q) {
    const long byte = q * 8;
    const long bytes = std::min(8L, src.length - byte);
    const Word m = packed::range_mask(q, p0, p1);
    const Word old = packed::load_upto8(dst + byte, bytes);
    packed::store_upto8(dst + byte, bytes, (old & ~m) | (live[q - lo] & m));
  };
  merge(sa);
  if (sb > sa + 1) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    for (long q = sa + 1; q < sb; ++q) packed::store_word(dst + q * 8, live[q - lo]);
#else
    std::memcpy(dst + (sa + 1) * 8, live + (sa + 1 - lo),
                static_cast<std::size_t>(sb - sa - 1) * 8);
#endif
  }
  if (sb != sa) merge(sb);

  // The live cells' first and last words, and whether columns 0 and w - 1
  // hold any; the same for the ring columns' births.
  const bool left_ring = col0 == -1;
  const bool right_ring = col1 == w;
  const Word in_first = seen[0], in_last = seen[1];
  const Word ring_first = left_ring ? seen[2] : 0;
  const Word ring_last = right_ring ? seen[3] : 0;
  // The first and last result words with a live place, and those places by
  // their bit in the words (negative in row -1).
  long live_first = ia;
  while (live_first <= ib && live[live_first] == 0) ++live_first;
  const bool any_live = live_first <= ib;
  long live_last = ib;
  long live_lo = 0;
  long live_hi = 0;
  if (any_live) {
    while (live[live_last] == 0) --live_last;
    live_lo = (lo + live_first) * WORD_BITS + lowest_set(live[live_first]);
    live_hi = (lo + live_last) * WORD_BITS + highest_set(live[live_last]);
  }

  LiveBox box;
  if (any_live) {
    const long min_y = floor_div(live_lo, w);
    const long max_y = floor_div(live_hi, w);
    long min_x = 0;
    long max_x = w - 1;
    if (in_first == 0 || in_last == 0) {
      // The box spans the width when columns 0 and w - 1 both hold a live
      // cell; otherwise columns 64k .. 64k + 63 of the results' rows are
      // ORed together, from the first k up for min_x and from the last one
      // down for max_x, until one holds a live cell. A row scan stops early
      // once it finds the nearest column that can hold one, `best` (a bit of
      // word k, or none): column 1, or column w - 2.
      const long words = (w + WORD_BITS - 1) / WORD_BITS;
      auto columns = [&](long k, Word best) {
        Word any = 0;
        // Bit y * w + 64k of the results, as a local bit.
        auto at = static_cast<unsigned long>(min_y * w + (k - lo) * WORD_BITS);
        for (long y = min_y; y <= max_y && (any & best) == 0; ++y, at += w) {
          const unsigned long wi = at / WORD_BITS;
          any |= packed::funnel(live[wi], live[wi + 1], static_cast<unsigned>(at % WORD_BITS));
        }
        return any & packed::range_mask(k, 0, w - 1);
      };
      if (in_first == 0) {
        long k = 0;
        Word any = columns(k, Word{2});
        while (any == 0) any = columns(++k, 0);
        min_x = k * WORD_BITS + lowest_set(any);
      }
      if (in_last == 0) {
        long k = words - 1;
        const long best = w - 2 - k * WORD_BITS;
        Word any = columns(k, best >= 0 ? Word{1} << best : 0);
        while (any == 0) any = columns(--k, 0);
        max_x = k * WORD_BITS + highest_set(any);
      }
    }
    box.widen(min_x, max_x, min_y, max_y);
  }

  // The ring columns' births, found by the kernel. Only those above the
  // first live cell's word or below the last one's can widen the box's rows,
  // so the scans from both ends stop there.
  if ((ring_first | ring_last) != 0) {
    // The births of the window's ring columns.
    auto ring_at = [&](long i) {
      return left_ring && right_ring ? ring[i] : ring[i] & (left_ring ? first[i] : last[i]);
    };
    const long stop_lo = any_live ? live_first : ib;
    const long stop_hi = any_live ? live_last : ia;
    long i = ia;
    while (i < stop_lo && ring_at(i) == 0) ++i;
    long j = ib;
    while (j > stop_hi && ring_at(j) == 0) --j;
    // Without a birth there, the live rows bound them (and are in the box).
    const Word at_i = ring_at(i), at_j = ring_at(j);
    const long long y_first =
        at_i != 0 ? floor_div((lo + i) * WORD_BITS + lowest_set(at_i), w) : box.min_y;
    const long long y_last =
        at_j != 0 ? floor_div((lo + j) * WORD_BITS + highest_set(at_j), w) : box.max_y;
    box.widen(ring_first != 0 ? -1 : w, ring_last != 0 ? w : -1, y_first, y_last);
  }

  return box.give(found);
}

}  // namespace

bool wide_kernels() {
#ifdef TESSARWICK_STEP_AVX2
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2 && !portable_only.load(std::memory_order_relaxed);
#else
  return false;
#endif
}

void use_kernel(Kernel kernel) {
  portable_only.store(kernel == Kernel::Portable, std::memory_order_relaxed);
}

bool one_word_box(const Area& board, Box& found) {
  return ONE_WORD_BOXES[static_cast<std::size_t>(board.w) * ONE_WORD_SIDES +
                        static_cast<std::size_t>(board.h)](board.data, found);
}

bool one_word(const Area& src, const Box& clip, unsigned char* dst, Box& found) {
  return ONE_WORD_STEPS[static_cast<std::size_t>(src.w) * ONE_WORD_SIDES +
                        static_cast<std::size_t>(src.h)](src.data, clip, dst, found);
}

void step_contents(int w, int h, const std::uint64_t* contents, std::size_t count,
                   std::uint64_t* next, std::uint64_t* outside) {
  const CachedRule& rule = CachedRule::current();
  const std::size_t life = rule.kernel == LIFE ? 1 : 0;
  // The masks of the last size, per thread.
  if (fits_one_word(w, h)) {
    thread_local SpreadMasks<Word> masks;
    if (masks.w != w || masks.h != h) masks = spread_masks<Word>(w, h);
    CONTENTS_BY_MOVES[static_cast<std::size_t>(masks.steps)][(wide_kernels() ? 2 : 0) + life](
        masks, contents, count, next, outside, rule);
  } else {
    thread_local SpreadMasks<TwoWords> masks;
    if (masks.w != w || masks.h != h) masks = spread_masks<TwoWords>(w, h);
    TWO_WORDS_BY_MOVES[static_cast<std::size_t>(masks.steps)][life](masks, contents, count, next,
                                                                    outside, rule);
  }
}

bool words(const Area& src, const Box& clip, unsigned char* dst, Box& found) {
  const long long win_x0 = static_cast<long long>(clip.min_x) - 1;
  const long long win_x1 = static_cast<long long>(clip.max_x) + 1;
  const long long win_y0 = static_cast<long long>(clip.min_y) - 1;
  const long long win_y1 = static_cast<long long>(clip.max_y) + 1;
  if (win_x0 > win_x1 || win_y0 > win_y1) return false;  // empty window
  const long w = src.w;
  const long h = src.h;

  // The near part of the window lies within one place of the board: only
  // there can a place have a live neighbour. Every other place of the window
  // sees no board cell at all and is itself dead, so it comes out as
  // NumbToLive[0]; that is handled as whole strips after the loop.
  const long col0 = static_cast<long>(std::max<long long>(win_x0, -1));
  const long col1 = static_cast<long>(std::min<long long>(win_x1, w));
  const long row0 = static_cast<long>(std::max<long long>(win_y0, -1));
  const long row1 = static_cast<long>(std::min<long long>(win_y1, h));
  // A window that covers every column of the board (a ring column may be
  // left out: then the board's edge column next to it holds no live cell, so
  // nothing can be born in the ring column either) is stepped on the board's
  // own words.
  if (col0 <= 0 && col1 >= w - 1 && w >= 2 && !NumbToLive[0] &&
      std::max(row0, 0L) <= std::min(row1, h - 1)) {
    return whole_width(src, dst, col0, col1, row0, row1, found);
  }
  LiveBox box;

  if (col0 <= col1 && row0 <= row1) {
    // Bit i of word k of a row is column base + 64k + i, from one column
    // left of the near window to one right of it.
    const long base = col0 - 1;
    const long bits = col1 - col0 + 3;
    const long stride = (bits + WORD_BITS - 1) / WORD_BITS;
    const long strip_rows = std::max(1L, STRIP_WORDS / stride);
    const long rows_max = std::min(row1 - row0 + 1, strip_rows);

    // Per-call scratch, kept between calls so the step does not allocate:
    // the masks, then the aligned rows.
    thread_local std::vector<Word> scratch;
    const long all_max = (rows_max + 2) * stride;
    const long area = all_max + 3 * LANES;
    const auto needed = static_cast<std::size_t>(3 * stride + LANES + 4 * area);
    if (scratch.size() < needed) scratch.resize(needed);
    Word* const cells = scratch.data();
    Word* const window = cells + stride;
    Word* const live_cols = window + stride;
    Word* const rows_cells = live_cols + stride + LANES;
    Word* const rows_sum = rows_cells + area;
    Word* const rows_carry = rows_sum + area;
    Word* const rows_live = rows_carry + area;
    for (long k = 0; k < stride; ++k) {
      // Row bit i is column base + i; the board's columns are 0 .. w - 1.
      cells[k] = packed::range_mask(k, -base, w - 1 - base);
      window[k] = packed::range_mask(k, 1, bits - 2);
      live_cols[k] = 0;
    }

    const CachedRule& rule = CachedRule::current();
    const RuleTerm* const terms = rule.terms;
    const RowsKernel kernel = row_kernels()[rule.kernel];
    long first_row = 0;
    long last_row = 0;
    bool any_live = false;
    // The window's places on the board: columns first_col .. of rows
    // store_first .. store_last.
    const long first_col = std::max(col0, 0L);
    const long cols_stored = std::min(col1, w - 1) - first_col + 1;
    const long store_first = std::max(row0, 0L);
    const long store_last = std::min(row1, h - 1);
    const bool any_stored = cols_stored > 0 && store_first <= store_last;
    const bool whole_rows = any_stored && cols_stored == w;
    packed::BitWriter writer(dst, whole_rows ? store_first * w : 0);
    for (long strip0 = row0; strip0 <= row1; strip0 += strip_rows) {
      const long strip1 = std::min(row1, strip0 + strip_rows - 1);
      const long rows = strip1 - strip0 + 1;
      const long all = (rows + 2) * stride;
      // The source rows from the one above the strip to the one below.
      std::fill(rows_cells - LANES, rows_cells, 0);
      Word* out = rows_cells;
      for (long row = strip0 - 1; row <= strip1 + 1; ++row) {
        if (row < 0 || row >= h) {
          std::fill(out, out + stride, 0);
        } else {
          const long pos = row * w + base;
          if (pos >= 0 && pos / 8 + 8 * (stride + 1) <= src.length) {
            // Inside the area: each word from two loads, the second of
            // which is the first of the next.
            const unsigned char* p = src.data + pos / 8;
            const auto shift = static_cast<unsigned>(pos % 8);
            Word before = packed::load_word(p);
            for (long k = 0; k < stride; ++k) {
              const Word after = packed::load_word(p + 8 * (k + 1));
              out[k] = packed::funnel(before, after, shift) & cells[k];
              before = after;
            }
          } else {
            for (long k = 0; k < stride; ++k) {
              out[k] = packed::load_bits(src.data, src.length, pos + k * WORD_BITS) & cells[k];
            }
          }
        }
        out += stride;
      }
      std::fill(rows_cells + all, rows_cells + all + 2 * LANES, 0);

      kernel(AlignedRows{rows_cells, rows_sum, rows_carry, rows_live, stride, rows}, terms);

      // Keep the results to the window and find the box.
      const Word* result = rows_live;
      for (long row = strip0; row <= strip1; ++row, result += stride) {
        Word row_live = 0;
        for (long k = 0; k < stride; ++k) {
          const Word v = result[k] & window[k];
          row_live |= v;
          live_cols[k] |= v;
        }
        if (row_live != 0) {
          if (!any_live) first_row = row;
          any_live = true;
          last_row = row;
        }
      }
      // Store the window's places on the board: a run of bits per row, or
      // one run for all rows when the window spans the board's width.
      const long store0 = std::max(strip0, store_first);
      const long store1 = std::min(strip1, store_last);
      const long at = first_col - base;  // the row bit of column first_col
      const long k0 = at / WORD_BITS;
      const auto shift = static_cast<unsigned>(at % WORD_BITS);
      for (long row = store0; row <= store1 && any_stored; ++row) {
        const Word* from = rows_live + (row - strip0) * stride;
        if (!whole_rows) writer = packed::BitWriter(dst, row * w + first_col);
        // The row's bits from column first_col on, 64 at a time.
        long left = cols_stored;
        for (long k = k0; left > 0; ++k, left -= WORD_BITS) {
          Word bits = packed::funnel(from[k], from[k + 1], shift);
          const int n = static_cast<int>(std::min<long>(left, WORD_BITS));
          if (n < WORD_BITS) bits &= (Word{1} << n) - 1;
          writer.put(bits, n);
        }
        if (!whole_rows) writer.finish();
      }
    }
    if (whole_rows) writer.finish();
    if (any_live) {
      long lo = 0;
      while (live_cols[lo] == 0) ++lo;
      long hi = stride - 1;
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
  return box.give(found);
}

}  // namespace step
