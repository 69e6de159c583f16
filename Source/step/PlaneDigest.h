#ifndef TESSARWICK_PLANEDIGEST_H
#define TESSARWICK_PLANEDIGEST_H

// The plane's digest arithmetic, shared by the plane (Plane.cpp) and its
// work loops (PlaneWork.cpp), which find what a recomputed tile's changed
// rows add to it: a sum over the live places of A^x B^y modulo the prime
// 2^61 - 1. A tile's share is taken from its own top-left place and moved to
// place (0, 0) by its place's powers; the plane's sum is moved to the box's
// top-left place when the digest is read, so that a translated pattern has
// the same sum. A row word's part, the sum of A^i over its live places i,
// comes from a table for each of its bytes. An inline header: the work loops
// of each kind of vector are compiled under their own target attributes.

#include <array>
#include <cstdint>

#include "step/Plane.h"

namespace step {
namespace plane_digest {

using Word = std::uint64_t;

constexpr Word PRIME = (Word{1} << 61U) - 1;
constexpr Word A = 0x1F3D5B79A2C4E687ULL % PRIME;
constexpr Word B = 0x2E8A6C4F1B3D5977ULL % PRIME;

__extension__ using Wide = unsigned __int128;

inline Word reduce(Wide v) {
  Word low = static_cast<Word>(v & PRIME) + static_cast<Word>(v >> 61U);
  low = (low & PRIME) + (low >> 61U);
  return low >= PRIME ? low - PRIME : low;
}
inline Word times(Word a, Word b) { return reduce(static_cast<Wide>(a) * b); }
// Any 128-bit number (a sum of products) reduced.
inline Word reduce_sum(Wide v) {
  const Wide high = v >> 61U;
  Word low = static_cast<Word>(v & PRIME) + static_cast<Word>(high & PRIME) +
             static_cast<Word>(high >> 61U);
  low = (low & PRIME) + (low >> 61U);
  return low >= PRIME ? low - PRIME : low;
}
inline Word plus(Word a, Word b) {
  const Word s = a + b;
  return s >= PRIME ? s - PRIME : s;
}
inline Word minus(Word a, Word b) { return a >= b ? a - b : a + PRIME - b; }
// a^e for any 64-bit e (the powers repeat every PRIME - 1).
inline Word power(Word a, std::int64_t e) {
  constexpr std::int64_t ORDER = static_cast<std::int64_t>(PRIME - 1);
  std::int64_t n = e % ORDER;
  if (n < 0) n += ORDER;
  Word result = 1;
  for (auto bits = static_cast<Word>(n); bits != 0; bits >>= 1U) {
    if ((bits & 1U) != 0) result = times(result, a);
    a = times(a, a);
  }
  return result;
}

struct Tables {
  Word bytes[8][256];
  Word rows[Plane::TILE_ROWS];  // B^i
  // What moves a tile's place powers to the tile's right (A^64), left,
  // below (B^32) and above.
  Word right, left, down, up;
  Tables()
      : bytes{},
        rows{},
        right(power(A, Plane::TILE_COLUMNS)),
        left(power(A, -Plane::TILE_COLUMNS)),
        down(power(B, Plane::TILE_ROWS)),
        up(power(B, -Plane::TILE_ROWS)) {
    Word a_i = 1;
    for (auto& table : bytes) {
      std::array<Word, 8> bit{};
      for (Word& b : bit) {
        b = a_i;
        a_i = times(a_i, A);
      }
      for (int v = 0; v < 256; ++v) {
        Word s = 0;
        for (int k = 0; k < 8; ++k) {
          if (((v >> k) & 1) != 0) s = plus(s, bit[static_cast<std::size_t>(k)]);
        }
        table[v] = s;
      }
    }
    Word b_i = 1;
    for (Word& row : rows) {
      row = b_i;
      b_i = times(b_i, B);
    }
  }
};
inline const Tables& tables() {
  static const Tables made;
  return made;
}
inline Word word_sum(Word bits, const Tables& t) {
  Word s = 0;
  for (int k = 0; k < 8; ++k) s += t.bytes[k][(bits >> (8U * static_cast<unsigned>(k))) & 255U];
  return s % PRIME;
}
// The same over the bytes that have live places alone (a row's change
// holds few).
inline Word sparse_sum(Word bits, const Tables& t) {
  Word s = 0;
  for (Word left = bits; left != 0;) {
    const unsigned k = static_cast<unsigned>(__builtin_ctzll(left)) / 8U;
    s += t.bytes[k][(bits >> (8U * k)) & 255U];
    left &= ~(Word{255} << (8U * k));
  }
  return s % PRIME;
}
// Row i's part of a tile's share.
inline Word row_sum(Word bits, int i, const Tables& t) {
  return bits == 0 ? 0 : times(word_sum(bits, t), t.rows[i]);
}
// What row i's change from `was` to `now` adds to a tile's share: the
// places born less those that died.
inline Word row_change(Word was, Word now, int i, const Tables& t) {
  const Word born = sparse_sum(now & ~was, t);
  const Word died = sparse_sum(was & ~now, t);
  return times(minus(born, died), t.rows[i]);
}

}  // namespace plane_digest
}  // namespace step

#endif  // TESSARWICK_PLANEDIGEST_H
