#ifndef TESSARWICK_FUZZ_HARNESS_H
#define TESSARWICK_FUZZ_HARNESS_H

// Programs of engine operations read from fuzzer input, shared by the
// libFuzzer targets and by the test that replays the kept inputs. A failed
// check aborts, so that the fuzzer keeps the input.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "literal_step.h"
#include "patterns/Patterns.h"
#include "plain_patterns.h"
#include "reference_step.h"
#include "step/Plane.h"
#include "step/Step.h"
#include "step/StepTorus.h"
#include "step/StepTracked.h"

namespace fuzz {

inline void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

// Reads the input a piece at a time; past its end every read gives 0.
class Input {
 public:
  Input(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
  bool done() const { return at_ >= size_; }
  unsigned byte() { return at_ < size_ ? data_[at_++] : 0U; }
  unsigned long bytes(int count) {
    unsigned long value = 0;
    for (int i = 0; i < count; ++i) value = (value << 8U) | byte();
    return value;
  }
  int small(int lo, int hi) {
    return lo + static_cast<int>(byte() % static_cast<unsigned>(hi - lo + 1));
  }
  std::string text() {
    std::string s;
    for (unsigned n = byte() % 24; n > 0; --n) s += static_cast<char>(byte());
    return s;
  }

 private:
  const unsigned char* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// A rule from three bytes of the input: birth on n from bit n, survival on
// n from bit 9 + n.
inline void read_rule(Input& in) {
  const unsigned long rule_bits = in.bytes(3);
  for (int n = 0; n < 9; ++n) {
    NumbToLive[n] = ((rule_bits >> n) & 1U) != 0;
    NumbToStay[n] = ((rule_bits >> (9 + n)) & 1U) != 0;
  }
  NumbToLive[9] = NumbToStay[9] = false;
}

// A program over the log, a few tables of its own and the pool. The handler
// must have been started (init) by the caller, once per process.
inline void run_operations(const unsigned char* data, std::size_t size) {
  Input in(data, size);
  RuleScope rule;
  std::vector<std::unique_ptr<TABLE>> tables;
  std::vector<int> handed;
  auto table = [&]() -> TABLE* {
    return tables.empty() ? nullptr : tables[in.byte() % tables.size()].get();
  };
  for (int steps = 0; !in.done() && steps < 200; ++steps) {
    switch (in.byte() % 22) {
      case 0:
        *Global_log << in.text();
        break;
      case 1:
        *Global_log << static_cast<char>(in.byte());
        break;
      case 2:
        *Global_log << static_cast<int>(in.bytes(4));
        break;
      case 3:
        *Global_log << static_cast<long>(in.bytes(8));
        break;
      case 4:
        *Global_log << (in.byte() % 2 == 0);
        break;
      case 5:
        *Global_log << static_cast<void*>(&in);
        break;
      case 6:
        Global_log->flush();
        break;
      case 7:
        log_error(in.text(), static_cast<int>(in.bytes(2)));
        break;
      case 8:
        if (tables.size() < 4)
          tables.push_back(std::make_unique<TABLE>(in.small(0, 40), in.small(0, 40)));
        break;
      case 9:
        if (TABLE* t = table()) t->put(in.small(-3, 43), in.small(-3, 43), in.byte() % 2 == 0);
        break;
      case 10:
        if (TABLE* t = table()) t->clear(in.byte() % 2 == 0);
        break;
      case 11:
        if (TABLE* t = table()) t->reclip_me();
        break;
      case 12: {
        TABLE* src = table();
        TABLE* dst = table();
        if (src != nullptr && dst != nullptr && src != dst) src->process_me(dst);
        break;
      }
      case 13:
        if (TABLE* t = table()) ++*t;
        break;
      case 14:
        if (TABLE* t = table()) *t += in.bytes(8);
        break;
      case 15: {
        TABLE* a = table();
        TABLE* b = table();
        if (a == nullptr || b == nullptr) break;
        check(!(*a < *a) && !(*a > *a), "a table is neither less nor greater than itself");
        check((*a < *b) == (*b > *a), "a < b exactly when b > a");
        check(!(*a < *b && *b < *a), "order is asymmetric");
        check((*a == *b) != (*a != *b), "!= negates ==");
        if (*a == *b) check(!(*a > *b), "equal tables are not greater");
        break;
      }
      case 16:
        if (handed.size() < 6) handed.push_back(HANDLER::acquire_map());
        break;
      case 17:
        HANDLER::release_map(in.small(-2, 12));
        break;
      case 18:
        if (TABLE* t = HANDLER::map(in.small(-2, 12))) {
          t->put(in.small(-1, 100), in.small(-1, 100), true);
          t->reclip_me();
        }
        break;
      case 19:
        HANDLER::unpack_rule(in.text());
        break;
      case 20:
        if (TABLE* t = table()) {
          t->log();
          t->rawlog();
        }
        break;
      default:
        LoG::get_number(in.text());
        break;
    }
  }
  for (int index : handed) HANDLER::release_map(index);
}

// One step of a random board with a random clip box and rule, by the engine
// and by the literal step into two identical targets: the bytes and boxes
// must agree.
inline void run_step(const unsigned char* data, std::size_t size) {
  Input in(data, size);
  RuleScope rule;
  read_rule(in);
  const int w = in.small(0, 130);
  const int h = in.small(0, 70);
  const bool same_size = in.byte() % 4 != 0;
  const int tw = same_size ? w : in.small(0, 90);
  const int th = same_size ? h : in.small(0, 50);
  TABLE src(w, h), fast(tw, th), slow(tw, th);
  const unsigned density = in.byte();
  for (long i = 0; i < TableTestAccess::length(src); ++i) {
    TableTestAccess::data(src)[i] = static_cast<unsigned char>(in.byte() & density);
  }
  for (long i = 0; i < TableTestAccess::length(fast); ++i) {
    TableTestAccess::data(fast)[i] = TableTestAccess::data(slow)[i] =
        static_cast<unsigned char>(in.byte());
  }
  if (in.byte() % 2 == 0) {
    src.reclip_me();
  } else {
    TableTestAccess::set_box(src, in.small(-4, w + 4), in.small(-4, h + 4), in.small(-4, w + 4),
                             in.small(-4, h + 4));
  }
  const int bx = in.small(-3, 8), by = in.small(-3, 8);
  TableTestAccess::set_box(fast, bx, by, bx + in.small(-3, 3), by + in.small(-3, 3));
  TableTestAccess::set_box(slow, box_of(fast).min_x, box_of(fast).min_y, box_of(fast).max_x,
                           box_of(fast).max_y);
  // The row kernel's build: the widest this processor runs, or the portable
  // one.
  const step::Kernel kernel = in.byte() % 2 == 0 ? step::Kernel::Widest : step::Kernel::Portable;
  step::use_kernel(kernel);
  src.process_me(&fast);
  step::use_kernel(step::Kernel::Widest);
  literal_step(src, slow);
  check(TableTestAccess::bytes(fast) == TableTestAccess::bytes(slow), "the step's cells");
  check(box_of(fast) == box_of(slow), "the step's box");

  // A board that fits two words, stepped as numbers as a census steps it:
  // the board's content and a few others made from it (five, so that a
  // vector's lanes and the one-by-one rest both take part), each against
  // the literal step of a table with that content and a box that covers it.
  if (!step::fits_two_words(w, h) || NumbToLive[0]) return;
  const std::uint64_t cells = (std::uint64_t{1} << (w * h)) - 1;
  std::uint64_t contents[5] = {};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) contents[0] |= std::uint64_t{src.get(x, y)} << (y * w + x);
  }
  for (int k = 1; k < 5; ++k) contents[k] = (contents[k - 1] * 0x9E3779B97F4A7C15ULL + k) & cells;
  std::uint64_t next[5] = {}, outside[5] = {};
  step::use_kernel(kernel);
  step::step_contents(Rule::of_globals(), w, h, contents, 5, next, outside);
  step::use_kernel(step::Kernel::Widest);
  for (int k = 0; k < 5; ++k) {
    TABLE board(w, h), after(w, h);
    for (int i = 0; i < w * h; ++i) board.put(i % w, i / w, ((contents[k] >> i) & 1U) != 0);
    TableTestAccess::set_box(board, 0, 0, w - 1, h - 1);
    TableTestAccess::set_box(after, 0, 0, 0, 0);  // inside until a birth outside
    literal_step(board, after);
    std::uint64_t expected = 0;
    for (int i = 0; i < w * h; ++i) expected |= std::uint64_t{after.get(i % w, i / w)} << i;
    const Box b = box_of(after);
    check(next[k] == expected, "a content's next content");
    check((outside[k] != 0) == (b.min_x < 0 || b.min_y < 0 || b.max_x >= w || b.max_y >= h),
          "a birth outside the board");
  }
}

// The tracked stepping of a board over several generations against repeated
// process_me between two tables: cells, box and digest of every generation.
// The board is filled from a seed the input gives, so that boards of several
// tiles need few bytes; the rule may have birth on 0.
inline void run_tracked(const unsigned char* data, std::size_t size) {
  Input in(data, size);
  RuleScope rule;
  read_rule(in);
  if (in.byte() % 4 != 0) NumbToLive[0] = false;
  const int w = in.small(1, 200);
  const int h = in.small(1, 110);
  const unsigned density = in.byte();
  unsigned long seed = in.bytes(4);
  // A patch of the board, or all of it.
  const int x0 = in.small(0, w - 1), y0 = in.small(0, h - 1);
  const int x1 = in.small(x0, w - 1), y1 = in.small(y0, h - 1);
  TABLE start(w, h), other(w, h), spare(w, h), a(w, h), b(w, h);
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      start.put(x, y, ((seed >> 56U) & 0xFFU) < density);
    }
  }
  start.reclip_me();
  start.copy_me(&a);
  TableTestAccess::set_box(other, 0, 0, 0, 0);
  TableTestAccess::set_box(b, 0, 0, 0, 0);
  const long thresholds[] = {0, 1, 4, 16};
  step::Tracker tracker(&start, &other, &spare, Rule::of_globals(), thresholds[in.byte() % 4]);
  TABLE* ref = &a;
  TABLE* ref_next = &b;
  const int generations = in.small(1, 80);
  // Bands on up to four threads, each tile work enough for one.
  tracker.set_threads(in.small(1, 4), 1);
  // The tables asked for every few generations, the digest from some
  // generation on; the widest kernels or the portable ones.
  const int ask_every = in.small(1, 8);
  const int digest_from = in.small(0, generations);
  const bool portable = in.byte() % 2 == 1;
  step::use_kernel(portable ? step::Kernel::Portable : step::Kernel::Widest);
  for (int g = 1; g <= generations; ++g) {
    ref_next->clear(false);
    ref->process_me(ref_next);
    std::swap(ref, ref_next);
    tracker.step();
    if (g % ask_every != 0 && g != generations) continue;
    check(*tracker.now() == *ref, "the tracked step's cells");
    check(box_of(*tracker.now()) == box_of(*ref), "the tracked step's box");
    if (g >= digest_from) {
      check(tracker.digest() == step::Tracker::digest_of(*tracker.now()), "the kept digest");
    }
  }
  step::use_kernel(step::Kernel::Widest);
}

