// A plane run for many generations and its settling (PlaneSettle.h): the
// look for escaping spaceships (the cells in clusters, a small cluster
// beyond the rest run alone to tell whether it is a spaceship, taken off
// once it is seen twice moving away), the digests of the last generations,
// and the confirmation of a repeat by the same run again.

#include "step/PlaneSettle.h"

#include <algorithm>
#include <climits>
#include <map>
#include <numeric>
#include <optional>
#include <unordered_map>

#include "step/RecentDigests.h"

namespace step {

namespace {

struct CellHash {
  std::size_t operator()(const PlaneCell& c) const {
    const auto h = static_cast<std::uint64_t>(c.x) * 0x9E3779B97F4A7C15ULL ^
                   (static_cast<std::uint64_t>(c.y) + 0x632BE59BD9B4E019ULL);
    return static_cast<std::size_t>(h ^ (h >> 31U));
  }
};

}  // namespace

CellBox box_of(const std::vector<PlaneCell>& cells) {
  CellBox box;
  for (const PlaneCell& c : cells) box.add(c.x, c.y);
  return box;
}

namespace {

// The cells moved so that their box starts at (0, 0), in order.
std::vector<PlaneCell> at_origin(std::vector<PlaneCell> cells) {
  const CellBox box = box_of(cells);
  for (PlaneCell& c : cells) c = {c.x - box.x0, c.y - box.y0};
  std::sort(cells.begin(), cells.end());
  return cells;
}

// The cells in clusters: two cells closer than three places either way
// (they may meet next generation) are in the same cluster.
std::vector<std::vector<PlaneCell>> clusters_of(const std::vector<PlaneCell>& cells) {
  std::unordered_map<PlaneCell, std::size_t, CellHash> index;
  index.reserve(cells.size());
  for (std::size_t i = 0; i < cells.size(); ++i) index.emplace(cells[i], i);
  std::vector<std::size_t> parent(cells.size());
  std::iota(parent.begin(), parent.end(), 0);
  auto root = [&](std::size_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  };
  for (std::size_t i = 0; i < cells.size(); ++i) {
    for (std::int64_t dy = -2; dy <= 2; ++dy) {
      for (std::int64_t dx = -2; dx <= 2; ++dx) {
        const auto found = index.find({cells[i].x + dx, cells[i].y + dy});
        if (found == index.end()) continue;
        const std::size_t a = root(i);
        const std::size_t b = root(found->second);
        if (a != b) parent[std::max(a, b)] = std::min(a, b);
      }
    }
  }
  std::map<std::size_t, std::vector<PlaneCell>> by_root;
  for (std::size_t i = 0; i < cells.size(); ++i) by_root[root(i)].push_back(cells[i]);
  std::vector<std::vector<PlaneCell>> clusters;
  clusters.reserve(by_root.size());
  for (auto& entry : by_root) clusters.push_back(std::move(entry.second));
  return clusters;
}

// Life's common spaceships, by how they move and their fewest cells.
std::string kind_of(const Rule& rule, const FlownShip& ship, std::size_t fewest) {
  if (!rule.is_life() || ship.period != 4) return "spaceship";
  const std::int64_t ax = ship.dx < 0 ? -ship.dx : ship.dx;
  const std::int64_t ay = ship.dy < 0 ? -ship.dy : ship.dy;
  if (ax == 1 && ay == 1 && fewest == 5) return "glider";
  if ((ax == 2 && ay == 0) || (ax == 0 && ay == 2)) {
    if (fewest == 9) return "lightweight spaceship";
    if (fewest == 11) return "middleweight spaceship";
    if (fewest == 13) return "heavyweight spaceship";
  }
  return "spaceship";
}

// An escaping spaceship seen at a look, waiting to be seen again farther
// away.
struct Candidate {
  std::uint64_t generation;
  std::int64_t x0, y0;
  FlownShip ship;
  std::int64_t gap;
};

// The look for escaping spaceships at generation g: those seen moving away
// at the last look and farther away now are taken off the plane.
void take_escaping(Plane& plane, std::uint64_t g, std::vector<Candidate>& candidates,
                   std::vector<FlownShip>& flown) {
  const std::vector<PlaneCell> cells = plane.cells();
  if (cells.empty()) {
    candidates.clear();
    return;
  }
  const std::vector<std::vector<PlaneCell>> clusters = clusters_of(cells);
  if (clusters.size() < 2) {
    candidates.clear();
    return;
  }
  std::vector<CellBox> boxes;
  boxes.reserve(clusters.size());
  for (const auto& cluster : clusters) boxes.push_back(box_of(cluster));
  // The rest's box for each cluster: the boxes of all the others, from the
  // boxes before it and those after it.
  std::vector<CellBox> before(clusters.size() + 1), after(clusters.size() + 1);
  for (std::size_t i = 0; i < clusters.size(); ++i) {
    before[i + 1] = before[i];
    before[i + 1].add(boxes[i]);
  }
  for (std::size_t i = clusters.size(); i-- > 0;) {
    after[i] = after[i + 1];
    after[i].add(boxes[i]);
  }
  std::vector<Candidate> seen;
  for (std::size_t i = 0; i < clusters.size(); ++i) {
    const CellBox& s = boxes[i];
    if (clusters[i].size() > SHIP_CELLS || s.x1 - s.x0 >= SHIP_SIDE || s.y1 - s.y0 >= SHIP_SIDE) {
      continue;
    }
    CellBox rest = before[i];
    rest.add(after[i + 1]);
    // Beyond the rest on some side, or it cannot be moving away.
    if (!(s.x0 > rest.x1 + SHIP_CLEAR || s.x1 < rest.x0 - SHIP_CLEAR ||
          s.y0 > rest.y1 + SHIP_CLEAR || s.y1 < rest.y0 - SHIP_CLEAR)) {
      continue;
    }
    FlownShip ship;
    if (!spaceship_of(clusters[i], plane.rule(), SHIP_PERIOD, ship)) continue;
    std::int64_t gap = INT64_MIN;
    if (ship.dx > 0) gap = std::max(gap, s.x0 - rest.x1);
    if (ship.dx < 0) gap = std::max(gap, rest.x0 - s.x1);
    if (ship.dy > 0) gap = std::max(gap, s.y0 - rest.y1);
    if (ship.dy < 0) gap = std::max(gap, rest.y0 - s.y1);
    if (gap <= SHIP_CLEAR) continue;
    bool away = false;
    for (const Candidate& c : candidates) {
      if (c.ship.period != ship.period || c.ship.dx != ship.dx || c.ship.dy != ship.dy) continue;
      const auto periods = static_cast<std::int64_t>((g - c.generation) / ship.period);
      const std::int64_t slack = 2 + std::max(std::abs(ship.dx), std::abs(ship.dy));
      if (std::abs(c.x0 + periods * ship.dx - s.x0) > slack ||
          std::abs(c.y0 + periods * ship.dy - s.y0) > slack) {
        continue;
      }
      // The same spaceship, and the rest has not kept up with it.
      away = gap > c.gap;
      break;
    }
    if (!away) {
      seen.push_back({g, s.x0, s.y0, ship, gap});
      continue;
    }
    for (const PlaneCell& c : clusters[i]) plane.set(c.x, c.y, false);
    ship.taken_at = g;
    ship.cells = clusters[i];
    flown.push_back(std::move(ship));
  }
  candidates = std::move(seen);
}

bool same_up_to_place(const Plane& a, const Plane& b) {
  if (a.population() != b.population()) return false;
  return at_origin(a.cells()) == at_origin(b.cells());
}

}  // namespace

bool spaceship_of(const std::vector<PlaneCell>& cells, const Rule& rule, int longest,
                  FlownShip& ship) {
  if (cells.empty() || rule.birth_on_zero()) return false;
  const std::vector<PlaneCell> shape = at_origin(cells);
  const CellBox start = box_of(cells);
  Plane alone(rule);
  for (const PlaneCell& c : cells) alone.set(c.x, c.y, true);
  std::size_t fewest = cells.size();
  for (int g = 1; g <= longest; ++g) {
    alone.step();
    const std::uint64_t population = alone.population();
    const PlaneBox box = alone.box();
    if (population == 0 || population > 4 * SHIP_CELLS ||
        box.width() > static_cast<std::uint64_t>(4 * SHIP_SIDE) ||
        box.height() > static_cast<std::uint64_t>(4 * SHIP_SIDE)) {
      return false;
    }
    fewest = std::min<std::size_t>(fewest, population);
    if (population != shape.size()) continue;
    if (at_origin(alone.cells()) != shape) continue;
    if (box.min_x == start.x0 && box.min_y == start.y0) return false;  // it stays: no spaceship
    ship.period = static_cast<std::uint64_t>(g);
    ship.dx = box.min_x - start.x0;
    ship.dy = box.min_y - start.y0;
    // Its fewest cells over a whole period.
    ship.kind = kind_of(rule, ship, fewest);
    return true;
  }
  return false;
}

std::vector<PlaneCell> ship_at(const FlownShip& ship, const Rule& rule, std::uint64_t generation) {
  const std::uint64_t since = generation - ship.taken_at;
  const auto periods = static_cast<std::int64_t>(since / ship.period);
  Plane alone(rule);
  for (const PlaneCell& c : ship.cells) alone.set(c.x, c.y, true);
  for (std::uint64_t g = 0; g < since % ship.period; ++g) alone.step();
  std::vector<PlaneCell> cells = alone.cells();
  for (PlaneCell& c : cells) c = {c.x + periods * ship.dx, c.y + periods * ship.dy};
  return cells;
}

std::string ships_in_words(const std::vector<FlownShip>& ships) {
  std::vector<std::pair<std::string, std::size_t>> counts;
  for (const FlownShip& ship : ships) {
    auto found = std::find_if(counts.begin(), counts.end(),
                              [&](const auto& entry) { return entry.first == ship.kind; });
    if (found == counts.end()) {
      counts.emplace_back(ship.kind, 1);
    } else {
      ++found->second;
    }
  }
  std::string words;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    if (i > 0) words += i + 1 == counts.size() ? " and " : ", ";
    words += std::to_string(counts[i].second) + " " + counts[i].first +
             (counts[i].second == 1 ? "" : "s");
  }
  return words;
}

