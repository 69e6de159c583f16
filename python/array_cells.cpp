// The packing of array_cells.h. An element is live when it is not zero: for
// integers and bools any bit set, for floating point any value but 0 and -0
// (NaN refused), for complex numbers either part so. Arrays whose rows are
// contiguous, or that are strided any other way, are read row by row, 64
// elements to a word; arrays whose columns are contiguous (a transposed
// array, Fortran order) are read a column at a time in blocks of 64 x 64
// cells that are then transposed, so that both the reads and the writes
// stay within a few pages; one-byte ones (bool, uint8, int8) eight columns
// at a time in memory order, each row's byte of the eight made with vectors.
//
// The one-byte arrays, the common ones, are read with the widest vectors the
// processor has (AVX-512BW, AVX2, else SSE2 or plain words), chosen at run
// time; TESSARWICK_KERNELS=portable or =avx2 in the environment holds them to
// the narrower ones, so that each can be checked against the others. Their
// rows read right to left (a[:, ::-1]) are turned in the vectors as they are
// read; rows of every other byte (a[:, ::2]) read whole and their even
// bytes taken by any of the vectors, and rows whose cells are 3 to 8 bytes
// apart read whole and their cells' bits gathered, with AVX-512 only (pext
// is slow on some processors that have AVX2 alone). Every word goes to its
// place through a sink: the packed rows, or the bytes of a new board
// directly where its rows start on words and the array is not read turned
// (no packed copy of a large array between), else packed rows of a band of
// a few hundred rows at a time, each written onto the board in one go.
#include "array_cells.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "Tables.h"
#include "step/BoardBits.h"
#include "step/PackedBits.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define TESSARWICK_ARRAY_AVX 1
#endif

namespace py = pybind11;

namespace cells {

bool PackedRows::any_live() const {
  for (const Word w : words) {
    if (w != 0) return true;
  }
  return false;
}

namespace {

// Bit i of the result is byte i of the eight (each 0 or 1).
inline Word bits_of_flags(Word flags) { return (flags * 0x0102040810204080ULL) >> 56U; }

// Bit i of the result: whether byte i of the n (up to 64) is not zero.
inline Word pack_bytes(const unsigned char* p, int n) {
  if (n == 64) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    Word out = 0;
    for (long i = 0; i < 4; ++i) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
      const auto zeros = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)));
      out |= Word{~zeros & 0xFFFFU} << (16U * static_cast<unsigned>(i));
    }
    return out;
#else
    constexpr Word HIGH = 0x8080808080808080ULL;
    Word out = 0;
    for (int i = 0; i < 8; ++i) {
      Word v;
      std::memcpy(&v, p + 8 * i, 8);
      const Word live = ((((v & ~HIGH) + ~HIGH) | v) & HIGH) >> 7U;
      out |= bits_of_flags(live) << (8U * static_cast<unsigned>(i));
    }
    return out;
#endif
  }
  Word out = 0;
  for (int i = 0; i < n; ++i) out |= Word{p[i] != 0} << static_cast<unsigned>(i);
  return out;
}

// Bits 0 .. 63 in the opposite order.
Word reverse_bits(Word v) {
  v = ((v >> 1U) & 0x5555555555555555ULL) | ((v & 0x5555555555555555ULL) << 1U);
  v = ((v >> 2U) & 0x3333333333333333ULL) | ((v & 0x3333333333333333ULL) << 2U);
  v = ((v >> 4U) & 0x0F0F0F0F0F0F0F0FULL) | ((v & 0x0F0F0F0F0F0F0F0FULL) << 4U);
  return __builtin_bswap64(v);
}

// Where the packed words go. A kernel puts each word of each row once:
// word k of row y holds the cells x = 64k .. 64k + 63 of the array as read
// (the bits past its width 0). A sink that turns the array back (its rows
// or columns read in the opposite order) ORs the word into cells that start
// dead; one that does not stores it whole.
//
// The packed rows' own words, per_row to a row.
struct WordsOut {
  Word* words;
  long per_row;
  [[gnu::always_inline]] void put(long y, long k, Word v) const { words[y * per_row + k] = v; }
};

// A table's bytes, its rows a whole number of words apart (the width a
// multiple of 64) and the array not turned: word k of row y stored whole as
// the table's word y * row_words + k.
struct TableOut {
  unsigned char* data;
  long row_words;
  [[gnu::always_inline]] void put(long y, long k, Word v) const {
    packed::store_word(data + 8 * (y * row_words + k), v);
  }
};

// Whole words of the array read turned, where its width is a multiple of
// 64 (a word's cells stay one word's): row y put as row last_row - y when
// the rows were read in the opposite order, word k as word per_row - 1 - k,
// its bits in the opposite order, when the columns were; into the packed
// rows' words or a table's bytes.
struct TurnedOut {
  Word* words = nullptr;
  unsigned char* bytes = nullptr;
  long per_row = 0;
  long last_row = 0;
  bool flip_x = false;
  bool flip_y = false;

  void put(long y, long k, Word v) const {
    if (flip_x) {
      v = reverse_bits(v);
      k = per_row - 1 - k;
    }
    if (flip_y) y = last_row - y;
    const long at = y * per_row + k;
    if (words != nullptr) {
      words[at] = v;
    } else {
      packed::store_word(bytes + 8 * at, v);
    }
  }
};

// Packed rows that start dead, w x h cells, rows `row` bits apart in
// `words`, the array's rows and columns turned back as asked.
struct AnyOut {
  Word* words = nullptr;
  long row = 0;
  long w = 0;
  long h = 0;
  bool flip_x = false;
  bool flip_y = false;

