#ifndef TESSARWICK_PLANE_H
#define TESSARWICK_PLANE_H

// The plane without edges: the cells of a pattern that no board bounds, kept
// in tiles of the tracked stepping's shape (64 columns by 32 rows) that exist
// only where cells live or may live next generation, in a sparse store keyed
// by the tiles' 64-bit places, each tile linked to its eight neighbours. A
// generation recomputes, with the tracked stepping's tile kernels, only the
// tiles beside a change, so that its time and the store's memory follow the
// live cells, not their box.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "step/Rule.h"

namespace step {

class TilePool;

// A place of the plane: 64-bit coordinates, y downwards.
struct PlaneCell {
  std::int64_t x, y;
  friend bool operator==(const PlaneCell& a, const PlaneCell& b) {
    return a.x == b.x && a.y == b.y;
  }
  friend bool operator<(const PlaneCell& a, const PlaneCell& b) {
    return a.y != b.y ? a.y < b.y : a.x < b.x;
  }
};

// The live cells' box, bounds included; `empty` when there are none.
struct PlaneBox {
  bool empty = true;
  std::int64_t min_x = 0, min_y = 0, max_x = -1, max_y = -1;
  // The sides as unsigned numbers (a box may span more than 2^63 places).
  std::uint64_t width() const { return empty ? 0 : static_cast<std::uint64_t>(max_x - min_x) + 1; }
  std::uint64_t height() const { return empty ? 0 : static_cast<std::uint64_t>(max_y - min_y) + 1; }
};

// The plane and its stepping. Each generation is written over the one
// before the last, as on the tracked board: a tile none of whose eight
// neighbours nor itself changed in the last step keeps what it held two
// generations before. A tile that is missing holds no live cell in either
// generation; a tile is made when a change reaches its side, and freed when
// it has been empty, and left alone, for a while.
//
// Rules with birth on 0 cannot be stepped here (every empty place of the
// plane would be born): the constructor refuses them.
class Plane {
 public:
  static constexpr int TILE_COLUMNS = 64;
  static constexpr int TILE_ROWS = 32;
  using Word = std::uint64_t;

  // An empty plane under `rule`; std::invalid_argument for birth on 0.
  explicit Plane(const ::Rule& rule);
  ~Plane();
  Plane(const Plane&) = delete;
  Plane& operator=(const Plane&) = delete;

  const ::Rule& rule() const { return rule_; }
  // A place of the latest generation, set or read. Setting is allowed at any
  // generation (cells taken off, a pattern laid on).
  void set(std::int64_t x, std::int64_t y, bool live);
  bool get(std::int64_t x, std::int64_t y) const;
  // The 64 places of row y from x (x a multiple of 64) set at once: bit i
  // of `bits` is place (x + i, y).
  void set_word(std::int64_t x, std::int64_t y, Word bits);

  // One generation.
  void step();
  // Generations stepped since the plane was made or last cleared.
  std::uint64_t generation() const { return generation_; }
  // Back to an empty plane at generation 0, as if made again; its tiles are
  // kept for the next pattern's.
  void clear();

  // The box and the population are kept up to date as the tiles change: a
  // look costs nothing (but for the box after cells set off at its edge,
  // found over the tiles until the next step). Each is kept from the first
  // time it is asked for (the box asks for the population, the digest for
  // the box); before that, the steps do not pay for it.
  PlaneBox box() const;
  std::uint64_t population() const {
    if (!keep_count_) start_count();
    return population_[current_];
  }
  // The live cells, row by row, each row from the left.
  std::vector<PlaneCell> cells() const;
  // Calls visit(x, y, bits) for every row word with live places: bit i is
  // place (x + i, y), x a multiple of 64; in no particular order.
  template <class Visit>
  void for_each_word(Visit visit) const;
  // The live cells of the 64 places of row y from x (x a multiple of 64).
  Word word_at(std::int64_t x, std::int64_t y) const;

