#include "step/Evolve.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "MainHeader.h"
#include "step/BoardBits.h"
#include "step/Plane.h"
#include "step/RecentDigests.h"
#include "step/StepTorus.h"
#include "step/StepTracked.h"
#include "step/TrackedTiles.h"

namespace step {

// A bounded board's run: on the plane without edges while its live cells
// keep clear of the outermost rows and columns (there the board evolves as
// the plane does, and a generation costs its live cells, not the board),
// then on the board's tracker. The board's table shows the plane's cells
// when asked: the rows of the cells it showed before cleared, the plane's
// live words written, no other byte touched. The clip box of each
// generation is the one the tracker's tables would carry: the live cells'
// box, or for a generation without any, that of the generation two before.
class BoundedRun {
 public:
  // The tracker's three tables (`board` holding generation 0, its box
  // holding its cells); `plane` to step on the plane while the cells keep
  // clear of the edges (the rule has no birth on 0).
  BoundedRun(TABLE* board, TABLE* other, TABLE* spare, const EvolveSettings& settings, bool plane)
      : board_(board), other_(other), spare_(spare), settings_(settings) {
    if (plane && clear_of_edges(box_of(*board))) {
      try {
        start_plane();
      } catch (const std::bad_alloc&) {
        plane_.reset();  // no memory for the plane: the tracker from the start
      }
    }
    if (!plane_) start_tracker();
  }

  void step() {
    if (tracker_) {
      tracker_->step();
      return;
    }
    plane_->step();
    ++generation_;
    const PlaneBox box = plane_->box();
    if (!box.empty) {
      boxes_[generation_ & 1] = Box{static_cast<int>(box.min_x), static_cast<int>(box.min_y),
                                    static_cast<int>(box.max_x), static_cast<int>(box.max_y)};
    }
    // A generation whose cells reach the outermost rows or columns is the
    // last the plane gives: the next may be born beyond the board.
    if (!box.empty && !clear_of_edges(boxes_[generation_ & 1])) hand_over();
  }

  TABLE* now() {
    if (tracker_) return tracker_->now();
    if (shown_ != generation_) show();
    return board_;
  }

  std::uint64_t digest() {
    if (tracker_) return tracker_->digest();
    // The tracker's digest, a term for each live row word.
    const long columns = (board_->get_w() + Tracker::TILE_COLUMNS - 1) / Tracker::TILE_COLUMNS;
    std::uint64_t total = 0;
    plane_->for_each_word([&](std::int64_t x, std::int64_t y, Plane::Word bits) {
      total += tracked::term(
          bits, static_cast<long>(y) * columns + static_cast<long>(x / Tracker::TILE_COLUMNS));
    });
    return total;
  }

  Box latest_box() const { return tracker_ ? tracker_->latest_box() : boxes_[generation_ & 1]; }

  int threads_used() const {
    return std::max(plane_threads_, tracker_ ? tracker_->threads_used() : 1);
  }

 private:
  static Box box_of(const TABLE& table) {
    return Box{table.get_CLIP_MIN_X(), table.get_CLIP_MIN_Y(), table.get_CLIP_MAX_X(),
               table.get_CLIP_MAX_Y()};
  }
  // Whether a box lies inside the board, off its outermost rows and columns.
  bool clear_of_edges(const Box& box) const {
    return box.min_x >= 1 && box.min_y >= 1 && box.max_x <= board_->get_w() - 2 &&
           box.max_y <= board_->get_h() - 2;
  }

  void start_plane() {
    plane_ = std::make_unique<Plane>(settings_.rule);
    plane_->set_threads(settings_.threads);
    boxes_[0] = box_of(*board_);
    boxes_[1] = box_of(*other_);
    shown_box_ = boxes_[0];
    // The board's live words, row by row across its box.
    const long w = board_->get_w();
    const int first_word = boxes_[0].min_x / Tracker::TILE_COLUMNS;
    const int last_word = boxes_[0].max_x / Tracker::TILE_COLUMNS;
    for (int y = boxes_[0].min_y; y <= boxes_[0].max_y; ++y) {
      for (int c = first_word; c <= last_word; ++c) {
        const long x = static_cast<long>(c) * Tracker::TILE_COLUMNS;
        Plane::Word bits = 0;
        BoardBits::read_run(*board_, y * w + x, std::min<long>(Tracker::TILE_COLUMNS, w - x),
                            &bits);
        if (bits != 0) plane_->set_word(x, y, bits);
      }
    }
  }