  void put(long y, long k, Word v) const {
    if (v == 0) return;
    long x = 64 * k;
    if (flip_x) {
      // Cells 64k .. 64k + 63 read right to left end at w - 1 - 64k; the
      // bits past the width (0) fall off when the word starts before 0.
      v = reverse_bits(v);
      x = w - 64 * (k + 1);
      if (x < 0) {
        v >>= static_cast<unsigned>(-x);
        x = 0;
      }
    }
    if (flip_y) y = h - 1 - y;
    const long bit = y * row + x;
    const auto shift = static_cast<unsigned>(bit % 64);
    words[bit / 64] |= v << shift;
    if (shift != 0) words[bit / 64 + 1] |= v >> (64U - shift);
  }
};

// Element kinds: whether the element at p is live, and whether it is NaN.
template <typename T>
struct Whole {
  static constexpr long SIZE = sizeof(T);
  static bool live(const char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v != 0;
  }
  static bool nan(const char* /*p*/) { return false; }
};

template <typename T>
struct Real {
  static constexpr long SIZE = sizeof(T);
  static bool live(const char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v != 0;  // NaN too: refused apart
  }
  static bool nan(const char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v != v;
  }
};

// IEEE half precision, by its bits: sign, 5 exponent bits, 10 of fraction.
struct Half {
  static constexpr long SIZE = 2;
  static std::uint16_t bits(const char* p) {
    std::uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  static bool live(const char* p) { return (bits(p) & 0x7FFFU) != 0; }
  static bool nan(const char* p) {
    const unsigned v = bits(p);
    return (v & 0x7C00U) == 0x7C00U && (v & 0x03FFU) != 0;
  }
};

template <typename Part>
struct Complex {
  static constexpr long SIZE = 2 * Part::SIZE;
  static bool live(const char* p) { return Part::live(p) || Part::live(p + Part::SIZE); }
  static bool nan(const char* p) { return Part::nan(p) || Part::nan(p + Part::SIZE); }
};

using Bytes = Whole<std::uint8_t>;

// Bit i: whether element i of the n (up to 64) from p, `stride` bytes apart,
// is live; `nan` set when one is NaN.
template <typename Kind>
[[gnu::always_inline]] inline Word pack_elements(const char* p, std::ptrdiff_t stride, int n,
                                                 bool& nan) {
  alignas(8) unsigned char flags[64] = {};
  bool any_nan = false;
  if (stride == Kind::SIZE && n == 64) {
    for (int i = 0; i < 64; ++i) {
      flags[i] = Kind::live(p + i * Kind::SIZE) ? 1 : 0;
      any_nan |= Kind::nan(p + i * Kind::SIZE);
    }
  } else {
    for (int i = 0; i < n; ++i) {
      flags[i] = Kind::live(p + i * stride) ? 1 : 0;
      any_nan |= Kind::nan(p + i * stride);
    }
  }
  nan |= any_nan;
  Word out = 0;
  for (long i = 0; i < 8; ++i) {
    Word v;
    std::memcpy(&v, flags + 8 * i, 8);
    out |= bits_of_flags(v) << (8U * static_cast<unsigned>(i));
  }
  return out;
}

template <>
Word pack_elements<Bytes>(const char* p, std::ptrdiff_t stride, int n, bool& /*nan*/) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(p);
  if (stride == 1) return pack_bytes(bytes, n);
  Word out = 0;
  for (int i = 0; i < n; ++i) out |= Word{bytes[i * stride] != 0} << static_cast<unsigned>(i);
  return out;
}

// a[i] bit j becomes a[j] bit i.
void transpose64(Word* a) {
  Word m = 0x00000000FFFFFFFFULL;
  for (unsigned j = 32; j != 0; j >>= 1U, m ^= m << j) {
    for (unsigned k = 0; k < 64; k = ((k | j) + 1U) & ~j) {
      const Word t = ((a[k] >> j) ^ a[k | j]) & m;
      a[k] ^= t << j;
      a[k | j] ^= t;
    }
  }
}

// The vectors for one-byte elements. Each kind has `word(p)`, bit i whether
// byte p[i] is not zero; `reversed(p)`, bit i whether p[63 - i] is; and,
// where it has vectors, for the columns: `flags(column, across, rows, to)`,
// the eight columns from `column`, `across` bytes apart, read down `rows`
// rows (a multiple of ROWS) into a byte a row, bit j for column j; and
// `turn(groups, apart, words)`, the ROWS rows' words of 64 columns from the
// eight groups' bytes (`apart` bytes apart, group g's bits for the columns
// 8g .. 8g + 7), row r's at words[r].
struct PlainVectors {
  [[gnu::always_inline]] static Word word(const unsigned char* p) { return pack_bytes(p, 64); }
  [[gnu::always_inline]] static Word reversed(const unsigned char* p) {
    return reverse_bits(pack_bytes(p, 64));
  }
#if defined(__SSE2__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // Bit i whether p[2i] is not zero, of the 128 bytes at p: the even bytes
  // of each two vectors packed into one (their 16-bit halves cut to 8).
  [[gnu::always_inline]] static Word evens(const unsigned char* p) {
    const __m128i low = _mm_set1_epi16(0x00FF);
    const __m128i zero = _mm_setzero_si128();
    Word out = 0;
    for (long i = 0; i < 4; ++i) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32 * i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32 * i + 16));
      const __m128i even = _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low));
      const auto zeros = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(even, zero)));
      out |= Word{~zeros & 0xFFFFU} << (16U * static_cast<unsigned>(i));
    }
    return out;
  }
