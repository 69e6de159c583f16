#ifndef TESSARWICK_TILEKERNELS_H
#define TESSARWICK_TILEKERNELS_H

#include <algorithm>
#include <atomic>
#include <cstddef>

#include "step/PackedBits.h"
#include "step/Step.h"
#include "step/StepCommon.h"
#include "step/StepTracked.h"

#ifdef TESSARWICK_STEP_AVX2
#include <immintrin.h>
#endif
#ifdef __wasm_simd128__
#include <wasm_simd128.h>
#endif

// The tracked stepping's tile kernels: a tile of 64 columns by
// Tracker::TILE_ROWS rows recomputed from its rows and those of the eight
// tiles around it in the tracker's store, with vectors of two, four or eight
// rows (builds for each kind of vector, chosen for the processor at run
// time), giving the tile's new rows and what changed in them. An inline
// header: each kernel is compiled into the work loop that runs it (under the
// loop's target attributes), so that a tile's change stays in registers.
namespace step {
namespace tiles {

using packed::Word;

constexpr int TW = Tracker::TILE_COLUMNS;
constexpr int TH = Tracker::TILE_ROWS;

// A tile's rows and those of the eight tiles around it, in the store: the
// tiles beside are a tile's rows apart, those above and below a tile row's
// (`down`).
struct Around {
  const Word* here;
  const Word* up;
  const Word* down;
  const Word* left;
  const Word* right;
  const Word* up_left;
  const Word* up_right;
  const Word* down_left;
  const Word* down_right;
  [[gnu::always_inline]] Around(const Word* tile, std::ptrdiff_t row)
      : here(tile),
        up(tile - row),
        down(tile + row),
        left(tile - Tracker::TILE_ROWS),
        right(tile + Tracker::TILE_ROWS),
        up_left(up - Tracker::TILE_ROWS),
        up_right(up + Tracker::TILE_ROWS),
        down_left(down - Tracker::TILE_ROWS),
        down_right(down + Tracker::TILE_ROWS) {}
  // The nine tiles wherever they lie (a sparse store's tiles, linked).
  [[gnu::always_inline]] Around(const Word* tile, const Word* above, const Word* below,
                                const Word* west, const Word* east, const Word* above_west,
                                const Word* above_east, const Word* below_west,
                                const Word* below_east)
      : here(tile),
        up(above),
        down(below),
        left(west),
        right(east),
        up_left(above_west),
        up_right(above_east),
        down_left(below_west),
        down_right(below_east) {}
};

using detail::full_adder;
using detail::RuleTerm;
using detail::splat;
using detail::Vec;
using detail::VecRule;

using RowMask = Tracker::RowMask;

// What a tile's new rows hold: the places that changed in any row, in its
// first and in its last row, and the rows where any did (only where the rows
// replaced are kept); the places live in any row and the rows with any.
struct TileChange {
  Word changed, top, bottom, live;
  RowMask changed_rows, live_rows;
};

// The rows one above those of `here` (the last of `before` first), and one
// below (the first of `after` last), for vectors of two, four and eight
// rows. (Results through references: a vector returned by value would
// change the calling convention between builds for different processors.)
//
// Two words: a 128-bit vector of every processor that has them (the four
// of Vec would take pairs of them, and lanes moved across the pair).
using Vec2 = Word __attribute__((vector_size(16)));
[[gnu::always_inline]] inline void rows_above(const Vec2& before, const Vec2& here, Vec2& out) {
  out = __builtin_shufflevector(before, here, 1, 2);
}
[[gnu::always_inline]] inline void rows_below(const Vec2& here, const Vec2& after, Vec2& out) {
  out = __builtin_shufflevector(here, after, 1, 2);
}
#ifdef TESSARWICK_STEP_AVX2
[[gnu::always_inline]] inline void rows_above(const Vec& before, const Vec& here, Vec& out) {
  out = __builtin_shufflevector(before, here, 3, 4, 5, 6);
}
[[gnu::always_inline]] inline void rows_below(const Vec& here, const Vec& after, Vec& out) {
  out = __builtin_shufflevector(here, after, 1, 2, 3, 4);
}
using Vec8 = Word __attribute__((vector_size(64)));
[[gnu::always_inline]] inline void rows_above(const Vec8& before, const Vec8& here, Vec8& out) {
  out = __builtin_shufflevector(before, here, 7, 8, 9, 10, 11, 12, 13, 14);
}
[[gnu::always_inline]] inline void rows_below(const Vec8& here, const Vec8& after, Vec8& out) {
  out = __builtin_shufflevector(here, after, 1, 2, 3, 4, 5, 6, 7, 8);
}
#endif

// Bit i set where lane i of a vector is not zero.
[[gnu::always_inline]] inline unsigned lanes_set(const Vec2& v) {
#ifdef __wasm_simd128__
  // WebAssembly's SIMD: a compare and a bitmask, not two moves out of the
  // vector and two compares.
  v128_t x;
  std::memcpy(&x, &v, sizeof x);
  return static_cast<unsigned>(wasm_i64x2_bitmask(wasm_i64x2_ne(x, wasm_i64x2_const_splat(0))));
#else
  return static_cast<unsigned>(v[0] != 0) | static_cast<unsigned>(v[1] != 0) << 1U;
#endif
}
#ifdef TESSARWICK_STEP_AVX2
__attribute__((target("avx2"))) inline unsigned lanes_set(const Vec& v) {
  __m256i x;
  std::memcpy(&x, &v, sizeof x);
  const __m256i zero = _mm256_cmpeq_epi64(x, _mm256_setzero_si256());
  return ~static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(zero))) & 15U;
}
__attribute__((target("avx512f"))) inline unsigned lanes_set(const Vec8& v) {
  __m512i x;
  std::memcpy(&x, &v, sizeof x);
  return _mm512_test_epi64_mask(x, x);
}
#endif

