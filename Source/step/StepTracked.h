#ifndef TESSARWICK_STEPTRACKED_H
#define TESSARWICK_STEPTRACKED_H

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <vector>

#include "step/Rule.h"
#include "step/StepArea.h"

class TABLE;

namespace step {

class TilePool;

// Storage in whole cache lines: the first element starts one.
template <typename T>
struct LineAllocator {
  using value_type = T;
  static constexpr std::size_t LINE = 64;
  LineAllocator() = default;
  template <typename U>
  explicit LineAllocator(const LineAllocator<U>& /*other*/) {}
  T* allocate(std::size_t n) {
    return static_cast<T*>(::operator new (n * sizeof(T), std::align_val_t{LINE}));
  }
  void deallocate(T* p, std::size_t /*n*/) { ::operator delete (p, std::align_val_t{LINE}); }
  friend bool operator==(const LineAllocator& /*a*/, const LineAllocator& /*b*/) { return true; }
  friend bool operator!=(const LineAllocator& /*a*/, const LineAllocator& /*b*/) { return false; }
};

// When tracking pays, as the bounded board's tracker and the torus's
// stepper both decide it: it does not start, or stops, where more than two
// thirds of the box's tiles differ from two generations before (or are
// recomputed), and is tried again after a wait of MIN_BACKOFF generations
// that doubles up to MAX_BACKOFF each time it does not pay.
struct TrackingSchedule {
  static constexpr long WORK_SHARE_NUMERATOR = 2;
  static constexpr long WORK_SHARE_DENOMINATOR = 3;
  static constexpr std::uint64_t MIN_BACKOFF = 8;
  static constexpr std::uint64_t MAX_BACKOFF = 1024;
  // Whether `changing` tiles of a box of `tiles` leave tracking worth it.
  static bool pays(long changing, long tiles) {
    return changing * WORK_SHARE_DENOMINATOR <= tiles * WORK_SHARE_NUMERATOR;
  }
  // Whether tracking may be tried at generation g.
  bool due(std::uint64_t g) const { return g >= retry_at; }
  // It did not pay at generation g: tried again after the wait, which doubles.
  void put_off(std::uint64_t g) {
    retry_at = g + backoff;
    backoff = std::min(backoff * 2, MAX_BACKOFF);
  }
  // It paid: the next wait is the shortest again.
  void paid() { backoff = MIN_BACKOFF; }
  // Never again (no memory for it).
  void give_up() { retry_at = UINT64_MAX; }

  std::uint64_t retry_at = 0;
  std::uint64_t backoff = MIN_BACKOFF;
};

// Steps a board for many generations, recomputing only where something can
// change. The board is cut into tiles of 64 columns by TILE_ROWS rows. A
// place whose 3 x 3 neighbourhood is what it was two generations earlier
// will be what it was two generations earlier, so while the run steps back
// and forth between two generations (generation t + 1 is written over t - 1)
// a tile is recomputed only when it or one of its eight neighbours differs
// from two generations before; still lifes and everything of period 2 cost
// nothing. A tile's change, the box of its live cells, the births just
// outside the board beside it and its share of the digest are kept as it is
// recomputed, so a generation costs in proportion to the tiles near change.
//
// While tracking, the two generations live in a store of the tracker's own,
// each tile's rows one word apiece and side by side, with a ring of empty
// tiles around the board, so that a tile is recomputed with whole vectors
// and no test at the board's edge. The tables follow the store when asked
// for: now() writes the tiles that changed since into the latest one.
//
// While the live cells' box is small, or under a rule with birth on 0, the
// steps are TABLE::process_me into a third table (in bands of rows on
// threads, for a big box; under birth on 0 every step is of the whole board),
// and the tiles are not kept.
//
// The cells and the clip box of every generation are those that repeated
// process_me between two tables gives: each generation written into the
// table of the generation before the last, cleared, so that a generation
// without live places keeps that table's box.
class Tracker {
 public:
  static constexpr int TILE_COLUMNS = 64;
  static constexpr int TILE_ROWS = 32;
  // Rows of a tile, a bit each (row i: bit i).
  using RowMask = std::uint64_t;
  static_assert(TILE_ROWS <= 64, "a tile's rows fit a mask");