#define TESSARWICK_EVEN_BYTES 1
  static constexpr long ROWS = 16;
  [[gnu::always_inline]] static void flags(const unsigned char* column, std::ptrdiff_t across,
                                           long rows, unsigned char* to) {
    const __m128i zero = _mm_setzero_si128();
    for (long r = 0; r < rows; r += 16) {
      __m128i cells = zero;
      for (long j = 0; j < 8; ++j) {
        const __m128i v =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(column + j * across + r));
        const __m128i bit = _mm_set1_epi8(static_cast<char>(1U << static_cast<unsigned>(j)));
        cells = _mm_or_si128(cells, _mm_andnot_si128(_mm_cmpeq_epi8(v, zero), bit));
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + r), cells);
    }
  }
  [[gnu::always_inline]] static void turn(const unsigned char* groups, long apart, Word* words) {
    __m128i g[8];
    for (long i = 0; i < 8; ++i) {
      g[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(groups + i * apart));
    }
    // An 8 x 16 byte transpose: after it, q's low vector holds rows 4q and
    // 4q + 1, its high one rows 4q + 2 and 4q + 3.
    const __m128i a0 = _mm_unpacklo_epi8(g[0], g[1]);
    const __m128i a1 = _mm_unpackhi_epi8(g[0], g[1]);
    const __m128i a2 = _mm_unpacklo_epi8(g[2], g[3]);
    const __m128i a3 = _mm_unpackhi_epi8(g[2], g[3]);
    const __m128i a4 = _mm_unpacklo_epi8(g[4], g[5]);
    const __m128i a5 = _mm_unpackhi_epi8(g[4], g[5]);
    const __m128i a6 = _mm_unpacklo_epi8(g[6], g[7]);
    const __m128i a7 = _mm_unpackhi_epi8(g[6], g[7]);
    const __m128i b[8] = {_mm_unpacklo_epi16(a0, a2), _mm_unpackhi_epi16(a0, a2),
                          _mm_unpacklo_epi16(a1, a3), _mm_unpackhi_epi16(a1, a3),
                          _mm_unpacklo_epi16(a4, a6), _mm_unpackhi_epi16(a4, a6),
                          _mm_unpacklo_epi16(a5, a7), _mm_unpackhi_epi16(a5, a7)};
    for (long q = 0; q < 4; ++q) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(words + 4 * q),
                       _mm_unpacklo_epi32(b[q], b[q + 4]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(words + 4 * q + 2),
                       _mm_unpackhi_epi32(b[q], b[q + 4]));
    }
  }
#define TESSARWICK_BYTE_COLUMNS 1
#endif
};

#if defined(TESSARWICK_ARRAY_AVX)
// The same turn on 128-bit lanes of wider vectors: lane L's rows are
// 16L .. 16L + 15, and q's vectors hold rows 4q, 4q + 1 (low) and 4q + 2,
// 4q + 3 (high) of each lane, two words a lane.
template <long LANES>
[[gnu::always_inline]] inline void words_of_lanes(const Word* turned, Word* words) {
  for (long q = 0; q < 4; ++q) {
    for (long half = 0; half < 2; ++half) {
      const Word* from = turned + (2 * q + half) * 2 * LANES;
      for (long lane = 0; lane < LANES; ++lane) {
        words[16 * lane + 4 * q + 2 * half] = from[2 * lane];
        words[16 * lane + 4 * q + 2 * half + 1] = from[2 * lane + 1];
      }
    }
  }
}

struct Avx2Vectors {
  static constexpr long ROWS = 32;
  __attribute__((target("avx2"))) static Word word(const unsigned char* p) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    const auto zeros_lo =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, zero)));
    const auto zeros_hi =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, zero)));
    return ~((Word{zeros_hi} << 32U) | zeros_lo);
  }
  // Bit i whether byte 31 - i of the 32 at p is not zero: the bytes in the
  // opposite order within the lanes, then the lanes swapped.
  __attribute__((target("avx2"))) static std::uint32_t reversed_half(const unsigned char* p) {
    const __m256i back = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15,
                                          14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i r = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(v, back), 0x4E);
    return ~static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(r, _mm256_setzero_si256())));
  }
  __attribute__((target("avx2"))) static Word reversed(const unsigned char* p) {
    return (Word{reversed_half(p)} << 32U) | reversed_half(p + 32);
  }
  // The even bytes of each two vectors packed into one, whose 64-bit
  // quarters come out as a0 b0 a1 b1: put back in order.
  __attribute__((target("avx2"))) static Word evens(const unsigned char* p) {
    const __m256i low = _mm256_set1_epi16(0x00FF);
    const __m256i zero = _mm256_setzero_si256();
    Word out = 0;
    for (long i = 0; i < 2; ++i) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 64 * i));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 64 * i + 32));
      const __m256i even = _mm256_permute4x64_epi64(
          _mm256_packus_epi16(_mm256_and_si256(a, low), _mm256_and_si256(b, low)), 0xD8);
      const auto zeros =
          static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(even, zero)));
      out |= Word{~zeros} << (32U * static_cast<unsigned>(i));
    }
    return out;
  }
  __attribute__((target("avx2"))) static void flags(const unsigned char* column,
                                                    std::ptrdiff_t across, long rows,
                                                    unsigned char* to) {
    const __m256i zero = _mm256_setzero_si256();
    for (long r = 0; r < rows; r += 32) {
      __m256i cells = zero;
      for (long j = 0; j < 8; ++j) {
        const __m256i v =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(column + j * across + r));
        const __m256i bit = _mm256_set1_epi8(static_cast<char>(1U << static_cast<unsigned>(j)));
        cells = _mm256_or_si256(cells, _mm256_andnot_si256(_mm256_cmpeq_epi8(v, zero), bit));
      }
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + r), cells);
    }
  }
  __attribute__((target("avx2"))) static void turn(const unsigned char* groups, long apart,
                                                   Word* words) {
    __m256i g[8];
    for (long i = 0; i < 8; ++i) {
      g[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(groups + i * apart));
    }
    const __m256i a0 = _mm256_unpacklo_epi8(g[0], g[1]);
    const __m256i a1 = _mm256_unpackhi_epi8(g[0], g[1]);
    const __m256i a2 = _mm256_unpacklo_epi8(g[2], g[3]);
    const __m256i a3 = _mm256_unpackhi_epi8(g[2], g[3]);
    const __m256i a4 = _mm256_unpacklo_epi8(g[4], g[5]);
    const __m256i a5 = _mm256_unpackhi_epi8(g[4], g[5]);
    const __m256i a6 = _mm256_unpacklo_epi8(g[6], g[7]);
    const __m256i a7 = _mm256_unpackhi_epi8(g[6], g[7]);
    const __m256i b[8] = {_mm256_unpacklo_epi16(a0, a2), _mm256_unpackhi_epi16(a0, a2),
                          _mm256_unpacklo_epi16(a1, a3), _mm256_unpackhi_epi16(a1, a3),
                          _mm256_unpacklo_epi16(a4, a6), _mm256_unpackhi_epi16(a4, a6),
                          _mm256_unpacklo_epi16(a5, a7), _mm256_unpackhi_epi16(a5, a7)};
    alignas(32) Word turned[32];
    for (long q = 0; q < 4; ++q) {
      _mm256_store_si256(reinterpret_cast<__m256i*>(turned + 8 * q),
                         _mm256_unpacklo_epi32(b[q], b[q + 4]));
      _mm256_store_si256(reinterpret_cast<__m256i*>(turned + 8 * q + 4),
                         _mm256_unpackhi_epi32(b[q], b[q + 4]));
    }
    words_of_lanes<2>(turned, words);
  }
};

