#ifndef TESSARWICK_STEPTRACKED_H
#define TESSARWICK_STEPTRACKED_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TABLE;

namespace step {

class TilePool;

// Steps a board for many generations, recomputing only where something can
// change. The board is cut into tiles of 64 columns by TILE_ROWS rows. A
// place whose 3 x 3 neighbourhood is what it was two generations earlier
// will be what it was two generations earlier, so while the run steps back
// and forth between two tables (generation t + 1 is written over t - 1) a
// tile is recomputed only when it or one of its eight neighbours differs
// from two generations before; still lifes and everything of period 2 cost
// nothing. A tile's change, the box of its live cells, the births just
// outside the board beside it and its share of the digest are kept as it is
// recomputed, so a generation costs in proportion to the tiles near change.
//
// While the live cells' box is small, or under a rule with birth on 0, the
// steps are TABLE::process_me into a third table, and the tiles are not kept.
//
// The cells and the clip box of every generation are those that repeated
// process_me between two tables gives: each generation written into the
// table of the generation before the last, cleared, so that a generation
// without live places keeps that table's box.
class Tracker {
 public:
  static constexpr int TILE_COLUMNS = 64;
  static constexpr int TILE_ROWS = 32;

  // `start` holds generation 0 (its clip box holding its live cells);
  // `other` and `spare` are tables of the same size whose cells are
  // overwritten. The first generation is written into `other`, and keeps its
  // box when it has no live places. The tables stay the caller's.
  // Tracking starts once the window of a plain step would cover
  // `track_from_tiles` tiles (and stops below half of it); 0 tracks every
  // generation after the first, busy or not (for the tests).
  static constexpr long TRACK_FROM_TILES = 16;
  Tracker(TABLE* start, TABLE* other, TABLE* spare, long track_from_tiles = TRACK_FROM_TILES);
  Tracker(const Tracker&) = delete;
  Tracker& operator=(const Tracker&) = delete;

  // One generation.
  void step();
  // The table of the latest generation (one of the three).
  TABLE* now() const { return now_; }
  // A 64-bit digest of the latest generation's cells: equal boards give equal
  // digests, whatever their boxes; kept up to date from the changed tiles.
  std::uint64_t digest();
  // The same digest, computed from the cells of a table (its box holding
  // them).
  static std::uint64_t digest_of(const TABLE& table);
  // Up to `threads` threads recompute the tiles of a generation, as many as
  // its work pays for: one for every `tiles_per_thread` tiles to recompute.
  // The results are the same for every number.
  static constexpr long TILES_PER_THREAD = 512;
  void set_threads(int threads, long tiles_per_thread = TILES_PER_THREAD);
  // The most threads that any step has used.
  int threads_used() const { return threads_used_; }
  ~Tracker();

  // Whether the last step recomputed tiles (rather than the whole box), and
  // how many.
  bool tracking() const { return tracking_; }
  std::size_t recomputed() const { return tracking_ ? work_.size() : 0; }

 private:
  // What is kept of one table while tracking.
  struct TileBox {
    std::uint8_t min_x, max_x, min_y, max_y;  // within the tile; min_x > max_x: empty
  };
  struct Span {
    int low, high;  // empty when low > high
  };
  struct Kept {
    std::vector<TileBox> boxes;
    std::vector<int> column_count;  // non-empty tiles in each tile column
    std::vector<int> row_count;     // and row
    // Births just outside the board, by the tile beside them: x ranges of
    // the rows above and below, y ranges of the columns left and right.
    std::vector<Span> above, below, left, right;
    std::uint64_t digest = 0;
  };

