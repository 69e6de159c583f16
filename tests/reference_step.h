#ifndef TESSARWICK_REFERENCE_STEP_H
#define TESSARWICK_REFERENCE_STEP_H

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "literal_step.h"
#include "test_support.h"

// A board as plain bytes, one a cell, dead outside: the independent model the
// step is checked against. It shares no code with the engine's step.
struct PlainBoard {
  int w = 0, h = 0;
  std::vector<char> cells;
  Box box{0, 0, 0, 0};

  static PlainBoard of(const TABLE& t) {
    PlainBoard b{t.get_w(), t.get_h(), {}, box_of(t)};
    b.cells.resize(static_cast<std::size_t>(b.w) * b.h);
    for (int y = 0; y < b.h; ++y) {
      for (int x = 0; x < b.w; ++x) b.cells[static_cast<std::size_t>(y) * b.w + x] = t.get(x, y);
    }
    return b;
  }
  int at(long long x, long long y) const {
    if (x < 0 || y < 0 || x >= w || y >= h) return 0;
    return cells[static_cast<std::size_t>(y * w + x)];
  }
  bool operator==(const PlainBoard& o) const {
    return w == o.w && h == o.h && cells == o.cells && box == o.box;
  }
};

inline std::ostream& operator<<(std::ostream& out, const PlainBoard& b) {
  out << b.w << "x" << b.h << " box " << b.box << "\n";
  for (int y = 0; y < b.h; ++y) {
    for (int x = 0; x < b.w; ++x) out << (b.at(x, y) ? 'X' : '-');
    out << "\n";
  }
  return out;
}

// The next generation of `src` written over `target` under the given rule:
// the places of the source's box widened by one (of its whole board under
// birth on 0).
inline PlainBoard plain_step(const PlainBoard& src, PlainBoard target, const bool born[10],
                             const bool stays[10]) {
  std::optional<Box> live;
  const bool whole = born[0];
  for (long long y = whole ? 0 : src.box.min_y - 1LL;
       y <= (whole ? src.h - 1 : src.box.max_y + 1LL); ++y) {
    for (long long x = whole ? 0 : src.box.min_x - 1LL;
         x <= (whole ? src.w - 1 : src.box.max_x + 1LL); ++x) {
      int n = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) n += (dx != 0 || dy != 0) ? src.at(x + dx, y + dy) : 0;
      }
      const bool val = src.at(x, y) ? stays[n] : born[n];
      if (x >= 0 && y >= 0 && x < target.w && y < target.h) {
        target.cells[static_cast<std::size_t>(y * target.w + x)] = val;
      }
      if (!val) continue;
      const int ix = static_cast<int>(x), iy = static_cast<int>(y);
      live = live ? Box{std::min(live->min_x, ix), std::min(live->min_y, iy),
                        std::max(live->max_x, ix), std::max(live->max_y, iy)}
                  : Box{ix, iy, ix, iy};
    }
  }
  if (live) target.box = *live;
  return target;
}

// The next generation of `src` on a torus: each place's eight neighbours
// taken modulo the board's sides, each counted as often as it comes up (on a
// 1 x 1 board the cell is its own eight neighbours), every place written,
// and the box that of the live cells (the empty table's box, x and y from 0
// to -3, when there are none), as the torus's stepper gives its board.
inline PlainBoard plain_torus_step(const PlainBoard& src, const bool born[10],
                                   const bool stays[10]) {
  PlainBoard next = src;
  std::optional<Box> live;
  const auto wrap = [](long long v, int side) {
    return static_cast<int>(((v % side) + side) % side);
  };
  for (int y = 0; y < src.h; ++y) {
    for (int x = 0; x < src.w; ++x) {
      int n = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          if (dx != 0 || dy != 0) n += src.at(wrap(x + dx, src.w), wrap(y + dy, src.h));
        }
      }
      const bool val = src.at(x, y) ? stays[n] : born[n];
      next.cells[static_cast<std::size_t>(y) * src.w + x] = val;
      if (!val) continue;
      live = live ? Box{std::min(live->min_x, x), std::min(live->min_y, y),
                        std::max(live->max_x, x), std::max(live->max_y, y)}
                  : Box{x, y, x, y};
    }
  }
  next.box = live ? *live : Box{0, 0, -3, -3};
  return next;
}

// Fills every cell with probability `density`.
inline void random_soup(TABLE& t, std::mt19937& rng, double density) {
  std::bernoulli_distribution alive(density);
  for (int y = 0; y < t.get_h(); ++y) {
    for (int x = 0; x < t.get_w(); ++x) t.put(x, y, alive(rng));
  }
}

// A rule read from its text: the tables the plain model steps by, and the
// engine's value of the same rule.
struct RuleTables {
  bool born[10] = {};
  bool stays[10] = {};
  Rule value;
};

inline RuleTables tables_of(const std::string& text) {
  RuleTables rule;
  EXPECT_TRUE(HANDLER::read_rule(text, rule.born, rule.stays)) << text;
  rule.value = Rule(rule.born, rule.stays);
  return rule;
}

#endif  // TESSARWICK_REFERENCE_STEP_H