#define TESSARWICK_AVX512 "avx512f,avx512bw"

struct Avx512Vectors {
  static constexpr long ROWS = 64;
  __attribute__((target(TESSARWICK_AVX512))) static Word word(const unsigned char* p) {
    const __m512i v = _mm512_loadu_si512(p);
    return _mm512_test_epi8_mask(v, v);
  }
  // The bytes in the opposite order: within each lane, then the lanes.
  __attribute__((target(TESSARWICK_AVX512))) static Word reversed(const unsigned char* p) {
    const __m512i back = _mm512_set_epi64(
        0x0001020304050607LL, 0x08090A0B0C0D0E0FLL, 0x0001020304050607LL, 0x08090A0B0C0D0E0FLL,
        0x0001020304050607LL, 0x08090A0B0C0D0E0FLL, 0x0001020304050607LL, 0x08090A0B0C0D0E0FLL);
    const __m512i v = _mm512_shuffle_epi8(_mm512_loadu_si512(p), back);
    // (The masked form with every lane kept: the plain one starts from an
    // undefined vector, which GCC 12 warns of as an uninitialised one.)
    const __m512i r = _mm512_maskz_shuffle_i64x2(0xFF, v, v, 0x1B);
    return _mm512_test_epi8_mask(r, r);
  }
  // Bit i whether the low byte of 16-bit element i is not zero.
  __attribute__((target(TESSARWICK_AVX512))) static Word evens(const unsigned char* p) {
    const __m512i low = _mm512_set1_epi16(0x00FF);
    const Word a = _mm512_test_epi16_mask(_mm512_loadu_si512(p), low);
    const Word b = _mm512_test_epi16_mask(_mm512_loadu_si512(p + 64), low);
    return a | (b << 32U);
  }
  __attribute__((target(TESSARWICK_AVX512))) static void flags(const unsigned char* column,
                                                               std::ptrdiff_t across, long rows,
                                                               unsigned char* to) {
    for (long r = 0; r < rows; r += 64) {
      __m512i cells = _mm512_setzero_si512();
      for (long j = 0; j < 8; ++j) {
        const __m512i v = _mm512_loadu_si512(column + j * across + r);
        const __m512i bit = _mm512_set1_epi8(static_cast<char>(1U << static_cast<unsigned>(j)));
        cells = _mm512_mask_add_epi8(cells, _mm512_test_epi8_mask(v, v), cells, bit);
      }
      _mm512_storeu_si512(to + r, cells);
    }
  }
  __attribute__((target(TESSARWICK_AVX512))) static void turn(const unsigned char* groups,
                                                              long apart, Word* words) {
    __m512i g[8];
    for (long i = 0; i < 8; ++i) g[i] = _mm512_loadu_si512(groups + i * apart);
    const __m512i a0 = _mm512_unpacklo_epi8(g[0], g[1]);
    const __m512i a1 = _mm512_unpackhi_epi8(g[0], g[1]);
    const __m512i a2 = _mm512_unpacklo_epi8(g[2], g[3]);
    const __m512i a3 = _mm512_unpackhi_epi8(g[2], g[3]);
    const __m512i a4 = _mm512_unpacklo_epi8(g[4], g[5]);
    const __m512i a5 = _mm512_unpackhi_epi8(g[4], g[5]);
    const __m512i a6 = _mm512_unpacklo_epi8(g[6], g[7]);
    const __m512i a7 = _mm512_unpackhi_epi8(g[6], g[7]);
    const __m512i b[8] = {_mm512_unpacklo_epi16(a0, a2), _mm512_unpackhi_epi16(a0, a2),
                          _mm512_unpacklo_epi16(a1, a3), _mm512_unpackhi_epi16(a1, a3),
                          _mm512_unpacklo_epi16(a4, a6), _mm512_unpackhi_epi16(a4, a6),
                          _mm512_unpacklo_epi16(a5, a7), _mm512_unpackhi_epi16(a5, a7)};
    // (The masked forms with every lane kept, as in reversed.)
    alignas(64) Word turned[64];
    for (long q = 0; q < 4; ++q) {
      _mm512_store_si512(turned + 16 * q, _mm512_maskz_unpacklo_epi32(0xFFFF, b[q], b[q + 4]));
      _mm512_store_si512(turned + 16 * q + 8, _mm512_maskz_unpackhi_epi32(0xFFFF, b[q], b[q + 4]));
    }
    words_of_lanes<4>(turned, words);
  }
};
#endif

