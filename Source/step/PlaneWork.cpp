// The plane's work loops: the tiles of a generation's work list recomputed
// with the tracked stepping's tile kernels through each tile's links to its
// neighbours, built for each kind of vector (pairs everywhere; four and
// eight rows with AVX2 and AVX-512, under their target attributes, with the
// kernel inlined), on one thread or in runs of the list on several; and the
// plane's making, which chooses among them for the rule and the processor.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "step/Plane.h"
#include "step/PlaneDigest.h"
#include "step/PlaneMarks.h"
#include "step/TileKernels.h"
#include "step/TilePool.h"

namespace step {

using namespace tiles;

namespace {

constexpr std::array<Word, TH> every_row() {
  std::array<Word, TH> rows{};
  for (Word& row : rows) row = ~Word{0};
  return rows;
}
constexpr std::array<Word, TH> EVERY_ROW = every_row();
// A tile's box with no live places (min_x 255, max_x 0, min_y 255, max_y 0)
// read as a word.
constexpr std::uint32_t EMPTY_BOX = 0x00FF00FFU;

}  // namespace

static_assert(Plane::TILE_COLUMNS == TW && Plane::TILE_ROWS == TH,
              "the plane's tiles are the tile kernels'");

struct Plane::Kernel {
  detail::RuleTerm terms[10];
  int count = 0;
  // Every tile of the work list recomputed and taken, on this thread.
  void (*all)(Plane&, const Kernel&) = nullptr;
  // The work list's tiles from `first` to `end` recomputed into `results`.
  void (*run)(Plane&, std::size_t first, std::size_t end, const Kernel&,
              std::vector<Change>& results) = nullptr;
};

struct Plane::Work {
  // A tile recomputed; the rows it replaced (generation t - 1) kept in
  // `old` unless it is null (for the count and the digest).
  template <class Body>
  [[gnu::always_inline]] static void recompute(const Plane& plane, Tile* tile, const Kernel& kernel,
                                               Change& out, Word* old) {
    const int from = plane.current_;
    Tile* const* n = tile->near;
    const Around around(tile->rows[from], n[1]->rows[from], n[7]->rows[from], n[3]->rows[from],
                        n[5]->rows[from], n[0]->rows[from], n[2]->rows[from], n[6]->rows[from],
                        n[8]->rows[from]);
    const TileChange change = Body::next_around(around, kernel.terms, kernel.count, ~Word{0},
                                                EVERY_ROW.data(), tile->rows[1 - from], old);
    out.tile = tile;
    out.columns = change.changed;
    if (change.changed == 0) return;
    out.top = change.top;
    out.bottom = change.bottom;
    out.changed_rows = change.changed_rows;
    // The box made a word in a register (four bytes stored one by one and
    // read back as a word would wait for the stores to land).
    out.box = EMPTY_BOX;
    if (change.live != 0) {
      out.box = static_cast<std::uint32_t>(packed::lowest_set(change.live)) |
                static_cast<std::uint32_t>(packed::highest_set(change.live)) << 8U |
                static_cast<std::uint32_t>(packed::lowest_set(change.live_rows)) << 16U |
                static_cast<std::uint32_t>(packed::highest_set(change.live_rows)) << 24U;
    }
  }
  // The live places of a tile's rows in each lane of a vector of the
  // kernel's width: the rows it has just stored are read back as they were
  // stored (a word at a time, each would wait for its vector's store to be
  // done). Each lane's bits are counted by halves, then summed over its rows
  // in bytes (at most 8 a row, 16 rows a lane), then folded to the lane.
  // (Vectors through references: one returned by value would change the
  // calling convention between builds for different processors.)
  template <class V>
  [[gnu::always_inline]] static void count_lanes(const Word* rows, V& out) {
    constexpr int LANES = static_cast<int>(sizeof(V) / sizeof(Word));
    V ones, twos, fours, bytes, halves, words;
    splat(0x5555555555555555ULL, ones);
    splat(0x3333333333333333ULL, twos);
    splat(0x0F0F0F0F0F0F0F0FULL, fours);
    splat(0x00FF00FF00FF00FFULL, bytes);
    splat(0x0000FFFF0000FFFFULL, halves);
    splat(0x00000000FFFFFFFFULL, words);
    V sum{};
    for (int j = 0; j < TH; j += LANES) {
      V x;
      std::memcpy(&x, rows + j, sizeof x);
      x = x - ((x >> 1U) & ones);
      x = (x & twos) + ((x >> 2U) & twos);
      sum += (x + (x >> 4U)) & fours;
    }
    sum = (sum & bytes) + ((sum >> 8U) & bytes);
    sum = (sum & halves) + ((sum >> 16U) & halves);
    out = (sum & words) + (sum >> 32U);
  }
  template <class V>
  [[gnu::always_inline]] static Word lanes_total(const V& lanes) {
    constexpr int LANES = static_cast<int>(sizeof(V) / sizeof(Word));
    Word total = 0;
    for (int k = 0; k < LANES; ++k) total += lanes[k];
    return total;
  }
  // What a changed tile's rows add to the count, in lanes, from the rows
  // they replaced, added to `more` (the lanes wrap: only their total means
  // anything).
  template <class V>
  [[gnu::always_inline]] static void add_more(const Plane& plane, const Change& change,
                                              const Word* old, V& more) {
    V now, was;
    count_lanes(change.tile->rows[1 - plane.current_], now);
    count_lanes(old, was);
    more += now - was;
  }
  // What a changed tile's rows add to its share of the digest, when it is
  // kept, from the rows they replaced.
  [[gnu::always_inline]] static void digest_change(const Plane& plane, Change& change,
                                                   const Word* old) {
    change.digest = 0;
    if (!plane.keep_digest_) return;
    using namespace plane_digest;
    const Word* rows = change.tile->rows[1 - plane.current_];
    const Tables& t = tables();
    // Each row's part, the places born less those that died over the bytes
    // that changed, folded below 2^61 + 8 (not reduced: the same modulo
    // PRIME), times the row's power, summed unreduced (32 such products fit
    // 128 bits).
    auto fold = [](Word v) { return (v & PRIME) + (v >> 61U); };
    Wide sum = 0;
    for (Word changed = change.changed_rows; changed != 0; changed &= changed - 1) {
      const int i = packed::lowest_set(changed);
      const Word now = rows[i];
      const Word was = old[i];
      Word row_born = 0, row_died = 0;
      const Word born = now & ~was;
      const Word died = was & ~now;
      for (unsigned k = 0; k < 8; ++k) {
        row_born += t.bytes[k][(born >> (8U * k)) & 255U];
        row_died += t.bytes[k][(died >> (8U * k)) & 255U];
      }
      // Below 2^61 + 8 each: the difference made positive with 2 PRIME.
      const Word part = fold(fold(row_born) + 2 * PRIME - fold(row_died));
      sum += static_cast<Wide>(part) * t.rows[i];
    }
    change.digest = reduce_sum(sum);
  }
  template <class Body, class V>
  [[gnu::always_inline]] static void all(Plane& plane, const Kernel& kernel) {
    Change change{};
    change.population = 0;  // counted for the whole list in `more`
    alignas(64) Word old[TH];
    // The rows replaced are kept only for the count and the digest.
    const bool count = plane.keep_count_;
    Word* const kept = count || plane.keep_digest_ ? old : nullptr;
    V more{};
    // The list grows only in the next one (take marks into next_).
    for (Tile* tile : plane.work_) {
      recompute<Body>(plane, tile, kernel, change, kept);
      if (change.columns == 0) continue;
      if (count) add_more(plane, change, old, more);
      digest_change(plane, change, old);
      plane.take(change);
    }
    if (count) plane.population_[1 - plane.current_] += lanes_total(more);
  }
  template <class Body, class V>
  [[gnu::always_inline]] static void run(Plane& plane, std::size_t first, std::size_t end,
                                         const Kernel& kernel, std::vector<Change>& results) {
    alignas(64) Word old[TH];
    const bool count = plane.keep_count_;
    Word* const kept = count || plane.keep_digest_ ? old : nullptr;
    for (std::size_t i = first; i < end; ++i) {
      Change& change = results.emplace_back();
      recompute<Body>(plane, plane.work_[i], kernel, change, kept);
      if (change.columns == 0) {
        results.pop_back();
        continue;
      }
      change.population = 0;
      if (count) {
        V more{};
        add_more(plane, change, old, more);
        change.population = static_cast<std::int64_t>(lanes_total(more));
      }
      digest_change(plane, change, old);
    }
  }
  template <bool IS_LIFE>
  static void pairs_all(Plane& plane, const Kernel& kernel) {
    all<TileBody<IS_LIFE, Vec2>, Vec2>(plane, kernel);
  }
  template <bool IS_LIFE>
  static void pairs_run(Plane& plane, std::size_t first, std::size_t end, const Kernel& kernel,
                        std::vector<Change>& results) {
    run<TileBody<IS_LIFE, Vec2>, Vec2>(plane, first, end, kernel, results);
  }
#ifdef TESSARWICK_STEP_AVX2
  template <bool IS_LIFE>
  __attribute__((target("avx2," TESSARWICK_BIT_COUNTS))) static void four_all(
      Plane& plane, const Kernel& kernel) {
    all<TileBody<IS_LIFE, Vec>, Vec>(plane, kernel);
  }
  template <bool IS_LIFE>
  __attribute__((target("avx2," TESSARWICK_BIT_COUNTS))) static void four_run(
      Plane& plane, std::size_t first, std::size_t end, const Kernel& kernel,
      std::vector<Change>& results) {
    run<TileBody<IS_LIFE, Vec>, Vec>(plane, first, end, kernel, results);
  }
  template <bool IS_LIFE>
  __attribute__((target("avx512f," TESSARWICK_BIT_COUNTS))) static void eight_all(
      Plane& plane, const Kernel& kernel) {
    all<TileBody<IS_LIFE, Vec8>, Vec8>(plane, kernel);
  }
  template <bool IS_LIFE>
  __attribute__((target("avx512f," TESSARWICK_BIT_COUNTS))) static void eight_run(
      Plane& plane, std::size_t first, std::size_t end, const Kernel& kernel,
      std::vector<Change>& results) {
    run<TileBody<IS_LIFE, Vec8>, Vec8>(plane, first, end, kernel, results);
  }
  template <bool IS_LIFE>
  __attribute__((target("avx512f,avx512vbmi2," TESSARWICK_BIT_COUNTS))) static void funnel_all(
      Plane& plane, const Kernel& kernel) {
    all<TileBody<IS_LIFE, Vec8, true>, Vec8>(plane, kernel);
  }
  template <bool IS_LIFE>
  __attribute__((target("avx512f,avx512vbmi2," TESSARWICK_BIT_COUNTS))) static void funnel_run(
      Plane& plane, std::size_t first, std::size_t end, const Kernel& kernel,
      std::vector<Change>& results) {
    run<TileBody<IS_LIFE, Vec8, true>, Vec8>(plane, first, end, kernel, results);
  }
#endif
  template <bool IS_LIFE>
  static void choose(Kernel& kernel) {
    switch (widest_vectors()) {
#ifdef TESSARWICK_STEP_AVX2
      case Tracker::Vectors::EIGHT_FUNNEL:
        kernel.all = funnel_all<IS_LIFE>;
        kernel.run = funnel_run<IS_LIFE>;
        return;
      case Tracker::Vectors::EIGHT:
        kernel.all = eight_all<IS_LIFE>;
        kernel.run = eight_run<IS_LIFE>;
        return;
      case Tracker::Vectors::FOUR:
        kernel.all = four_all<IS_LIFE>;
        kernel.run = four_run<IS_LIFE>;
        return;
#endif
      default:
        kernel.all = pairs_all<IS_LIFE>;
        kernel.run = pairs_run<IS_LIFE>;
    }
  }
  // The work list recomputed, on one thread or in runs on several (each
  // tile writes its own rows alone, so any cut will do), its changes taken
  // in the list's order on this thread.
  static void run_all(Plane& plane) {
    Kernel& kernel = *plane.kernel_;
    // The build chosen again each generation: the tests ask for narrower
    // ones between runs.
    if (plane.rule_.is_life()) {
      choose<true>(kernel);
    } else {
      choose<false>(kernel);
    }
    const long wanted = std::min<long>(
        plane.threads_, static_cast<long>(plane.work_.size()) / plane.tiles_per_thread_);
    if (wanted <= 1) {
      kernel.all(plane, kernel);
      return;
    }
    const auto runs = static_cast<std::size_t>(2 * wanted);
    if (plane.run_results_.size() < runs) plane.run_results_.resize(runs);
    if (!plane.pool_ || plane.pool_->size() != plane.threads_) {
      plane.pool_ = std::make_unique<TilePool>(plane.threads_);
    }
    const std::size_t count = plane.work_.size();
    plane.pool_->run(static_cast<int>(runs), [&](int i) {
      const auto b = static_cast<std::size_t>(i);
      plane.run_results_[b].clear();
      kernel.run(plane, count * b / runs, count * (b + 1) / runs, kernel, plane.run_results_[b]);
    });
    plane.threads_used_ = std::max(plane.threads_used_, static_cast<int>(wanted));
    for (std::size_t b = 0; b < runs; ++b) {
      for (const Change& change : plane.run_results_[b]) plane.take(change);
    }
  }
};

void Plane::run_work() { Work::run_all(*this); }

Plane::Plane(const ::Rule& rule)
    : rule_(rule), kernel_(std::make_unique<Kernel>()), empty_(std::make_unique<Tile>()) {
  if (rule.birth_on_zero()) {
    throw std::invalid_argument("the rule " + rule.text() +
                                " has birth on 0: every empty place of the plane would be born");
  }
  kernel_->count = rule.term_count();
  std::copy(rule.terms(), rule.terms() + kernel_->count, kernel_->terms);
  Tile& empty = *empty_;
  std::fill(&empty.rows[0][0], &empty.rows[0][0] + std::ptrdiff_t{2} * TH, 0);
  for (Tile*& n : empty.near) n = &empty;
  empty.c = empty.r = 0;
  empty.marked = 0;
  empty.touched = false;
  empty.sum[0] = empty.sum[1] = 0;
  empty.place = 1;
  empty.idle = 0;
  empty.index = 0;
  extent_[0] = extent_[1] = empty_extent();
}

Plane::~Plane() {
  for (Tile* tile : tiles_) delete tile;
}

}  // namespace step
