#include "StepTracked.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <type_traits>

#include "MainHeader.h"
#include "PackedBits.h"
#include "StepWindow.h"

namespace step {

namespace {

using packed::load_bits;
using packed::load_word;
using packed::store_word;
using packed::Word;

constexpr int TW = Tracker::TILE_COLUMNS;
constexpr int TH = Tracker::TILE_ROWS;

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

// The digest is a sum over the board's row words (64 places of a row at a
// tile column): each word's scrambled value times a number drawn from its
// place. A changed word changes the sum by its own term alone, so the digest
// follows the changed words at a multiply each.
Word scramble(Word v) {
  v *= 0xFF51AFD7ED558CCDULL;
  return v ^ (v >> 29U);
}
// Odd, and one addition apart from place to place.
constexpr Word WEIGHT_STEP = 0x9E3779B97F4A7C15ULL;
Word weight(long place) { return (2 * static_cast<Word>(place) + 1) * WEIGHT_STEP; }
Word term(Word cells, long place) { return scramble(cells) * weight(place); }

// A row of a tile: its 64 places and those one to the left and right, as
// seen from each place.
struct RowBits {
  Word c = 0, l = 0, r = 0;
};

// Geometry of one tile of a table.
struct TileView {
  const unsigned char* data;
  long length;
  int w, h;
  int x0;
  Word valid;  // places of the tile on the board

  RowBits row(int y) const {
    if (y < 0 || y >= h) return {};
    // The 66 places x0 - 1 .. x0 + 64 lie within the 128 bits from the byte
    // that holds place x0 - 1.
    const long start = static_cast<long>(y) * w + x0 - 1;
    const long first = start >= 0 ? start / 8 : -1;
    const auto shift = static_cast<unsigned>(start - first * 8);
    if (first >= 0 && first + 16 <= length) {
      return row_of(load_word(data + first), load_word(data + first + 8), shift);
    }
    return row_of(packed::load_word_edge(data, length, first),
                  packed::load_word_edge(data, length, first + 8), shift);
  }
  // The row whose place x0 - 1 is bit `shift` of lo:hi.
  RowBits row_of(Word lo, Word hi, unsigned shift) const {
    const Word c = packed::funnel(lo, hi, shift + 1) & valid;
    const Word before = (lo >> shift) & 1U;
    const Word after = (hi >> (shift + 1)) & 1U;
    RowBits bits;
    bits.c = c;
    bits.l = ((c << 1U) | before) & ((valid << 1U) | (x0 > 0 ? 1U : 0U));
    bits.r = ((c >> 1U) | (after << 63U)) & ((valid >> 1U) | (x0 + TW < w ? Word{1} << 63U : 0U));
    return bits;
  }
  // The places alone.
  Word cells(int y) const { return load_bits(data, length, static_cast<long>(y) * w + x0) & valid; }
};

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

Word valid_columns(int w, int x0) {
  return w - x0 >= TW ? ~Word{0} : (Word{1} << static_cast<unsigned>(w - x0)) - 1;
}

}  // namespace

// The rule as masks of the neighbour count, read once a generation.
struct Tracker::Rule {
  bool life = false;
  bool born[9] = {};
  bool stays[9] = {};
  static Rule current() {
    Rule rule;
    for (int n = 0; n < 9; ++n) {
      rule.born[n] = NumbToLive[n];
      rule.stays[n] = NumbToStay[n];
    }
    rule.life = true;
    for (int n = 0; n < 9; ++n) {
      rule.life = rule.life && rule.born[n] == (n == 3) && rule.stays[n] == (n == 2 || n == 3);
    }
    return rule;
  }
  // The next state of 64 places from their neighbour counts (b3 b2 b1 b0)
  // and their own state c, under any rule (Life has its own expression in
  // the tile kernel).
  Word apply(Word b0, Word b1, Word b2, Word b3, Word c) const {
    Word result = 0;
    for (unsigned n = 0; n < 9; ++n) {
      if (!born[n] && !stays[n]) continue;
      const Word eq = ((n & 1U) != 0 ? b0 : ~b0) & ((n & 2U) != 0 ? b1 : ~b1) &
                      ((n & 4U) != 0 ? b2 : ~b2) & ((n & 8U) != 0 ? b3 : ~b3);
      result |= eq & (born[n] ? (stays[n] ? ~Word{0} : ~c) : c);
    }
    return result;
  }
};

void Tracker::widen(TileBox& box, int x_low, int x_high, int y) {
  box.min_x = static_cast<std::uint8_t>(std::min<int>(box.min_x, x_low));
  box.max_x = static_cast<std::uint8_t>(std::max<int>(box.max_x, x_high));
  box.min_y = static_cast<std::uint8_t>(std::min<int>(box.min_y, y));
  box.max_y = static_cast<std::uint8_t>(std::max<int>(box.max_y, y));
}

// A few threads kept for the tracked steps: run() hands out jobs 0 .. count
// - 1 to the caller and to as many of them as there are jobs beyond the
// caller's first, waking only those, and returns when every job is done. A
// helper that wakes after the jobs are taken holds nothing up.
class TilePool {
 public:
  explicit TilePool(int threads) : workers_(static_cast<std::size_t>(std::max(threads - 1, 0))) {
    for (Worker& worker : workers_) worker.thread = std::thread([this, &worker] { work(worker); });
  }
  ~TilePool() {
    for (Worker& worker : workers_) {
      {
        const std::lock_guard<std::mutex> held(worker.lock);
        worker.quit.store(true);
      }
      worker.wake.notify_one();
    }
    for (Worker& worker : workers_) worker.thread.join();
  }
  TilePool(const TilePool&) = delete;
  TilePool& operator=(const TilePool&) = delete;