// The row sums of a vector of rows: the sum and carry of each place and its
// two neighbours, the columns beside the vector's coming from the rows of
// the tiles left and right (`l`, `r`).
template <typename V>
[[gnu::always_inline]] inline void row_sums(const V& c, const V& l, const V& r, V& sum, V& carry) {
  full_adder<V>((c << 1U) | (l >> 63U), c, (c >> 1U) | (r << 63U), sum, carry);
}
// Life on the row sums of a vector of rows and of the rows above and below,
// the places under `keep` kept.
template <typename V>
[[gnu::always_inline]] inline void life_next(const V& s_above, const V& s_level, const V& s_below,
                                             const V& c_above, const V& c_level, const V& c_below,
                                             const V& m, const V& keep, V& live) {
  const VecRule<detail::LIFE, V> rule(nullptr);
  rule.apply(s_above, s_level, s_below, c_above, c_level, c_below, m, live);
  live &= keep;
}
#ifdef TESSARWICK_STEP_AVX2
// With AVX-512's three-input logic an adder's sum or carry is one
// operation, and so is each step of Life's test (the compiler finds only
// some of them).
__attribute__((target("avx512f"))) inline __m512i as_m512(const Vec8& v) {
  __m512i x;
  std::memcpy(&x, &v, sizeof x);
  return x;
}
__attribute__((target("avx512f"))) inline Vec8 as_vec8(__m512i x) {
  Vec8 v;
  std::memcpy(&v, &x, sizeof v);
  return v;
}
constexpr int XOR3 = 0x96;      // a ^ b ^ c
constexpr int MAJORITY = 0xE8;  // at least two of a, b, c
__attribute__((target("avx512f"))) inline void row_sums(const Vec8& c, const Vec8& l, const Vec8& r,
                                                        Vec8& sum, Vec8& carry) {
  // (The shifts as the vector type's own: GCC 12's shift intrinsics warn of
  // an undefined operand they never read.)
  const __m512i here = as_m512(c);
  const __m512i west = as_m512((c << 1U) | (l >> 63U));
  const __m512i east = as_m512((c >> 1U) | (r << 63U));
  sum = as_vec8(_mm512_ternarylogic_epi64(west, here, east, XOR3));
  carry = as_vec8(_mm512_ternarylogic_epi64(west, here, east, MAJORITY));
}
// Where the processor has them, AVX-512's funnel shifts take a place's
// neighbour and the bit from the tile beside in one operation.
__attribute__((target("avx512f,avx512vbmi2"))) inline void funnel_row_sums(const Vec8& c,
                                                                           const Vec8& l,
                                                                           const Vec8& r, Vec8& sum,
                                                                           Vec8& carry) {
  const __m512i here = as_m512(c);
  const __m512i west = _mm512_shldi_epi64(here, as_m512(l), 1);  // (c << 1) | (l >> 63)
  const __m512i east = _mm512_shrdi_epi64(here, as_m512(r), 1);  // (c >> 1) | (r << 63)
  sum = as_vec8(_mm512_ternarylogic_epi64(west, here, east, XOR3));
  carry = as_vec8(_mm512_ternarylogic_epi64(west, here, east, MAJORITY));
}
__attribute__((target("avx512f"))) inline void life_next(const Vec8& s_above, const Vec8& s_level,
                                                         const Vec8& s_below, const Vec8& c_above,
                                                         const Vec8& c_level, const Vec8& c_below,
                                                         const Vec8& m, const Vec8& keep,
                                                         Vec8& live) {
  // The nine-place sum t0 + 2 t1 + 4 t2 (+ 8 t3, not needed: 8 and 9 give
  // no live place) as in nine_sum.
  const __m512i sa = as_m512(s_above), sl = as_m512(s_level), sb = as_m512(s_below);
  const __m512i ca = as_m512(c_above), cl = as_m512(c_level), cb = as_m512(c_below);
  const __m512i t0 = _mm512_ternarylogic_epi64(sa, sl, sb, XOR3);
  const __m512i k1 = _mm512_ternarylogic_epi64(sa, sl, sb, MAJORITY);
  const __m512i u1 = _mm512_ternarylogic_epi64(ca, cl, cb, XOR3);
  const __m512i u2 = _mm512_ternarylogic_epi64(ca, cl, cb, MAJORITY);
  const __m512i t1 = _mm512_xor_si512(u1, k1);
  const __m512i t2 = _mm512_ternarylogic_epi64(u2, u1, k1, 0x78);  // u2 ^ (u1 & k1)
  // Sum 3 (t0 t1 and not t2) lives; sum 4 (t2 alone) where the place is
  // live: either of the two, and then t0 or the place.
  const __m512i three_or_four = _mm512_ternarylogic_epi64(t0, t1, t2, 0x42);
  const __m512i lives =
      _mm512_ternarylogic_epi64(t0, as_m512(m), as_m512(keep), 0xA8);  // (t0 | m) & keep
  live = as_vec8(_mm512_and_si512(three_or_four, lives));
}
#endif

