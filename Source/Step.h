#ifndef TESSARWICK_STEP_H
#define TESSARWICK_STEP_H

#include <cstddef>
#include <cstdint>

// The generation step's kernels for a target of the source's size, behind
// TABLE::process_me. They read the rule from NumbToLive / NumbToStay at every
// call and give exactly the results of the place-by-place step: the same
// cells inside the window (the source's box widened by one), nothing written
// outside it, and the same box.
namespace step {

// A table's byte area and size.
struct Area {
  const unsigned char* data;
  long length;
  int w, h;
};
// A clip box, bounds included.
struct Box {
  int min_x, min_y, max_x, max_y;
};

// Boards with cells that fit one 64-bit word together with the ring of
// places just outside them ((w + 2) x (h + 2) places at most 64: up to 6 x 6,
// 8 x 4 ...), the sizes a census goes through.
constexpr bool fits_one_word(long w, long h) { return w >= 1 && h >= 1 && (w + 2) * (h + 2) <= 64; }

// The step from `src` with clip box `clip` into `dst` (a byte area of the
// same size). Returns true, with the live places' box in `found`, when any
// place of the window came out live; `found` is left alone otherwise.
// one_word() takes boards that fit one word under rules without birth on 0;
// words() takes any board and rule.
bool one_word(const Area& src, const Box& clip, unsigned char* dst, Box& found);
bool words(const Area& src, const Box& clip, unsigned char* dst, Box& found);

// Boards whose contents a census steps as numbers: fewer than 64 cells, and
// cells and ring within 128 places (7 x 7, 7 x 8, 9 x 7, 21 x 3,
// 1 x 40 ...). Those that fit one word take four contents at a time.
constexpr bool fits_two_words(long w, long h) {
  return w >= 1 && h >= 1 && (w + 2) * (h + 2) <= 128 && w * h < 64;
}

// The steps of `count` contents of a w x h board that fits two words, given
// as numbers (cell index i weighing 2^i) instead of tables, as a census
// steps them: each content as a table whose box covers the board. next[i]
// is the content of the next board; outside[i] is not zero when a place
// just outside the board came out live. Under rules without birth on 0.
void step_contents(int w, int h, const std::uint64_t* contents, std::size_t count,
                   std::uint64_t* next, std::uint64_t* outside);

// The box of the live cells of a board that fits one word; false when it has
// none.
bool one_word_box(const Area& board, Box& found);

// Which build of the vector kernels words() and step_contents() run: the
// widest vectors this processor has (the default), or the portable build
// that every processor runs. For the tests and benchmarks that compare the
// two.
enum class Kernel { Widest, Portable };
// Defined where the AVX2 builds exist (x86-64, GCC or Clang).
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TESSARWICK_STEP_AVX2 1
#endif
void use_kernel(Kernel kernel);
// Whether the AVX2 builds run: the processor has AVX2 and the portable
// builds are not asked for. The census's own vector code follows it.
bool wide_kernels();

}  // namespace step

#endif  // TESSARWICK_STEP_H
