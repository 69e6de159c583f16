#include "census/CensusRows.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "MainHeader.h"

namespace {

using Word = std::uint64_t;

// Whether a place passes, by its state and its number of live neighbours:
// for still contents it keeps its state, for vanishing ones it ends dead. A
// place of the ring (dead, with only the board's cells as neighbours)
// passes when it is not born.
struct PlaceTest {
  bool pass[2][9];
  bool ring[9];
};
PlaceTest place_test(const Rule& rule, bool still) {
  PlaceTest test{};
  for (int n = 0; n <= 8; ++n) {
    test.pass[0][n] = !rule.born(n);
    test.pass[1][n] = still ? rule.stays(n) : !rule.stays(n);
    test.ring[n] = !rule.born(n);
  }
  return test;
}

int bit(unsigned value, int at) { return at >= 0 ? static_cast<int>((value >> at) & 1U) : 0; }

// Whether the ring row beside an edge row b of the board (above row 0 or
// below row h - 1), its two corners included, has no birth: each of its
// places sees only row b.
bool edge_ring_passes(const PlaceTest& test, int w, unsigned b) {
  if (!test.ring[bit(b, 0)] || !test.ring[bit(b, w - 1)]) return false;
  for (int x = 0; x < w; ++x) {
    if (!test.ring[bit(b, x - 1) + bit(b, x) + bit(b, x + 1)]) return false;
  }
  return true;
}

// A count of the tables: `words` words for the ways of every kind, then as
// many for those whose ring had no birth; adding to it adds both under
// their own tests.
template <int N>
struct Counts {
  int words;  // N when N > 0
  int size() const { return N > 0 ? N : words; }
  // dst += src, over `n` words.
  static void add_words(Word* dst, const Word* src, int n) {
    Word carry = 0;
    for (int i = 0; i < n; ++i) {
      Word sum = 0;
      const bool c1 = __builtin_add_overflow(dst[i], src[i], &sum);
      const bool c2 = __builtin_add_overflow(sum, carry, &dst[i]);
      carry = (c1 || c2) ? 1 : 0;
    }
  }
  void add(Word* dst, const Word* src, bool all, bool ring) const {
    const int n = size();
    if (all) add_words(dst, src, n);
    if (ring) add_words(dst + n, src + n, n);
  }
  bool zero(const Word* entry) const {
    // The ring's ways are among all the ways: those alone tell.
    for (int i = 0; i < size(); ++i) {
      if (entry[i] != 0) return false;
    }
    return true;
  }
};

// The tests of one row r of the board for a filling b of it: along the
// columns, while row r + 1 (c) replaces row r - 1 (a) one cell at a time.
// The state is a window of w + 2 cells of the sequence a(-2) a(-1) a(0) ..
// a(w - 1) c(0) .. c(w - 1), with a(-2) and a(-1) always dead; placing c(j)
// adds it at the top and drops the oldest. Just before the drop the window
// holds a(j - 2) a(j - 1) a(j) at bits 0, 1, 2 and c(j - 2) c(j - 1) c(j) at
// bits w, w + 1, w + 2: the neighbours of place (r, j - 1) in rows r - 1 and
// r + 1, and of the ring place (r, -1) at j = 0. After the last placing the
// window is a(w - 2) a(w - 1) c(0) .. c(w - 1), for the tests of place
// (r, w - 1) and the ring place (r, w).
struct RowTests {
  std::vector<std::array<bool, 64>> board;  // per j: by the six cells a(j-2..j), c(j-2..j)
  std::array<bool, 64> left_ring{};         // j = 0
  std::array<bool, 16> last_board{};        // by a(w-2), a(w-1), c(w-2), c(w-1)
  std::array<bool, 16> right_ring{};