  // `start` holds generation 0 (its clip box holding its live cells);
  // `other` and `spare` are tables of the same size whose cells are
  // overwritten. The first generation is written into `other`, and keeps its
  // box when it has no live places. The tables stay the caller's. Every step is
  // under `rule`.
  // Tracking starts once the window of a plain step would cover
  // `track_from_tiles` tiles (and stops below half of it); 0 tracks every
  // generation after the first, busy or not (for the tests).
  static constexpr long TRACK_FROM_TILES = 16;
  Tracker(TABLE* start, TABLE* other, TABLE* spare, const ::Rule& rule,
          long track_from_tiles = TRACK_FROM_TILES);
  Tracker(const Tracker&) = delete;
  Tracker& operator=(const Tracker&) = delete;

  // The tracked steps of a torus (StepTorus.h): `now` and `before` are its
  // padded tables of generations t and t - 1, (w + 2) x (h + 2) places whose
  // ring repeats the torus's opposite edges, each with the box of its live
  // places (empty: x and y from EMPTY_CLIP_MIN to EMPTY_CLIP_MAX). Every step
  // is tracked, under a rule without birth on 0 (the torus's stepper steps the
  // whole box itself where that pays). Nothing is born beyond the tables; after
  // each step the ring of the new generation is written again in the store
  // from the edges that the step recomputed, and its places that differ from
  // two generations before are marked as a tile's changes are. Each step
  // leaves the box of the live places (the empty box when there are none).
  // Throws std::bad_alloc when there is no memory for the store.
  struct Wrapped {};
  Tracker(TABLE* now, TABLE* before, const ::Rule& rule, Wrapped /*torus*/);
  // Both tables brought up to date, the latest and the one before it.
  void tables_up_to_date();

  // One generation.
  void step();
  // The table of the latest generation (one of the three), its cells
  // brought up to date. A table handed out earlier is up to date only until
  // the next step.
  TABLE* now();
  // A 64-bit digest of the latest generation's cells: equal boards give equal
  // digests, whatever their boxes; from the first time it is asked for, kept
  // up to date from the changed tiles.
  std::uint64_t digest();
  // The same digest, computed from the cells of a table (its box holding
  // them).
  static std::uint64_t digest_of(const TABLE& table);
  // Up to `threads` threads recompute the tiles of a generation, as many as
  // its work pays for: one for every `tiles_per_thread` tiles to recompute
  // (on this machine, two threads gain on one from some 220 tiles on), and
  // for every `box_tiles_per_thread` tiles of the box that a plain step
  // steps whole. The results are the same for every number.
  static constexpr long TILES_PER_THREAD = 128;
  static constexpr long BOX_TILES_PER_THREAD = 512;
  void set_threads(int threads) { set_threads(threads, TILES_PER_THREAD, BOX_TILES_PER_THREAD); }
  // The same number of tiles a thread for both.
  void set_threads(int threads, long tiles_per_thread) {
    set_threads(threads, tiles_per_thread, tiles_per_thread);
  }
  void set_threads(int threads, long tiles_per_thread, long box_tiles_per_thread);
  // The most threads that any step has used.
  int threads_used() const { return threads_used_; }
  // The generations the run steps in all, where it is known: tracking
  // starts only while at least MIN_TRACKED_RUN of them are left, enough to
  // repay the store's set-up (a short run of a big board is stepped whole).
  static constexpr std::uint64_t MIN_TRACKED_RUN = 16;
  void set_run_length(std::uint64_t generations) { run_length_ = generations; }
  // The clip box of the latest generation, as now()'s table will have it,
  // without bringing that table's cells up to date (each step sets it).
  Box latest_box() const;
  ~Tracker();

