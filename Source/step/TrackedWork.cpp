// The tracked stepping's work loops: the tiles of a generation's work list
// recomputed with each kind of vector (pairs everywhere; four and eight rows
// with AVX2 and AVX-512, compiled under their target attributes, with the
// tile kernels and the taking of a change inlined), on one thread or in runs
// on several, and the choice among them for the rule, the processor and the
// board (a torus's padded tables keep their ring's places).

#include <cstddef>
#include <vector>

#include "step/StepTracked.h"
#include "step/TileKernels.h"
#include "step/TrackedTiles.h"

namespace step {

using namespace tiles;
using namespace tracked;

struct Tracker::Work {
  // The tiles' rows are asked for this many tiles ahead of their turn.
  static constexpr std::size_t AHEAD = 2;
  // What a tile's recomputing reads and writes, into the cache: its rows,
  // those beside it, the rows next to it above and below, and its rows of
  // the target.
  [[gnu::always_inline]] static void prefetch(const Tracker& tracker, Place place) {
    const Word* here = tracker.tile_of(tracker.current_, place.c, place.r);
    const Word* target = tracker.tile_of(1 - tracker.current_, place.c, place.r);
    const std::ptrdiff_t down = static_cast<std::ptrdiff_t>(tracker.columns_ + 2) * TH;
    constexpr int LINE = 64 / sizeof(Word);
    for (int i = 0; i < TH; i += LINE) {
      __builtin_prefetch(here - TH + i);
      __builtin_prefetch(here + i);
      __builtin_prefetch(here + TH + i);
      __builtin_prefetch(target + i, 1);
    }
    for (std::ptrdiff_t beside = -TH; beside <= TH; beside += TH) {
      __builtin_prefetch(here - down + beside + TH - 1);
      __builtin_prefetch(here + down + beside);
    }
  }
  template <class Body>
  [[gnu::always_inline]] static void all(Tracker& tracker, const TileRule& rule) {
    Change change;
    const std::size_t count = tracker.work_.size();
    for (std::size_t i = 0; i < count; ++i) {
      if (i + AHEAD < count) prefetch(tracker, tracker.work_[i + AHEAD]);
      tracker.recompute<Body>(tracker.work_[i], rule, tracker.kept_before_, change);
      tracker.take(change);
    }
  }
  template <class Body>
  [[gnu::always_inline]] static void run(Tracker& tracker, const Place* first, const Place* end,
                                         const TileRule& rule, Run& taken) {
    Change change;
    const auto count = static_cast<std::size_t>(end - first);
    for (std::size_t i = 0; i < count; ++i) {
      if (i + AHEAD < count) prefetch(tracker, first[i + AHEAD]);
      tracker.recompute<Body>(first[i], rule, tracker.kept_before_, change);
      tracker.take(change, taken);
    }
  }
  // RING: a torus's padded tables, whose ring's places the tiles keep.
  template <bool IS_LIFE, bool RING>
  static void pairs_all(Tracker& tracker, const TileRule& rule) {
    all<TileBody<IS_LIFE, Vec2, false, RING>>(tracker, rule);
  }
  template <bool IS_LIFE, bool RING>
  static void pairs_run(Tracker& tracker, const Place* first, const Place* end,
                        const TileRule& rule, Run& taken) {
    run<TileBody<IS_LIFE, Vec2, false, RING>>(tracker, first, end, rule, taken);
  }
#ifdef TESSARWICK_STEP_AVX2
  template <bool IS_LIFE, bool RING>
  __attribute__((target("avx2," TESSARWICK_BIT_COUNTS))) static void four_all(
      Tracker& tracker, const TileRule& rule) {
    all<TileBody<IS_LIFE, Vec, false, RING>>(tracker, rule);
  }
  template <bool IS_LIFE, bool RING>
  __attribute__((target("avx2," TESSARWICK_BIT_COUNTS))) static void four_run(
      Tracker& tracker, const Place* first, const Place* end, const TileRule& rule, Run& taken) {
    run<TileBody<IS_LIFE, Vec, false, RING>>(tracker, first, end, rule, taken);
  }
  template <bool IS_LIFE, bool RING>
  __attribute__((target("avx512f," TESSARWICK_BIT_COUNTS))) static void eight_all(
      Tracker& tracker, const TileRule& rule) {
    all<TileBody<IS_LIFE, Vec8, false, RING>>(tracker, rule);
  }
  template <bool IS_LIFE, bool RING>
  __attribute__((target("avx512f," TESSARWICK_BIT_COUNTS))) static void eight_run(
      Tracker& tracker, const Place* first, const Place* end, const TileRule& rule, Run& taken) {
    run<TileBody<IS_LIFE, Vec8, false, RING>>(tracker, first, end, rule, taken);
  }
  template <bool IS_LIFE, bool RING>
  __attribute__((target("avx512f,avx512vbmi2," TESSARWICK_BIT_COUNTS))) static void funnel_all(
      Tracker& tracker, const TileRule& rule) {
    all<TileBody<IS_LIFE, Vec8, true, RING>>(tracker, rule);
  }
  template <bool IS_LIFE, bool RING>
  __attribute__((target("avx512f,avx512vbmi2," TESSARWICK_BIT_COUNTS))) static void funnel_run(
      Tracker& tracker, const Place* first, const Place* end, const TileRule& rule, Run& taken) {
    run<TileBody<IS_LIFE, Vec8, true, RING>>(tracker, first, end, rule, taken);
  }
#endif
  template <bool IS_LIFE, bool RING>
  static void choose(TileRule& rule) {
    switch (widest_vectors()) {
#ifdef TESSARWICK_STEP_AVX2
      case Vectors::EIGHT_FUNNEL:
        rule.all = funnel_all<IS_LIFE, RING>;
        rule.run = funnel_run<IS_LIFE, RING>;
        return;
      case Vectors::EIGHT:
        rule.all = eight_all<IS_LIFE, RING>;
        rule.run = eight_run<IS_LIFE, RING>;
        return;
      case Vectors::FOUR:
        rule.all = four_all<IS_LIFE, RING>;
        rule.run = four_run<IS_LIFE, RING>;
        return;
#endif
      default:
        rule.all = pairs_all<IS_LIFE, RING>;
        rule.run = pairs_run<IS_LIFE, RING>;
    }
  }
};

Tracker::TileRule Tracker::TileRule::of(const ::Rule& value, bool ring) {
  TileRule rule;
  for (int n = 0; n < 9; ++n) rule.born[n] = value.born(n);
  rule.count = value.term_count();
  std::copy(value.terms(), value.terms() + rule.count, rule.terms);
  if (value.is_life()) {
    if (ring) {
      Work::choose<true, true>(rule);
    } else {
      Work::choose<true, false>(rule);
    }
  } else if (ring) {
    Work::choose<false, true>(rule);
  } else {
    Work::choose<false, false>(rule);
  }
  return rule;
}

}  // namespace step