// One-byte rows read left to right (`across` 1) or right to left (-1), 64
// cells a word by the vectors, the row's last cells one by one; or every
// other byte (`across` 2, where the vectors have `evens`), the row's last
// whole word one by one too, as the vectors would read past its last cell.
template <class Vectors, class Sink>
[[gnu::always_inline]] inline void byte_rows(const unsigned char* base, std::ptrdiff_t down,
                                             std::ptrdiff_t across, long w, long h,
                                             const Sink& sink) {
  const Sink out = sink;  // a copy of its own, which the words written cannot be
  const long whole = w / 64;
#if defined(TESSARWICK_EVEN_BYTES)
  if (across == 2) {
    const long fast = std::max(0L, whole - 1);
    for (long y = 0; y < h; ++y) {
      const unsigned char* row = base + y * down;
      for (long k = 0; k < fast; ++k) out.put(y, k, Vectors::evens(row + 128 * k));
      for (long k = fast; 64 * k < w; ++k) {
        Word v = 0;
        for (long x = 64 * k; x < std::min(w, 64 * k + 64); ++x) {
          v |= Word{row[2 * x] != 0} << static_cast<unsigned>(x - 64 * k);
        }
        out.put(y, k, v);
      }
    }
    return;
  }
#endif
  for (long y = 0; y < h; ++y) {
    const unsigned char* row = base + y * down;
    if (across == 1) {
      for (long k = 0; k < whole; ++k) out.put(y, k, Vectors::word(row + 64 * k));
    } else {
      // Last word first, so that the reads go up through memory, as the
      // processor's prefetching follows best.
      for (long k = whole - 1; k >= 0; --k) out.put(y, k, Vectors::reversed(row - 64 * k - 63));
    }
    if (whole * 64 < w) {
      Word last = 0;
      for (long x = whole * 64; x < w; ++x) {
        last |= Word{row[x * across] != 0} << static_cast<unsigned>(x - whole * 64);
      }
      out.put(y, whole, last);
    }
  }
}

#if defined(TESSARWICK_ARRAY_AVX)
// For one-byte rows whose cells are `across` (3 to 8) bytes apart: a word's
// 64 cells lie in `across` vectors of 64 bytes, vector j's cells at the bits
// select[j] of its non-zero mask, the word's bits from offset[j] on.
struct Steps {
  std::array<Word, 8> select{};
  std::array<unsigned, 8> offset{};
};

std::array<Steps, 9> steps_of_strides() {
  std::array<Steps, 9> all{};
  for (unsigned s = 3; s <= 8; ++s) {
    unsigned taken = 0;
    for (unsigned j = 0; j < s; ++j) {
      all[s].offset[j] = taken;
      for (unsigned b = 0; b < 64; ++b) {
        if ((64 * j + b) % s == 0) {
          all[s].select[j] |= Word{1} << b;
          ++taken;
        }
      }
    }
  }
  return all;
}

// Those rows, each word's vectors tested and their cells' bits gathered
// (pext); a row's last whole word and its last cells one by one, as the
// vectors would read past its last cell.
template <class Sink>
__attribute__((target(TESSARWICK_AVX512 ",bmi2"), flatten)) void avx512_steps(
    const unsigned char* base, std::ptrdiff_t down, std::ptrdiff_t across, long w, long h,
    const Sink& sink) {
  static const std::array<Steps, 9> all = steps_of_strides();
  const Sink out = sink;
  const Steps& steps = all[across];
  const long per_row = BoardBits::words_for(w);
  const long fast = std::max(0L, w / 64 - 1);
  for (long y = 0; y < h; ++y) {
    const unsigned char* row = base + y * down;
    for (long k = 0; k < fast; ++k) {
      const unsigned char* p = row + 64 * k * across;
      Word v = 0;
      for (long j = 0; j < across; ++j) {
        const __m512i bytes = _mm512_loadu_si512(p + 64 * j);
        v |= _pext_u64(_mm512_test_epi8_mask(bytes, bytes), steps.select[j]) << steps.offset[j];
      }
      out.put(y, k, v);
    }
    for (long k = fast; k < per_row; ++k) {
      const long n = std::min(64L, w - 64 * k);
      Word v = 0;
      for (long i = 0; i < n; ++i) {
        v |= Word{row[(64 * k + i) * across] != 0} << static_cast<unsigned>(i);
      }
      out.put(y, k, v);
    }
  }
}
#endif

#if defined(TESSARWICK_BYTE_COLUMNS)
// Strips of 64 columns of one-byte elements whose columns are contiguous
// (`across` bytes apart), `count` of them (up to eight) from column x0, down
// the rows y0 .. y0 + rows (a multiple of ROWS): each group of eight
// columns read down together into the strip's bytes (a row of bytes a
// group, bit j for column 8g + j, `apart` bytes from one group to the
// next); then the strips' groups turned into the rows' words ROWS rows at a
// time, the strips' words of those rows one after another, so that each
// row's line of the board is written whole while it is in the cache. Row
// y's words from `from_row` on are put as words first + s, shifted down by
// `drop` bits.
template <class Vectors, class Sink>
[[gnu::always_inline]] inline void column_strips(const unsigned char* base, std::ptrdiff_t across,
                                                 long x0, long count, long y0, long rows,
                                                 long from_row, long first, unsigned drop,
                                                 unsigned char* strips, long apart,
                                                 const Sink& out) {
  alignas(64) Word words[Vectors::ROWS];
  for (long g = 0; g < 8 * count; ++g) {
    Vectors::flags(base + (x0 + 8 * g) * across + y0, across, rows, strips + g * apart);
  }
  for (long r = 0; r < rows; r += Vectors::ROWS) {
    for (long s = 0; s < count; ++s) {
      Vectors::turn(strips + s * 8 * apart + r, apart, words);
      for (long i = 0; i < Vectors::ROWS; ++i) {
        if (y0 + r + i >= from_row) out.put(y0 + r + i, first + s, words[i] >> drop);
      }
    }
  }
}