  // The builds of the tile kernels, widest first: eight rows to a vector
  // with AVX-512's funnel shifts, eight without them, four (AVX2), two (every
  // processor). The processor's widest runs, or a narrower one it has if
  // asked for (for the tests that compare them); with step::use_kernel's
  // portable kernels, two.
  enum class Vectors { EIGHT_FUNNEL, EIGHT, FOUR, PAIRS };
  static void use_vectors(Vectors widest);

  // Whether the last step recomputed tiles (rather than the whole box), and
  // how many.
  bool tracking() const { return tracking_; }
  std::size_t recomputed() const { return tracking_ ? work_count_ : 0; }

 private:
  // A tile's column and row.
  struct Place {
    int c, r;
  };
  // What is kept of one table while tracking.
  struct TileBox {
    std::uint8_t min_x, max_x, min_y, max_y;  // within the tile; min_x > max_x: empty
  };
  static_assert(sizeof(TileBox) == 4, "a tile's box compares as one word");
  struct Span {
    int low, high;  // empty when low > high
  };
  // Non-empty tiles in each tile column (or row), and the first and last
  // column that has any (low > high: none).
  struct Counted {
    std::vector<int> counts;
    int low = INT_MAX, high = INT_MIN;
    void count(int i, int step);
    void reset(int size);
  };
  struct Kept {
    std::vector<TileBox> boxes;
    Counted columns, rows;
    // Births just outside the board, by the tile beside them: x ranges of
    // the rows above and below, y ranges of the columns left and right.
    std::vector<Span> above, below, left, right;
    int births = 0;  // how many of those are not empty
    // The extents of the tiles' live cells and of those births (min > max:
    // none), each found again when a tile's box or a span of births moved;
    // the clip box is the two together.
    Box tiles{}, spans{};
    bool tiles_moved = true, spans_moved = true;
    std::uint64_t digest = 0;
  };