  // A 64-bit digest of the latest generation's cells relative to their box:
  // two planes whose cells are the same up to a translation have the same
  // digest. From the first time it is asked for, kept up to date from the
  // rows that change (before that, the steps do not pay for it).
  std::uint64_t digest() const;

  // Up to `threads` threads recompute a generation's tiles, as many as its
  // work pays for: one for every `tiles_per_thread` tiles to recompute. The
  // results are the same for every number. By default a thread for every
  // 1024: the threads recompute the tiles, but their changes are taken on
  // one, and two threads paid from some 2,000 tiles (bench/plane_bench.cpp,
  // BM_PlaneThreads).
  static constexpr long TILES_PER_THREAD = 1024;
  void set_threads(int threads, long tiles_per_thread = TILES_PER_THREAD);
  int threads_used() const { return threads_used_; }

  // The tiles in the store, and those the last step recomputed.
  std::size_t tiles() const { return tiles_.size(); }
  std::size_t recomputed() const { return recomputed_; }
  // How many times the box has been found again over every tile (its last
  // tile at a side emptied, or moved in): a figure for the benchmarks.
  std::size_t box_scans() const { return box_scans_; }

  // A tile freed after this many sweeps found it empty and left alone; a
  // sweep every SWEEP_EVERY generations.
  static constexpr std::uint64_t SWEEP_EVERY = 64;
  static constexpr int IDLE_SWEEPS = 2;

 public:
  struct Tile;

 private:
  struct Key {
    std::int64_t c, r;
    friend bool operator==(const Key& a, const Key& b) { return a.c == b.c && a.r == b.r; }
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const;
  };
  // What a tile's recomputing gave: the places that changed in any row, in
  // the first and in the last (what the neighbours see), its new box (a
  // byte a side from min_x up, as a tile's box read as a word), and what
  // the rows that changed add to the count and to its share of the digest
  // (each when kept).
  struct Change {
    Tile* tile;
    Word columns, top, bottom;
    Word changed_rows;  // a bit a row
    std::int64_t population;
    std::uint32_t box;
    Word digest;
  };
  // The box of one generation's live places, kept as the tiles' boxes
  // change: each side, and how many tiles' boxes reach it. A side whose
  // last tile left it is found again over every tile (not `known` until
  // then).
  struct Extent {
    std::int64_t side[4];  // min_x, max_x, min_y, max_y
    std::uint32_t at[4];
    bool known[4];
  };
  // The rule as the tile kernels read it, and the work loops built for it
  // and the processor (PlaneWork.cpp).
  struct Kernel;
  struct Work;

  Tile* find(std::int64_t c, std::int64_t r) const;
  // A tile made (empty in both generations) and linked to its neighbours.
  Tile* make(std::int64_t c, std::int64_t r);
  void free_tile(Tile* tile);
  // Tile `tile` to be recomputed next.
  void mark(Tile* tile);
  // The tile and those of the eight around it that see its change, made
  // where missing.
  void mark_near(Tile* tile, Word columns, Word top, Word bottom);
  void take(const Change& change);
  // Row i of tile `tile`'s latest generation set to `bits`: its count, box
  // and share of the digest follow, and the tile and its neighbours are
  // marked.
  void put_row(Tile* tile, int i, Word bits);
  // Tile `tile`'s box of generation p has become its rows': the plane's
  // extent of p follows (`before`: the tile's box before).
  void reshape(const Tile* tile, int p, const std::uint8_t* before);
  // After the changes of a step or a setting: a side that no tile reaches
  // any more is not known.
  void settle_extent(int p) const;
  // The latest generation's sides that are not known found again.
  void find_lost_sides() const;
  // The count kept from now on: every tile's live places counted.
  void start_count() const;
  // The box kept from now on: every tile's sides taken.
  void start_box() const;
  // Side k of generation p's box found over every tile, and how many tiles
  // reach it.
  std::pair<std::int64_t, std::uint32_t> scan_side(int p, int k) const;
  static Extent empty_extent();
  // The digest kept from now on: every tile's share of it found.
  void start_digest() const;
  // The work list recomputed and its changes taken (PlaneWork.cpp).
  void run_work();
  // Tiles empty and left alone for IDLE_SWEEPS sweeps freed.
  void sweep();

