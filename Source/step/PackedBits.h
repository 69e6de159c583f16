#ifndef TESSARWICK_PACKEDBITS_H
#define TESSARWICK_PACKEDBITS_H

#include <algorithm>
#include <cstdint>
#include <cstring>

// Reading and writing runs of bits of a table's byte area (cell index i at
// bit i % 8 of byte i / 8) 64 at a time, for the operations that work a word
// at a time.
namespace packed {

using Word = std::uint64_t;
inline constexpr int WORD_BITS = 64;

// Eight bytes as a little-endian word (byte 0 lowest), and back.
inline Word load_word(const unsigned char* p) {
  Word v;
  std::memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}
inline void store_word(unsigned char* p, Word v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  std::memcpy(p, &v, sizeof v);
}

// The first `length` (at most 8) bytes as a little-endian word, and back.
inline Word load_short(const unsigned char* d, long length) {
  Word v = 0;
  for (long i = length - 1; i >= 0; --i) v = (v << 8U) | d[i];
  return v;
}
inline void store_short(unsigned char* d, long length, Word v) {
  for (long i = 0; i < length; ++i) d[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The first `length` (0 to 8) bytes as a little-endian word, and back, read
// and written as the same pieces (8, 4, 2 and 1 bytes from the start) in
// every operation, so that a load finds the bytes of an earlier store in
// one piece.
inline Word load_upto8(const unsigned char* d, long length) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return load_short(d, length);
#else
  if (length == 8) return load_word(d);
  Word v = 0;
  long at = 0;
  if ((length & 4) != 0) {
    std::uint32_t part;
    std::memcpy(&part, d, 4);
    v = part;
    at = 4;
  }
  if ((length & 2) != 0) {
    std::uint16_t part;
    std::memcpy(&part, d + at, 2);
    v |= Word{part} << (8 * at);
    at += 2;
  }
  if ((length & 1) != 0) v |= Word{d[at]} << (8 * at);
  return v;
#endif
}
inline void store_upto8(unsigned char* d, long length, Word v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  store_short(d, length, v);
#else
  if (length == 8) {
    store_word(d, v);
    return;
  }
  long at = 0;
  if ((length & 4) != 0) {
    const auto part = static_cast<std::uint32_t>(v);
    std::memcpy(d, &part, 4);
    at = 4;
  }
  if ((length & 2) != 0) {
    const auto part = static_cast<std::uint16_t>(v >> (8 * at));
    std::memcpy(d + at, &part, 2);
    at += 2;
  }
  if ((length & 1) != 0) d[at] = static_cast<unsigned char>(v >> (8 * at));
#endif
}

// Mask of the bits of the last byte that belong to cells (all eight when the
// cell count is a multiple of 8).
inline unsigned char last_byte_mask(long size) {
  const int used = static_cast<int>(size % 8);
  return used == 0 ? 0xFF : static_cast<unsigned char>((1U << used) - 1U);
}

// Indexes of the lowest and highest set bit of a word that is not zero.
inline int lowest_set(Word v) { return __builtin_ctzll(v); }
inline int highest_set(Word v) { return WORD_BITS - 1 - __builtin_clzll(v); }

// Word k of the mask of bits lo .. hi (inclusive; empty when lo > hi).
inline Word range_mask(long k, long lo, long hi) {
  const long base = k * WORD_BITS;
  const long from = std::max(lo, base);
  const long to = std::min(hi, base + WORD_BITS - 1);
  if (from > to) return 0;
  const int count = static_cast<int>(to - from + 1);
  const Word ones = count == WORD_BITS ? ~Word{0} : ((Word{1} << count) - 1);
  return ones << (from - base);
}

// Bits s .. s + 63 of the 128 bits hi:lo, for s from 0 to 63.
inline Word funnel(Word lo, Word hi, unsigned s) { return (lo >> s) | ((hi << 1U) << (63U - s)); }

// Eight bytes from byte `first` on, where some lie outside the area: those
// read as 0.
inline Word load_word_edge(const unsigned char* d, long length, long first) {
  Word v = 0;
  for (long i = 7; i >= 0; --i) {
    const long j = first + i;
    v = (v << 8U) | (j >= 0 && j < length ? d[j] : 0U);
  }
  return v;
}

// Bits pos .. pos + 63 of a byte area (pos >= -64), bit i of the result being
// bit pos + i of the area; bits outside it read as 0.
inline Word load_bits(const unsigned char* d, long length, long pos) {
  const auto biased = static_cast<unsigned long>(pos + WORD_BITS);
  const long first = static_cast<long>(biased / 8) - 8;
  const auto shift = static_cast<unsigned>(biased % 8);
  Word lo, hi;
  if (first >= 0 && first + 16 <= length) {
    lo = load_word(d + first);
    hi = load_word(d + first + 8);
  } else {
    lo = load_word_edge(d, length, first);
    hi = load_word_edge(d, length, first + 8);
  }
  return funnel(lo, hi, shift);
}

// Writes a run of bits into a byte area from `pos` on, in order, whole words
// at a time: the bits before `pos` in its first byte and those after the run
// in its last byte keep their values. The area must hold the whole run.
class BitWriter {
 public:
  BitWriter(unsigned char* d, long pos) : d_(d), byte_(pos / 8), fill_(static_cast<int>(pos % 8)) {
    acc_ = fill_ == 0 ? 0 : d_[byte_] & ((1U << fill_) - 1U);
  }
  // Appends the low n bits of `bits` (n from 1 to 64; the others must be
  // clear).
  void put(Word bits, int n) {
    acc_ |= bits << fill_;
    fill_ += n;
    if (fill_ >= WORD_BITS) {
      emit(acc_);
      fill_ -= WORD_BITS;
      // The bits of `bits` that did not fit (none when fill_ was 0).
      acc_ = fill_ == 0 ? 0 : bits >> (n - fill_);
    }
  }
  // Writes the bits still held; the writer is done.
  void finish() {
    long i = byte_;
    for (; fill_ >= 8; fill_ -= 8, acc_ >>= 8U) d_[i++] = static_cast<unsigned char>(acc_);
    if (fill_ > 0) {
      const unsigned keep = ~((1U << fill_) - 1U) & 0xFFU;
      d_[i] = static_cast<unsigned char>((d_[i] & keep) | static_cast<unsigned>(acc_));
    }
  }

 private:
  void emit(Word v) {
    store_word(d_ + byte_, v);
    byte_ += 8;
  }

  unsigned char* d_;
  long byte_;  // where the next whole word goes
  int fill_;   // bits held in acc_ (0 .. 63)
  Word acc_;
};

}  // namespace packed

#endif  // TESSARWICK_PACKEDBITS_H