  struct TileRule;
  void plain_step();
  // Threads for a plain step: as many as the tiles of the box (of the board,
  // under birth on 0) pay for.
  int plain_threads() const;
  // The plain step into `target` in bands of rows, on `threads` threads;
  // `whole_words` when the bands write no word in common (the window spans
  // the board's width, and its rows are whole words), so that bands that
  // meet may run together.
  void banded_step(TABLE& target, int threads, bool whole_words);
  // band(low, high, b) for bands b of rows first .. last (at most
  // BANDS_PER_THREAD * threads of them), on up to `threads` threads; if
  // `apart`, bands that run together are a band apart.
  static constexpr int BANDS_PER_THREAD = 4;
  void run_bands(long first, long last, int threads,
                 const std::function<void(long, long, std::size_t)>& band, bool apart = false);
  static std::uint64_t digest_of_rows(const TABLE& table, int first, int last);
  // The digest of store p's cells.
  std::uint64_t store_digest(int p) const;
  // The tiles where two tables differ, within their boxes.
  long differing_tiles(const TABLE& a, const TABLE& b);
  void tracked_step();
  void start_tracking();
  // Both tables brought up to date, for the plain steps that follow.
  void stop_tracking();
  // The rows of tile (c, r) of store p; c from -1 to columns_ and r from -1
  // to rows_ (the ring's tiles are empty).
  std::uint64_t* tile_of(int p, int c, int r) { return store_[p].data() + tile_place(c, r); }
  const std::uint64_t* tile_of(int p, int c, int r) const {
    return store_[p].data() + tile_place(c, r);
  }
  std::size_t tile_place(int c, int r) const {
    return (static_cast<std::size_t>(r + 1) * static_cast<std::size_t>(columns_ + 2) +
            static_cast<std::size_t>(c + 1)) *
           TILE_ROWS;
  }
  // The cells of a table (within its box) into store p, emptied first.
  void load(const TABLE& table, int p);
  // The tiles of store p within a table's box emptied.
  void empty_store(const TABLE& table, int p);
  // The tiles of store p that its table is behind on, written into it.
  void bring_up_to_date(TABLE& table, int p);
  // The tile boxes and digest of store p, loaded from `table`, and with
  // `before` the births beside the board that store 1 - p (loaded from
  // `before`) gives.
  void keep_from_scratch(const TABLE& table, int p, Kept& kept, const TABLE* before);
  // A tile's change: the places where a row differs from two generations
  // before, a bit a column, in any row, the first and the last (what the
  // neighbours see), and what it makes of the kept state.
  struct Change {
    int c, r;
    std::uint64_t columns;  // 0: the tile did not change
    std::uint64_t top, bottom;
    int births;            // more spans of births beside the board not empty
    bool spans_moved;      // a span of births beside the board moved
    TileBox box;           // of the tile as it now is (when changed)
    std::uint64_t digest;  // what the change adds to the digest (when changed)
  };
  // Recomputes tile (c, r) of the store of generation t + 1 from that of t,
  // with the births beside the board that it keeps, nothing else of
  // `kept`: tiles may be recomputed at once on several threads.
  template <class Body>
  void recompute(Place place, const TileRule& rule, Kept& kept, Change& out);
  // The work loops, built for each kind of vector with its kernel inlined.
  struct Work;
  // The births beside the board that tile (c, r) of store p gives, if it lies
  // at the board's edge, into `kept`.
  // Returns how many more of them are not empty than before, and whether
  // any of them moved.
  struct Births {
    int more;
    bool moved;
  };
  Births births_beside(int c, int r, int p, const TileRule& rule, Kept& kept) const;
  // Marks tile (c, r) to be recomputed next, and those of the eight around
  // it that see its change: `columns`, `top` and `bottom` hold the places
  // that changed in any row, in the first and in the last (a bit a column).
  void mark_near(int c, int r, std::uint64_t columns, std::uint64_t top, std::uint64_t bottom);
  // The same marks in bitmaps laid out as marks_ and marked_rows_ whose
  // first row is ring row `first_row` (0 for those two).
  void mark_in(std::uint64_t* marks, std::uint64_t* marked_rows, int first_row, int c, int r,
               std::uint64_t columns, std::uint64_t top, std::uint64_t bottom) const;
  static void add_place(std::vector<Place>& places, int c, int r);
  // What a tile's change makes of the target's kept state and marks.
  void take(const Change& change);
  void set_tile_box(int c, int r, const TileBox& box, Kept& kept) const;
  // A tile's box written, for one run of the work list among several: the
  // box's bytes are the tile's own, while what it makes of the counts of
  // non-empty tiles and of whether the extent moved is kept in `run`.
  struct Run;
  void set_tile_box(int c, int r, const TileBox& box, Run& run);
  // A tile's change taken into the run's own results, on the run's thread;
  // merge() takes those of every run into the kept state and marks after.
  void take(const Change& change, Run& run);
  void merge(Run& run);
  static void widen(TileBox& box, int x_low, int x_high, int y);
  // The extent of a kept table's tiles' live cells, and of the births beside
  // the board (min > max: none).
  Box tiles_extent(const Kept& kept) const;
  Box spans_extent(const Kept& kept) const;
  bool wants_tracking() const;
  long tiles_in_box() const;