// One-byte elements whose columns are contiguous, in bands of up to BAND
// rows, eight strips of 64 columns at a time. The last ROWS rows and the
// last 64 columns are read again as a chunk and a strip of their own where
// the array does not end on them (their rows and words past the others'
// put, the strip's words shifted down to the row's last word), so that
// only arrays of fewer rows or columns than those are read a cell at a
// time.
template <class Vectors, class Sink>
[[gnu::always_inline]] inline void byte_columns(const unsigned char* base, std::ptrdiff_t across,
                                                long w, long h, const Sink& sink) {
  const Sink out = sink;
  constexpr long BAND = 1024;
  constexpr long STRIPS = 8;
  const long whole_h = h / Vectors::ROWS * Vectors::ROWS;
  const long whole_w = w / 64 * 64;
  // 64 KB at most: the bytes of eight strips of a band.
  const long band = std::min(BAND, whole_h);
  std::vector<unsigned char> strips(
      static_cast<std::size_t>(std::max(1L, std::min(STRIPS, whole_w / 64)) * 8 * band));
  const bool last_rows = whole_h < h && whole_h > 0;
  const bool last_columns = whole_w < w && whole_w > 0 && whole_h > 0;
  const auto drop = static_cast<unsigned>(64 - (w - whole_w));
  for (long y0 = 0; y0 < whole_h; y0 += band) {
    const long rows = std::min(band, whole_h - y0);
    for (long x0 = 0; x0 < whole_w; x0 += 64 * STRIPS) {
      const long count = std::min(STRIPS, (whole_w - x0) / 64);
      column_strips<Vectors>(base, across, x0, count, y0, rows, 0, x0 / 64, 0, strips.data(), band,
                             out);
    }
    if (last_columns) {
      column_strips<Vectors>(base, across, w - 64, 1, y0, rows, 0, whole_w / 64, drop,
                             strips.data(), band, out);
    }
  }
  if (last_rows) {
    for (long x0 = 0; x0 < whole_w; x0 += 64 * STRIPS) {
      const long count = std::min(STRIPS, (whole_w - x0) / 64);
      column_strips<Vectors>(base, across, x0, count, h - Vectors::ROWS, Vectors::ROWS, whole_h,
                             x0 / 64, 0, strips.data(), band, out);
    }
    if (last_columns) {
      column_strips<Vectors>(base, across, w - 64, 1, h - Vectors::ROWS, Vectors::ROWS, whole_h,
                             whole_w / 64, drop, strips.data(), band, out);
    }
  }
  const auto live = [&](long x, long y) { return Word{base[x * across + y] != 0}; };
  if (whole_h == 0) {
    for (long y = 0; y < h; ++y) {
      for (long k = 0; k < whole_w / 64; ++k) {
        Word v = 0;
        for (long i = 0; i < 64; ++i) v |= live(64 * k + i, y) << static_cast<unsigned>(i);
        out.put(y, k, v);
      }
    }
  }
  if (whole_w < w && !last_columns) {
    std::vector<Word> last(static_cast<std::size_t>(h), 0);
    for (long x = whole_w; x < w; ++x) {
      for (long y = 0; y < h; ++y) last[y] |= live(x, y) << static_cast<unsigned>(x - whole_w);
    }
    for (long y = 0; y < h; ++y) out.put(y, whole_w / 64, last[y]);
  }
}
#endif

// The vectors the one-byte arrays are read with.
enum class Width { Plain, Avx2, Avx512 };

Width widest() {
#if defined(TESSARWICK_ARRAY_AVX)
  static const Width found = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")
                                 ? Width::Avx512
                             : __builtin_cpu_supports("avx2") ? Width::Avx2
                                                              : Width::Plain;
  return found;
#else
  return Width::Plain;
#endif
}

// The processor's widest, unless the environment holds them narrower (read
// on each packing, so that a test may change it).
Width width_used() {
  const Width most = widest();
  const char* asked = std::getenv("TESSARWICK_KERNELS");
  if (asked == nullptr) return most;
  if (std::strcmp(asked, "portable") == 0) return Width::Plain;
  if (std::strcmp(asked, "avx2") == 0 && most == Width::Avx512) return Width::Avx2;
  return most;
}

// The one-byte kernels, each under the target of its vectors.
template <class Sink>
void plain_rows(const unsigned char* base, std::ptrdiff_t down, std::ptrdiff_t across, long w,
                long h, const Sink& out) {
  byte_rows<PlainVectors>(base, down, across, w, h, out);
}
#if defined(TESSARWICK_BYTE_COLUMNS)
template <class Sink>
void plain_columns(const unsigned char* base, std::ptrdiff_t across, long w, long h,
                   const Sink& out) {
  byte_columns<PlainVectors>(base, across, w, h, out);
}
#endif
#if defined(TESSARWICK_ARRAY_AVX)
template <class Sink>
__attribute__((target("avx2"), flatten)) void avx2_rows(const unsigned char* base,
                                                        std::ptrdiff_t down, std::ptrdiff_t across,
                                                        long w, long h, const Sink& out) {
  byte_rows<Avx2Vectors>(base, down, across, w, h, out);
}
template <class Sink>
__attribute__((target("avx2"), flatten)) void avx2_columns(const unsigned char* base,
                                                           std::ptrdiff_t across, long w, long h,
                                                           const Sink& out) {
  byte_columns<Avx2Vectors>(base, across, w, h, out);
}
template <class Sink>
__attribute__((target(TESSARWICK_AVX512), flatten)) void avx512_rows(const unsigned char* base,
                                                                     std::ptrdiff_t down,
                                                                     std::ptrdiff_t across, long w,
                                                                     long h, const Sink& out) {
  byte_rows<Avx512Vectors>(base, down, across, w, h, out);
}
template <class Sink>
__attribute__((target(TESSARWICK_AVX512), flatten)) void avx512_columns(const unsigned char* base,
                                                                        std::ptrdiff_t across,
                                                                        long w, long h,
                                                                        const Sink& out) {
  byte_columns<Avx512Vectors>(base, across, w, h, out);
}
#endif

// An array ready to be read: its strides positive but for one-byte rows
// read right to left, whose reversal the vectors do as they read.
struct View {
  const char* base = nullptr;
  std::ptrdiff_t down = 0;    // bytes from a row to the next
  std::ptrdiff_t across = 0;  // bytes from a column to the next
  long w = 0;
  long h = 0;
  bool flip_x = false;  // read through the reversed view: the sink turns it back
  bool flip_y = false;
};