// The row sums of the vector of rows at `here`, its columns' neighbours
// beside it from `left` and `right`.
template <typename V, bool FUNNEL>
[[gnu::always_inline]] inline void sums_at(const Word* here, const Word* left, const Word* right,
                                           V& sum, V& carry) {
  V c, l, r;
  std::memcpy(&c, here, sizeof c);
  std::memcpy(&l, left, sizeof l);
  std::memcpy(&r, right, sizeof r);
#ifdef TESSARWICK_STEP_AVX2
  if constexpr (FUNNEL) {
    funnel_row_sums(c, l, r, sum, carry);
    return;
  }
#endif
  row_sums(c, l, r, sum, carry);
}

// The OR of the lanes of `a` and of those of `b`, by halves of the two
// together (a lane at a time, each lane is a move out of the vector).
template <typename V>
[[gnu::always_inline]] inline void or_lanes(const V& a, const V& b, Word& a_lanes, Word& b_lanes) {
  constexpr auto lanes = sizeof(V) / sizeof(Word);
  if constexpr (lanes == 8) {
    V v = __builtin_shufflevector(a, b, 0, 1, 2, 3, 8, 9, 10, 11) |
          __builtin_shufflevector(a, b, 4, 5, 6, 7, 12, 13, 14, 15);
    v |= __builtin_shufflevector(v, v, 2, 3, 0, 1, 6, 7, 4, 5);
    v |= __builtin_shufflevector(v, v, 1, 0, 3, 2, 5, 4, 7, 6);
    a_lanes = v[0];
    b_lanes = v[4];
  } else if constexpr (lanes == 4) {
    V v = __builtin_shufflevector(a, b, 0, 1, 4, 5) | __builtin_shufflevector(a, b, 2, 3, 6, 7);
    v |= __builtin_shufflevector(v, v, 1, 0, 3, 2);
    a_lanes = v[0];
    b_lanes = v[2];
  } else {
    a_lanes = a[0] | a[1];
    b_lanes = b[0] | b[1];
  }
}