  ::Rule rule_;
  int w_, h_;
  int columns_, rows_;  // of tiles
  long track_from_tiles_;
  TABLE* now_;     // generation t
  TABLE* before_;  // generation t - 1
  TABLE* spare_;   // older; cleared before a plain step writes it
  bool first_ = true;
  bool tracking_ = false;
  std::uint64_t generation_ = 0;
  std::uint64_t run_length_ = UINT64_MAX;
  TrackingSchedule schedule_;
  int tracked_steps_ = 0;
  std::uint64_t plain_run_ = 0;  // plain steps since the last tracked one
  Kept kept_now_, kept_before_;
  // The store of the two generations while tracking: store_[current_] holds
  // generation t, the other t - 1. Each table is behind its store on the
  // tiles listed, marked in `behind`.
  // A tile's rows start a cache line (four lines of them), so that a vector
  // of eight rows is one line.
  using Store = std::vector<std::uint64_t, LineAllocator<std::uint64_t>>;
  Store store_[2];
  int current_ = 0;
  std::vector<std::uint8_t> behind_[2];
  std::vector<Place> behind_list_[2];
  // The rows of the last tile row that lie on the board, as masks.
  std::array<std::uint64_t, TILE_ROWS> last_rows_valid_{};
  // Whether the digest is kept (from the first time it is asked for).
  bool keep_digest_ = false;
  // The torus's padded tables (see the constructor with Wrapped): the tile
  // rows and columns whose ring the last step may have left behind its edges
  // (the ring's columns repeat the columns w and 1, its rows the rows h and
  // 1), flagged and listed, and the tiles whose ring it wrote; and how many
  // runs of the work list the last step had on threads (0: the list on one).
  bool wrap_ = false;
  std::vector<std::uint8_t> ring_row_flags_, ring_column_flags_;
  std::vector<int> ring_rows_, ring_columns_;
  std::vector<Place> ring_touched_;
  // The rows that a tile of the first and of the last tile row recomputes,
  // less the ring's (the first row's masks hold both when there is one).
  std::array<std::uint64_t, TILE_ROWS> ring_top_rows_{}, ring_bottom_rows_{};
  std::size_t runs_used_ = 0;
  // The ring of the new generation written again from its edges where the
  // step recomputed them, its changes marked.
  void rewrite_ring();
  // The tiles to recompute next, marked by tile row (a bit a tile), and the
  // tile rows with any marked (a bit a row). The ring's tiles take their
  // marks too (and are never recomputed), so that marking tests no edge.
  std::vector<std::uint64_t> marks_;
  int mark_words_ = 0;                        // of a tile row
  std::vector<std::uint64_t> board_columns_;  // a tile row's marks of the board's tiles
  std::vector<std::uint64_t> marked_rows_;
  // The tiles to recompute (listed here when on one thread), and how many.
  std::vector<Place> work_;
  std::size_t work_count_ = 0;
  // The tile rows with tiles marked, while threads are in use: the ring row
  // and how many tiles of the board it marks.
  struct MarkedRow {
    int ring_row, count;
  };
  std::vector<MarkedRow> marked_list_;
  // The tiles of a step recomputed in runs on `threads` threads.
  void threaded_runs(int threads, const TileRule& rule);
  // What one run of the work list makes of the kept state, while several
  // runs are recomputed at once: the sums and flags of its changes, the
  // tiles that filled (+1) or emptied (-1) in its order, the marks it sets
  // (rows `first_row` on of bitmaps laid out as marks_ and marked_rows_,
  // left empty again by merge()), and the tiles whose table it put behind;
  // in cache lines of its own, which its thread writes at every tile.
  struct Filled {
    int c, r, step;
  };
  struct alignas(64) Run {
    // The run's tiles: `tiles` of them from marked_list_[from_row] on, the
    // first `skip` tiles of that row left to the run before.
    std::size_t from_row = 0, skip = 0, tiles = 0;
    std::vector<Place> work;
    std::uint64_t digest = 0;
    int births = 0;
    bool spans_moved = false, tiles_moved = false;
    std::vector<Filled> filled;
    int first_row = 0, last_row = -1;
    std::vector<std::uint64_t> marks, marked_rows;
    std::vector<Place> behind;
    // Ready for the ring rows first_row .. last_row, with their bitmaps
    // empty.
    void start(int first, int last, std::size_t stride);
  };
  // The threads, and the runs of the work list on them.
  int threads_ = 1;
  long tiles_per_thread_ = TILES_PER_THREAD;
  long box_tiles_per_thread_ = BOX_TILES_PER_THREAD;
  int threads_used_ = 1;
  std::unique_ptr<TilePool> pool_;
  std::vector<Run> runs_;
};

}  // namespace step

#endif  // TESSARWICK_STEPTRACKED_H