  int size() const { return static_cast<int>(workers_.size()) + 1; }

  void run(int count, const std::function<void(int)>& job) {
    if (count <= 0) return;
    const std::size_t helpers =
        std::min(workers_.size(), static_cast<std::size_t>(std::max(count - 1, 0)));
    job_ = &job;
    done_.store(0);
    round_ = (round_ + 1) & ROUND_MASK;
    tickets_.store((round_ << ROUND_SHIFT) | (static_cast<std::uint64_t>(count) << COUNT_SHIFT));
    for (std::size_t i = 0; i < helpers; ++i) {
      {
        const std::lock_guard<std::mutex> held(workers_[i].lock);
        workers_[i].round.fetch_add(1);
      }
      workers_[i].wake.notify_one();
    }
    take_jobs(round_);
    // The caller spins a while for the helpers' last jobs, then sleeps.
    for (int spin = 0; spin < SPINS && done_.load() != count; ++spin) pause();
    std::unique_lock<std::mutex> held(done_lock_);
    finished_.wait(held, [&] { return done_.load() == count; });
  }

 private:
  struct Worker {
    std::thread thread;
    std::mutex lock;
    std::condition_variable wake;
    std::atomic<std::uint64_t> round{0};
    std::atomic<bool> quit{false};
  };
  // A helper waits this many rounds of a spin before it sleeps: a thread
  // woken from sleep comes some tens of microseconds later, as long as the
  // tiles of a generation take.
  static constexpr int SPINS = 20000;
  // The tickets: the run's round, its number of jobs and the next job, in
  // one word, so that a helper late for a run cannot take a job of the next.
  static constexpr unsigned COUNT_SHIFT = 20;
  static constexpr unsigned ROUND_SHIFT = 40;
  static constexpr std::uint64_t FIELD_MASK = (std::uint64_t{1} << COUNT_SHIFT) - 1;
  static constexpr std::uint64_t ROUND_MASK = (std::uint64_t{1} << 24) - 1;

  static void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  // Takes jobs of round `round` while there are any.
  void take_jobs(std::uint64_t round) {
    std::uint64_t ticket = tickets_.load();
    for (;;) {
      const std::uint64_t next = ticket & FIELD_MASK;
      const std::uint64_t count = (ticket >> COUNT_SHIFT) & FIELD_MASK;
      if ((ticket >> ROUND_SHIFT) != round || next >= count) return;
      if (!tickets_.compare_exchange_weak(ticket, ticket + 1)) continue;
      (*job_)(static_cast<int>(next));
      if (done_.fetch_add(1) + 1 == static_cast<int>(count)) {
        const std::lock_guard<std::mutex> held(done_lock_);
        finished_.notify_one();
      }
      ticket = tickets_.load();
    }
  }
  void work(Worker& worker) {
    std::uint64_t seen = 0;
    for (;;) {
      for (int spin = 0; spin < SPINS && worker.round.load() == seen && !worker.quit.load();
           ++spin) {
        pause();
      }
      {
        std::unique_lock<std::mutex> held(worker.lock);
        worker.wake.wait(held, [&] { return worker.quit.load() || worker.round.load() != seen; });
        if (worker.quit.load()) return;
        seen = worker.round.load();
      }
      take_jobs(tickets_.load() >> ROUND_SHIFT);
    }
  }