template <typename Kind, class Sink>
void pack_as(const View& view, const Sink& sink, bool& nan) {
  const Sink out = sink;  // a copy of its own, which the words written cannot be
  const char* base = view.base;
  const std::ptrdiff_t s0 = view.down;
  const std::ptrdiff_t s1 = view.across;
  const long w = view.w;
  const long h = view.h;
  if constexpr (std::is_same_v<Kind, Bytes>) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(base);
    [[maybe_unused]] const Width width = width_used();  // not read without AVX
#if defined(TESSARWICK_BYTE_COLUMNS)
    if (s0 == 1 && s1 != 1 && h > 1) {
#if defined(TESSARWICK_ARRAY_AVX)
      if (width == Width::Avx512) return avx512_columns(bytes, s1, w, h, out);
      if (width == Width::Avx2) return avx2_columns(bytes, s1, w, h, out);
#endif
      return plain_columns(bytes, s1, w, h, out);
    }
#endif
#if defined(TESSARWICK_ARRAY_AVX)
    if (s1 >= 3 && s1 <= 8 && width == Width::Avx512) return avx512_steps(bytes, s0, s1, w, h, out);
#endif
#if defined(TESSARWICK_EVEN_BYTES)
    const bool evens = s1 == 2;
#else
    const bool evens = false;
#endif
    if (s1 == 1 || s1 == -1 || evens) {
#if defined(TESSARWICK_ARRAY_AVX)
      if (width == Width::Avx512) return avx512_rows(bytes, s0, s1, w, h, out);
      if (width == Width::Avx2) return avx2_rows(bytes, s0, s1, w, h, out);
#endif
      return plain_rows(bytes, s0, s1, w, h, out);
    }
  }
  const long per_row = BoardBits::words_for(w);
  if (s0 == Kind::SIZE && s1 != Kind::SIZE && h > 1) {
    // Columns contiguous: each column packed in memory order into words of
    // 64 rows, then each block of 64 columns x 64 rows transposed into row
    // words, a band of 64 rows at a time (the band's column words stay in
    // the cache from one block to the next, its row words are written in
    // order).
    const long per_column = BoardBits::words_for(h);
    std::vector<Word> columns(static_cast<std::size_t>(w * per_column));
    for (long x = 0; x < w; ++x) {
      const char* column = base + x * s1;
      for (long k = 0; k < per_column; ++k) {
        const int n = static_cast<int>(std::min<long>(64, h - k * 64));
        columns[x * per_column + k] = pack_elements<Kind>(column + k * 64 * s0, s0, n, nan);
      }
    }
    Word block[64];
    for (long k = 0; k < per_column; ++k) {
      const int rows = static_cast<int>(std::min<long>(64, h - k * 64));
      for (long x0 = 0; x0 < w; x0 += 64) {
        const int cols = static_cast<int>(std::min<long>(64, w - x0));
        for (int c = 0; c < 64; ++c) block[c] = c < cols ? columns[(x0 + c) * per_column + k] : 0;
        transpose64(block);
        for (int r = 0; r < rows; ++r) out.put(k * 64 + r, x0 / 64, block[r]);
      }
    }
    return;
  }
  for (long y = 0; y < h; ++y) {
    const char* row = base + y * s0;
    for (long k = 0; k < per_row; ++k) {
      const int n = static_cast<int>(std::min<long>(64, w - k * 64));
      out.put(y, k, pack_elements<Kind>(row + k * 64 * s1, s1, n, nan));
    }
  }
}

[[noreturn]] void not_numbers(const py::array& array) {
  const std::string dtype = py::str(array.dtype());
  PyErr_SetString(PyExc_TypeError,
                  ("cells must be numbers or bools, not an array of " + dtype).c_str());
  throw py::error_already_set();
}

// The array's elements and strides as read. Negative strides are read the
// other way (from the last row or column, the sink turning the cells back)
// where that makes the rows or the columns contiguous; rows are read in any
// order as they are, and one-byte rows right to left as they are.
View view_of(const py::array& array) {
  View view;
  view.base = static_cast<const char*>(array.data());
  view.h = static_cast<long>(array.shape(0));
  view.w = static_cast<long>(array.shape(1));
  view.down = array.strides(0);
  view.across = array.strides(1);
  const auto size = static_cast<std::ptrdiff_t>(array.itemsize());
  const bool bytes = size == 1 && array.dtype().kind() != 'O';
  if (view.across < 0 && !(bytes && view.across == -1)) {
    view.base += (view.w - 1) * view.across;
    view.across = -view.across;
    view.flip_x = true;
  }
  if (view.down == -size && view.across != size && view.h > 1) {
    view.base += (view.h - 1) * view.down;
    view.down = -view.down;
    view.flip_y = true;
  }
  return view;
}

// The array's cells put to the sink, by the kind of its elements.
template <class Sink>
void pack_view(const py::array& array, const View& view, const Sink& out) {
  bool nan = false;
  const char kind = array.dtype().kind();
  const auto size = static_cast<long>(array.itemsize());
  switch (kind) {
    case 'b':
    case 'i':
    case 'u':
      switch (size) {
        case 1:
          pack_as<Bytes>(view, out, nan);
          break;
        case 2:
          pack_as<Whole<std::uint16_t>>(view, out, nan);
          break;
        case 4:
          pack_as<Whole<std::uint32_t>>(view, out, nan);
          break;
        case 8:
          pack_as<Whole<std::uint64_t>>(view, out, nan);
          break;
        default:
          not_numbers(array);
      }
      break;
    case 'f':
      if (size == 2) {
        pack_as<Half>(view, out, nan);
      } else if (size == 4) {
        pack_as<Real<float>>(view, out, nan);
      } else if (size == 8) {
        pack_as<Real<double>>(view, out, nan);
      } else if (size == sizeof(long double)) {
        pack_as<Real<long double>>(view, out, nan);
      } else {
        not_numbers(array);
      }
      break;
    case 'c':
      if (size == 8) {
        pack_as<Complex<Real<float>>>(view, out, nan);
      } else if (size == 16) {
        pack_as<Complex<Real<double>>>(view, out, nan);
      } else if (size == 2 * static_cast<long>(sizeof(long double))) {
        pack_as<Complex<Real<long double>>>(view, out, nan);
      } else {
        not_numbers(array);
      }
      break;
    default:
      not_numbers(array);
  }
  if (nan) throw py::value_error("a cell is NaN: cells must be numbers (non-zero live) or bools");
}

}  // namespace

