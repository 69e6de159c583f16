// A soup run on the plane until it settles (SoupSettle.h): the population
// watched for repeating, the plane then looked at for spaceships moving away
// and the rest run through the period to see whether it comes back.

#include "soup/SoupSettle.h"

#include <algorithm>
#include <climits>
#include <memory>

#include "soup/Patch.h"
#include "soup/Separate.h"

namespace soup {

namespace {

using step::box_of;
using step::CellBox;
using step::PlaneCell;
using step::SHIP_CELLS;
using step::SHIP_CLEAR;
using step::SHIP_PERIOD;
using step::SHIP_SIDE;

// The population is looked at every LOOK_EVERY generations, and must have
// repeated over two periods and at least SAME_FOR generations.
constexpr std::uint64_t LOOK_EVERY = 16;
constexpr std::uint64_t SAME_FOR = 24;
constexpr std::uint64_t MOST_WAIT = 256;
// The cells' period is looked for among this many multiples of the
// population's.
constexpr std::uint64_t MOST_MULTIPLE = 4;
// Growth: a population that at most grew this much over the second half of
// the run did not grow; one that grew less than this factor grew linearly;
// chaos fills at least this share of its box.
constexpr double NO_GROWTH = 1.1;
constexpr double LINEAR_AT_MOST = 2.8;
constexpr double CHAOS_DENSITY = 0.1;

// The least period p (up to `most`) over which the populations have
// repeated for the last max(2p, SAME_FOR) generations; 0 if none.
std::uint64_t population_period(const std::vector<std::uint64_t>& population, std::uint64_t most) {
  const std::uint64_t g = population.size() - 1;
  for (std::uint64_t p = 1; p <= most; ++p) {
    const std::uint64_t span = std::max(2 * p, SAME_FOR);
    if (span + p > g) break;
    bool same = true;
    for (std::uint64_t i = 0; i < span && same; ++i) {
      same = population[g - i] == population[g - i - p];
    }
    if (same) return p;
  }
  return 0;
}

// A spaceship seen clear of the rest and moving away from it.
struct Leaving {
  step::FlownShip ship;
  Patch now;
};

// Whether box `a`, moving (dx, dy) against box `b`, is beyond it by more
// than SHIP_CLEAR along a way it moves apart from it.
bool moving_clear(const CellBox& a, const CellBox& b, std::int64_t dx, std::int64_t dy) {
  return (dx > 0 && a.x0 - b.x1 > SHIP_CLEAR) || (dx < 0 && b.x0 - a.x1 > SHIP_CLEAR) ||
         (dy > 0 && a.y0 - b.y1 > SHIP_CLEAR) || (dy < 0 && b.y0 - a.y1 > SHIP_CLEAR);
}

// Whether a small cluster comes back moved, as step::spaceship_of would
// find it, on a patch rather than a plane of its own: most small clusters
// of a soup are still lifes and blinkers, which come back in place. Its
// bounds on the cells and the box are spaceship_of's.
bool comes_back_moved(const Patch& start, const Rule& rule) {
  Patch now = start;
  const std::size_t cells = start.population();
  for (int g = 1; g <= SHIP_PERIOD; ++g) {
    now = next_generation(now, rule);
    const std::size_t population = now.population();
    if (population == 0 || population > 4 * SHIP_CELLS || now.w > 4 * SHIP_SIDE ||
        now.h > 4 * SHIP_SIDE) {
      return false;
    }
    if (population == cells && same_shape(now, start)) return now.x != start.x || now.y != start.y;
  }
  return false;
}

// The small clusters that are spaceships, clear of the rest and of each
// other: beyond the box of everything that is not one, along a way they
// move, and each beyond every other spaceship along a way they move apart
// (or moving alike, which never meet).
std::vector<Leaving> leaving_ships(const std::vector<PlaneCell>& cells, const Rule& rule) {
  std::vector<Leaving> ships;
  std::vector<CellBox> ship_boxes;
  CellBox rest;
  for (auto& cluster : clusters_of(cells, 2)) {
    const CellBox s = box_of(cluster);
    step::FlownShip ship;
    if (cluster.size() > SHIP_CELLS || s.x1 - s.x0 >= SHIP_SIDE || s.y1 - s.y0 >= SHIP_SIDE) {
      rest.add(s);
      continue;
    }
    Patch patch = patch_of(cluster);
    if (comes_back_moved(patch, rule) && step::spaceship_of(cluster, rule, SHIP_PERIOD, ship)) {
      ships.push_back({std::move(ship), std::move(patch)});
      ship_boxes.push_back(s);
    } else {
      rest.add(s);
    }
  }
  std::vector<Leaving> leaving;
  for (std::size_t i = 0; i < ships.size(); ++i) {
    const step::FlownShip& a = ships[i].ship;
    bool clear = rest.empty() || moving_clear(ship_boxes[i], rest, a.dx, a.dy);
    for (std::size_t j = 0; j < ships.size() && clear; ++j) {
      const step::FlownShip& b = ships[j].ship;
      if (j == i) continue;
      // The motion of a against b, in generations of both periods.
      const auto pa = static_cast<std::int64_t>(a.period);
      const auto pb = static_cast<std::int64_t>(b.period);
      const std::int64_t rx = a.dx * pb - b.dx * pa;
      const std::int64_t ry = a.dy * pb - b.dy * pa;
      clear = (rx == 0 && ry == 0) || moving_clear(ship_boxes[i], ship_boxes[j], rx, ry);
    }
    if (clear) leaving.push_back(std::move(ships[i]));
  }
  return leaving;
}

// `cells` without those of the spaceships (both in order).
std::vector<PlaneCell> without(std::vector<PlaneCell> cells, const std::vector<Leaving>& ships) {
  if (ships.empty()) return cells;
  std::vector<PlaneCell> taken;
  for (const Leaving& s : ships) {
    const std::vector<PlaneCell> own = s.now.to_cells();
    taken.insert(taken.end(), own.begin(), own.end());
  }
  std::sort(taken.begin(), taken.end());
  std::vector<PlaneCell> rest;
  rest.reserve(cells.size());
  std::set_difference(cells.begin(), cells.end(), taken.begin(), taken.end(),
                      std::back_inserter(rest));
  return rest;
}

// The plane of this thread's soups, kept from soup to soup with its tiles
// while the rule stays the same: a soup's run makes and frees no tiles once
// the first few soups have made enough.
step::Plane& soup_plane(const Rule& rule) {
  thread_local std::unique_ptr<step::Plane> plane;
  if (!plane || !(plane->rule() == rule)) {
    plane = std::make_unique<step::Plane>(rule);
  } else {
    plane->clear();
  }
  return *plane;
}

// The soup's cells laid on the plane a row word at a time.
void lay(step::Plane& plane, std::vector<PlaneCell> cells) {
  constexpr std::int64_t W = step::Plane::TILE_COLUMNS;
  auto word_x = [](std::int64_t x) { return x >= 0 ? x / W * W : -((-x + W - 1) / W) * W; };
  std::sort(cells.begin(), cells.end(), [&](const PlaneCell& a, const PlaneCell& b) {
    return a.y != b.y ? a.y < b.y : word_x(a.x) < word_x(b.x);
  });
  for (std::size_t i = 0; i < cells.size();) {
    const std::int64_t y = cells[i].y;
    const std::int64_t x0 = word_x(cells[i].x);
    step::Plane::Word bits = plane.word_at(x0, y);
    for (; i < cells.size() && cells[i].y == y && word_x(cells[i].x) == x0; ++i) {
      bits |= step::Plane::Word{1} << static_cast<unsigned>(cells[i].x - x0);
    }
    plane.set_word(x0, y, bits);
  }
}

}  // namespace

const char* growth_name(Growth growth) {
  switch (growth) {
    case Growth::LINEAR:
      return "zz_LINEAR";
    case Growth::QUADRATIC:
      return "zz_QUADRATIC";
    case Growth::EXPLOSIVE:
      return "zz_EXPLOSIVE";
    case Growth::UNSETTLED:
      return "zz_UNSETTLED";
    case Growth::NONE:
      break;
  }
  return "";
}

SettledSoup settle_soup(const std::vector<PlaneCell>& cells, const Rule& rule,
                        const SettleLimits& limits) {
  SettledSoup result;
  step::Plane& plane = soup_plane(rule);
  lay(plane, cells);
  std::vector<std::uint64_t> population;
  population.reserve(1024);
  population.push_back(plane.population());
  std::uint64_t g = 0;
  auto advance = [&] {
    plane.step();
    ++g;
    population.push_back(plane.population());
  };
  // A look that finds the population repeating but the cells not (a
  // spaceship still on its way to the ash, a blinker's population beside a
  // changing rest) costs the clusters and a run through the period; after
  // each such look the next waits longer, up to MOST_WAIT generations.
  std::uint64_t next_look = LOOK_EVERY;
  std::uint64_t wait = LOOK_EVERY;
  while (g < limits.max_generations) {
    advance();
    if (g < next_look || g % LOOK_EVERY != 0) continue;
    const std::uint64_t p = population_period(population, limits.max_period);
    if (p == 0) continue;
    next_look = g + wait;
    wait = std::min(2 * wait, MOST_WAIT);
    // The spaceships moving away, and the rest run on. The cells' period
    // is a multiple of the population's (blinkers keep it the same): the
    // rest is run for up to MOST_MULTIPLE of them.
    std::vector<PlaneCell> now = plane.cells();
    std::vector<Leaving> ships = leaving_ships(now, rule);
    std::vector<std::vector<PlaneCell>> rest{without(std::move(now), ships)};
    std::uint64_t period = 0;
    for (std::uint64_t t = 1; t <= MOST_MULTIPLE * p && period == 0; ++t) {
      advance();
      for (Leaving& s : ships) s.now = next_generation(s.now, rule);
      rest.push_back(without(plane.cells(), ships));
      if (t % p == 0 && rest.back() == rest.front()) period = t;
    }
    if (period == 0) continue;
    // Settled: the rest's own period divides the one found.
    for (std::uint64_t q = 1; q < period; ++q) {
      if (period % q == 0 && rest[q] == rest.front()) {
        period = q;
        break;
      }
    }
    rest.resize(period);
    result.ash = std::move(rest);
    for (Leaving& s : ships) {
      s.ship.taken_at = g;
      s.ship.cells = s.now.to_cells();
      for (const PlaneCell& c : s.ship.cells) plane.set(c.x, c.y, false);
      result.ships.push_back(std::move(s.ship));
    }
    result.settled = true;
    result.generations = g;
    return result;
  }
  result.generations = g;
  const double half = static_cast<double>(population[g / 2]);
  const double end = static_cast<double>(population[g]);
  if (end <= half * NO_GROWTH) {
    result.growth = Growth::UNSETTLED;
  } else if (end < half * LINEAR_AT_MOST) {
    result.growth = Growth::LINEAR;
  } else {
    const step::PlaneBox box = plane.box();
    const double area = static_cast<double>(box.width()) * static_cast<double>(box.height());
    result.growth = end >= area * CHAOS_DENSITY ? Growth::EXPLOSIVE : Growth::QUADRATIC;
  }
  return result;
}

}  // namespace soup