  ::Rule rule_;
  std::unique_ptr<Kernel> kernel_;
  std::unique_ptr<Tile> empty_;  // every missing neighbour's rows
  std::unordered_map<Key, Tile*, KeyHash> store_;
  std::vector<Tile*> tiles_;
  // Tiles freed, kept for the next made.
  std::vector<std::unique_ptr<Tile>> spare_;
  // The live places of each generation's rows, kept from the first time
  // they are asked for (which a look at the box makes), and their box.
  mutable bool keep_count_ = false;
  mutable std::uint64_t population_[2] = {0, 0};
  // Kept from the first time the box is asked for (which a digest asks
  // for), like the digest: a run that never looks pays nothing for it.
  mutable bool keep_box_ = false;
  mutable Extent extent_[2];
  mutable std::size_t box_scans_ = 0;
  // Each side of each tile's box of each generation in places of the
  // plane, by the tile's index in tiles_ (none: the least side past the
  // most), side by side so that finding a side again over every tile is a
  // pass over that side alone.
  mutable std::vector<std::int64_t> sides_[2][4];
  // The digest of each generation's cells relative to place (0, 0), kept
  // from the first time the digest is asked for (which a look may start);
  // and the last box corner's powers that move it to the box.
  mutable bool keep_digest_ = false;
  mutable Word digest_[2] = {0, 0};
  mutable std::int64_t moved_x_ = 0, moved_y_ = 0;
  mutable Word move_x_ = 1, move_y_ = 1;
  // The tiles to recompute in this step and in the next; tiles set by hand,
  // which the step after the next recomputes again (their generation before
  // is not what the step gave).
  std::vector<Tile*> work_, next_, touched_;
  // The mark of the tiles in next_: a tile is marked when its `marked` is
  // this, which each step moves on (the tiles of the list it takes are no
  // longer marked without a pass over them).
  std::uint64_t marks_ = 1;
  int current_ = 0;  // the rows of the latest generation
  std::uint64_t generation_ = 0;
  std::size_t recomputed_ = 0;
  int threads_ = 1;
  long tiles_per_thread_ = TILES_PER_THREAD;
  int threads_used_ = 1;
  std::unique_ptr<TilePool> pool_;
  std::vector<std::vector<Change>> run_results_;

 public:
  // A tile: its two generations' rows, its eight neighbours (index
  // (dr + 1) * 3 + (dc + 1), the tile itself at 4), its place and the box of
  // each generation's live places within it (min_x > max_x: none); with the
  // digest kept, each generation's share of it from the tile's top-left
  // place, and what moves that to place (0, 0). (The plane's count of live
  // places is kept from the changes alone, without one for each tile.)
  struct alignas(64) Tile {
    Word rows[2][TILE_ROWS];
    Tile* near[9];
    std::int64_t c, r;
    std::uint8_t box[2][4];  // min_x, max_x, min_y, max_y
    Word sum[2];
    Word place;
    std::uint64_t marked;  // marked when it is marks_
    bool touched;
    std::uint8_t idle;
    std::size_t index;  // in tiles_
    bool live(int p) const { return box[p][0] <= box[p][1]; }
  };
};

template <class Visit>
void Plane::for_each_word(Visit visit) const {
  for (const Tile* tile : tiles_) {
    if (!tile->live(current_)) continue;
    for (int i = 0; i < TILE_ROWS; ++i) {
      const Word bits = tile->rows[current_][i];
      if (bits != 0) visit(tile->c * TILE_COLUMNS, tile->r * TILE_ROWS + i, bits);
    }
  }
}

}  // namespace step

#endif  // TESSARWICK_PLANE_H