namespace {

TurnedOut turned_out(const View& view, Word* words, unsigned char* bytes) {
  TurnedOut sink;
  sink.words = words;
  sink.bytes = bytes;
  sink.per_row = BoardBits::words_for(view.w);
  sink.last_row = view.h - 1;
  sink.flip_x = view.flip_x;
  sink.flip_y = view.flip_y;
  return sink;
}

}  // namespace

py::array readable(const py::array& given) {
  py::array array = given;
  if (array.dtype().kind() == 'O') {
    array = py::array(given.attr("astype")("float64"));
  }
  if (array.ndim() != 2) {
    throw py::value_error("the cells must be a 2-D array [y, x], not one of " +
                          std::to_string(array.ndim()) + " dimensions");
  }
  return array;
}

PackedRows pack(const py::array& given) {
  const py::array array = readable(given);
  const View view = view_of(array);
  PackedRows out;
  out.h = view.h;
  out.w = view.w;
  out.per_row = BoardBits::words_for(out.w);
  out.words.assign(static_cast<std::size_t>(out.h * out.per_row), 0);
  if (out.w == 0 || out.h == 0) return out;
  if (!view.flip_x && !view.flip_y) {
    pack_view(array, view, WordsOut{out.words.data(), out.per_row});
  } else if (!view.flip_x || view.w % 64 == 0) {
    pack_view(array, view, turned_out(view, out.words.data(), nullptr));
  } else {
    AnyOut sink;
    sink.words = out.words.data();
    sink.row = 64 * out.per_row;
    sink.w = view.w;
    sink.h = view.h;
    sink.flip_x = view.flip_x;
    sink.flip_y = view.flip_y;
    pack_view(array, view, sink);
  }
  return out;
}

void pack_onto(const py::array& given, TABLE& table) {
  const py::array array = readable(given);
  const View view = view_of(array);
  if (view.w == 0 || view.h == 0) return;
  if (view.w % 64 == 0) {
    if (!view.flip_x && !view.flip_y) {
      pack_view(array, view, TableOut{BoardBits::bytes(table), view.w / 64});
    } else {
      pack_view(array, view, turned_out(view, nullptr, BoardBits::bytes(table)));
    }
    return;
  }
  // Rows that do not start on a word of the table: packed a band at a time
  // into rows of their own (256 KB of them, at least 64 rows), each then
  // written onto the table in one go. (Words ORed into the table where they
  // fall would wait, each, for the last one's store.)
  const long per_row = BoardBits::words_for(view.w);
  const long band = std::max(64L, 32768 / per_row / 64 * 64);
  std::vector<Word> words;
  for (long y0 = 0; y0 < view.h; y0 += band) {
    View part = view;
    part.base += y0 * view.down;
    part.h = std::min(band, view.h - y0);
    words.assign(static_cast<std::size_t>(part.h * per_row), 0);
    if (!part.flip_x && !part.flip_y) {
      pack_view(array, part, WordsOut{words.data(), per_row});
    } else {
      AnyOut sink;
      sink.words = words.data();
      sink.row = 64 * per_row;
      sink.w = part.w;
      sink.h = part.h;
      sink.flip_x = part.flip_x;
      sink.flip_y = part.flip_y;
      pack_view(array, part, sink);
    }
    // The part's rows turned back lie as many rows from the far end.
    const long first = part.flip_y ? view.h - y0 - part.h : y0;
    for (long r = 0; r < part.h; ++r) {
      BoardBits::write_run(table, (first + r) * view.w, view.w, words.data() + r * per_row);
    }
  }
}

void write_rows(TABLE& table, const PackedRows& rows, int x0, int y0) {
  const long board_w = table.get_w();
  for (long r = 0; r < rows.h; ++r) {
    BoardBits::write_run(table, (y0 + r) * board_w + x0, rows.w,
                         rows.words.data() + r * rows.per_row);
  }
  if (rows.w > 0 && rows.h > 0 && rows.any_live()) {
    BoardBits::widen_box(table, step::Box{x0, y0, static_cast<int>(x0 + rows.w - 1),
                                          static_cast<int>(y0 + rows.h - 1)});
  }
}

py::array_t<std::uint8_t> unpack(const TABLE& table) {
  const long w = table.get_w();
  const long h = table.get_h();
  py::array_t<std::uint8_t> out({h, w});
  auto* to = static_cast<std::uint8_t*>(out.mutable_data());
  // Byte b spread to eight bytes, bit i to byte i.
  static const auto spread = [] {
    std::array<Word, 256> bytes_of{};
    for (unsigned b = 0; b < 256; ++b) {
      Word v = 0;
      for (unsigned i = 0; i < 8; ++i) v |= Word{(b >> i) & 1U} << (8 * i);
      bytes_of[b] = v;
    }
    return bytes_of;
  }();
  const long size = w * h;
  const unsigned char* bytes = BoardBits::bytes(table);
  const long whole = size / 8;
  for (long i = 0; i < whole; ++i) std::memcpy(to + i * 8, &spread[bytes[i]], 8);
  for (long i = whole * 8; i < size; ++i) to[i] = (bytes[i / 8] >> (i % 8)) & 1U;
  return out;
}

}  // namespace cells