// The next generation of a tile's TH rows over `rows` (which held the
// generation before the last, kept in `old` unless it is null), under Life or a rule of
// `terms` terms; only the places under `valid` and the rows under
// `row_valid` are kept (the others are dead; if KEEP, they keep what `rows`
// held: the ring's places of a torus's padded table). The row sums of the
// rows are kept a vector V of rows at a time; the rows' neighbours come from
// the tiles beside, a bit each (through funnel shifts if FUNNEL).
template <bool IS_LIFE, typename V, bool FUNNEL, bool KEEP = false>
[[gnu::always_inline]] inline TileChange next_tile_body(const Around& a, const RuleTerm* rule,
                                                        int terms, Word valid,
                                                        const Word* row_valid, Word* rows,
                                                        Word* old) {
  constexpr auto lanes = static_cast<std::ptrdiff_t>(sizeof(V) / sizeof(Word));
  constexpr std::ptrdiff_t count = TH / lanes;
  static_assert(TH % lanes == 0, "a tile is whole vectors of rows");
  // The row sums (sum and carry of the place and its two neighbours) of the
  // tile's rows, a vector at a time, and of the rows above and below it.
  V sum[count], carry[count];
#pragma GCC unroll 16
  for (std::ptrdiff_t j = 0; j < count; ++j) {
    sums_at<V, FUNNEL>(a.here + j * lanes, a.left + j * lanes, a.right + j * lanes, sum[j],
                       carry[j]);
  }
  // The row sums of the last vector of the tile above (rows_above takes its
  // last row) and of the first of the tile below (rows_below takes its
  // first).
  V sum_up, carry_up, sum_down, carry_down;
  sums_at<V, FUNNEL>(a.up + TH - lanes, a.up_left + TH - lanes, a.up_right + TH - lanes, sum_up,
                     carry_up);
  sums_at<V, FUNNEL>(a.down, a.down_left, a.down_right, sum_down, carry_down);
  // Any rule's terms in a loop (Life has its own expression, life_next).
  const VecRule<detail::ANY_TERMS, V> vec_rule(rule, IS_LIFE ? 0 : terms);
  V mask;
  splat(valid, mask);
  V changed = V{};
  V any_live = V{};
  TileChange change{0, 0, 0, 0, 0, 0};
#pragma GCC unroll 16
  for (std::ptrdiff_t j = 0; j < count; ++j) {
    // The rows above and below those of vector j, moved a lane along from
    // the vectors beside it.
    const V& s_before = j == 0 ? sum_up : sum[j - 1];
    const V& c_before = j == 0 ? carry_up : carry[j - 1];
    const V& s_after = j == count - 1 ? sum_down : sum[j + 1];
    const V& c_after = j == count - 1 ? carry_down : carry[j + 1];
    V s_above, s_below, c_above, c_below, m, live, before, keep;
    rows_above(s_before, sum[j], s_above);
    rows_below(sum[j], s_after, s_below);
    rows_above(c_before, carry[j], c_above);
    rows_below(carry[j], c_after, c_below);
    std::memcpy(&m, a.here + j * lanes, sizeof m);
    std::memcpy(&keep, row_valid + j * lanes, sizeof keep);
    keep &= mask;
    if constexpr (IS_LIFE) {
      life_next(s_above, sum[j], s_below, c_above, carry[j], c_below, m, keep, live);
    } else {
      vec_rule.apply(s_above, sum[j], s_below, c_above, carry[j], c_below, m, live);
      live &= keep;
    }
    std::memcpy(&before, rows + j * lanes, sizeof before);
    if constexpr (KEEP) live |= before & ~keep;
    std::memcpy(rows + j * lanes, &live, sizeof live);
    const V differ = before ^ live;
    changed |= differ;
    any_live |= live;
    if (j == 0) change.top = differ[0];
    if (j == count - 1) change.bottom = differ[lanes - 1];
    const auto shift = static_cast<unsigned>(j * lanes);
    change.live_rows |= RowMask{lanes_set(live)} << shift;
    if (old != nullptr) {
      std::memcpy(old + j * lanes, &before, sizeof before);
      change.changed_rows |= RowMask{lanes_set(differ)} << shift;
    }
  }
  or_lanes(changed, any_live, change.changed, change.live);
  return change;
}