// The plane without edges against a board large enough that nothing
// reaches its edge: a random patch under a random rule (birth on 0 left
// out, which the plane refuses), at a random place of the plane, some cells
// set or cleared between steps, on up to four threads and either build of
// the kernels.
inline void run_plane(const unsigned char* data, std::size_t size) {
  Input in(data, size);
  RuleScope rule;
  read_rule(in);
  NumbToLive[0] = false;
  const Rule value = Rule::of_globals();
  const int side = in.small(1, 40);
  const unsigned density = in.byte();
  unsigned long seed = in.bytes(4);
  const int generations = in.small(1, 60);
  // The patch's place in the plane, across tiles' sides and far out.
  const std::int64_t far = static_cast<std::int64_t>(in.bytes(4)) << in.small(0, 28);
  const std::int64_t px = (in.byte() % 2 == 0 ? far : -far) + in.small(0, 127) - 64;
  const std::int64_t py = (in.byte() % 2 == 0 ? -far : far) + in.small(0, 63) - 32;
  const int w = side + 2 * generations + 8;
  TABLE a(w, w), b(w, w);
  TableTestAccess::set_box(b, 0, 0, 0, 0);
  step::Plane plane(value);
  plane.set_threads(in.small(1, 4), 1);
  const int at = generations + 4;
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      if (((seed >> 56U) & 0xFFU) >= density) continue;
      a.put(at + x, at + y, true);
      plane.set(px + x, py + y, true);
    }
  }
  a.reclip_me();
  TABLE* board = &a;
  TABLE* next = &b;
  const int touch_at = in.small(1, generations);
  const bool portable = in.byte() % 2 == 1;
  step::use_kernel(portable ? step::Kernel::Portable : step::Kernel::Widest);
  step::Tracker::use_vectors(portable ? step::Tracker::Vectors::PAIRS
                                      : step::Tracker::Vectors::EIGHT_FUNNEL);
  for (int g = 1; g <= generations; ++g) {
    next->clear(false);
    board->process_me(next);
    std::swap(board, next);
    plane.step();
    if (g == touch_at) {
      // A place flipped on both, where the bytes say (within a generation's
      // reach of the edge at most).
      const int x = in.small(generations, w - 1 - generations);
      const int y = in.small(generations, w - 1 - generations);
      const bool live = !board->get(x, y);
      board->put(x, y, live);
      board->reclip_me();
      plane.set(px + x - at, py + y - at, live);
    }
    std::uint64_t population = 0;
    for (int y = 0; y < w; ++y) {
      for (int x = 0; x < w; ++x) {
        if (!board->get(x, y)) continue;
        ++population;
        check(plane.get(px + x - at, py + y - at), "a live place of the board on the plane");
      }
    }
    check(plane.population() == population, "the plane's population");
  }
  step::use_kernel(step::Kernel::Widest);
  step::Tracker::use_vectors(step::Tracker::Vectors::EIGHT_FUNNEL);
}