  struct Rule;
  void plain_step();
  // Threads for a plain step: as many as the tiles of the box pay for.
  int plain_threads() const;
  // The plain step into `target` in bands of rows, on `threads` threads.
  void banded_step(TABLE& target, int threads);
  // band(low, high, b) for bands b of rows first .. last (at most
  // BANDS_PER_THREAD * threads of them), on up to `threads` threads; bands
  // that run together are a band apart.
  static constexpr int BANDS_PER_THREAD = 4;
  void run_bands(long first, long last, int threads,
                 const std::function<void(long, long, std::size_t)>& band);
  static std::uint64_t digest_of_rows(const TABLE& table, int first, int last);
  // The tiles where two tables differ, within their boxes.
  long differing_tiles(const TABLE& a, const TABLE& b);
  void tracked_step();
  void start_tracking();
  void keep_from_scratch(const TABLE& table, Kept& kept, const TABLE* before);
  // Which sides of a tile hold places that differ from two generations
  // before: only the neighbours on those sides (and the tile) can change
  // next.
  enum Edge : unsigned { LEFT = 1, RIGHT = 2, TOP = 4, BOTTOM = 8, INSIDE = 16 };
  // A tile's change: its Edge bits (0: none) and the rows (within the tile)
  // where it differs.
  struct Change {
    int tile;
    unsigned edges;
    int low, high;
    TileBox box;           // of the tile as it now is
    std::uint64_t digest;  // what the change adds to the digest
  };
  // Recomputes rows low .. high of tile (c, r) of `into` from `from` (every
  // row of a tile at the board's edge). It writes the tile's cells and the
  // births beside the board that it keeps, nothing else of `kept`: tiles of
  // different tile rows may be recomputed at once.
  Change recompute(int c, int r, int low, int high, const Rule& rule, const TABLE& from,
                   TABLE& into, Kept& kept) const;
  // The births beside the board that tile (c, r) gives from `from`, if it
  // lies at the board's edge, into `kept`.
  void births_beside(int c, int r, const Rule& rule, const TABLE& from, Kept& kept) const;
  // The work list's tiles from `first` to `end`, recomputed into `results`.
  void recompute_run(std::size_t first, std::size_t end, const Rule& rule,
                     std::vector<Change>& results);
  void set_tile_box(int tile, const TileBox& box, Kept& kept) const;
  static void widen(TileBox& box, int x_low, int x_high, int y);
  // The clip box of a kept table; false when it has no live places.
  bool box_of(const Kept& kept, int& min_x, int& min_y, int& max_x, int& max_y) const;
  bool wants_tracking() const;
  long tiles_in_box() const;

  // Tracking stops when more than this share of the box's tiles is
  // recomputed, and is tried again after MIN_BACKOFF generations, doubling
  // up to MAX_BACKOFF while it does not pay.
  static constexpr long WORK_SHARE_NUMERATOR = 1;
  static constexpr long WORK_SHARE_DENOMINATOR = 3;
  static constexpr std::uint64_t MIN_BACKOFF = 8;
  static constexpr std::uint64_t MAX_BACKOFF = 1024;

  int w_, h_;
  int columns_, rows_;  // of tiles
  long track_from_tiles_;
  TABLE* now_;     // generation t
  TABLE* before_;  // generation t - 1
  TABLE* spare_;   // older; cleared before a plain step writes it
  bool first_ = true;
  bool tracking_ = false;
  std::uint64_t generation_ = 0;
  std::uint64_t retry_at_ = 0;
  std::uint64_t backoff_ = MIN_BACKOFF;
  int tracked_steps_ = 0;
  std::uint64_t plain_run_ = 0;  // plain steps since the last tracked one
  Kept kept_now_, kept_before_;
  // Tiles that differ from two generations before, with the Edge bits of
  // their change, and marks for collecting the tiles near them.
  std::vector<Change> changed_;
  std::vector<std::uint32_t> stamp_;
  std::uint32_t stamp_value_ = 0;
  // The tiles to recompute, and the rows of each.
  std::vector<int> work_;
  std::vector<std::uint8_t> work_low_, work_high_;
  // The threads, and what each band of tile rows gave.
  int threads_ = 1;
  long tiles_per_thread_ = TILES_PER_THREAD;
  int threads_used_ = 1;
  std::unique_ptr<TilePool> pool_;
  std::vector<std::vector<Change>> band_results_;
};

}  // namespace step

#endif  // TESSARWICK_STEPTRACKED_H