  RowTests(int w, unsigned b, const PlaceTest& test) : board(static_cast<std::size_t>(w)) {
    for (unsigned p = 0; p < 64; ++p) {
      const int a0 = bit(p, 0), a1 = bit(p, 1), a2 = bit(p, 2);
      const int c0 = bit(p, 3), c1 = bit(p, 4), c2 = bit(p, 5);
      left_ring[p] = test.ring[a2 + bit(b, 0) + c2];
      for (int j = 1; j < w; ++j) {
        // At j = 1 the cell at bit w is a(w - 1), not c(-1).
        const int n = a0 + a1 + a2 + (j >= 2 ? c0 : 0) + c1 + c2 + bit(b, j - 2) + bit(b, j);
        board[static_cast<std::size_t>(j)][p] = test.pass[bit(b, j - 1)][n];
      }
    }
    for (unsigned q = 0; q < 16; ++q) {
      const int a0 = bit(q, 0), a1 = bit(q, 1), c0 = w >= 2 ? bit(q, 2) : 0, c1 = bit(q, 3);
      const int n = a0 + a1 + c0 + c1 + bit(b, w - 2);
      last_board[q] = test.pass[bit(b, w - 1)][n];
      right_ring[q] = test.ring[a1 + bit(b, w - 1) + c1];
    }
  }
};

// One row's count for one filling b of it: from the ways of each row above
// (`in`, 2^w entries) to those of each row below (`out`), which must be row
// h (all dead) when `last`. `window` and `next` are scratch of 2^(w + 2)
// entries.
template <int N>
void count_row(int w, const RowTests& tests, const Counts<N>& counts, bool last, const Word* in,
               Word* window, Word* next, Word* out) {
  const int e = 2 * counts.size();  // words an entry
  const std::size_t states = std::size_t{1} << (w + 2);
  const std::size_t mask = states - 1;
  const std::size_t rows = std::size_t{1} << w;
  std::fill(window, window + states * e, 0);
  for (std::size_t a = 0; a < rows; ++a) {
    std::copy(in + a * e, in + (a + 1) * e, window + (a << 2U) * e);
  }
  for (int j = 0; j < w; ++j) {
    const std::array<bool, 64>& board = j == 0 ? tests.left_ring : tests.board[j];
    for (std::size_t s = 0; s < states; ++s) {
      Word* to = next + s * e;
      std::fill(to, to + e, 0);
      if (last && ((s >> (w + 1)) & 1U) != 0) continue;  // row h is dead
      const std::size_t from = (s << 1U) & mask;
      const auto high = static_cast<unsigned>(((s & 3U) << 1U) | (((s >> (w - 1)) & 7U) << 3U));
      for (unsigned o = 0; o < 2; ++o) {
        const Word* source = window + (from | o) * e;
        if (counts.zero(source)) continue;
        const bool pass = board[high | o];
        // At j = 0 the test is the ring's alone.
        if (j == 0) {
          counts.add(to, source, true, pass);
        } else if (pass) {
          counts.add(to, source, true, true);
        }
      }
    }
    std::swap(window, next);
  }
  std::fill(out, out + rows * e, 0);
  for (std::size_t s = 0; s < states; ++s) {
    const Word* source = window + s * e;
    if (counts.zero(source)) continue;
    const auto q =
        static_cast<unsigned>((s & 3U) | (((s >> w) & 1U) << 2U) | (((s >> (w + 1)) & 1U) << 3U));
    if (!tests.last_board[q]) continue;
    counts.add(out + (s >> 2U) * e, source, true, tests.right_ring[q]);
  }
}

// Fillings b of a row taken by a thread at a time: their rows below are
// written side by side.
constexpr std::size_t BLOCK = 8;

template <int N>
class RowCount {
 public:
  RowCount(const Rule& rule, int w, int h, int words) : rule_(rule), w_(w), h_(h), counts_{words} {}

  bool run(bool still, int threads, const std::atomic<bool>& stop,
           const std::function<void()>& tick, std::chrono::milliseconds interval,
           std::atomic<std::uint64_t>& done, WideCount& all, WideCount& inside) {
    const int e = 2 * counts_.size();
    const std::size_t rows = std::size_t{1} << w_;
    const PlaceTest test = place_test(rule_, still);
    // table[b * 2^w + a]: the ways of the rows so far whose last two are a
    // (row r - 1) and b (row r). Row -1 is dead; row 0 tests the ring above.
    std::vector<Word> table(rows * rows * e, 0);
    std::vector<Word> following(rows * rows * e, 0);
    for (unsigned b = 0; b < rows; ++b) {
      const bool ring = edge_ring_passes(test, w_, b);
      Word* entry = table.data() + static_cast<std::size_t>(b) * rows * e;
      entry[0] = 1;
      if (ring) entry[counts_.size()] = 1;
    }
    for (int r = 0; r < h_; ++r) {
      const bool last = r == h_ - 1;
      const std::size_t blocks = (rows + BLOCK - 1) / BLOCK;
      std::atomic<std::size_t> next_block{0};
      auto work = [&] {
        const std::size_t states = std::size_t{1} << (w_ + 2);
        std::vector<Word> window(states * e), next(states * e), out(BLOCK * rows * e);
        for (std::size_t block = next_block++; block < blocks && !stop.load();
             block = next_block++) {
          const std::size_t first = block * BLOCK;
          const std::size_t count = std::min(BLOCK, rows - first);
          for (std::size_t k = 0; k < count; ++k) {
            const auto b = static_cast<unsigned>(first + k);
            const Word* in = table.data() + b * rows * e;
            Word* to = out.data() + k * rows * e;
            bool any = false;
            for (std::size_t a = 0; a < rows && !any; ++a) any = !counts_.zero(in + a * e);
            if (!any) {
              std::fill(to, to + rows * e, 0);
              continue;
            }
            count_row<N>(w_, RowTests(w_, b, test), counts_, last, in, window.data(), next.data(),
                         to);
          }
          // following[c * 2^w + b]: rows r and r + 1 are now b and c.
          for (std::size_t c = 0; c < rows; ++c) {
            Word* row = following.data() + (c * rows + first) * e;
            for (std::size_t k = 0; k < count; ++k) {
              std::copy(out.data() + (k * rows + c) * e, out.data() + (k * rows + c + 1) * e,
                        row + k * e);
            }
          }
          done += count;
        }
      };
      if (!run_threads(threads, work, tick, interval)) return false;
      if (stop.load()) return false;
      std::swap(table, following);
    }
    // The last row's tests are done; row h is dead (c = 0), and the ring
    // below the board sees row h - 1 alone.
    for (unsigned b = 0; b < rows; ++b) {
      const Word* entry = table.data() + static_cast<std::size_t>(b) * e;  // c = 0
      const bool ring = edge_ring_passes(test, w_, b);
      all += WideCount(entry, static_cast<std::size_t>(counts_.size()));
      if (ring)
        inside += WideCount(entry + counts_.size(), static_cast<std::size_t>(counts_.size()));
    }
    return true;
  }