// The torus's stepper over several generations against the plain model
// with wrapping edges: cells and box of every generation asked for, and the
// digest against that of a stepper started on the same cells. The board
// (1 x 1 up to a few words wide) is filled from a seed the input gives, a
// patch of it or all; the rule may have birth on 0; bands on threads; the
// tracked stepping forced, started and stopped as the work share decides,
// or as a run has it, with each kind of vector of its tile kernels.
inline void run_torus(const unsigned char* data, std::size_t size) {
  Input in(data, size);
  RuleScope rule;
  read_rule(in);
  if (in.byte() % 3 != 0) NumbToLive[0] = false;
  const int w = in.small(1, 200);
  const int h = in.small(1, 110);
  const unsigned density = in.byte();
  unsigned long seed = in.bytes(4);
  const int x0 = in.small(0, w - 1), y0 = in.small(0, h - 1);
  const int x1 = in.small(x0, w - 1), y1 = in.small(y0, h - 1);
  TABLE board(w, h);
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      board.put(x, y, ((seed >> 56U) & 0xFFU) < density);
    }
  }
  board.reclip_me();
  PlainBoard model = PlainBoard::of(board);
  const Rule value = Rule::of_globals();
  const int threads = in.small(1, 4);
  const int generations = in.small(1, 60);
  const int ask_every = in.small(1, 8);
  step::use_kernel(in.byte() % 2 == 1 ? step::Kernel::Portable : step::Kernel::Widest);
  // Tracked from the second generation on, tracked where the work share
  // lets it on any box, or as a run has it.
  const unsigned tracking = in.byte() % 3;
  step::TorusStepper torus(&board, value,
                           tracking == 0   ? 0
                           : tracking == 1 ? 1
                                           : step::TorusStepper::TRACK_FROM_TILES);
  torus.set_threads(threads, 1);
  step::Tracker::use_vectors(static_cast<step::Tracker::Vectors>(in.byte() % 4));
  for (int g = 1; g <= generations; ++g) {
    torus.step();
    model = plain_torus_step(model, NumbToLive, NumbToStay);
    if (g % ask_every != 0 && g != generations) continue;
    check(PlainBoard::of(*torus.now()) == model, "the torus's cells and box");
    TABLE copy(w, h);
    board.copy_me(&copy);
    const step::TorusStepper again(&copy, value);
    check(torus.digest() == again.digest(), "the torus's digest");
  }
  step::use_kernel(step::Kernel::Widest);
  step::Tracker::use_vectors(step::Tracker::Vectors::EIGHT_FUNNEL);
}

