// The plane without edges (Plane.h): its sparse store of tiles, the marks
// that make the next work list (and the tiles a change reaches), the sweep
// that frees tiles left empty, and what is read of its cells: the box and
// the population (both kept as the tiles change), the cells and the digest
// relative to the box (kept once asked for).

#include "step/Plane.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>

#include "step/PackedBits.h"
#include "step/PlaneDigest.h"
#include "step/PlaneMarks.h"
#include "step/Step.h"
#include "step/TilePool.h"

namespace step {

namespace {

constexpr int TW = Plane::TILE_COLUMNS;
constexpr int TH = Plane::TILE_ROWS;
using Word = Plane::Word;

// Floor division by a power of two, for negative places too.
std::int64_t tile_column(std::int64_t x) { return x >= 0 ? x / TW : -((-x + TW - 1) / TW); }
std::int64_t tile_row(std::int64_t y) { return y >= 0 ? y / TH : -((-y + TH - 1) / TH); }

using namespace plane_digest;

constexpr std::int64_t NO_MIN = INT64_MAX;
constexpr std::int64_t NO_MAX = INT64_MIN;
// Each side of a box with no live places.
constexpr std::int64_t NO_SIDE[4] = {NO_MIN, NO_MAX, NO_MIN, NO_MAX};

void empty_box(std::uint8_t* box) {
  box[0] = 255;
  box[1] = 0;
  box[2] = 255;
  box[3] = 0;
}

// The box of a tile's rows within it.
void box_of_rows(const Word* rows, std::uint8_t* box) {
  empty_box(box);
  Word any = 0;
  for (int i = 0; i < TH; ++i) {
    if (rows[i] == 0) continue;
    any |= rows[i];
    box[2] = std::min<std::uint8_t>(box[2], static_cast<std::uint8_t>(i));
    box[3] = static_cast<std::uint8_t>(i);
  }
  if (any == 0) return;
  box[0] = static_cast<std::uint8_t>(packed::lowest_set(any));
  box[1] = static_cast<std::uint8_t>(packed::highest_set(any));
}

}  // namespace

std::size_t Plane::KeyHash::operator()(const Key& key) const {
  Word h = static_cast<Word>(key.c) * 0x9E3779B97F4A7C15ULL;
  h ^= static_cast<Word>(key.r) + 0x7F4A7C159E3779B9ULL + (h << 6U) + (h >> 2U);
  h *= 0xFF51AFD7ED558CCDULL;
  return static_cast<std::size_t>(h ^ (h >> 29U));
}

void Plane::set_threads(int threads, long tiles_per_thread) {
  threads_ = std::max(threads, 1);
  tiles_per_thread_ = std::max(tiles_per_thread, 1L);
}

Plane::Tile* Plane::find(std::int64_t c, std::int64_t r) const {
  const auto found = store_.find(Key{c, r});
  return found == store_.end() ? nullptr : found->second;
}

Plane::Tile* Plane::make(std::int64_t c, std::int64_t r) {
  std::unique_ptr<Tile> owned;
  if (spare_.empty()) {
    owned = std::make_unique<Tile>();
  } else {
    owned = std::move(spare_.back());
    spare_.pop_back();
  }
  Tile* tile = owned.get();
  std::fill(&tile->rows[0][0], &tile->rows[0][0] + std::ptrdiff_t{2} * TH, 0);
  tile->c = c;
  tile->r = r;
  empty_box(tile->box[0]);
  empty_box(tile->box[1]);
  tile->sum[0] = tile->sum[1] = 0;
  tile->marked = 0;
  tile->touched = false;
  tile->idle = 0;
  tile->index = tiles_.size();
  tiles_.reserve(tiles_.size() + 1);
  store_.emplace(Key{c, r}, tile);
  tiles_.push_back(owned.release());
  if (keep_box_) {
    for (auto& sides : sides_) {
      for (int k = 0; k < 4; ++k) sides[k].push_back(NO_SIDE[k]);
    }
  }
  // A tile's place powers, from a neighbour's where there is one (a tile is
  // made beside a change), by a step of one tile.
  const Tables& t = tables();
  tile->place = 0;
  for (int k = 0; k < 9; ++k) {
    if (k == 4) {
      tile->near[k] = tile;
      continue;
    }
    Tile* n = find(c + k % 3 - 1, r + k / 3 - 1);
    tile->near[k] = n == nullptr ? empty_.get() : n;
    if (n == nullptr) continue;
    n->near[8 - k] = tile;
    if (tile->place == 0 && (k == 1 || k == 3 || k == 5 || k == 7)) {
      // The neighbour lies a tile up (1), left (3), right (5) or down (7).
      const Word* move = k == 1 ? &t.down : k == 3 ? &t.right : k == 5 ? &t.left : &t.up;
      tile->place = times(n->place, *move);
    }
  }
  if (tile->place == 0) tile->place = times(power(A, c * TW), power(B, r * TH));
  return tile;
}

void Plane::free_tile(Tile* tile) {
  for (int k = 0; k < 9; ++k) {
    if (k != 4 && tile->near[k] != empty_.get()) tile->near[k]->near[8 - k] = empty_.get();
  }
  store_.erase(Key{tile->c, tile->r});
  Tile* last = tiles_.back();
  last->index = tile->index;
  tiles_[tile->index] = last;
  tiles_.pop_back();
  if (keep_box_) {
    for (auto& sides : sides_) {
      for (auto& side : sides) {
        side[tile->index] = side.back();
        side.pop_back();
      }
    }
  }
  // Freed only when empty in both generations: the counts, the boxes and the
  // digest lose nothing.
  spare_.emplace_back(tile);
}

void Plane::clear() {
  for (Tile* tile : tiles_) spare_.emplace_back(tile);
  tiles_.clear();
  for (auto& sides : sides_) {
    for (auto& side : sides) side.clear();
  }
  store_.clear();
  work_.clear();
  next_.clear();
  touched_.clear();
  current_ = 0;
  generation_ = 0;
  recomputed_ = 0;
  population_[0] = population_[1] = 0;
  extent_[0] = extent_[1] = empty_extent();
  digest_[0] = digest_[1] = 0;
  // Kept again once asked for, as on a new plane.
  keep_count_ = keep_box_ = keep_digest_ = false;
}

void Plane::mark(Tile* tile) {
  if (tile->marked == marks_) return;
  tile->marked = marks_;
  next_.push_back(tile);
}

void Plane::set(std::int64_t x, std::int64_t y, bool live) {
  const std::int64_t c = tile_column(x);
  const std::int64_t r = tile_row(y);
  Tile* tile = find(c, r);
  if (tile == nullptr) {
    if (!live) return;
    tile = make(c, r);
  }
  const auto i = static_cast<int>(y - r * TH);
  const Word row = tile->rows[current_][i];
  const Word bit = Word{1} << static_cast<unsigned>(x - c * TW);
  if (((row & bit) != 0) == live) return;
  put_row(tile, i, row ^ bit);
}

void Plane::set_word(std::int64_t x, std::int64_t y, Word bits) {
  const std::int64_t c = tile_column(x);
  const std::int64_t r = tile_row(y);
  Tile* tile = find(c, r);
  if (tile == nullptr) {
    if (bits == 0) return;
    tile = make(c, r);
  }
  const auto i = static_cast<int>(y - r * TH);
  if (tile->rows[current_][i] == bits) return;
  put_row(tile, i, bits);
}

void Plane::put_row(Tile* tile, int i, Word bits) {
  const int p = current_;
  Word& row = tile->rows[p][i];
  const Word was = row;
  row = bits;
  if (keep_count_) {
    const auto more = static_cast<std::int64_t>(__builtin_popcountll(bits)) -
                      static_cast<std::int64_t>(__builtin_popcountll(was));
    population_[p] += static_cast<std::uint64_t>(more);
  }
  std::uint8_t before[4];
  std::copy(tile->box[p], tile->box[p] + 4, before);
  if ((was & ~bits) != 0) {
    box_of_rows(tile->rows[p], tile->box[p]);  // places taken off: it may shrink
  } else {
    std::uint8_t* box = tile->box[p];
    box[0] = std::min<std::uint8_t>(box[0], static_cast<std::uint8_t>(packed::lowest_set(bits)));
    box[1] = std::max<std::uint8_t>(box[1], static_cast<std::uint8_t>(packed::highest_set(bits)));
    box[2] = std::min<std::uint8_t>(box[2], static_cast<std::uint8_t>(i));
    box[3] = std::max<std::uint8_t>(box[3], static_cast<std::uint8_t>(i));
  }
  if (plane_marks::box_word(before) != plane_marks::box_word(tile->box[p])) {
    reshape(tile, p, before);
    settle_extent(p);
  }
  if (keep_digest_) {
    const Tables& t = tables();
    const Word change = row_change(was, bits, i, t);
    tile->sum[p] = plus(tile->sum[p], change);
    digest_[p] = plus(digest_[p], times(change, tile->place));
  }
  // The tile and its neighbours to be recomputed (once until the next step:
  // the marks stand until then), and the tile once more after it.
  if (!tile->touched) {
    mark_near(tile, ~Word{0}, ~Word{0}, ~Word{0});
    tile->touched = true;
    touched_.push_back(tile);
  }
}

bool Plane::get(std::int64_t x, std::int64_t y) const {
  const std::int64_t x0 = tile_column(x) * TW;
  return ((word_at(x0, y) >> static_cast<unsigned>(x - x0)) & 1U) != 0;
}

Plane::Word Plane::word_at(std::int64_t x, std::int64_t y) const {
  const std::int64_t r = tile_row(y);
  const Tile* tile = find(tile_column(x), r);
  return tile == nullptr ? 0 : tile->rows[current_][y - r * TH];
}

void Plane::step() {
  work_.swap(next_);
  next_.clear();
  ++marks_;
  recomputed_ = work_.size();
  run_work();
  current_ = 1 - current_;
  ++generation_;
  if (keep_box_) find_lost_sides();
  // A tile set by hand is recomputed once more: the generation before it,
  // kept in its rows, is not the one a step from its neighbourhood gave.
  for (Tile* tile : touched_) {
    tile->touched = false;
    mark(tile);
  }
  touched_.clear();
  if (generation_ % SWEEP_EVERY == 0) sweep();
}

void Plane::sweep() {
  for (std::size_t i = 0; i < tiles_.size();) {
    Tile* tile = tiles_[i];
    if (tile->live(0) || tile->live(1) || tile->marked == marks_ || tile->touched) {
      tile->idle = 0;
      ++i;
      continue;
    }
    if (++tile->idle < IDLE_SWEEPS) {
      ++i;
      continue;
    }
    free_tile(tile);  // the last tile takes its index
  }
}

Plane::Extent Plane::empty_extent() {
  return Extent{{NO_MIN, NO_MAX, NO_MIN, NO_MAX}, {0, 0, 0, 0}, {true, true, true, true}};
}

void Plane::reshape(const Tile* tile, int p, const std::uint8_t* before) {
  if (!keep_box_) return;
  const std::int64_t x0 = tile->c * TW;
  const std::int64_t y0 = tile->r * TH;
  const std::uint8_t* b = tile->box[p];
  const bool live = b[0] <= b[1];
  const std::int64_t now[4] = {x0 + b[0], x0 + b[1], y0 + b[2], y0 + b[3]};
  for (int k = 0; k < 4; ++k) sides_[p][k][tile->index] = live ? now[k] : NO_SIDE[k];
  const bool was_live = before[0] <= before[1];
  const std::int64_t was[4] = {x0 + before[0], x0 + before[1], y0 + before[2], y0 + before[3]};
  Extent& e = extent_[p];
  for (int k = 0; k < 4; ++k) {
    if (!e.known[k]) continue;  // found again over every tile after the step
    if (was_live && was[k] == e.side[k]) --e.at[k];
    if (!live) continue;
    // Sides 0 and 2 are least, 1 and 3 most. A side no tile reaches any more
    // (at 0) is not known: a box within it says nothing, one beyond it or
    // on it is the side.
    const bool beyond = (k % 2 == 0) ? now[k] < e.side[k] : now[k] > e.side[k];
    if (beyond) {
      e.side[k] = now[k];
      e.at[k] = 1;
    } else if (now[k] == e.side[k]) {
      ++e.at[k];
    }
  }
}

void Plane::settle_extent(int p) const {
  if (!keep_box_) return;
  Extent& e = extent_[p];
  if (population_[p] == 0) {
    e = empty_extent();
    return;
  }
  for (int k = 0; k < 4; ++k) {
    if (e.at[k] == 0) e.known[k] = false;
  }
}

std::pair<std::int64_t, std::uint32_t> Plane::scan_side(int p, int k) const {
  const std::vector<std::int64_t>& sides = sides_[p][k];
  std::int64_t side = NO_SIDE[k];
  if (k % 2 == 0) {
    for (const std::int64_t s : sides) side = std::min(side, s);
  } else {
    for (const std::int64_t s : sides) side = std::max(side, s);
  }
  std::uint32_t at = 0;
  for (const std::int64_t s : sides) at += s == side ? 1U : 0U;
  return {side, at};
}

void Plane::find_lost_sides() const {
  settle_extent(current_);
  Extent& e = extent_[current_];
  bool scanned = false;
  for (int k = 0; k < 4; ++k) {
    if (e.known[k]) continue;
    const auto [side, at] = scan_side(current_, k);
    e.side[k] = side;
    e.at[k] = at;
    e.known[k] = true;
    scanned = true;
  }
  if (scanned) ++box_scans_;
}

void Plane::start_count() const {
  for (int p = 0; p < 2; ++p) {
    std::uint64_t count = 0;
    for (const Tile* tile : tiles_) {
      if (!tile->live(p)) continue;
      for (const Word row : tile->rows[p])
        count += static_cast<std::uint64_t>(__builtin_popcountll(row));
    }
    population_[p] = count;
  }
  keep_count_ = true;
}

void Plane::start_box() const {
  if (!keep_count_) start_count();
  for (int p = 0; p < 2; ++p) {
    for (int k = 0; k < 4; ++k) {
      std::vector<std::int64_t>& side = sides_[p][k];
      side.resize(tiles_.size());
      for (const Tile* tile : tiles_) {
        const std::uint8_t* b = tile->box[p];
        const std::int64_t corner = k < 2 ? tile->c * TW : tile->r * TH;
        side[tile->index] = b[0] > b[1] ? NO_SIDE[k] : corner + b[k];
      }
    }
    // Every side not known yet: each found over every tile.
    extent_[p] = empty_extent();
    if (population_[p] != 0) std::fill(extent_[p].known, extent_[p].known + 4, false);
  }
  keep_box_ = true;
  // Generation 1 - current_ is found again when it is the latest.
  find_lost_sides();
}

PlaneBox Plane::box() const {
  if (population() == 0) return PlaneBox{};
  if (!keep_box_) start_box();
  const Extent& e = extent_[current_];
  std::int64_t side[4];
  for (int k = 0; k < 4; ++k) side[k] = e.known[k] ? e.side[k] : scan_side(current_, k).first;
  return PlaneBox{false, side[0], side[2], side[1], side[3]};
}

std::vector<PlaneCell> Plane::cells() const {
  std::vector<PlaneCell> cells;
  for_each_word([&](std::int64_t x, std::int64_t y, Word bits) {
    for (; bits != 0; bits &= bits - 1) cells.push_back({x + packed::lowest_set(bits), y});
  });
  std::sort(cells.begin(), cells.end());
  return cells;
}

void Plane::start_digest() const {
  const Tables& t = tables();
  digest_[0] = digest_[1] = 0;
  for (Tile* tile : tiles_) {
    for (int p = 0; p < 2; ++p) {
      Word sum = 0;
      if (tile->live(p)) {
        for (int i = 0; i < TH; ++i) sum = plus(sum, row_sum(tile->rows[p][i], i, t));
      }
      tile->sum[p] = sum;
      digest_[p] = plus(digest_[p], times(sum, tile->place));
    }
  }
  keep_digest_ = true;
}

std::uint64_t Plane::digest() const {
  if (!keep_digest_) start_digest();
  const PlaneBox box = this->box();
  if (box.empty) return 0;
  // The sum from place (0, 0) moved to the box's top-left place.
  if (box.min_x != moved_x_) {
    moved_x_ = box.min_x;
    move_x_ = power(A, -box.min_x);
  }
  if (box.min_y != moved_y_) {
    moved_y_ = box.min_y;
    move_y_ = power(B, -box.min_y);
  }
  const Word total = times(digest_[current_], times(move_x_, move_y_));
  // Mixed with the box's size, so that a digest is not a linear function of
  // the cells alone.
  return total ^ (box.width() * 0x9E3779B97F4A7C15ULL + box.height());
}

}  // namespace step