// The kernel for one kind of vector and rule: the tile at `here`, its tile
// row `down` words long. It is called inline from work loops built for the
// processor that has those vectors, so that a tile's change stays in
// registers on its way to what is kept.
template <bool IS_LIFE, typename V, bool FUNNEL = false, bool KEEP = false>
struct TileBody {
  static constexpr bool KEEPS = KEEP;
  [[gnu::always_inline]] static TileChange next(const Word* here, std::ptrdiff_t down,
                                                const RuleTerm* rule, int terms, Word valid,
                                                const Word* row_valid, Word* rows, Word* old) {
    return next_tile_body<IS_LIFE, V, FUNNEL, KEEP>(Around(here, down), rule, terms, valid,
                                                    row_valid, rows, old);
  }
  // The same for tiles found through `around` rather than by their place.
  [[gnu::always_inline]] static TileChange next_around(const Around& around, const RuleTerm* rule,
                                                       int terms, Word valid, const Word* row_valid,
                                                       Word* rows, Word* old) {
    return next_tile_body<IS_LIFE, V, FUNNEL, KEEP>(around, rule, terms, valid, row_valid, rows,
                                                    old);
  }
};

// The processor's widest tile kernels (see Tracker::Vectors), and the
// widest asked for.
#ifdef TESSARWICK_STEP_AVX2
// The wide loops also count bits with the instructions that every processor
// with such vectors has (a tile's box is found from counts of zeros).
#define TESSARWICK_BIT_COUNTS "bmi,bmi2,popcnt"
#endif
inline std::atomic<Tracker::Vectors> widest_asked{Tracker::Vectors::EIGHT_FUNNEL};
inline Tracker::Vectors widest_vectors() {
  using Vectors = Tracker::Vectors;
  Vectors widest = Vectors::PAIRS;
#ifdef TESSARWICK_STEP_AVX2
  static const bool bit_counts = __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
                                 __builtin_cpu_supports("popcnt");
  static const bool avx512 = __builtin_cpu_supports("avx512f");
  static const bool funnel = __builtin_cpu_supports("avx512vbmi2");
  if (wide_kernels() && bit_counts) {
    widest = avx512 ? (funnel ? Vectors::EIGHT_FUNNEL : Vectors::EIGHT) : Vectors::FOUR;
  }
#endif
  return std::max(widest, widest_asked.load(std::memory_order_relaxed));
}

}  // namespace tiles
}  // namespace step

#endif  // TESSARWICK_TILEKERNELS_H