// A pattern file: read it whole, and again in pieces of a size the input's
// last byte gives, which must give the same pattern or the same fault in the
// same place. When it is read and small, put it on a board of its own size
// (a run at a time, as a board drawn cell by cell has it) and check that the
// board written as RLE and as plaintext is what the cell-by-cell writers
// write, and reads back to the same cells.
inline void run_pattern(const unsigned char* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::size_t piece = size == 0 ? 1 : 1 + data[size - 1] % 23;
  plain::PiecesStream pieces(text, piece);
  check(plain::outcome_of([&] { return read_pattern(text); }) ==
            plain::outcome_of([&] { return read_pattern(pieces); }),
        "the same read in pieces");
  Pattern pattern;
  try {
    pattern = read_pattern(text);
  } catch (const PatternError& error) {
    check(error.line >= 0 && error.column >= 0, "error position");
    return;
  }
  check(pattern.width >= 0 && pattern.height >= 0, "pattern size");
  if (pattern.width > 300 || pattern.height > 300) return;
  const int w = static_cast<int>(std::max(1L, pattern.width));
  const int h = static_cast<int>(std::max(1L, pattern.height));
  TABLE board(w, h);
  for (const PatternRun& run : pattern.runs) {
    check(run.x >= 0 && run.y >= 0 && run.length > 0 && run.x + run.length <= pattern.width &&
              run.y < pattern.height,
          "run inside the pattern");
  }
  draw_pattern(board, pattern, 0, 0);
  TABLE cells_drawn(w, h);
  plain::draw(cells_drawn, pattern, 0, 0);
  check(board == cells_drawn, "a pattern drawn a run at a time");
  // Drawn again with a shift, cut by the board's sides.
  const long dx = static_cast<long>(size % 7) - 3;
  const long dy = static_cast<long>(size % 5) - 2;
  TABLE shifted(w, h);
  TABLE shifted_cells(w, h);
  draw_pattern(shifted, pattern, dx, dy);
  plain::draw(shifted_cells, pattern, dx, dy);
  check(shifted == shifted_cells, "a pattern drawn cut by the board's sides");
  auto same_cells = [&](const Pattern& back, long x, long y) {
    TABLE again(w, h);
    plain::draw(again, back, x, y);
    return again == board;
  };
  const std::string rle_text = write_rle(board, "B3/S23", 0, pattern.comments);
  check(rle_text == plain::rle(board, "B3/S23", 0, pattern.comments),
        "RLE as written cell by cell");
  const Pattern rle = read_pattern(rle_text);
  check(rle.bounded && rle.plane_width == w && rle.plane_height == h, "RLE plane");
  check(same_cells(rle, rle.pos_x + w / 2, rle.pos_y + h / 2), "RLE round trip");
  const std::string cells_text = write_cells(board, "fuzz");
  check(cells_text == plain::cells(board, "fuzz"), "plaintext as written cell by cell");
  board.reclip_me();
  if (board.population() == 0) return;
  const Pattern cells = read_pattern(cells_text);
  check(same_cells(cells, board.get_CLIP_MIN_X(), board.get_CLIP_MIN_Y()), "plaintext round trip");
}

}  // namespace fuzz

#endif  // TESSARWICK_FUZZ_HARNESS_H