PlaneResult evolve_plane(Plane& plane, const PlaneSettings& settings,
                         const EachPlaneGeneration& each) {
  PlaneResult result;
  plane.set_threads(settings.threads);
  if (!settings.until_settled) {
    for (std::uint64_t g = 1; g <= settings.generations; ++g) {
      plane.step();
      result.generations = g;
      each(g, plane);
    }
    result.threads = plane.threads_used();
    return result;
  }
  // The first generation, for confirming a repeat.
  const std::vector<PlaneCell> first = plane.cells();
  RecentDigests recent(settings.max_period);
  std::vector<Candidate> candidates;
  const std::uint64_t look_every = std::max<std::uint64_t>(settings.look_every, 1);
  recent.add(plane.digest(), 0);
  for (std::uint64_t g = 1; g <= settings.max_generations; ++g) {
    plane.step();
    result.generations = g;
    each(g, plane);
    if (settings.take_ships && g % look_every == 0) {
      take_escaping(plane, g, candidates, result.ships);
    }
    const std::uint64_t digest = plane.digest();
    if (const std::optional<std::uint64_t> found = recent.find(digest)) {
      // The earlier generation again, with the same spaceships taken off.
      const std::uint64_t earlier = *found;
      Plane again(plane.rule());
      again.set_threads(settings.threads);
      for (const PlaneCell& c : first) again.set(c.x, c.y, true);
      std::size_t next_ship = 0;
      for (std::uint64_t t = 1; t <= earlier; ++t) {
        again.step();
        for (; next_ship < result.ships.size() && result.ships[next_ship].taken_at == t;
             ++next_ship) {
          for (const PlaneCell& c : result.ships[next_ship].cells) again.set(c.x, c.y, false);
        }
      }
      if (same_up_to_place(again, plane)) {
        const PlaneBox then = again.box();
        const PlaneBox now = plane.box();
        // Spaceships taken off within the cycle were given off by it: the
        // generation `earlier` still held them, and the cycle made them
        // again.
        result.emitted = static_cast<std::size_t>(
            std::count_if(result.ships.begin(), result.ships.end(),
                          [&](const FlownShip& ship) { return ship.taken_at > earlier; }));
        result.emitting = result.emitted != 0;
        result.settled = !result.emitting;
        result.settled_at = earlier;
        result.period = g - earlier;
        if (!now.empty) {
          result.dx = now.min_x - then.min_x;
          result.dy = now.min_y - then.min_y;
        }
        break;
      }
    }
    recent.add(digest, g);
  }
  result.threads = plane.threads_used();
  return result;
}

}  // namespace step