 private:
  // `work` on `threads` threads; the caller ticks until they are done.
  static bool run_threads(int threads, const std::function<void()>& work,
                          const std::function<void()>& tick, std::chrono::milliseconds interval) {
    std::mutex lock;
    std::condition_variable finished;
    int running = threads;
    std::vector<std::thread> pool;
    pool.reserve(static_cast<std::size_t>(threads));
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&] {
        work();
        const std::lock_guard<std::mutex> held(lock);
        if (--running == 0) finished.notify_one();
      });
    }
    {
      std::unique_lock<std::mutex> held(lock);
      while (!finished.wait_for(held, interval, [&] { return running == 0; })) {
        held.unlock();
        if (tick) tick();
        held.lock();
      }
    }
    for (std::thread& thread : pool) thread.join();
    return true;
  }

  Rule rule_;
  int w_, h_;
  Counts<N> counts_;
};

// Words a count of a w x h board needs: up to 2^(w h), w h + 1 bits.
int words_for(int w, int h) { return static_cast<int>((static_cast<long>(w) * h) / 64 + 1); }

}  // namespace

std::uint64_t row_census_bytes(int w, int h, int threads) {
  const int side = std::min(w, h);
  if (side > ROW_CENSUS_MAX_SIDE) return UINT64_MAX;
  const std::uint64_t entry = std::uint64_t{16} * static_cast<std::uint64_t>(words_for(w, h));
  const std::uint64_t rows = std::uint64_t{1} << side;
  const std::uint64_t tables = 2 * rows * rows * entry;
  const std::uint64_t scratch = (2 * (rows << 2U) + BLOCK * rows) * entry;
  return tables + static_cast<std::uint64_t>(std::max(threads, 1)) * scratch;
}

RowCensus::RowCensus(const Rule& rule, int w, int h)
    : rule_(rule), side_(std::min(w, h)), length_(std::max(w, h)) {
  counts_.contents = WideCount::power_of_two(static_cast<unsigned>(w * h));
}

std::uint64_t RowCensus::work_total() const {
  return 2 * static_cast<std::uint64_t>(length_) * (std::uint64_t{1} << side_);
}

bool RowCensus::run(int threads, const std::atomic<bool>& stop, const std::function<void()>& tick,
                    std::chrono::milliseconds interval) {
  const int words = words_for(side_, length_);
  auto both = [&](auto count) {
    return count.run(true, threads, stop, tick, interval, done_, counts_.still,
                     counts_.still_inside) &&
           count.run(false, threads, stop, tick, interval, done_, counts_.vanish,
                     counts_.vanish_inside);
  };
  switch (words) {
    case 1:
      return both(RowCount<1>(rule_, side_, length_, words));
    case 2:
      return both(RowCount<2>(rule_, side_, length_, words));
    case 3:
      return both(RowCount<3>(rule_, side_, length_, words));
    case 4:
      return both(RowCount<4>(rule_, side_, length_, words));
    default:
      return both(RowCount<0>(rule_, side_, length_, words));
  }
}
