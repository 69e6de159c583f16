// The tracked stepping's plain steps: the whole window of a generation (the
// box widened by one, the board under birth on 0) stepped as process_me
// steps it, into the table of the generation before the last, on one thread
// or in bands of rows on the tracker's threads. They run while the live
// cells' box is small, under birth on 0, and while tracking does not pay.
#include <algorithm>
#include <functional>
#include <vector>

#include "MainHeader.h"
#include "step/BoardBits.h"
#include "step/StepTracked.h"
#include "step/StepWindow.h"
#include "step/TilePool.h"

namespace step {

namespace {

constexpr int TW = Tracker::TILE_COLUMNS;

}  // namespace

void Tracker::plain_step() {
  // The spare table holds an older generation inside its box: cleared there,
  // it takes the box of generation t - 1, as the table that held it would.
  // The step writes every place of the window (the box of generation t
  // widened by one), so a box within it needs no clearing (a pattern that
  // moves or grows slowly: a glider, a gun); a window that spans the board's
  // width is written in whole rows (the step's kernels do that for boards as
  // wide as a tile), so only the rows of the box outside it need clearing.
  // Under a rule with birth on 0 the window is the whole board: every place
  // is written, and nothing needs clearing.
  TABLE& target = *spare_;
  const int threads = plain_threads();
  const bool whole_board = rule_.birth_on_zero();
  const long window_top = static_cast<long>(now_->clip_min_y) - 1;
  const long window_bottom = static_cast<long>(now_->clip_max_y) + 1;
  const bool whole_rows =
      w_ >= TW && (whole_board || (now_->clip_min_x <= 1 && now_->clip_max_x >= w_ - 2 &&
                                   window_top <= window_bottom));
  auto clear = [&](long y0, long y1) {
    y0 = std::max(y0, 0L);
    y1 = std::min(y1, static_cast<long>(h_) - 1);
    if (y0 > y1) return;
    const long first = y0 * w_ / 8;
    const long end = std::min(target.length, ((y1 + 1) * w_ + 7) / 8);
    if (threads > 1) {
      // In pieces on the threads (any cut of the bytes will do).
      run_bands(first, end - 1, threads, [&](long low, long high, std::size_t) {
        std::fill(target.data + low, target.data + high + 1, 0);
      });
    } else {
      std::fill(target.data + first, target.data + end, 0);
    }
  };
  const bool within_window = whole_board || BoardBits::within_step_window(target, *now_);
  if (!within_window && whole_rows) {
    clear(target.clip_min_y, std::min<long>(target.clip_max_y, window_top - 1));
    clear(std::max<long>(target.clip_min_y, window_bottom + 1), target.clip_max_y);
  } else if (!within_window) {
    clear(target.clip_min_y, target.clip_max_y);
  }
  target.clip_min_x = before_->clip_min_x;
  target.clip_min_y = before_->clip_min_y;
  target.clip_max_x = before_->clip_max_x;
  target.clip_max_y = before_->clip_max_y;
  if (threads > 1) {
    banded_step(target, threads, whole_rows && w_ % 64 == 0);
  } else {
    now_->process_me(&target, rule_);
  }
  spare_ = before_;
  before_ = now_;
  now_ = &target;
  ++plain_run_;
}

int Tracker::plain_threads() const {
  if (threads_ <= 1 || w_ < TW) return 1;
  // Under a rule with birth on 0 every step is of the whole board.
  const long tiles = rule_.birth_on_zero() ? static_cast<long>(columns_) * rows_ : tiles_in_box();
  return static_cast<int>(std::min<long>(threads_, tiles / box_tiles_per_thread_));
}

void Tracker::run_bands(long first, long last, int threads,
                        const std::function<void(long, long, std::size_t)>& band, bool apart) {
  // BANDS_PER_THREAD bands for each thread, each at least four rows; if
  // apart, every other one at a time.
  const long rows = last - first + 1;
  const long bands = std::min(static_cast<long>(BANDS_PER_THREAD) * threads, rows / 4);
  if (bands < 3) {
    band(first, last, 0);
    return;
  }
  if (!pool_ || pool_->size() != threads_) pool_ = std::make_unique<TilePool>(threads_);
  auto run = [&](long from, long step) {
    pool_->run(static_cast<int>((bands - from + step - 1) / step), [&](int i) {
      const long b = step * i + from;
      band(first + rows * b / bands, first + rows * (b + 1) / bands - 1,
           static_cast<std::size_t>(b));
    });
  };
  if (apart) {
    run(0, 2);
    run(1, 2);
  } else {
    run(0, 1);
  }
  threads_used_ =
      std::max(threads_used_, static_cast<int>(std::min<long>(threads, apart ? bands / 2 : bands)));
}

void Tracker::banded_step(TABLE& target, int threads, bool whole_words) {
  // The window's rows in bands, stepped on the board's words as process_me
  // steps them, each band's box kept apart and joined after.
  const TABLE& from = *now_;
  const Area source{from.data, from.length, w_, h_};
  const Box clip{from.clip_min_x, from.clip_min_y, from.clip_max_x, from.clip_max_y};
  // Under a rule with birth on 0 the window is the board's rows.
  const bool whole_board = rule_.birth_on_zero();
  const long first = whole_board ? 0 : std::max(static_cast<long>(clip.min_y) - 1, -1L);
  const long last =
      whole_board ? h_ - 1 : std::min(static_cast<long>(clip.max_y) + 1, static_cast<long>(h_));
  struct Found {
    Box box;
    bool any;
  };
  std::vector<Found> found(static_cast<std::size_t>(BANDS_PER_THREAD) * threads + 1,
                           Found{{}, false});
  run_bands(
      first, last, threads,
      [&](long low, long high, std::size_t b) {
        found[b].any = words_rows(rule_, source, clip, low, high, target.data, found[b].box);
      },
      !whole_words);
  bool any = false;
  Box box{};
  for (const Found& band : found) {
    if (!band.any) continue;
    if (!any) {
      box = band.box;
      any = true;
      continue;
    }
    box = {std::min(box.min_x, band.box.min_x), std::min(box.min_y, band.box.min_y),
           std::max(box.max_x, band.box.max_x), std::max(box.max_y, band.box.max_y)};
  }
  if (!any) return;  // the target keeps its box, as process_me leaves it
  target.clip_min_x = box.min_x;
  target.clip_min_y = box.min_y;
  target.clip_max_x = box.max_x;
  target.clip_max_y = box.max_y;
}

}  // namespace step
