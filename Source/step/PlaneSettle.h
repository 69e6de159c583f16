#ifndef TESSARWICK_PLANESETTLE_H
#define TESSARWICK_PLANESETTLE_H

// A plane run for many generations, and its settling. A pattern whose
// spaceships fly away never repeats as a whole: a spaceship that is clear of
// everything else and moving away from it (told by running it alone: it comes
// back as it was, moved, within a few generations) is taken off the plane and
// counted, and what is left is checked for repeating with the plane's digest
// relative to its box, so that a spaceship alone or a pattern moving as one
// repeats with a displacement. What a soup search needs as well: a soup run
// to rest, its escaping spaceships taken off and counted.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "step/Plane.h"
#include "step/Rule.h"

namespace step {

struct PlaneSettings {
  std::uint64_t generations = 100;
  bool until_settled = false;
  std::uint64_t max_generations = 100000;
  std::uint64_t max_period = 1000;
  // Threads the stepping may use (as many as a generation's work pays for).
  int threads = 1;
  // With until_settled: whether escaping spaceships are taken off.
  bool take_ships = true;
  // Generations between two looks for escaping spaceships.
  std::uint64_t look_every = 8;
};

// The bounds of the look for escaping spaceships, which the soup search's
// own look keeps too: a spaceship has at most SHIP_CELLS cells, in a box of
// at most SHIP_SIDE places a side, and comes back within SHIP_PERIOD
// generations; it is clear of the rest once more than SHIP_CLEAR places lie
// between their boxes along a way it moves.
constexpr std::size_t SHIP_CELLS = 64;
constexpr std::int64_t SHIP_SIDE = 16;
constexpr int SHIP_PERIOD = 8;
constexpr std::int64_t SHIP_CLEAR = 3;

// The box of some cells of the plane, grown a cell or a box at a time
// (empty until then).
struct CellBox {
  std::int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
  bool empty() const { return x0 > x1; }
  void add(std::int64_t x, std::int64_t y) {
    x0 = std::min(x0, x);
    y0 = std::min(y0, y);
    x1 = std::max(x1, x);
    y1 = std::max(y1, y);
  }
  void add(const CellBox& b) {
    if (b.empty()) return;
    add(b.x0, b.y0);
    add(b.x1, b.y1);
  }
};
CellBox box_of(const std::vector<PlaneCell>& cells);

// A spaceship taken off: its cells when it was taken off, at generation
// `taken_at`, and how it moves: (dx, dy) every `period` generations.
struct FlownShip {
  std::string kind;  // "glider", "lightweight spaceship", ... or "spaceship"
  std::uint64_t taken_at = 0;
  std::vector<PlaneCell> cells;
  std::uint64_t period = 0;
  std::int64_t dx = 0, dy = 0;
};

struct PlaneResult {
  std::uint64_t generations = 0;  // stepped
  bool settled = false;
  std::uint64_t settled_at = 0;  // the first generation of the cycle
  std::uint64_t period = 0;      // 1 for a still (or empty) plane
  // How far the cycle moves the cells every period.
  std::int64_t dx = 0, dy = 0;
  int threads = 1;
  std::vector<FlownShip> ships;  // in the order taken off
  // What is left repeats, but gives off spaceships as it does (a gun): it
  // grows, one or more spaceships every `period` generations (`emitted` of
  // them in the cycle), and has not settled.
  bool emitting = false;
  std::size_t emitted = 0;
};

// Called after every generation with its number (from 1) and the plane
// (before any spaceship is taken off that generation).
using EachPlaneGeneration = std::function<void(std::uint64_t, const Plane&)>;

// Steps `plane` (its generation 0 laid on it) for settings.generations, or
// until it settles: dies, or repeats, relative to its box, a generation of
// the last max_period, with no spaceship taken off within the cycle (one
// taken off there was given off by the cycle itself: the run stops with
// `emitting`, not settled). A repeated digest is confirmed by computing the
// earlier generation again from the first (taking the same spaceships off at
// the same generations) and comparing the two generations' cells, moved, so
// a reported period is never a digest collision. `plane` ends holding the
// last generation, without the spaceships taken off.
PlaneResult evolve_plane(Plane& plane, const PlaneSettings& settings,
                         const EachPlaneGeneration& each);

// What a spaceship is, run alone: whether `cells` (as a generation) come back
// as they were, moved, within `longest` generations under `rule`, and then
// its period, displacement and kind.
bool spaceship_of(const std::vector<PlaneCell>& cells, const Rule& rule, int longest,
                  FlownShip& ship);

// The cells of a spaceship taken off, where it is at `generation`
// (`generation` >= its taken_at): as if it had flown on alone.
std::vector<PlaneCell> ship_at(const FlownShip& ship, const Rule& rule, std::uint64_t generation);

// Counts of the kinds, as a line: "6 gliders", "1 glider and 2 lightweight
// spaceships".
std::string ships_in_words(const std::vector<FlownShip>& ships);

}  // namespace step

#endif  // TESSARWICK_PLANESETTLE_H