  // The board's table brought to the plane's latest generation.
  void show() {
    const long w = board_->get_w();
    if (shown_box_.min_x <= shown_box_.max_x) {
      for (int y = shown_box_.min_y; y <= shown_box_.max_y; ++y) {
        BoardBits::fill_run(*board_, y * w + shown_box_.min_x,
                            shown_box_.max_x - shown_box_.min_x + 1, false);
      }
    }
    shown_box_ = Box{EMPTY_CLIP_MIN, EMPTY_CLIP_MIN, EMPTY_CLIP_MAX, EMPTY_CLIP_MAX};
    plane_->for_each_word([&](std::int64_t x, std::int64_t y, Plane::Word bits) {
      BoardBits::write_run(*board_, static_cast<long>(y) * w + static_cast<long>(x),
                           std::min<long>(Tracker::TILE_COLUMNS, w - static_cast<long>(x)), &bits);
    });
    if (plane_->population() != 0) shown_box_ = boxes_[generation_ & 1];
    BoardBits::set_box(*board_, boxes_[generation_ & 1]);
    shown_ = generation_;
  }

  // The board's tracker from the latest generation on: the board shows it,
  // and the table the next generation is written into carries the box of
  // the one before.
  void hand_over() {
    show();
    BoardBits::set_box(*other_, boxes_[(generation_ + 1) & 1]);
    plane_threads_ = plane_->threads_used();
    plane_.reset();
    start_tracker();
  }

  void start_tracker() {
    tracker_ = std::make_unique<Tracker>(board_, other_, spare_, settings_.rule);
    tracker_->set_threads(settings_.threads);
    if (!settings_.until_settled) {
      tracker_->set_run_length(settings_.generations -
                               std::min(settings_.generations, generation_));
    }
  }

  TABLE* board_;
  TABLE* other_;
  TABLE* spare_;
  const EvolveSettings& settings_;
  std::unique_ptr<Plane> plane_;
  std::unique_ptr<Tracker> tracker_;
  std::uint64_t generation_ = 0;
  // The clip boxes of the latest generation and the one before, by the
  // parity of their numbers.
  Box boxes_[2]{};
  // The generation the board's table shows, and the box of its cells.
  std::uint64_t shown_ = 0;
  Box shown_box_{};
  int plane_threads_ = 1;
};

}  // namespace step

namespace {

using step::Box;

// Where the run's tables come from: the pool, or tables of the run's own.
class TableSupply {
 public:
  virtual ~TableSupply() = default;
  // A table of the board's size (nullptr when there is no memory for one).
  virtual TABLE* take() = 0;
  virtual void give_back(TABLE* table) = 0;
};

class PoolSupply : public TableSupply {
 public:
  // `first` (the run's board, at pool index `index`) is handed back as the
  // supply's own tables are.
  PoolSupply(TABLE* first, int index) { index_[first] = index; }
  TABLE* take() override {
    const int index = HANDLER::acquire_map();
    TABLE* table = index < 0 ? nullptr : HANDLER::map(index);
    if (table != nullptr) index_[table] = index;
    return table;
  }
  void give_back(TABLE* table) override {
    const auto found = index_.find(table);
    if (found == index_.end()) return;
    HANDLER::release_map(found->second);
    index_.erase(found);
  }
  // The pool index of a table of the supply.
  int index_of(const TABLE* table) const {
    const auto found = index_.find(table);
    return found == index_.end() ? -1 : found->second;
  }

