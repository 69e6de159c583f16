#include "step/StepOneWord.h"

#include "step/StepSpread.h"

namespace step {
namespace {

using namespace detail;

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

// The step on a board that fits one word together with the ring of places
// just outside it. In the spread word the neighbours of every place, ring
// places included, are plain shifts by 1 and by e with nothing to mask,
// since a shift across a row's end meets a ring cell. The nine-place sums
// and the rule are those of the row kernel; the results are kept to the
// window (the box widened by one), packed back into the board's rows for the
// store, and the box is read off the live bits, ring included.
template <int W, int H>
bool one_word_sized(const Rule& rule, const unsigned char* src, const Box& clip, unsigned char* dst,
                    Box& found) {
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

  // The spare bits of the last byte are no cells: left out.
  const Word spread = L::spread(L::load(src) & L::CELLS);
  Word live;
  if (rule.kernel() == LIFE) {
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

// The kernels by size: entry [w][h] (w, h < ONE_WORD_SIDES).
constexpr std::size_t ONE_WORD_SIDES = 20;
using OneWordStep = bool (*)(const Rule&, const unsigned char*, const Box&, unsigned char*, Box&);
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

const auto ONE_WORD_STEPS = table_of<PickStep, ONE_WORD_SIDES * ONE_WORD_SIDES>();
const auto ONE_WORD_BOXES = table_of<PickBox, ONE_WORD_SIDES * ONE_WORD_SIDES>();

}  // namespace

bool one_word_box(const Area& board, Box& found) {
  return ONE_WORD_BOXES[static_cast<std::size_t>(board.w) * ONE_WORD_SIDES +
                        static_cast<std::size_t>(board.h)](board.data, found);
}

bool one_word(const Rule& rule, const Area& src, const Box& clip, unsigned char* dst, Box& found) {
  return ONE_WORD_STEPS[static_cast<std::size_t>(src.w) * ONE_WORD_SIDES +
                        static_cast<std::size_t>(src.h)](rule, src.data, clip, dst, found);
}

}  // namespace step
