// The torus stepper: generations kept in padded tables whose ring repeats
// the opposite edges, stepped by the bounded board's step, or tracked where
// few tiles change (see StepTorus.h).
#include "step/StepTorus.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <new>
#include <vector>

#include "MainHeader.h"
#include "step/PackedBits.h"
#include "step/StepTracked.h"
#include "step/StepWindow.h"
#include "step/TilePool.h"

namespace step {

namespace {

using packed::Word;
using packed::WORD_BITS;

// `count` bits of `src` from bit `from` on written into `dst` from bit `to`
// on, a word at a time; the two runs do not overlap.
void copy_bits(unsigned char* dst, long to, const unsigned char* src, long src_length, long from,
               long count) {
  if (count <= 0) return;
  packed::BitWriter out(dst, to);
  long done = 0;
  for (; done + WORD_BITS <= count; done += WORD_BITS) {
    out.put(packed::load_bits(src, src_length, from + done), WORD_BITS);
  }
  if (done < count) {
    const int rest = static_cast<int>(count - done);
    out.put(packed::load_bits(src, src_length, from + done) & ((Word{1} << rest) - 1), rest);
  }
  out.finish();
}

bool is_empty(const Box& box) { return box.min_x > box.max_x || box.min_y > box.max_y; }

constexpr Box NO_BOX{EMPTY_CLIP_MIN, EMPTY_CLIP_MIN, EMPTY_CLIP_MAX, EMPTY_CLIP_MAX};

// Bands of rows for each thread, each at least this many rows; bands that
// run together are a band apart, as the window's kernels need.
constexpr int BANDS_PER_THREAD = 4;
constexpr long BAND_ROWS = 4;
constexpr long TILE_COLUMNS = 64;
constexpr long TILE_ROWS = 32;
static_assert(TILE_COLUMNS == Tracker::TILE_COLUMNS && TILE_ROWS == Tracker::TILE_ROWS,
              "the bands count the tracker's tiles");

// Tracking is started, stopped and tried again as the bounded board's tracker
// does it (TrackingSchedule); it starts only while MIN_TRACKED_RUN
// generations of the run are left.
constexpr std::uint64_t MIN_TRACKED_RUN = Tracker::MIN_TRACKED_RUN;

// A padded table's box, less the ring's places: its inside rows and columns
// that may hold live cells (min > max: none).
Box inside_of(const TABLE& pad) {
  const Box box{std::max(pad.get_CLIP_MIN_X(), 1), std::max(pad.get_CLIP_MIN_Y(), 1),
                std::min(pad.get_CLIP_MAX_X(), pad.get_w() - 2),
                std::min(pad.get_CLIP_MAX_Y(), pad.get_h() - 2)};
  return is_empty(box) ? NO_BOX : box;
}

}  // namespace

TorusStepper::TorusStepper(TABLE* board, const ::Rule& rule, long track_from_tiles)
    : board_(board),
      rule_(rule),
      w_(board->get_w()),
      h_(board->get_h()),
      track_from_tiles_(std::max(track_from_tiles, 0L)) {
  if (w_ > INT_MAX - 2 || h_ > INT_MAX - 2) throw std::bad_alloc();
  for (int p = 0; p < 2; ++p) {
    auto& pad = pads_[p];
    pad = std::make_unique<TABLE>(w_ + 2, h_ + 2);
    pad->clip_min_x = pad->clip_min_y = EMPTY_CLIP_MIN;
    pad->clip_max_x = pad->clip_max_y = EMPTY_CLIP_MAX;
  }
  // The board's cells (within its box) into the first padded table's inside.
  const Box box{std::max(board->clip_min_x, 0), std::max(board->clip_min_y, 0),
                std::min(board->clip_max_x, w_ - 1), std::min(board->clip_max_y, h_ - 1)};
  TABLE& pad = *pads_[0];
  const long pad_w = static_cast<long>(w_) + 2;
  inside_ = NO_BOX;
  if (!is_empty(box)) {
    for (long y = box.min_y; y <= box.max_y; ++y) {
      copy_bits(pad.data, (y + 1) * pad_w + 1, board->data, board->length, y * w_, w_);
    }
    inside_ = {box.min_x + 1, box.min_y + 1, box.max_x + 1, box.max_y + 1};
    board_low_ = box.min_y;
    board_high_ = box.max_y;
  }
  fill_ring(pad, inside_, inside_.min_y, inside_.max_y);
}

TorusStepper::~TorusStepper() = default;

void TorusStepper::fill_ring(TABLE& pad, Box inside, int y0, int y1) const {
  const long pad_w = static_cast<long>(w_) + 2;
  // The ring's columns, beside the inside rows that may hold live cells or
  // that the step wrote; the ring's other places are dead.
  for (long y = std::max(y0, 1); y <= std::min(y1, h_); ++y) {
    pad.raw_put(y * pad_w, pad.raw_get(y * pad_w + w_));
    pad.raw_put(y * pad_w + w_ + 1, pad.raw_get(y * pad_w + 1));
  }
  // The ring's rows, whole (their ends are the corners), when the inside's
  // first or last row may hold live cells or the step wrote the ring's rows.
  if (y0 <= 1 || y1 >= h_) {
    copy_bits(pad.data, 0, pad.data, pad.length, static_cast<long>(h_) * pad_w, pad_w);
    copy_bits(pad.data, (static_cast<long>(h_) + 1) * pad_w, pad.data, pad.length, pad_w, pad_w);
  }
  // The box of the padded table: the inside's, and the ring's places that
  // repeat its edges.
  if (is_empty(inside)) {
    pad.clip_min_x = pad.clip_min_y = EMPTY_CLIP_MIN;
    pad.clip_max_x = pad.clip_max_y = EMPTY_CLIP_MAX;
    return;
  }
  pad.clip_min_x = inside.max_x == w_ ? 0 : inside.min_x;
  pad.clip_max_x = inside.min_x == 1 ? w_ + 1 : inside.max_x;
  pad.clip_min_y = inside.max_y == h_ ? 0 : inside.min_y;
  pad.clip_max_y = inside.min_y == 1 ? h_ + 1 : inside.max_y;
}

void TorusStepper::step() {
  ++generation_;
  board_behind_ = true;
  if (tracker_) {
    last_tracked_ = true;
    tracked_step();
    return;
  }
  last_tracked_ = false;
  plain_step();
  try_tracking();
}

void TorusStepper::tracked_step() {
  tracker_->step();
  last_recomputed_ = tracker_->recomputed();
  if (track_from_tiles_ == 0 || ++tracked_steps_ < 2) return;
  // Where most tiles change anyway, or the box has shrunk, the whole box's
  // step is faster.
  const long tiles = tiles_in_box(tracker_->latest_box(), w_ + 2, h_ + 2);
  if (tiles < track_from_tiles_ / 2 ||
      !TrackingSchedule::pays(static_cast<long>(tracker_->recomputed()), tiles)) {
    stop_tracking();
    schedule_.put_off(generation_);
  } else {
    schedule_.paid();
  }
}

void TorusStepper::try_tracking() {
  if (rule_.birth_on_zero() || !schedule_.due(generation_)) return;
  TABLE& now = *pads_[current_];
  TABLE& before = *pads_[previous_];
  const long tiles = tiles_in_box({now.clip_min_x, now.clip_min_y, now.clip_max_x, now.clip_max_y},
                                  w_ + 2, h_ + 2);
  if (tiles < track_from_tiles_) return;
  if (track_from_tiles_ != 0) {
    if (run_length_ - std::min(run_length_, generation_) < MIN_TRACKED_RUN) return;
    // Where most tiles differ from generation t - 2, tracking would not pay
    // yet. The whole box's steps keep t - 2 in the third table while
    // tracking is to be tried: it is there from the step after the next on.
    if (!pads_[2]) {
      try {
        pads_[2] = std::make_unique<TABLE>(w_ + 2, h_ + 2);
      } catch (const std::bad_alloc&) {
        schedule_.give_up();
        return;
      }
      pads_[2]->clip_min_x = pads_[2]->clip_min_y = EMPTY_CLIP_MIN;
      pads_[2]->clip_max_x = pads_[2]->clip_max_y = EMPTY_CLIP_MAX;
      held_[2] = UINT64_MAX;
    }
    if (generation_ < 2 || held_[third()] != generation_ - 2) return;
    if (!TrackingSchedule::pays(differing_tiles(now, *pads_[third()]), tiles)) {
      schedule_.put_off(generation_);
      return;
    }
  }
  try {
    tracker_ = std::make_unique<Tracker>(&now, &before, rule_, Tracker::Wrapped{});
  } catch (const std::bad_alloc&) {
    // No memory for the store of tiles: the whole box is stepped from now
    // on.
    tracker_.reset();
    schedule_.give_up();
    return;
  }
  // The tracked work list's threads as the bounded board's, unless the
  // caller asked for its own number of tiles a thread.
  const long work_tiles =
      tiles_per_thread_ == TILES_PER_THREAD ? Tracker::TILES_PER_THREAD : tiles_per_thread_;
  tracker_->set_threads(threads_, work_tiles, tiles_per_thread_);
  tracked_steps_ = 0;
}

void TorusStepper::stop_tracking() {
  tracker_->tables_up_to_date();
  const TABLE* latest = tracker_->now();
  if (latest != pads_[current_].get()) std::swap(current_, previous_);
  held_[current_] = generation_;
  held_[previous_] = generation_ - 1;
  inside_ = inside_of(*latest);
  threads_used_ = std::max(threads_used_, tracker_->threads_used());
  tracker_.reset();
}

int TorusStepper::threads_used() const {
  return tracker_ ? std::max(threads_used_, tracker_->threads_used()) : threads_used_;
}

std::size_t TorusStepper::recomputed() const { return last_tracked_ ? last_recomputed_ : 0; }

long TorusStepper::tiles_in_box(const Box& box, int pad_w, int pad_h) {
  if (is_empty(box)) return 0;
  const long x0 = std::max(box.min_x, 0);
  const long y0 = std::max(box.min_y, 0);
  const long x1 = std::min(box.max_x, pad_w - 1);
  const long y1 = std::min(box.max_y, pad_h - 1);
  return (x1 / TILE_COLUMNS - x0 / TILE_COLUMNS + 1) * (y1 / TILE_ROWS - y0 / TILE_ROWS + 1);
}

long TorusStepper::differing_tiles(const TABLE& a, const TABLE& b) {
  // Within the two boxes together (both exact), a word of each row at each
  // tile column, a tile's rows only up to the first that differs (a busy
  // tile's first).
  const auto empty = [](const TABLE& t) {
    return t.clip_min_x > t.clip_max_x || t.clip_min_y > t.clip_max_y;
  };
  if (empty(a) && empty(b)) return 0;
  const TABLE& one = empty(a) ? b : a;
  const TABLE& other = empty(b) ? a : b;
  const long w = a.get_w();
  const long x0 = std::min(one.clip_min_x, other.clip_min_x);
  const long x1 = std::max(one.clip_max_x, other.clip_max_x);
  const long y0 = std::min(one.clip_min_y, other.clip_min_y);
  const long y1 = std::max(one.clip_max_y, other.clip_max_y);
  long count = 0;
  for (long r = y0 / TILE_ROWS; r <= y1 / TILE_ROWS; ++r) {
    const long first = std::max(y0, r * TILE_ROWS);
    const long end = std::min(y1 + 1, (r + 1) * TILE_ROWS);
    for (long c = x0 / TILE_COLUMNS; c <= x1 / TILE_COLUMNS; ++c) {
      const long x = c * TILE_COLUMNS;
      const long bits = std::min(TILE_COLUMNS, w - x);
      const Word valid = bits >= WORD_BITS ? ~Word{0} : (Word{1} << bits) - 1;
      for (long y = first; y < end; ++y) {
        if (((packed::load_bits(a.data, a.length, y * w + x) ^
              packed::load_bits(b.data, b.length, y * w + x)) &
             valid) != 0) {
          ++count;
          break;
        }
      }
    }
  }
  return count;
}

void TorusStepper::plain_step() {
  // Over t - 1, unless tracking is to be tried after this step (t - 1 is
  // then kept as t - 2 for the comparison).
  const int target = pads_[2] && schedule_.due(generation_) ? third() : previous_;
  TABLE& from = *pads_[current_];
  TABLE& to = *pads_[target];
  const int pad_w = w_ + 2;
  const int pad_h = h_ + 2;
  // The places the step writes: the box widened by one, within the padded
  // table (the whole of it under birth on 0).
  Box window{0, 0, pad_w - 1, pad_h - 1};
  if (!rule_.birth_on_zero()) {
    const Box box{from.clip_min_x, from.clip_min_y, from.clip_max_x, from.clip_max_y};
    window = is_empty(box)
                 ? NO_BOX
                 : Box{std::max(box.min_x - 1, 0), std::max(box.min_y - 1, 0),
                       std::min(box.max_x + 1, pad_w - 1), std::min(box.max_y + 1, pad_h - 1)};
  }
  // The target holds generation t - 1 within its box: its rows are cleared
  // unless the window covers the box (every place of the window is written).
  const Box old{to.clip_min_x, to.clip_min_y, to.clip_max_x, to.clip_max_y};
  const bool within = is_empty(old) || (!is_empty(window) && old.min_x >= window.min_x &&
                                        old.max_x <= window.max_x && old.min_y >= window.min_y &&
                                        old.max_y <= window.max_y);
  if (!within) {
    const long y0 = std::max(old.min_y, 0);
    const long y1 = std::min(old.max_y, pad_h - 1);
    if (y0 <= y1) {
      std::fill(to.data + y0 * pad_w / 8, to.data + std::min(to.length, ((y1 + 1) * pad_w + 7) / 8),
                0);
    }
  }
  to.clip_min_x = to.clip_min_y = EMPTY_CLIP_MIN;
  to.clip_max_x = to.clip_max_y = EMPTY_CLIP_MAX;
  const int threads = threads_for(window);
  Box found = NO_BOX;
  bool any = false;
  if (threads > 1) {
    any = banded_step(from, to, threads, found);
  } else {
    from.process_me(&to, rule_);
    found = {to.clip_min_x, to.clip_min_y, to.clip_max_x, to.clip_max_y};
    any = !is_empty(found);
  }
  // The live places of the inside; those of the ring and beyond it are not
  // this generation's, and the ring is written again from the inside.
  Box inside = NO_BOX;
  if (any) {
    inside = {std::max(found.min_x, 1), std::max(found.min_y, 1), std::min(found.max_x, w_),
              std::min(found.max_y, h_)};
    if (is_empty(inside)) inside = NO_BOX;
  }
  if (!is_empty(window)) fill_ring(to, inside, window.min_y, window.max_y);
  previous_ = current_;
  current_ = target;
  held_[current_] = generation_;
  inside_ = inside;
}

int TorusStepper::threads_for(const Box& window) const {
  if (threads_ <= 1 || w_ + 2 < TILE_COLUMNS || is_empty(window)) return 1;
  const long tiles = ((window.max_x - window.min_x + TILE_COLUMNS) / TILE_COLUMNS) *
                     ((window.max_y - window.min_y + TILE_ROWS) / TILE_ROWS);
  return static_cast<int>(std::max(1L, std::min<long>(threads_, tiles / tiles_per_thread_)));
}

bool TorusStepper::banded_step(const TABLE& from, TABLE& target, int threads, Box& found) {
  const int pad_w = w_ + 2;
  const int pad_h = h_ + 2;
  const Area source{from.data, from.length, pad_w, pad_h};
  const Box clip{from.clip_min_x, from.clip_min_y, from.clip_max_x, from.clip_max_y};
  const bool whole_board = rule_.birth_on_zero();
  const long first = whole_board ? 0 : std::max(static_cast<long>(clip.min_y) - 1, -1L);
  const long last = whole_board
                        ? pad_h - 1
                        : std::min(static_cast<long>(clip.max_y) + 1, static_cast<long>(pad_h));
  const long rows = last - first + 1;
  const long bands = std::min(static_cast<long>(BANDS_PER_THREAD) * threads, rows / BAND_ROWS);
  struct Found {
    Box box;
    bool any;
  };
  std::vector<Found> boxes(static_cast<std::size_t>(std::max(bands, 1L)), Found{NO_BOX, false});
  auto band = [&](long b) {
    const long low = first + rows * b / bands;
    const long high = first + rows * (b + 1) / bands - 1;
    Found& mine = boxes[static_cast<std::size_t>(b)];
    mine.any = words_rows(rule_, source, clip, low, high, target.data, mine.box);
  };
  if (bands < 3) {
    boxes[0].any = words_rows(rule_, source, clip, first, last, target.data, boxes[0].box);
  } else {
    if (!pool_ || pool_->size() != threads_) pool_ = std::make_unique<TilePool>(threads_);
    // Every other band at a time: a band writes whole words at its ends.
    for (const long from_band : {0L, 1L}) {
      pool_->run(static_cast<int>((bands - from_band + 1) / 2),
                 [&](int i) { band(2L * i + from_band); });
    }
    threads_used_ = std::max(threads_used_, static_cast<int>(std::min<long>(threads, bands / 2)));
  }
  bool any = false;
  for (const Found& part : boxes) {
    if (!part.any) continue;
    found = any ? Box{std::min(found.min_x, part.box.min_x), std::min(found.min_y, part.box.min_y),
                      std::max(found.max_x, part.box.max_x), std::max(found.max_y, part.box.max_y)}
                : part.box;
    any = true;
  }
  return any;
}

void TorusStepper::set_threads(int threads, long tiles_per_thread) {
  threads_ = std::max(threads, 1);
  tiles_per_thread_ = std::max(tiles_per_thread, 1L);
  if (tracker_) {
    tracker_->set_threads(
        threads_,
        tiles_per_thread_ == TILES_PER_THREAD ? Tracker::TILES_PER_THREAD : tiles_per_thread_,
        tiles_per_thread_);
  }
}

void TorusStepper::write_board_rows(const TABLE& pad, int y0, int y1) {
  const long pad_w = static_cast<long>(w_) + 2;
  for (long y = y0; y <= y1; ++y) {
    copy_bits(board_->data, y * w_, pad.data, pad.length, (y + 1) * pad_w + 1, w_);
  }
}

TABLE* TorusStepper::now() {
  if (!board_behind_) return board_;
  const TABLE* pad = pads_[current_].get();
  if (tracker_) {
    // The tracker's latest table brought up to date; its box is exact.
    pad = tracker_->now();
    inside_ = inside_of(*pad);
  }
  // The board's rows that held live cells, and those that hold them now.
  int low = board_low_;
  int high = board_high_;
  if (!is_empty(inside_)) {
    low = low > high ? inside_.min_y - 1 : std::min(low, inside_.min_y - 1);
    high = std::max(high, inside_.max_y - 1);
  }
  if (low <= high) write_board_rows(*pad, std::max(low, 0), std::min(high, h_ - 1));
  board_->reclip_me();
  board_low_ = board_->clip_min_y;
  board_high_ = board_->clip_max_y;
  board_behind_ = false;
  return board_;
}

std::uint64_t TorusStepper::digest() const {
  // The tracker's digest of the padded table, from its store while tracking.
  return tracker_ ? tracker_->digest() : Tracker::digest_of(*pads_[current_]);
}

}  // namespace step