 private:
  std::unordered_map<const TABLE*, int> index_;
};

// Tables of the run's own, made when first asked for; kept in a RunTables
// of the caller's when there is one.
class OwnSupply : public TableSupply {
 public:
  OwnSupply(int w, int h, std::vector<std::unique_ptr<TABLE>>& tables)
      : w_(w), h_(h), tables_(tables), used_(tables.size(), false) {}
  TABLE* take() override {
    for (std::size_t i = 0; i < tables_.size(); ++i) {
      if (!used_[i]) {
        // Cleared, as the pool hands its tables out.
        used_[i] = true;
        tables_[i]->clear(false);
        return tables_[i].get();
      }
    }
    try {
      tables_.push_back(std::make_unique<TABLE>(w_, h_));
      used_.push_back(true);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    return tables_.back().get();
  }
  void give_back(TABLE* table) override {
    for (std::size_t i = 0; i < tables_.size(); ++i) {
      if (tables_[i].get() == table) used_[i] = false;
    }
  }

 private:
  int w_, h_;
  std::vector<std::unique_ptr<TABLE>>& tables_;
  std::vector<bool> used_;
};

// The bytes that hold the cells of a table's box (whole rows, on the board:
// [first, end), empty when the box holds no place of the board). Every
// table of a run holds its live cells within its box, so the bytes outside
// are 0 but for the spare bits of the last byte, which go with the cells:
// copying and comparing these bytes and the last one copies and compares
// the tables whole, without reading all of a huge board.
struct ByteSpan {
  long first = 0, end = 0;
};
ByteSpan box_bytes(const TABLE& table) {
  const long w = table.get_w();
  const long y0 = std::max(table.get_CLIP_MIN_Y(), 0);
  const long y1 = std::min(table.get_CLIP_MAX_Y(), table.get_h() - 1);
  const bool columns =
      std::max(table.get_CLIP_MIN_X(), 0) <= std::min(table.get_CLIP_MAX_X(), table.get_w() - 1);
  if (y0 > y1 || !columns) return {};
  return {y0 * w / 8, std::min(BoardBits::byte_count(table), ((y1 + 1) * w + 7) / 8)};
}

// `from`'s cells and box into `to`, a table of its size without live cells.
void copy_into_cleared(const TABLE& from, TABLE& to) {
  const ByteSpan span = box_bytes(from);
  const unsigned char* source = BoardBits::bytes(from);
  unsigned char* target = BoardBits::bytes(to);
  std::copy(source + span.first, source + span.end, target + span.first);
  const long last = BoardBits::byte_count(from) - 1;
  if (last >= 0) target[last] = source[last];
  BoardBits::set_box(to, Box{from.get_CLIP_MIN_X(), from.get_CLIP_MIN_Y(), from.get_CLIP_MAX_X(),
                             from.get_CLIP_MAX_Y()});
}

// Whether two tables of a run hold the same cells (as == compares them).
bool same_cells(const TABLE& a, const TABLE& b) {
  if (a.get_w() != b.get_w() || a.get_h() != b.get_h()) return false;
  ByteSpan span = box_bytes(a);
  const ByteSpan other = box_bytes(b);
  if (span.first == span.end) {
    span = other;
  } else if (other.first != other.end) {
    span = {std::min(span.first, other.first), std::max(span.end, other.end)};
  }
  const unsigned char* x = BoardBits::bytes(a);
  const unsigned char* y = BoardBits::bytes(b);
  const long last = BoardBits::byte_count(a) - 1;
  return std::equal(x + span.first, x + span.end, y + span.first) &&
         (last < 0 || x[last] == y[last]);
}

// The board of generation `generation`, computed again from the first board
// into a table of `supply` (nullptr when there is no memory), on the torus
// when the run is on one.
TABLE* recompute(TableSupply& supply, const TABLE& first, std::uint64_t generation,
                 const EvolveSettings& settings) {
  const Rule& rule = settings.rule;
  TABLE* board = supply.take();
  if (board == nullptr) return nullptr;
  copy_into_cleared(first, *board);
  if (settings.torus) {
    try {
      step::TorusStepper torus(board, rule);
      torus.set_run_length(generation);
      for (std::uint64_t g = 0; g < generation; ++g) torus.step();
      torus.now();
    } catch (const std::bad_alloc&) {
      supply.give_back(board);
      return nullptr;
    }
    return board;
  }
  if (generation == 0) return board;
  // Two tables in turn, each generation written over the one before the
  // last, whose box's rows are cleared first (the rest of it is empty).
  TABLE* next = supply.take();
  if (next == nullptr) {
    supply.give_back(board);
    return nullptr;
  }
  for (std::uint64_t g = 0; g < generation; ++g) {
    if (g > 0) {
      const ByteSpan span = box_bytes(*next);
      std::fill(BoardBits::bytes(*next) + span.first, BoardBits::bytes(*next) + span.end, 0);
    }
    board->process_me(next, rule);
    std::swap(board, next);
  }
  supply.give_back(next);
  return board;
}

// Whether `table` has a live cell in its outermost rows or columns, looking
// only where its clip box reaches them.
bool cells_on_edge(const TABLE& table) {
  const int w = table.get_w();
  const int h = table.get_h();
  const int x0 = std::max(table.get_CLIP_MIN_X(), 0);
  const int x1 = std::min(table.get_CLIP_MAX_X(), w - 1);
  const int y0 = std::max(table.get_CLIP_MIN_Y(), 0);
  const int y1 = std::min(table.get_CLIP_MAX_Y(), h - 1);
  if (x0 > x1 || y0 > y1) return false;
  for (const int y : {0, h - 1}) {
    if (y < y0 || y > y1) continue;
    for (int x = x0; x <= x1; ++x) {
      if (table.get(x, y)) return true;
    }
  }
  for (const int x : {0, w - 1}) {
    if (x < x0 || x > x1) continue;
    for (int y = y0; y <= y1; ++y) {
      if (table.get(x, y)) return true;
    }
  }
  return false;
}

// Whether the latest generation has live cells on the board's edge: its box
// says where they may be (each step keeps it), and only a box that reaches
// the edge has the cells themselves looked at.
template <class Stepper>
bool reached_edge(Stepper& tracker, int w, int h) {
  const step::Box box = tracker.latest_box();
  if (box.min_x > 0 && box.min_y > 0 && box.max_x < w - 1 && box.max_y < h - 1) return false;
  return cells_on_edge(*tracker.now());
}

// The generations of a run on `stepper` (the tracker, or the torus's
// stepper), from `board`: a fixed count, or until the board settles.
// `watch(g)` follows each step. False when there was no memory for the first
// board's copy or for confirming a repeat.
template <class Stepper>
bool step_generations(Stepper& stepper, const TABLE& board, TableSupply& supply,
                      const EvolveSettings& settings, const EachGeneration& each,
                      const std::function<void(std::uint64_t)>& watch, EvolveResult& result) {
  if (!settings.until_settled) {
    for (std::uint64_t g = 1; g <= settings.generations; ++g) {
      stepper.step();
      result.generations = g;
      watch(g);
      each(g, RunBoard(stepper));
    }
    return true;
  }

  // The first board is kept for confirming a repeat.
  TABLE* const first = supply.take();
  if (first == nullptr) return false;
  copy_into_cleared(board, *first);

  step::RecentDigests recent(settings.max_period);
  recent.add(stepper.digest(), 0);

  bool failed = false;
  for (std::uint64_t g = 1; g <= settings.max_generations; ++g) {
    stepper.step();
    result.generations = g;
    watch(g);
    each(g, RunBoard(stepper));
    const std::uint64_t digest = stepper.digest();
    if (const std::optional<std::uint64_t> found = recent.find(digest)) {
      const std::uint64_t earlier = *found;
      TABLE* again = recompute(supply, *first, earlier, settings);
      if (again == nullptr) {
        failed = true;
        break;
      }
      const bool same = same_cells(*again, *stepper.now());
      supply.give_back(again);
      if (same) {
        result.settled = true;
        result.settled_at = earlier;
        result.period = g - earlier;
        break;
      }
    }
    recent.add(digest, g);
  }
  supply.give_back(first);
  return !failed;
}

// The run on a torus: every generation in the board's own table, which ends
// holding the last (`last` is `board`, or nullptr when there was no memory).
EvolveResult evolve_torus(TABLE* board, TableSupply& supply, const EvolveSettings& settings,
                          const EachGeneration& each, TABLE*& last) {
  EvolveResult result;
  last = nullptr;
  std::unique_ptr<step::TorusStepper> torus;
  try {
    torus = std::make_unique<step::TorusStepper>(board, settings.rule);
  } catch (const std::bad_alloc&) {
    return result;
  }
  torus->set_threads(settings.threads);
  if (!settings.until_settled) torus->set_run_length(settings.generations);
  const bool done = step_generations(
      *torus, *board, supply, settings, each, [](std::uint64_t /*g*/) {}, result);
  result.threads = torus->threads_used();
  last = done ? torus->now() : nullptr;
  return result;
}

// The run itself on `board` (a table the caller keeps), with tables from
// `supply`; `last` is the table of the last generation (`board` or one of
// the supply's), nullptr when there was no memory.
EvolveResult evolve_on(TABLE* board, TableSupply& supply, const EvolveSettings& settings,
                       const EachGeneration& each, TABLE*& last) {
  if (settings.torus) return evolve_torus(board, supply, settings, each, last);
  EvolveResult result;
  last = nullptr;
  // The tracked stepping's two other tables.
  TABLE* other = supply.take();
  TABLE* spare = supply.take();
  if (other == nullptr || spare == nullptr) {
    supply.give_back(other);
    supply.give_back(spare);
    return result;
  }
  const bool plane =
      !settings.rule.birth_on_zero() &&
      static_cast<std::uint64_t>(board->get_w()) * static_cast<std::uint64_t>(board->get_h()) >=
          settings.plane_from_cells;
  step::BoundedRun tracker(board, other, spare, settings, plane);
  bool watching = settings.watch_edge;
  if (watching && cells_on_edge(*board)) {
    result.reached_edge = true;
    watching = false;
  }
  // After each step: whether the edge has been reached now.
  auto watch = [&](std::uint64_t g) {
    if (!watching || !reached_edge(tracker, board->get_w(), board->get_h())) return;
    result.reached_edge = true;
    result.edge_generation = g;
    watching = false;
  };
  const bool done = step_generations(tracker, *board, supply, settings, each, watch, result);
  // The tables that do not hold the last generation go back.
  result.threads = tracker.threads_used();
  last = tracker.now();
  for (TABLE* table : {other, spare}) {
    if (table != last) supply.give_back(table);
  }
  if (!done) {
    if (last != board) supply.give_back(last);
    last = nullptr;
  }
  return result;
}

}  // namespace

const TABLE& RunBoard::table() const {
  if (bounded_ != nullptr) return *bounded_->now();
  return tracker_ != nullptr ? *tracker_->now() : *torus_->now();
}

EvolveResult evolve(int board, const EvolveSettings& settings, const EachGeneration& each) {
  TABLE* const start = HANDLER::map(board);
  PoolSupply supply(start, board);
  TABLE* last = nullptr;
  EvolveResult result =
      start == nullptr ? EvolveResult{} : evolve_on(start, supply, settings, each, last);
  result.board = last == nullptr ? -1 : supply.index_of(last);
  // The first board's index is handed back when another holds the last.
  if (last != nullptr && last != start) supply.give_back(start);
  return result;
}

class RunTablesAccess {
 public:
  static std::vector<std::unique_ptr<TABLE>>& tables_for(RunTables& keep, int w, int h) {
    if (keep.w_ != w || keep.h_ != h) {
      keep.tables_.clear();
      keep.w_ = w;
      keep.h_ = h;
    }
    return keep.tables_;
  }
};

RunTables::RunTables() = default;
RunTables::~RunTables() = default;

EvolveResult evolve_table(TABLE& board, const EvolveSettings& settings, const EachGeneration& each,
                          RunTables* keep) {
  std::vector<std::unique_ptr<TABLE>> own;
  OwnSupply supply(
      board.get_w(), board.get_h(),
      keep != nullptr ? RunTablesAccess::tables_for(*keep, board.get_w(), board.get_h()) : own);
  TABLE* last = nullptr;
  EvolveResult result = evolve_on(&board, supply, settings, each, last);
  if (last == nullptr) throw std::bad_alloc();
  // The last generation's table and the board's change cells (the run's
  // tables are spares from here on) rather than copying them.
  if (last != &board) BoardBits::swap_cells(*last, board);
  return result;
}
