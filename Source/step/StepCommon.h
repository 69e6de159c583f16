#ifndef TESSARWICK_STEPCOMMON_H
#define TESSARWICK_STEPCOMMON_H

#include <algorithm>
#include <array>
#include <utility>

#include "step/PackedBits.h"
#include "step/Rule.h"
#include "step/StepArea.h"

// What the step's kernels share: the rule's terms, the adders of the
// nine-place sums, the box of the places found live, the vectors.
namespace step {
namespace detail {

using packed::highest_set;
using packed::lowest_set;
using packed::Word;
using packed::WORD_BITS;

// The rule's terms (see Rule.h), and the index of Life's kernels in the
// tables of kernels, after those of 0 .. 10 terms.
using RuleTerm = Rule::Term;
constexpr int LIFE = Rule::LIFE;
constexpr int KERNELS = Rule::KERNELS;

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

// Four words side by side (GCC and Clang vector extension): one operation of
// a 256-bit vector unit, or two of a 128-bit one in the portable build.
using Vec = Word __attribute__((vector_size(32)));
constexpr long LANES = 4;

// Every lane of a vector of two, four or eight words set to x (as one broadcast:
// `V{} + x` is built a lane at a time by some compilers). Through a
// reference: a vector returned by value would change the calling convention
// between builds for different processors.
template <typename V>
[[gnu::always_inline]] inline void splat(Word x, V& out) {
  if constexpr (sizeof(V) == 8 * sizeof(Word)) {
    // From the first lane: built from eight, GCC sets the lanes one after
    // another, each waiting for the last.
    V first{};
    first[0] = x;
    out = __builtin_shufflevector(first, first, 0, 0, 0, 0, 0, 0, 0, 0);
  } else if constexpr (sizeof(V) == 4 * sizeof(Word)) {
    out = V{x, x, x, x};
  } else {
    out = V{x, x};
  }
}

// A VecRule whose number of terms is known only at run time (a loop, where
// the whole-box kernels have a build for each count).
constexpr int ANY_TERMS = -1;

// The rule's terms as vectors, and the nine-place sums and the rule on
// vectors of row sums (see the kernels below); N terms, ANY_TERMS (`count`
// of them), or LIFE. V is a vector of words (Vec, or a wider one where the
// processor has it).
template <int N, typename V = Vec>
struct VecRule {
  static constexpr int TERMS = N == LIFE ? 1 : N == ANY_TERMS ? 10 : std::max(N, 1);
  V flip[TERMS][4];
  V born[TERMS];
  V stays[TERMS];
  int count = N;  // set by the constructor for ANY_TERMS

  [[gnu::always_inline]] explicit VecRule(const RuleTerm* rule, int terms = N) {
    if constexpr (N == LIFE) return;
    if constexpr (N == ANY_TERMS) count = terms;
    for (int t = 0; t < count; ++t) {
      for (int b = 0; b < 4; ++b) splat(rule[t].flip[b], flip[t][b]);
      splat(rule[t].born, born[t]);
      splat(rule[t].stays, stays[t]);
    }
  }
  [[gnu::always_inline]] void apply(const V& s_above, const V& s_level, const V& s_below,
                                    const V& c_above, const V& c_level, const V& c_below,
                                    const V& m, V& live) const {
    V t[4];
    nine_sum(s_above, s_level, s_below, c_above, c_level, c_below, t);
    if constexpr (N == LIFE) {
      // Sum 3 lives, sum 4 stays live (t3 is set only for 8 and 9, when t1
      // and t2 are clear).
      live = (~t[2] & t[1] & t[0]) | (m & t[2] & ~(t[1] | t[0]));
      return;
    }
    const V dead = ~m;
    live = m ^ m;
    for (int i = 0; i < (N == ANY_TERMS ? count : N); ++i) {
      const V sum_is_t =
          (t[0] ^ flip[i][0]) & (t[1] ^ flip[i][1]) & (t[2] ^ flip[i][2]) & (t[3] ^ flip[i][3]);
      live |= sum_is_t & ((dead & born[i]) | (m & stays[i]));
    }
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

}  // namespace detail
}  // namespace step

#endif  // TESSARWICK_STEPCOMMON_H
