#include "step/StepTracked.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <thread>

#include "MainHeader.h"
#include "step/PackedBits.h"
#include "step/Step.h"
#include "step/StepCommon.h"
#include "step/StepWindow.h"
#include "step/TileKernels.h"
#include "step/TilePool.h"
#include "step/TrackedTiles.h"

#ifdef TESSARWICK_STEP_AVX2
#include <immintrin.h>
#endif

namespace step {

using namespace tiles;
using namespace tracked;

namespace {

using packed::load_bits;
using packed::load_word;
using packed::store_word;
using packed::Word;

// Writes the bits of `value` under `mask` at bit `pos` of a byte area.
void store_bits(unsigned char* d, long length, long pos, Word value, Word mask) {
  const long first = pos >> 3U;
  const auto shift = static_cast<unsigned>(pos & 7U);
  const Word low_mask = mask << shift;
  const Word low_value = value << shift;
  if (first + 8 <= length) {
    store_word(d + first, (load_word(d + first) & ~low_mask) | (low_value & low_mask));
  } else {
    for (long i = 0; first + i < length && i < 8; ++i) {
      const auto m = static_cast<unsigned char>(low_mask >> (8U * i));
      const auto v = static_cast<unsigned char>(low_value >> (8U * i));
      d[first + i] = static_cast<unsigned char>((d[first + i] & ~m) | (v & m));
    }
  }
  if (shift != 0) {
    const auto m = static_cast<unsigned char>(mask >> (64U - shift));
    if (m != 0) {
      const auto v = static_cast<unsigned char>(value >> (64U - shift));
      d[first + 8] = static_cast<unsigned char>((d[first + 8] & ~m) | (v & m));
    }
  }
}

// The part of a table's clip box that lies on the board (the box may reach
// one place past it); x0 > x1 or y0 > y1 when the box holds no place of it.
struct OnBoard {
  int x0, y0, x1, y1;
};
OnBoard on_board(const TABLE& table) {
  return {std::max(table.get_CLIP_MIN_X(), 0), std::max(table.get_CLIP_MIN_Y(), 0),
          std::min(table.get_CLIP_MAX_X(), table.get_w() - 1),
          std::min(table.get_CLIP_MAX_Y(), table.get_h() - 1)};
}

}  // namespace

void Tracker::widen(TileBox& box, int x_low, int x_high, int y) {
  box.min_x = static_cast<std::uint8_t>(std::min<int>(box.min_x, x_low));
  box.max_x = static_cast<std::uint8_t>(std::max<int>(box.max_x, x_high));
  box.min_y = static_cast<std::uint8_t>(std::min<int>(box.min_y, y));
  box.max_y = static_cast<std::uint8_t>(std::max<int>(box.max_y, y));
}

Tracker::~Tracker() = default;

void Tracker::use_vectors(Vectors widest) { widest_asked.store(widest, std::memory_order_relaxed); }

void Tracker::set_threads(int threads, long tiles_per_thread, long box_tiles_per_thread) {
  threads_ = std::max(threads, 1);
  tiles_per_thread_ = std::max(tiles_per_thread, 1L);
  box_tiles_per_thread_ = std::max(box_tiles_per_thread, 1L);
}

Tracker::Tracker(TABLE* start, TABLE* other, TABLE* spare, const ::Rule& rule,
                 long track_from_tiles)
    : rule_(rule),
      w_(start->w),
      h_(start->h),
      columns_((start->w + TW - 1) / TW),
      rows_((start->h + TH - 1) / TH),
      track_from_tiles_(track_from_tiles),
      now_(start),
      before_(other),
      spare_(spare) {
  for (int i = 0; i < TH; ++i) {
    last_rows_valid_[static_cast<std::size_t>(i)] = (rows_ - 1) * TH + i < h_ ? ~Word{0} : 0;
  }
  other->clear(false);
  spare->clear(false);
}

Tracker::Tracker(TABLE* now, TABLE* before, const ::Rule& rule, Wrapped /*torus*/)
    : rule_(rule),
      w_(now->w),
      h_(now->h),
      columns_((now->w + TW - 1) / TW),
      rows_((now->h + TH - 1) / TH),
      track_from_tiles_(0),
      now_(now),
      before_(before),
      spare_(nullptr),
      first_(false),
      wrap_(true) {
  for (int i = 0; i < TH; ++i) {
    last_rows_valid_[static_cast<std::size_t>(i)] = (rows_ - 1) * TH + i < h_ ? ~Word{0} : 0;
  }
  // The ring's rows 0 and h + 1 (the padded table's last) left out.
  for (int i = 0; i < TH; ++i) {
    const auto at = static_cast<std::size_t>(i);
    ring_top_rows_[at] = rows_ == 1 ? last_rows_valid_[at] : ~Word{0};
    ring_bottom_rows_[at] = last_rows_valid_[at];
  }
  ring_top_rows_[0] = 0;
  const auto last_row = static_cast<std::size_t>((h_ - 1) % TH);
  ring_bottom_rows_[last_row] = 0;
  if (rows_ == 1) ring_top_rows_[last_row] = 0;
  ring_row_flags_.assign(static_cast<std::size_t>(rows_), 0);
  ring_column_flags_.assign(static_cast<std::size_t>(columns_), 0);
  start_tracking();
  tracking_ = true;
}

void Tracker::tables_up_to_date() {
  bring_up_to_date(*now_, current_);
  bring_up_to_date(*before_, 1 - current_);
}

void Tracker::rewrite_ring() {
  const int to = 1 - current_;
  const int w = w_ - 2;
  const int h = h_ - 2;
  // The tile columns of the places w and w + 1, and the tile rows of the
  // rows h and h + 1 (the places 0 and 1 lie in the first).
  const int edge_column = w / TW;
  const int right_column = (w + 1) / TW;
  const int edge_row = h / TH;
  const int bottom_row = (h + 1) / TH;
  auto flag_row = [&](int r) {
    std::uint8_t& flag = ring_row_flags_[static_cast<std::size_t>(r)];
    if (flag == 0) ring_rows_.push_back(r);
    flag = 1;
  };
  auto flag_column = [&](int c) {
    std::uint8_t& flag = ring_column_flags_[static_cast<std::size_t>(c)];
    if (flag == 0) ring_columns_.push_back(c);
    flag = 1;
  };
  // The recomputing kept the ring's places as they were two generations
  // before; where it recomputed an edge that the opposite ring repeats, the
  // ring beside its rows, or its columns, is written again.
  auto note = [&](const Place& place) {
    if (place.c == 0 || place.c == edge_column) flag_row(place.r);
    if (place.r == 0 || place.r == edge_row) flag_column(place.c);
  };
  if (runs_used_ == 0) {
    for (const Place& place : work_) note(place);
  } else {
    for (std::size_t b = 0; b < runs_used_; ++b) {
      for (const Place& place : runs_[b].work) note(place);
    }
  }
  if (ring_rows_.empty() && ring_columns_.empty()) return;
  // The ring's corners repeat the opposite corners through the ring's
  // columns at rows 1 and h.
  if (ring_row_flags_[0] != 0 || ring_row_flags_[static_cast<std::size_t>(edge_row)] != 0) {
    flag_column(0);
    flag_column(right_column);
  }
  Kept& kept = kept_before_;
  ring_touched_.clear();
  // A store's word set to `value` under `mask`, the digest following it;
  // the places that changed. The ring's places hold what they held two
  // generations before (the tiles recomputed kept them), so those are its
  // changes as a tile's step gives them.
  auto put = [&](int c, int r, int i, Word value, Word mask) {
    Word& word = tile_of(to, c, r)[i];
    const Word next = (word & ~mask) | (value & mask);
    const Word changed = next ^ word;
    if (changed == 0) return changed;
    if (keep_digest_) {
      const long place = static_cast<long>(r * TH + i) * columns_ + c;
      kept.digest += term(next, place) - term(word, place);
    }
    word = next;
    return changed;
  };
  const auto edge_bit = static_cast<unsigned>(w % TW);
  const auto right_bit = static_cast<unsigned>((w + 1) % TW);
  // The ring's columns first: the ring's rows repeat them at the corners.
  for (const int r : ring_rows_) {
    const int y0 = std::max(1, r * TH);
    const int y1 = std::min(h, r * TH + TH - 1);
    RowMask left_changed = 0, right_changed = 0;
    for (int y = y0; y <= y1; ++y) {
      const int i = y - r * TH;
      const Word left = (tile_of(to, edge_column, r)[i] >> edge_bit) & 1U;
      const Word right = (tile_of(to, 0, r)[i] >> 1U) & 1U;
      const auto row = RowMask{1} << static_cast<unsigned>(i);
      if (put(0, r, i, left, 1U) != 0) left_changed |= row;
      if (put(right_column, r, i, right << right_bit, Word{1} << right_bit) != 0) {
        right_changed |= row;
      }
    }
    // A ring place that differs from two generations before marks its
    // tile and those beside it that see it.
    auto mark_column = [&](int c, unsigned bit, RowMask changed) {
      if (changed == 0) return;
      const Word column = Word{1} << bit;
      mark_near(c, r, column, (changed & 1U) != 0 ? column : 0,
                ((changed >> (TH - 1U)) & 1U) != 0 ? column : 0);
      ring_touched_.push_back({c, r});
    };
    mark_column(0, 0, left_changed);
    mark_column(right_column, right_bit, right_changed);
  }
  const auto bottom_index = static_cast<unsigned>((h + 1) % TH);
  for (const int c : ring_columns_) {
    const Word valid = valid_columns(w_, c * TW);
    const Word top = tile_of(to, c, edge_row)[h % TH] & valid;
    const Word bottom = tile_of(to, c, 0)[1] & valid;
    const Word top_changed = put(c, 0, 0, top, ~Word{0});
    const Word bottom_changed =
        put(c, bottom_row, static_cast<int>(bottom_index), bottom, ~Word{0});
    if (top_changed != 0) {
      mark_near(c, 0, top_changed, top_changed, 0);
      ring_touched_.push_back({c, 0});
    }
    if (bottom_changed != 0) {
      mark_near(c, bottom_row, bottom_changed, bottom_index == 0 ? bottom_changed : 0,
                bottom_index == TH - 1U ? bottom_changed : 0);
      ring_touched_.push_back({c, bottom_row});
    }
  }
  for (const int r : ring_rows_) ring_row_flags_[static_cast<std::size_t>(r)] = 0;
  for (const int c : ring_columns_) ring_column_flags_[static_cast<std::size_t>(c)] = 0;
  ring_rows_.clear();
  ring_columns_.clear();
  // The tiles written: their boxes found again, and their table behind.
  for (const auto [c, r] : ring_touched_) {
    const Word* rows = tile_of(to, c, r);
    TileBox box{255, 0, 255, 0};
    for (int i = 0; i < TH; ++i) {
      if (rows[i] != 0) widen(box, packed::lowest_set(rows[i]), packed::highest_set(rows[i]), i);
    }
    set_tile_box(c, r, box, kept);
    std::uint8_t& behind = behind_[to][static_cast<std::size_t>(r) * columns_ + c];
    if (behind == 0) {
      behind = 1;
      add_place(behind_list_[to], c, r);
    }
  }
}

bool Tracker::wants_tracking() const {
  if (rule_.birth_on_zero() || w_ <= 0 || h_ <= 0) return false;
  const long box_w = static_cast<long>(now_->clip_max_x) - now_->clip_min_x + 3;
  const long box_h = static_cast<long>(now_->clip_max_y) - now_->clip_min_y + 3;
  if (box_w <= 0 || box_h <= 0) return false;
  const long tiles = (box_w * box_h) / (static_cast<long>(TW) * TH);
  // On a small box the whole box costs less than the bookkeeping of its
  // tiles.
  return tiles >= (tracking_ ? track_from_tiles_ / 2 : track_from_tiles_);
}

void Tracker::step() {
  if (wrap_) {
    ++generation_;
    tracked_step();
    return;
  }
  if (first_) {
    // The first generation goes into `other`, whose box it keeps when empty.
    first_ = false;
    now_->process_me(before_, rule_);
    std::swap(now_, before_);
    return;
  }
  ++generation_;
  if (!wants_tracking()) {
    if (tracking_) stop_tracking();
    plain_step();
    return;
  }
  if (!tracking_) {
    const std::uint64_t left = run_length_ - std::min(run_length_, generation_);
    if (!schedule_.due(generation_) || (track_from_tiles_ != 0 && left < MIN_TRACKED_RUN)) {
      plain_step();
      return;
    }
    // After two plain steps the spare table holds generation t - 2: where
    // most tiles differ from it, tracking would not pay yet. Until then the
    // steps are plain (but for the tests' tracking from the start).
    if (track_from_tiles_ != 0 && plain_run_ < 2) {
      plain_step();
      return;
    }
    if (track_from_tiles_ != 0 &&
        !TrackingSchedule::pays(differing_tiles(*now_, *spare_), tiles_in_box())) {
      schedule_.put_off(generation_);
      plain_step();
      return;
    }
    try {
      start_tracking();
    } catch (const std::bad_alloc&) {
      // No memory for the store of tiles: the whole box is stepped from now
      // on, as it would be without tracking.
      for (Store& store : store_) Store().swap(store);
      schedule_.give_up();
      plain_step();
      return;
    }
    tracking_ = true;
    tracked_steps_ = 0;
  }
  const long tiles = tiles_in_box();
  tracked_step();
  // Where most tiles change anyway, the plain step's vector kernels are
  // faster: tracking is tried again later, after a wait that doubles each
  // time it does not pay.
  if (++tracked_steps_ < 2 || track_from_tiles_ == 0) return;
  if (!TrackingSchedule::pays(static_cast<long>(work_count_), tiles)) {
    stop_tracking();
    schedule_.put_off(generation_);
  } else {
    schedule_.paid();
  }
}

long Tracker::tiles_in_box() const {
  const auto [x0, y0, x1, y1] = on_board(*now_);
  if (x0 > x1 || y0 > y1) return 0;
  return static_cast<long>(x1 / TW - x0 / TW + 1) * (y1 / TH - y0 / TH + 1);
}

long Tracker::differing_tiles(const TABLE& a, const TABLE& b) {
  // The tile rows of the two boxes together, a count for each band of them.
  const OnBoard in_a = on_board(a);
  const OnBoard in_b = on_board(b);
  const int x0 = std::min(in_a.x0, in_b.x0);
  const int x1 = std::max(in_a.x1, in_b.x1);
  const int y0 = std::min(in_a.y0, in_b.y0);
  const int y1 = std::max(in_a.y1, in_b.y1);
  if (x0 > x1 || y0 > y1) return 0;
  const int c0 = x0 / TW;
  const int c1 = x1 / TW;
  const int threads = plain_threads();
  std::vector<long> counts(static_cast<std::size_t>(BANDS_PER_THREAD) * threads + 1, 0);
  auto count_rows = [&](long r_low, long r_high, std::size_t band) {
    std::vector<char> differs(static_cast<std::size_t>(c1 - c0 + 1));
    for (long r = r_low; r <= r_high; ++r) {
      std::fill(differs.begin(), differs.end(), 0);
      const int y_end = std::min(h_, static_cast<int>(r + 1) * TH);
      for (int y = static_cast<int>(r) * TH; y < y_end; ++y) {
        const long row = static_cast<long>(y) * w_;
        for (int c = c0; c <= c1; ++c) {
          const long at = row + static_cast<long>(c) * TW;
          const Word valid = valid_columns(w_, c * TW);
          if (((load_bits(a.data, a.length, at) ^ load_bits(b.data, b.length, at)) & valid) != 0) {
            differs[static_cast<std::size_t>(c - c0)] = 1;
          }
        }
      }
      for (const char d : differs) counts[band] += d;
    }
  };
  if (threads > 1) {
    run_bands(y0 / TH, y1 / TH, threads, count_rows);
  } else {
    count_rows(y0 / TH, y1 / TH, 0);
  }
  long total = 0;
  for (const long count : counts) total += count;
  return total;
}

TABLE* Tracker::now() {
  bring_up_to_date(*now_, current_);
  return now_;
}

Box Tracker::latest_box() const {
  return {now_->clip_min_x, now_->clip_min_y, now_->clip_max_x, now_->clip_max_y};
}

void Tracker::load(const TABLE& table, int p) {
  // The store is empty outside the tiles last loaded or stepped (those are
  // emptied when tracking stops).
  const std::size_t size = static_cast<std::size_t>(columns_ + 2) * (rows_ + 2) * TH;
  if (store_[p].size() != size) store_[p].assign(size, 0);
  const auto [x0, y0, x1, y1] = on_board(table);
  if (x0 > x1 || y0 > y1) return;
  for (int y = y0; y <= y1; ++y) {
    for (int c = x0 / TW; c <= x1 / TW; ++c) {
      tile_of(p, c, y / TH)[y % TH] =
          load_bits(table.data, table.length,
                    static_cast<long>(y) * w_ + static_cast<long>(c) * TW) &
          valid_columns(w_, c * TW);
    }
  }
}

void Tracker::empty_store(const TABLE& table, int p) {
  const auto [x0, y0, x1, y1] = on_board(table);
  if (x0 > x1 || y0 > y1) return;
  for (int r = y0 / TH; r <= y1 / TH; ++r) {
    Word* first = tile_of(p, x0 / TW, r);
    std::fill(first, first + static_cast<std::ptrdiff_t>(x1 / TW - x0 / TW + 1) * TH, 0);
  }
}

void Tracker::bring_up_to_date(TABLE& table, int p) {
  for (const auto [c, r] : behind_list_[p]) {
    const Word* rows = tile_of(p, c, r);
    const Word valid = valid_columns(w_, c * TW);
    const int y_end = std::min(h_, (r + 1) * TH);
    for (int y = r * TH; y < y_end; ++y) {
      store_bits(table.data, table.length, static_cast<long>(y) * w_ + static_cast<long>(c) * TW,
                 rows[y % TH], valid);
    }
    behind_[p][static_cast<std::size_t>(r) * columns_ + c] = 0;
  }
  behind_list_[p].clear();
}

void Tracker::stop_tracking() {
  bring_up_to_date(*now_, current_);
  bring_up_to_date(*before_, 1 - current_);
  // Every live cell of a store lies in its table's box.
  empty_store(*now_, current_);
  empty_store(*before_, 1 - current_);
  tracking_ = false;
}

void Tracker::start_tracking() {
  const std::size_t tiles = static_cast<std::size_t>(columns_) * rows_;
  // A word more than the ring's columns (and rows) take, for the marks of
  // three tiles that straddle two words.
  mark_words_ = (columns_ + 2) / 64 + 2;
  marks_.assign(static_cast<std::size_t>(rows_ + 2) * mark_words_, 0);
  board_columns_.assign(static_cast<std::size_t>(mark_words_), 0);
  for (int ring_column = 1; ring_column <= columns_; ++ring_column) {
    board_columns_[static_cast<std::size_t>(ring_column / 64)] |= Word{1} << (ring_column % 64);
  }
  work_.reserve(tiles);
  marked_rows_.assign(static_cast<std::size_t>(rows_ + 2) / 64 + 2, 0);
  current_ = 0;
  load(*now_, current_);
  load(*before_, 1 - current_);
  for (int p = 0; p < 2; ++p) {
    behind_[p].assign(tiles, 0);
    behind_list_[p].clear();
  }
  keep_from_scratch(*before_, 1 - current_, kept_before_, nullptr);
  keep_from_scratch(*now_, current_, kept_now_, before_);
  // The first work list holds every tile with live cells and those around
  // them: counted for the threads.
  work_count_ = tiles;
  // Every tile that holds a live cell of either generation counts as
  // changed: the next step recomputes them and their neighbours, which is
  // all that can differ from generation t - 1 then.
  for (const TABLE* table : {now_, before_}) {
    const auto [x0, y0, x1, y1] = on_board(*table);
    if (x0 > x1 || y0 > y1) continue;
    for (int r = y0 / TH; r <= y1 / TH; ++r) {
      for (int c = x0 / TW; c <= x1 / TW; ++c) mark_near(c, r, ~Word{0}, ~Word{0}, ~Word{0});
    }
  }
}

void Tracker::keep_from_scratch(const TABLE& table, int p, Kept& kept, const TABLE* before) {
  const std::size_t tiles = static_cast<std::size_t>(columns_) * rows_;
  kept.boxes.assign(tiles, TileBox{255, 0, 255, 0});
  kept.columns.counts.assign(static_cast<std::size_t>(columns_), 0);
  kept.columns.reset(columns_);
  kept.rows.counts.assign(static_cast<std::size_t>(rows_), 0);
  kept.rows.reset(rows_);
  const Span none{INT_MAX, INT_MIN};
  kept.above.assign(static_cast<std::size_t>(columns_), none);
  kept.below.assign(static_cast<std::size_t>(columns_), none);
  kept.left.assign(static_cast<std::size_t>(rows_), none);
  kept.right.assign(static_cast<std::size_t>(rows_), none);
  kept.births = 0;
  kept.tiles_moved = kept.spans_moved = true;
  kept.digest = 0;
  // The store's live cells lie in the table's box.
  const auto [x0, y0, x1, y1] = on_board(table);
  for (int r = y0 / TH; x0 <= x1 && r <= y1 / TH; ++r) {
    for (int c = x0 / TW; c <= x1 / TW; ++c) {
      const Word* rows = tile_of(p, c, r);
      TileBox box{255, 0, 255, 0};
      for (int i = 0; i < TH; ++i) {
        const Word cells = rows[i];
        if (cells == 0) continue;
        if (keep_digest_) kept.digest += term(cells, static_cast<long>(r * TH + i) * columns_ + c);
        widen(box, packed::lowest_set(cells), packed::highest_set(cells), i);
      }
      set_tile_box(c, r, box, kept);
    }
  }
  if (before == nullptr || wrap_) return;
  // The births beside the board that made this generation come from the
  // edge tiles of the one before, near its box.
  const auto [bx0, by0, bx1, by1] = on_board(*before);
  if (bx0 > bx1 || by0 > by1) return;
  const int c0 = std::max(bx0 / TW - 1, 0);
  const int c1 = std::min(bx1 / TW + 1, columns_ - 1);
  const int r0 = std::max(by0 / TH - 1, 0);
  const int r1 = std::min(by1 / TH + 1, rows_ - 1);
  const TileRule rule = TileRule::of(rule_);
  for (int r = r0; r <= r1; ++r) {
    for (int c = c0; c <= c1; ++c) {
      if (r == 0 || r == rows_ - 1 || c == 0 || c == columns_ - 1) {
        kept.births += births_beside(c, r, 1 - p, rule, kept).more;
      }
    }
  }
}

void Tracker::Counted::count(int i, int step) {
  int& n = counts[static_cast<std::size_t>(i)];
  n += step;
  if (n == 1 && step > 0) {
    low = std::min(low, i);
    high = std::max(high, i);
    return;
  }
  if (n != 0) return;
  // The last of the ends went: the new end is found from the old one, so a
  // box that moves a little costs a little.
  if (i == low) {
    while (low <= high && counts[static_cast<std::size_t>(low)] == 0) ++low;
  }
  if (i == high) {
    while (high >= low && counts[static_cast<std::size_t>(high)] == 0) --high;
  }
  if (low > high) reset(static_cast<int>(counts.size()));
}

void Tracker::Counted::reset(int size) {
  if (static_cast<int>(counts.size()) != size) counts.assign(static_cast<std::size_t>(size), 0);
  low = INT_MAX;
  high = INT_MIN;
}

Tracker::Births Tracker::births_beside(int c, int r, int p, const TileRule& rule,
                                       Kept& kept) const {
  const bool left_edge = c == 0;
  const bool right_edge = c == columns_ - 1;
  const bool top_edge = r == 0;
  const bool bottom_edge = r == rows_ - 1;
  if (!left_edge && !right_edge && !top_edge && !bottom_edge) return {0, false};
  Births births{0, false};
  auto set = [&](Span& kept_span, const Span& span) {
    births.more +=
        static_cast<int>(span.low <= span.high) - static_cast<int>(kept_span.low <= kept_span.high);
    births.moved = births.moved || span.low != kept_span.low || span.high != kept_span.high;
    kept_span = span;
  };
  const int x0 = c * TW;
  const int y0 = r * TH;
  const int rows = std::min(h_, y0 + TH) - y0;
  const Word* here = tile_of(p, c, r);
  const Word* up = tile_of(p, c, r - 1);
  const Word* down = tile_of(p, c, r + 1);
  // Row i of the tile, from -1 to TH (the store's places beyond the board
  // are empty).
  auto row = [&](int i) { return i < 0 ? up[TH - 1] : i >= TH ? down[0] : here[i]; };
  const auto right_bit = static_cast<unsigned>(w_ - 1 - x0);

  // Beside the left and right columns: the three places of the column
  // beside each place.
  // The column's places a bit a row (row i at bit i + 1, from row -1 at bit
  // 0), so that the three beside row i's are bits i to i + 2, and their
  // counts, 0 to 3, are two bits a row from a full adder.
  const Word on_board_rows = (Word{1} << static_cast<unsigned>(rows)) - 1;
  static_assert(TH + 2 <= 64, "a tile's column and the places above and below fit a word");
  auto side = [&](unsigned column) {
    Word bits = (row(-1) >> column) & 1U;
    for (int i = 0; i <= TH; ++i) bits |= ((row(i) >> column) & 1U) << static_cast<unsigned>(i + 1);
    Word ones, twos;
    full_adder<Word>(bits, bits >> 1U, bits >> 2U, ones, twos);
    Word born = 0;
    if (rule.born[1]) born |= ones & ~twos;
    if (rule.born[2]) born |= ~ones & twos;
    if (rule.born[3]) born |= ones & twos;
    born &= on_board_rows;
    if (born == 0) return Span{INT_MAX, INT_MIN};
    return Span{y0 + packed::lowest_set(born), y0 + packed::highest_set(born)};
  };
  if (left_edge) set(kept.left[static_cast<std::size_t>(r)], side(0));
  if (right_edge) set(kept.right[static_cast<std::size_t>(r)], side(right_bit));

  // Above the top row and below the bottom one: the places of this tile's
  // columns and, at the corners, the places beyond them.
  const Word valid = valid_columns(w_, x0);
  auto edge = [&](int i) {
    const Word cells = here[i];
    const Word l = (cells << 1U) | (tile_of(p, c - 1, r)[i] >> 63U);
    const Word rr = (cells >> 1U) | (tile_of(p, c + 1, r)[i] << 63U);
    const Word x = l ^ rr;
    const Word s0 = x ^ cells;
    const Word s1 = (l & rr) | (x & cells);
    Word born = 0;
    if (rule.born[1]) born |= s0 & ~s1;
    if (rule.born[2]) born |= ~s0 & s1;
    if (rule.born[3]) born |= s0 & s1;
    born &= valid;
    Span span{INT_MAX, INT_MIN};
    if (born != 0) span = {x0 + packed::lowest_set(born), x0 + packed::highest_set(born)};
    // The corners beyond the side columns see one cell each.
    if (rule.born[1] && left_edge && (cells & 1U) != 0) span.low = -1;
    if (rule.born[1] && right_edge && ((cells >> right_bit) & 1U) != 0) span.high = w_;
    if (span.low == -1) span.high = std::max(span.high, -1);
    if (span.high == w_) span.low = std::min(span.low, w_);
    return span;
  };
  if (top_edge) set(kept.above[static_cast<std::size_t>(c)], edge(0));
  if (bottom_edge) set(kept.below[static_cast<std::size_t>(c)], edge(rows - 1));
  return births;
}

void Tracker::tracked_step() {
  plain_run_ = 0;
  // The marks of the ring's tiles cleared first, unread.
  const auto stride = static_cast<std::size_t>(mark_words_);
  const auto last_ring_row = static_cast<std::size_t>(rows_) + 1;
  std::fill(marks_.begin(), marks_.begin() + static_cast<std::ptrdiff_t>(stride), 0);
  std::fill(marks_.begin() + static_cast<std::ptrdiff_t>(last_ring_row * stride),
            marks_.begin() + static_cast<std::ptrdiff_t>((last_ring_row + 1) * stride), 0);
  marked_rows_[0] &= ~Word{1};
  marked_rows_[last_ring_row / 64] &= ~(Word{1} << (last_ring_row % 64));
  const TileRule rule = TileRule::of(rule_, wrap_);
  // With threads, and a last work list long enough for two (lists change a
  // little from step to step), the marked tiles are counted row by row
  // first: a work list long enough for several threads is cut into runs
  // there, and each run lists its own tiles from the marks.
  long wanted = 1;
  if (threads_ > 1 && static_cast<long>(work_count_) >= 2 * tiles_per_thread_) {
    marked_list_.clear();
    long marked = 0;
    for (std::size_t k = 0; k < marked_rows_.size(); ++k) {
      for (Word rows = marked_rows_[k]; rows != 0; rows &= rows - 1) {
        const std::size_t ring_row = k * 64 + static_cast<std::size_t>(packed::lowest_set(rows));
        const Word* words = marks_.data() + ring_row * stride;
        int count = 0;
        for (std::size_t word = 0; word < stride; ++word) {
          count += __builtin_popcountll(words[word] & board_columns_[word]);
        }
        if (count == 0) continue;
        marked_list_.push_back({static_cast<int>(ring_row), count});
        marked += count;
      }
    }
    work_count_ = static_cast<std::size_t>(marked);
    wanted = std::min<long>(threads_, marked / tiles_per_thread_);
  }
  runs_used_ = 0;
  if (wanted > 1) {
    threaded_runs(static_cast<int>(wanted), rule);
  } else {
    // The tiles marked, in the board's order, the marks cleared.
    work_.clear();
    for (std::size_t k = 0; k < marked_rows_.size(); ++k) {
      for (Word rows = marked_rows_[k]; rows != 0; rows &= rows - 1) {
        const std::size_t ring_row = k * 64 + static_cast<std::size_t>(packed::lowest_set(rows));
        Word* words = marks_.data() + ring_row * stride;
        const int r = static_cast<int>(ring_row) - 1;
        for (std::size_t word = 0; word < stride; ++word) {
          Word bits = words[word] & board_columns_[word];
          words[word] = 0;
          for (; bits != 0; bits &= bits - 1) {
            add_place(work_, static_cast<int>(word) * 64 + packed::lowest_set(bits) - 1, r);
          }
        }
      }
      marked_rows_[k] = 0;
    }
    work_count_ = work_.size();
    rule.all(*this, rule);
  }
  if (wrap_) rewrite_ring();
  const int to = 1 - current_;
  Kept& kept = kept_before_;
  // The extents are found again only when a tile's box or the births
  // beside the board moved; the clip box is the two together.
  if (kept.tiles_moved) {
    kept.tiles = tiles_extent(kept);
    kept.tiles_moved = false;
  }
  if (kept.spans_moved) {
    kept.spans = spans_extent(kept);
    kept.spans_moved = false;
  }
  const Box box{
      std::min(kept.tiles.min_x, kept.spans.min_x), std::min(kept.tiles.min_y, kept.spans.min_y),
      std::max(kept.tiles.max_x, kept.spans.max_x), std::max(kept.tiles.max_y, kept.spans.max_y)};
  if (box.min_x <= box.max_x) {
    before_->clip_min_x = box.min_x;
    before_->clip_min_y = box.min_y;
    before_->clip_max_x = box.max_x;
    before_->clip_max_y = box.max_y;
  } else if (wrap_) {
    before_->clip_min_x = before_->clip_min_y = EMPTY_CLIP_MIN;
    before_->clip_max_x = before_->clip_max_y = EMPTY_CLIP_MAX;
  }
  std::swap(now_, before_);
  std::swap(kept_now_, kept_before_);
  current_ = to;
}

void Tracker::threaded_runs(int threads, const TileRule& rule) {
  // Generation t + 1 over t - 1 in runs of the work list, two for each
  // thread, each of as many tiles, cut anywhere in a tile row: each tile's
  // rows are a store's own, so any cut will do. The tiles' boxes and the
  // flags of the tiles whose table falls behind are the tiles' own too; the
  // digest, the marks for the next step, the counts of non-empty tiles and
  // the list of tiles behind are each run's, merged in the work list's order
  // once the runs are done, which gives what one thread gives.
  const auto stride = static_cast<std::size_t>(mark_words_);
  const auto runs = 2 * static_cast<std::size_t>(threads);
  if (runs_.size() < runs) runs_.resize(runs);
  // Where each run starts: a marked row and the tiles of it to skip.
  const std::size_t total = work_count_;
  std::size_t row = 0;
  std::size_t before = 0;  // the tiles of the rows before `row`
  for (std::size_t b = 0; b < runs; ++b) {
    const std::size_t first = total * b / runs;
    while (before + static_cast<std::size_t>(marked_list_[row].count) <= first) {
      before += static_cast<std::size_t>(marked_list_[row].count);
      ++row;
    }
    runs_[b].from_row = row;
    runs_[b].skip = first - before;
    runs_[b].tiles = total * (b + 1) / runs - first;
  }
  if (!pool_ || pool_->size() != threads_) pool_ = std::make_unique<TilePool>(threads_);
  const std::function<void(int)> job = [&](int i) {
    Run& taken = runs_[static_cast<std::size_t>(i)];
    // The run's tiles from the marks, in the board's order.
    taken.work.clear();
    std::size_t skip = taken.skip;
    for (std::size_t k = taken.from_row; taken.work.size() < taken.tiles; ++k) {
      const int ring_row = marked_list_[k].ring_row;
      const Word* words = marks_.data() + static_cast<std::size_t>(ring_row) * stride;
      for (std::size_t word = 0; word < stride && taken.work.size() < taken.tiles; ++word) {
        for (Word bits = words[word] & board_columns_[word]; bits != 0; bits &= bits - 1) {
          if (skip > 0) {
            --skip;
            continue;
          }
          add_place(taken.work, static_cast<int>(word) * 64 + packed::lowest_set(bits) - 1,
                    ring_row - 1);
          if (taken.work.size() == taken.tiles) break;
        }
      }
    }
    if (taken.work.empty()) {
      taken.start(0, -1, stride);
      return;
    }
    // The ring rows from the one above the run's first tile to the one
    // below its last.
    taken.start(taken.work.front().r, taken.work.back().r + 2, stride);
    rule.run(*this, taken.work.data(), taken.work.data() + taken.work.size(), rule, taken);
  };
  // Each thread's runs its own from step to step where the pool can keep
  // them so: the work list moves little from one step to the next, and a
  // run's tiles stay in its thread's cache.
  if (threads <= TilePool::MOST_OWNED) {
    pool_->run_owned(threads, job);
  } else {
    pool_->run(static_cast<int>(runs), job);
  }
  threads_used_ = std::max(threads_used_, threads);
  runs_used_ = runs;
  // The marks read (and those of the ring's columns), cleared before the
  // next step's are merged in.
  for (std::size_t k = 0; k < marked_rows_.size(); ++k) {
    for (Word rows = marked_rows_[k]; rows != 0; rows &= rows - 1) {
      Word* words =
          marks_.data() + (k * 64 + static_cast<std::size_t>(packed::lowest_set(rows))) * stride;
      std::fill(words, words + stride, 0);
    }
    marked_rows_[k] = 0;
  }
  for (std::size_t b = 0; b < runs; ++b) merge(runs_[b]);
}

void Tracker::Run::start(int first, int last, std::size_t stride) {
  digest = 0;
  births = 0;
  spans_moved = tiles_moved = false;
  filled.clear();
  behind.clear();
  first_row = first;
  last_row = last;
  const auto rows = static_cast<std::size_t>(std::max(last - first + 1, 0));
  // The bitmaps are left empty by merge(); only rows not had before are
  // added.
  if (marks.size() < rows * stride) marks.resize(rows * stride, 0);
  // A word more, for the three bits that straddle two.
  if (marked_rows.size() < rows / 64 + 2) marked_rows.resize(rows / 64 + 2, 0);
}

void Tracker::merge(Run& run) {
  Kept& kept = kept_before_;
  kept.births += run.births;
  kept.spans_moved = kept.spans_moved || run.spans_moved;
  kept.tiles_moved = kept.tiles_moved || run.tiles_moved;
  for (const Filled& filled : run.filled) {
    kept.columns.count(filled.c, filled.step);
    kept.rows.count(filled.r, filled.step);
  }
  kept.digest += run.digest;
  if (run.last_row < run.first_row) return;
  const auto stride = static_cast<std::size_t>(mark_words_);
  const auto words = static_cast<std::size_t>(run.last_row - run.first_row + 1) / 64 + 2;
  for (std::size_t k = 0; k < words; ++k) {
    for (Word rows = run.marked_rows[k]; rows != 0; rows &= rows - 1) {
      const std::size_t row = k * 64 + static_cast<std::size_t>(packed::lowest_set(rows));
      const std::size_t ring_row = static_cast<std::size_t>(run.first_row) + row;
      Word* from = run.marks.data() + row * stride;
      Word* to = marks_.data() + ring_row * stride;
      for (std::size_t word = 0; word < stride; ++word) {
        to[word] |= from[word];
        from[word] = 0;
      }
      marked_rows_[ring_row / 64] |= Word{1} << (ring_row % 64);
    }
    run.marked_rows[k] = 0;
  }
  std::vector<Place>& behind = behind_list_[1 - current_];
  behind.insert(behind.end(), run.behind.begin(), run.behind.end());
}

Box Tracker::tiles_extent(const Kept& kept) const {
  Box extent{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
  const auto box = [&](int r, int c) -> const TileBox& {
    return kept.boxes[static_cast<std::size_t>(r) * columns_ + c];
  };
  // Only the tiles of the first and last tile column and row with live cells
  // hold the extent's ends.
  const int c0 = kept.columns.low;
  if (c0 > kept.columns.high) return extent;
  const int c1 = kept.columns.high;
  const int r0 = kept.rows.low;
  const int r1 = kept.rows.high;
  for (int r = r0; r <= r1; ++r) {
    if (box(r, c0).min_x <= box(r, c0).max_x) {
      extent.min_x = std::min(extent.min_x, c0 * TW + box(r, c0).min_x);
    }
    if (box(r, c1).min_x <= box(r, c1).max_x) {
      extent.max_x = std::max(extent.max_x, c1 * TW + box(r, c1).max_x);
    }
  }
  for (int c = c0; c <= c1; ++c) {
    if (box(r0, c).min_x <= box(r0, c).max_x) {
      extent.min_y = std::min(extent.min_y, r0 * TH + box(r0, c).min_y);
    }
    if (box(r1, c).min_x <= box(r1, c).max_x) {
      extent.max_y = std::max(extent.max_y, r1 * TH + box(r1, c).max_y);
    }
  }
  return extent;
}

Box Tracker::spans_extent(const Kept& kept) const {
  Box extent{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
  if (kept.births == 0) return extent;
  auto add = [&](int x0, int y0, int x1, int y1) {
    extent = {std::min(extent.min_x, x0), std::min(extent.min_y, y0), std::max(extent.max_x, x1),
              std::max(extent.max_y, y1)};
  };
  for (int c = 0; c < columns_; ++c) {
    const Span& above = kept.above[static_cast<std::size_t>(c)];
    const Span& below = kept.below[static_cast<std::size_t>(c)];
    if (above.low <= above.high) add(above.low, -1, above.high, -1);
    if (below.low <= below.high) add(below.low, h_, below.high, h_);
  }
  for (int r = 0; r < rows_; ++r) {
    const Span& left = kept.left[static_cast<std::size_t>(r)];
    const Span& right = kept.right[static_cast<std::size_t>(r)];
    if (left.low <= left.high) add(-1, left.low, -1, left.high);
    if (right.low <= right.high) add(w_, right.low, w_, right.high);
  }
  return extent;
}

std::uint64_t Tracker::store_digest(int p) const {
  Word total = 0;
  for (int r = 0; r < rows_; ++r) {
    for (int c = 0; c < columns_; ++c) {
      const Word* rows = tile_of(p, c, r);
      for (int i = 0; i < TH; ++i) {
        if (rows[i] != 0) total += term(rows[i], static_cast<long>(r * TH + i) * columns_ + c);
      }
    }
  }
  return total;
}

std::uint64_t Tracker::digest() {
  if (tracking_) {
    if (!keep_digest_) {
      // Asked for the first time: from the stores, and kept from now on.
      kept_now_.digest = store_digest(current_);
      kept_before_.digest = store_digest(1 - current_);
      keep_digest_ = true;
    }
    return kept_now_.digest;
  }
  const int threads = plain_threads();
  if (threads <= 1) return digest_of(*now_);
  // The sum of the rows' terms, band by band.
  std::vector<std::uint64_t> sums(static_cast<std::size_t>(BANDS_PER_THREAD) * threads + 1, 0);
  run_bands(0, h_ - 1, threads, [&](long low, long high, std::size_t b) {
    sums[b] = digest_of_rows(*now_, static_cast<int>(low), static_cast<int>(high));
  });
  std::uint64_t total = 0;
  for (const std::uint64_t sum : sums) total += sum;
  return total;
}

std::uint64_t Tracker::digest_of(const TABLE& table) {
  return digest_of_rows(table, 0, table.h - 1);
}

std::uint64_t Tracker::digest_of_rows(const TABLE& table, int first, int last) {
  const int w = table.w;
  const int columns = (w + TW - 1) / TW;
  auto [x0, y0, x1, y1] = on_board(table);
  y0 = std::max(y0, first);
  y1 = std::min(y1, last);
  Word total = 0;
  if (x0 > x1 || y0 > y1) return total;
  // Row by row along the box (rows outside it are empty), each row's words
  // one after another.
  const int c0 = x0 / TW;
  const int c1 = x1 / TW;
  const Word last_valid = valid_columns(w, (columns - 1) * TW);
  // Rows whose words all lie 16 bytes or more before the end are read
  // without tests; each row's sum is kept in a register of its own.
  const auto length = static_cast<unsigned long>(table.length);
  const int inner_end = std::min(c1, columns - 2);  // the last column is masked
  for (int y = y0; y <= y1; ++y) {
    const auto row_start = static_cast<unsigned long>(y) * static_cast<unsigned long>(w);
    const auto shift = static_cast<unsigned>(row_start % 8);
    Word weight_here = weight(static_cast<long>(y) * columns + c0);
    Word row_total = 0;
    int c = c0;
    if ((row_start + static_cast<unsigned long>(inner_end + 1) * TW) / 8 + 16 <= length) {
      const unsigned char* at = table.data + (row_start + static_cast<unsigned long>(c) * TW) / 8;
      for (; c <= inner_end; ++c, at += TW / 8, weight_here += 2 * WEIGHT_STEP) {
        const Word cells =
            shift == 0 ? load_word(at) : packed::funnel(load_word(at), load_word(at + 8), shift);
        if (cells != 0) row_total += scramble(cells) * weight_here;
      }
    }
    for (; c <= c1; ++c, weight_here += 2 * WEIGHT_STEP) {
      Word cells = load_bits(table.data, table.length,
                             static_cast<long>(row_start) + static_cast<long>(c) * TW);
      if (c == columns - 1) cells &= last_valid;
      if (cells != 0) row_total += scramble(cells) * weight_here;
    }
    total += row_total;
  }
  return total;
}

}  // namespace step