  std::vector<Worker> workers_;
  // The job of the current run, set before its tickets, read only by a
  // thread holding one of them.
  const std::function<void(int)>* job_ = nullptr;
  std::uint64_t round_ = 0;  // the caller's alone
  std::atomic<std::uint64_t> tickets_{0};
  std::atomic<int> done_{0};
  std::mutex done_lock_;
  std::condition_variable finished_;
};

Tracker::~Tracker() = default;

void Tracker::set_threads(int threads, long tiles_per_thread) {
  threads_ = std::max(threads, 1);
  tiles_per_thread_ = std::max(tiles_per_thread, 1L);
}

void Tracker::recompute_run(std::size_t first, std::size_t end, const Rule& rule,
                            std::vector<Change>& results) {
  for (std::size_t i = first; i < end; ++i) {
    const int tile = work_[i];
    const Change change =
        recompute(tile % columns_, tile / columns_, work_low_[static_cast<std::size_t>(tile)],
                  work_high_[static_cast<std::size_t>(tile)], rule, *now_, *before_, kept_before_);
    if (change.edges != 0) results.push_back(change);
  }
}

Tracker::Tracker(TABLE* start, TABLE* other, TABLE* spare, long track_from_tiles)
    : w_(start->w),
      h_(start->h),
      columns_((start->w + TW - 1) / TW),
      rows_((start->h + TH - 1) / TH),
      track_from_tiles_(track_from_tiles),
      now_(start),
      before_(other),
      spare_(spare) {
  other->clear(false);
  spare->clear(false);
}

bool Tracker::wants_tracking() const {
  if (NumbToLive[0] || w_ <= 0 || h_ <= 0) return false;
  const long box_w = static_cast<long>(now_->clip_max_x) - now_->clip_min_x + 3;
  const long box_h = static_cast<long>(now_->clip_max_y) - now_->clip_min_y + 3;
  if (box_w <= 0 || box_h <= 0) return false;
  const long tiles = (box_w * box_h) / (static_cast<long>(TW) * TH);
  // On a small box the whole box costs less than the bookkeeping of its
  // tiles.
  return tiles >= (tracking_ ? track_from_tiles_ / 2 : track_from_tiles_);
}

void Tracker::step() {
  if (first_) {
    // The first generation goes into `other`, whose box it keeps when empty.
    first_ = false;
    now_->process_me(before_);
    std::swap(now_, before_);
    return;
  }
  ++generation_;
  if (!wants_tracking()) {
    tracking_ = false;
    plain_step();
    return;
  }
  if (!tracking_) {
    if (generation_ < retry_at_) {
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
    if (track_from_tiles_ != 0 && differing_tiles(*now_, *spare_) * WORK_SHARE_DENOMINATOR >
                                      tiles_in_box() * WORK_SHARE_NUMERATOR) {
      retry_at_ = generation_ + backoff_;
      backoff_ = std::min(backoff_ * 2, MAX_BACKOFF);
      plain_step();
      return;
    }
    start_tracking();
    tracking_ = true;
    tracked_steps_ = 0;
  }
  const long tiles = tiles_in_box();
  tracked_step();
  // Where most tiles change anyway, the plain step's vector kernels are
  // faster: tracking is tried again later, after a wait that doubles each
  // time it does not pay.
  if (++tracked_steps_ < 2 || track_from_tiles_ == 0) return;
  if (static_cast<long>(work_.size()) * WORK_SHARE_DENOMINATOR > tiles * WORK_SHARE_NUMERATOR) {
    tracking_ = false;
    retry_at_ = generation_ + backoff_;
    backoff_ = std::min(backoff_ * 2, MAX_BACKOFF);
  } else {
    backoff_ = MIN_BACKOFF;
  }
}

long Tracker::tiles_in_box() const {
  const auto [x0, y0, x1, y1] = on_board(*now_);
  if (x0 > x1 || y0 > y1) return 0;
  return static_cast<long>(x1 / TW - x0 / TW + 1) * (y1 / TH - y0 / TH + 1);
}

void Tracker::plain_step() {
  // The spare table holds an older generation inside its box: cleared there,
  // it takes the box of generation t - 1, as the table that held it would.
  // A window that spans the board's width is written in whole rows (the
  // step's kernels do that for boards as wide as a tile), so only the rows
  // of the box outside it need clearing.
  TABLE& target = *spare_;
  const int threads = plain_threads();
  const long window_top = static_cast<long>(now_->clip_min_y) - 1;
  const long window_bottom = static_cast<long>(now_->clip_max_y) + 1;
  const bool whole_rows = w_ >= TW && !NumbToLive[0] && now_->clip_min_x <= 1 &&
                          now_->clip_max_x >= w_ - 2 && window_top <= window_bottom;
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
  if (whole_rows) {
    clear(target.clip_min_y, std::min<long>(target.clip_max_y, window_top - 1));
    clear(std::max<long>(target.clip_min_y, window_bottom + 1), target.clip_max_y);
  } else {
    clear(target.clip_min_y, target.clip_max_y);
  }
  target.clip_min_x = before_->clip_min_x;
  target.clip_min_y = before_->clip_min_y;
  target.clip_max_x = before_->clip_max_x;
  target.clip_max_y = before_->clip_max_y;
  if (threads > 1) {
    banded_step(target, threads);
  } else {
    now_->process_me(&target);
  }
  spare_ = before_;
  before_ = now_;
  now_ = &target;
  ++plain_run_;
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

int Tracker::plain_threads() const {
  if (threads_ <= 1 || NumbToLive[0] || w_ < TW) return 1;
  return static_cast<int>(std::min<long>(threads_, tiles_in_box() / tiles_per_thread_));
}

void Tracker::run_bands(long first, long last, int threads,
                        const std::function<void(long, long, std::size_t)>& band) {
  // BANDS_PER_THREAD bands for each thread, each at least four rows, every
  // other one at a time.
  const long rows = last - first + 1;
  const long bands = std::min(static_cast<long>(BANDS_PER_THREAD) * threads, rows / 4);
  if (bands < 3) {
    band(first, last, 0);
    return;
  }
  if (!pool_ || pool_->size() != threads_) pool_ = std::make_unique<TilePool>(threads_);
  for (long parity = 0; parity < 2; ++parity) {
    pool_->run(static_cast<int>((bands - parity + 1) / 2), [&](int i) {
      const long b = 2L * i + parity;
      band(first + rows * b / bands, first + rows * (b + 1) / bands - 1,
           static_cast<std::size_t>(b));
    });
  }
  threads_used_ = std::max(threads_used_, static_cast<int>(std::min<long>(threads, bands / 2)));
}

void Tracker::banded_step(TABLE& target, int threads) {
  // The window's rows in bands, stepped on the board's words as process_me
  // steps them, each band's box kept apart and joined after.
  const TABLE& from = *now_;
  const Area source{from.data, from.length, w_, h_};
  const Box clip{from.clip_min_x, from.clip_min_y, from.clip_max_x, from.clip_max_y};
  const long first = std::max(static_cast<long>(clip.min_y) - 1, -1L);
  const long last = std::min(static_cast<long>(clip.max_y) + 1, static_cast<long>(h_));
  struct Found {
    Box box;
    bool any;
  };
  std::vector<Found> found(static_cast<std::size_t>(BANDS_PER_THREAD) * threads + 1,
                           Found{{}, false});
  run_bands(first, last, threads, [&](long low, long high, std::size_t b) {
    found[b].any = words_rows(source, clip, low, high, target.data, found[b].box);
  });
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

void Tracker::start_tracking() {
  const std::size_t tiles = static_cast<std::size_t>(columns_) * rows_;
  stamp_.assign(tiles, 0);
  work_low_.assign(tiles, 0);
  work_high_.assign(tiles, 0);
  stamp_value_ = 0;
  keep_from_scratch(*before_, kept_before_, nullptr);
  keep_from_scratch(*now_, kept_now_, before_);
  // Every tile that holds a live cell of either generation counts as
  // changed: the next step recomputes them and their neighbours, which is
  // all that can differ from generation t - 1 then.
  changed_.clear();
  for (const TABLE* table : {now_, before_}) {
    const auto [x0, y0, x1, y1] = on_board(*table);
    if (x0 > x1 || y0 > y1) continue;
    for (int r = y0 / TH; r <= y1 / TH; ++r) {
      for (int c = x0 / TW; c <= x1 / TW; ++c) {
        const int tile = r * columns_ + c;
        if (stamp_[static_cast<std::size_t>(tile)] == 1) continue;
        stamp_[static_cast<std::size_t>(tile)] = 1;
        changed_.push_back(
            {tile, LEFT | RIGHT | TOP | BOTTOM | INSIDE, 0, TH - 1, {255, 0, 255, 0}, 0});
      }
    }
  }
  stamp_value_ = 1;
}

void Tracker::keep_from_scratch(const TABLE& table, Kept& kept, const TABLE* before) {
  const std::size_t tiles = static_cast<std::size_t>(columns_) * rows_;
  kept.boxes.assign(tiles, TileBox{255, 0, 255, 0});
  kept.column_count.assign(static_cast<std::size_t>(columns_), 0);
  kept.row_count.assign(static_cast<std::size_t>(rows_), 0);
  const Span none{INT_MAX, INT_MIN};
  kept.above.assign(static_cast<std::size_t>(columns_), none);
  kept.below.assign(static_cast<std::size_t>(columns_), none);
  kept.left.assign(static_cast<std::size_t>(rows_), none);
  kept.right.assign(static_cast<std::size_t>(rows_), none);
  kept.digest = 0;
  const auto [x0, y0, x1, y1] = on_board(table);
  if (x0 > x1 || y0 > y1) return;
  for (int r = y0 / TH; r <= y1 / TH; ++r) {
    for (int c = x0 / TW; c <= x1 / TW; ++c) {
      const TileView view{table.data, table.length, w_, h_, c * TW, valid_columns(w_, c * TW)};
      TileBox box{255, 0, 255, 0};
      for (int y = r * TH; y < std::min(h_, (r + 1) * TH); ++y) {
        const Word cells = view.cells(y);
        if (cells == 0) continue;
        kept.digest += term(cells, static_cast<long>(y) * columns_ + c);
        widen(box, packed::lowest_set(cells), packed::highest_set(cells), y - r * TH);
      }
      set_tile_box(r * columns_ + c, box, kept);
    }
  }
  if (before == nullptr) return;
  // The births beside the board that made this generation come from the
  // edges of the one before.
  const Rule rule = Rule::current();
  for (int r = 0; r < rows_; ++r) {
    for (int c = 0; c < columns_; ++c) {
      if (r == 0 || r == rows_ - 1 || c == 0 || c == columns_ - 1) {
        births_beside(c, r, rule, *before, kept);
      }
    }
  }
}

void Tracker::set_tile_box(int tile, const TileBox& box, Kept& kept) const {
  TileBox& old = kept.boxes[static_cast<std::size_t>(tile)];
  const bool was = old.min_x <= old.max_x;
  const bool is = box.min_x <= box.max_x;
  old = box;
  if (was == is) return;
  const int step = is ? 1 : -1;
  kept.column_count[static_cast<std::size_t>(tile % columns_)] += step;
  kept.row_count[static_cast<std::size_t>(tile / columns_)] += step;
}

void Tracker::births_beside(int c, int r, const Rule& rule, const TABLE& from, Kept& kept) const {
  const bool left_edge = c == 0;
  const bool right_edge = c == columns_ - 1;
  const bool top_edge = r == 0;
  const bool bottom_edge = r == rows_ - 1;
  if (!left_edge && !right_edge && !top_edge && !bottom_edge) return;
  const int x0 = c * TW;
  const int y0 = r * TH;
  const int rows = std::min(h_, y0 + TH) - y0;
  const TileView source{from.data, from.length, w_, h_, x0, valid_columns(w_, x0)};
  const auto right_bit = static_cast<unsigned>(w_ - 1 - x0);

  // Beside the left and right columns: the three places of the column
  // beside each place.
  auto side = [&](unsigned column) {
    Span span{INT_MAX, INT_MIN};
    Word above = source.row(y0 - 1).c;
    Word here = source.row(y0).c;
    for (int i = 0; i < rows; ++i) {
      const Word below = source.row(y0 + i + 1).c;
      const auto n = static_cast<int>(((above >> column) & 1U) + ((here >> column) & 1U) +
                                      ((below >> column) & 1U));
      if (n > 0 && rule.born[n]) span = {std::min(span.low, y0 + i), y0 + i};
      above = here;
      here = below;
    }
    return span;
  };
  if (left_edge) kept.left[static_cast<std::size_t>(r)] = side(0);
  if (right_edge) kept.right[static_cast<std::size_t>(r)] = side(right_bit);

  // Above the top row and below the bottom one: the places of this tile's
  // columns and, at the corners, the places beyond them.
  auto edge = [&](int y, Span& span) {
    const RowBits row = source.row(y);
    const Word x = row.l ^ row.r;
    const Word s0 = x ^ row.c;
    const Word s1 = (row.l & row.r) | (x & row.c);
    Word born = 0;
    if (rule.born[1]) born |= s0 & ~s1;
    if (rule.born[2]) born |= ~s0 & s1;
    if (rule.born[3]) born |= s0 & s1;
    born &= source.valid;
    span = {INT_MAX, INT_MIN};
    if (born != 0) span = {x0 + packed::lowest_set(born), x0 + packed::highest_set(born)};
    // The corners beyond the side columns see one cell each.
    if (rule.born[1] && left_edge && (row.c & 1U) != 0) span.low = -1;
    if (rule.born[1] && right_edge && ((row.c >> right_bit) & 1U) != 0) span.high = w_;
    if (span.low == -1) span.high = std::max(span.high, -1);
    if (span.high == w_) span.low = std::min(span.low, w_);
  };
  if (top_edge) edge(0, kept.above[static_cast<std::size_t>(c)]);
  if (bottom_edge) edge(h_ - 1, kept.below[static_cast<std::size_t>(c)]);
}

Tracker::Change Tracker::recompute(int c, int r, int low, int high, const Rule& rule,
                                   const TABLE& from, TABLE& into, Kept& kept) const {
  const int x0 = c * TW;
  const int tile_top = r * TH;
  const int tile_rows = std::min(h_, tile_top + TH) - tile_top;
  // A tile at the board's edge is recomputed whole, for the births beside
  // the board that it keeps.
  const bool left_edge = c == 0;
  const bool right_edge = c == columns_ - 1;
  if (left_edge || right_edge || r == 0 || r == rows_ - 1) {
    low = 0;
    high = tile_rows - 1;
  }
  high = std::min(high, tile_rows - 1);
  const int y0 = tile_top + low;
  const int y_end = tile_top + high + 1;
  const int rows = y_end - y0;
  const Word valid = valid_columns(w_, x0);
  const TileView source{from.data, from.length, w_, h_, x0, valid};
  const TileView target{into.data, into.length, w_, h_, x0, valid};
  const int tile = r * columns_ + c;

  // The source rows y0 - 1 .. y_end as sums of three places side by side
  // (s0, s1) and of the two beside each place (m0, m1), and the places.
  Word cells[TH + 2], s0[TH + 2], s1[TH + 2], m0[TH + 2], m1[TH + 2];
  auto sums = [&](int i, Word l, Word c, Word r) {
    const Word x = l ^ r;
    cells[i] = c;
    s0[i] = x ^ c;
    s1[i] = (l & r) | (x & c);
    m0[i] = x;
    m1[i] = l & r;
  };
  // Rows of the board's inside, whose 128 bits are in the area: read
  // without tests.
  const long first_start = static_cast<long>(y0 - 1) * w_ + x0 - 1;
  const long last_start = static_cast<long>(y_end) * w_ + x0 - 1;
  if (y0 >= 1 && y_end < h_ && first_start >= 0 && last_start / 8 + 16 <= from.length) {
    long start = first_start;
    for (int i = 0; i < rows + 2; ++i, start += w_) {
      const unsigned char* at = from.data + start / 8;
      const RowBits b =
          source.row_of(load_word(at), load_word(at + 8), static_cast<unsigned>(start % 8));
      sums(i, b.l, b.c, b.r);
    }
  } else {
    for (int i = 0; i < rows + 2; ++i) {
      const RowBits b = source.row(y0 - 1 + i);
      sums(i, b.l, b.c, b.r);
    }
  }
  // The next generation: the rows above and below whole, the own row
  // without the place itself.
  Word next[TH];
  auto generation = [&](auto is_life) {
    for (int i = 0; i < rows; ++i) {
      const Word t0 = s0[i] ^ s0[i + 2];
      const Word k0 = s0[i] & s0[i + 2];
      const Word t1 = s1[i] ^ s1[i + 2];
      const Word u1 = t1 ^ k0;
      const Word u2 = (s1[i] & s1[i + 2]) | (k0 & t1);
      const Word n0 = t0 ^ m0[i + 1];
      const Word j0 = t0 & m0[i + 1];
      const Word v1 = u1 ^ m1[i + 1];
      const Word n1 = v1 ^ j0;
      const Word j1 = (u1 & m1[i + 1]) | (j0 & v1);
      const Word n2 = u2 ^ j1;
      const Word n3 = u2 & j1;
      if constexpr (decltype(is_life)::value) {
        next[i] = n1 & ~n2 & ~n3 & (n0 | cells[i + 1]) & valid;
      } else {
        next[i] = rule.apply(n0, n1, n2, n3, cells[i + 1]) & valid;
      }
    }
  };
  if (rule.life) {
    generation(std::true_type{});
  } else {
    generation(std::false_type{});
  }

  // What changed against generation t - 1, written where it did.
  Word digest_change = 0;
  Word any_diff = 0;
  Word first_diff = 0;  // of the tile's top row
  Word last_diff = 0;   // of its bottom row
  int diff_low = TH;
  int diff_high = -1;
  // Generation t - 1 where the tile is written: inside the area, read
  // without tests.
  Word before[TH];
  const long first_bit = static_cast<long>(y0) * w_ + x0;
  if ((first_bit + static_cast<long>(rows - 1) * w_) / 8 + 16 <= into.length) {
    long bit_at = first_bit;
    for (int i = 0; i < rows; ++i, bit_at += w_) {
      const unsigned char* at = into.data + bit_at / 8;
      before[i] =
          packed::funnel(load_word(at), load_word(at + 8), static_cast<unsigned>(bit_at % 8)) &
          valid;
    }
  } else {
    for (int i = 0; i < rows; ++i) before[i] = target.cells(y0 + i);
  }
  for (int i = 0; i < rows; ++i) {
    const int y = y0 + i;
    const Word old = before[i];
    const Word diff = old ^ next[i];
    if (diff == 0) continue;
    if (y == tile_top) first_diff = diff;
    if (y == tile_top + tile_rows - 1) last_diff = diff;
    diff_low = std::min(diff_low, y - tile_top);
    diff_high = y - tile_top;
    any_diff |= diff;
    store_bits(into.data, into.length, static_cast<long>(y) * w_ + x0, next[i], valid);
    const long place = static_cast<long>(y) * columns_ + c;
    digest_change += term(next[i], place) - term(old, place);
  }

  births_beside(c, r, rule, from, kept);

  if (any_diff == 0) return {tile, 0, 0, -1, {255, 0, 255, 0}, 0};
  // The tile's box, from every row as it now is.
  TileBox box{255, 0, 255, 0};
  Word any_live = 0;
  int first_live = -1;
  int last_live = -1;
  for (int i = 0; i < tile_rows; ++i) {
    const int k = i - low;
    const Word row = k >= 0 && k < rows ? next[k] : target.cells(tile_top + i);
    if (row == 0) continue;
    any_live |= row;
    if (first_live < 0) first_live = i;
    last_live = i;
  }
  if (any_live != 0) {
    box = {static_cast<std::uint8_t>(packed::lowest_set(any_live)),
           static_cast<std::uint8_t>(packed::highest_set(any_live)),
           static_cast<std::uint8_t>(first_live), static_cast<std::uint8_t>(last_live)};
  }
  const auto last_column = static_cast<unsigned>(std::min(TW - 1, w_ - 1 - x0));
  return {tile,
          INSIDE | ((any_diff & 1U) != 0 ? LEFT : 0U) |
              (((any_diff >> last_column) & 1U) != 0 ? RIGHT : 0U) | (first_diff != 0 ? TOP : 0U) |
              (last_diff != 0 ? BOTTOM : 0U),
          diff_low,
          diff_high,
          box,
          digest_change};
}

void Tracker::tracked_step() {
  plain_run_ = 0;
  // The tiles near change: every tile beside (or at) a changed one.
  ++stamp_value_;
  if (stamp_value_ == 0) {
    std::fill(stamp_.begin(), stamp_.end(), 0);
    stamp_value_ = 1;
  }
  work_.clear();
  // Rows low .. high of tile (c, r), to the tiles to recompute.
  auto add = [&](int c, int r, int low, int high) {
    if (c < 0 || r < 0 || c >= columns_ || r >= rows_) return;
    const int near = r * columns_ + c;
    const auto lo = static_cast<std::uint8_t>(std::max(low, 0));
    const auto hi = static_cast<std::uint8_t>(std::min(high, TH - 1));
    if (stamp_[static_cast<std::size_t>(near)] != stamp_value_) {
      stamp_[static_cast<std::size_t>(near)] = stamp_value_;
      work_.push_back(near);
      work_low_[static_cast<std::size_t>(near)] = lo;
      work_high_[static_cast<std::size_t>(near)] = hi;
      return;
    }
    std::uint8_t& wl = work_low_[static_cast<std::size_t>(near)];
    std::uint8_t& wh = work_high_[static_cast<std::size_t>(near)];
    wl = std::min(wl, lo);
    wh = std::max(wh, hi);
  };
  for (const Change& change : changed_) {
    const int c = change.tile % columns_;
    const int r = change.tile / columns_;
    // The rows beside the changed ones; a neighbour sees the change only
    // through the side it shares.
    const int low = change.low - 1;
    const int high = change.high + 1;
    add(c, r, low, high);
    const bool left = (change.edges & LEFT) != 0;
    const bool right = (change.edges & RIGHT) != 0;
    const bool top = (change.edges & TOP) != 0;
    const bool bottom = (change.edges & BOTTOM) != 0;
    if (left) add(c - 1, r, low, high);
    if (right) add(c + 1, r, low, high);
    if (top) add(c, r - 1, TH - 1, TH - 1);
    if (bottom) add(c, r + 1, 0, 0);
    if (left && top) add(c - 1, r - 1, TH - 1, TH - 1);
    if (right && top) add(c + 1, r - 1, TH - 1, TH - 1);
    if (left && bottom) add(c - 1, r + 1, 0, 0);
    if (right && bottom) add(c + 1, r + 1, 0, 0);
  }
  // In the board's order, so that tiles side by side share their cache lines.
  std::sort(work_.begin(), work_.end());
  // Generation t + 1 over t - 1: on one thread, or in bands of whole tile
  // rows, every other band at a time, so that no two threads touch a byte
  // that two tile rows share. A tile reads and writes its rows a few words
  // at a time, up to 192 bits past a row's start: bands are kept for boards
  // at least a tile wide, whose tile rows are 2048 bits and more apart.
  const Rule rule = Rule::current();
  const long wanted =
      w_ < TW ? 1 : std::min<long>(threads_, static_cast<long>(work_.size()) / tiles_per_thread_);
  std::vector<std::pair<std::size_t, std::size_t>> bands;
  if (wanted > 1) {
    const std::size_t share = (work_.size() + 2 * wanted - 1) / (2 * wanted);
    std::size_t start = 0;
    for (std::size_t i = 1; i <= work_.size(); ++i) {
      const bool row_ends = i == work_.size() || work_[i] / columns_ != work_[i - 1] / columns_;
      if (row_ends && (i - start >= share || i == work_.size())) {
        bands.emplace_back(start, i);
        start = i;
      }
    }
  } else {
    bands.emplace_back(0, work_.size());
  }
  if (band_results_.size() < bands.size()) band_results_.resize(bands.size());
  for (std::size_t b = 0; b < bands.size(); ++b) band_results_[b].clear();
  if (bands.size() > 2) {
    if (!pool_ || pool_->size() != threads_) pool_ = std::make_unique<TilePool>(threads_);
    for (std::size_t parity = 0; parity < 2; ++parity) {
      const auto count = static_cast<int>((bands.size() - parity + 1) / 2);
      pool_->run(count, [&](int i) {
        const std::size_t b = 2 * static_cast<std::size_t>(i) + parity;
        recompute_run(bands[b].first, bands[b].second, rule, band_results_[b]);
      });
    }
    threads_used_ = std::max(threads_used_, static_cast<int>(std::min<long>(wanted, threads_)));
  } else {
    for (std::size_t b = 0; b < bands.size(); ++b) {
      recompute_run(bands[b].first, bands[b].second, rule, band_results_[b]);
    }
  }
  // The tiles' boxes and the digest, in the work list's order.
  changed_.clear();
  for (std::size_t b = 0; b < bands.size(); ++b) {
    for (const Change& change : band_results_[b]) {
      set_tile_box(change.tile, change.box, kept_before_);
      kept_before_.digest += change.digest;
      changed_.push_back(change);
    }
  }
  int min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  if (box_of(kept_before_, min_x, min_y, max_x, max_y)) {
    before_->clip_min_x = min_x;
    before_->clip_min_y = min_y;
    before_->clip_max_x = max_x;
    before_->clip_max_y = max_y;
  }
  std::swap(now_, before_);
  std::swap(kept_now_, kept_before_);
}

bool Tracker::box_of(const Kept& kept, int& min_x, int& min_y, int& max_x, int& max_y) const {
  min_x = min_y = INT_MAX;
  max_x = max_y = INT_MIN;
  auto first = [](const std::vector<int>& counts) {
    for (std::size_t i = 0; i < counts.size(); ++i) {
      if (counts[i] != 0) return static_cast<int>(i);
    }
    return -1;
  };
  auto last = [](const std::vector<int>& counts) {
    for (std::size_t i = counts.size(); i-- > 0;) {
      if (counts[i] != 0) return static_cast<int>(i);
    }
    return -1;
  };
  const auto box = [&](int r, int c) -> const TileBox& {
    return kept.boxes[static_cast<std::size_t>(r) * columns_ + c];
  };
  const int c0 = first(kept.column_count);
  if (c0 >= 0) {
    const int c1 = last(kept.column_count);
    const int r0 = first(kept.row_count);
    const int r1 = last(kept.row_count);
    for (int r = r0; r <= r1; ++r) {
      if (box(r, c0).min_x <= box(r, c0).max_x) min_x = std::min(min_x, c0 * TW + box(r, c0).min_x);
      if (box(r, c1).min_x <= box(r, c1).max_x) max_x = std::max(max_x, c1 * TW + box(r, c1).max_x);
    }
    for (int c = c0; c <= c1; ++c) {
      if (box(r0, c).min_x <= box(r0, c).max_x) min_y = std::min(min_y, r0 * TH + box(r0, c).min_y);
      if (box(r1, c).min_x <= box(r1, c).max_x) max_y = std::max(max_y, r1 * TH + box(r1, c).max_y);
    }
  }
  for (int c = 0; c < columns_; ++c) {
    for (const auto& [span, y] : {std::pair{kept.above[static_cast<std::size_t>(c)], -1},
                                  std::pair{kept.below[static_cast<std::size_t>(c)], h_}}) {
      if (span.low > span.high) continue;
      min_x = std::min(min_x, span.low);
      max_x = std::max(max_x, span.high);
      min_y = std::min(min_y, y);
      max_y = std::max(max_y, y);
    }
  }
  for (int r = 0; r < rows_; ++r) {
    for (const auto& [span, x] : {std::pair{kept.left[static_cast<std::size_t>(r)], -1},
                                  std::pair{kept.right[static_cast<std::size_t>(r)], w_}}) {
      if (span.low > span.high) continue;
      min_y = std::min(min_y, span.low);
      max_y = std::max(max_y, span.high);
      min_x = std::min(min_x, x);
      max_x = std::max(max_x, x);
    }
  }
  return min_x <= max_x;
}

std::uint64_t Tracker::digest() {
  if (tracking_) return kept_now_.digest;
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
