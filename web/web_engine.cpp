// The engine as the web page sees it: a board (one for each view on a page,
// each with its own rule and history), loaded from a pattern's text, a soup or
// nothing, stepped by the tracked stepping, edited, taken back (undo and redo
// of edits and loads, earlier generations from keyframes), and read back as
// RLE or as the visible window of the view, a byte a pixel. A pattern file
// without a size (given, or its bounded plane or torus) is laid on the plane
// without edges instead, as `run` lays it: its cells at their 64-bit places,
// stepped by the engine's plane, written back as RLE at their place.
#include <emscripten/bind.h>
#include <emscripten/heap.h>
#include <emscripten/val.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "MainHeader.h"
#include "patterns/Patterns.h"
#include "patterns/Placement.h"
#include "patterns/PlaneFiles.h"
#include "step/Plane.h"
#include "step/StepTracked.h"

namespace {

// What a board's size is checked against, in 64-bit numbers whatever the
// page's `long` (32 bits in WebAssembly): the tables count their cells in a
// `long` (and add to that count), and the page's memory holds the three
// tables, the tracker's store of about two more and the history besides.
std::int64_t most_cells() {
  const auto type_limit = static_cast<std::int64_t>(LONG_MAX / 2);
  const auto memory = static_cast<std::int64_t>(emscripten_get_heap_max());
  return std::min(type_limit, memory / 6 * 8 * 2 / 3);
}

// Why a board of w x h cells is not made here ("" when it can be).
std::string size_refusal(const std::string& what, double w, double h) {
  auto number = [](double v) {
    return std::isfinite(v) ? std::to_string(static_cast<long long>(v)) : std::string("?");
  };
  const std::string named = what + " " + number(w) + "x" + number(h);
  for (const double side : {w, h}) {
    if (!std::isfinite(side) || side != std::floor(side) || side < 1) {
      return named + ": the width and the height are whole numbers of cells from 1 up";
    }
    if (side > INT_MAX) return named + ": a side of a board is at most 2147483647 cells";
  }
  const std::int64_t cells = static_cast<std::int64_t>(w) * static_cast<std::int64_t>(h);
  if (cells > most_cells()) {
    return named + ": " + std::to_string(cells) +
           " cells are more than this page's memory holds (" + std::to_string(most_cells()) +
           " at most)";
  }
  return "";
}

// Bits [from, from + 64) of `bytes` (the lowest bit of a byte first), 0 past
// the end.
std::uint64_t bits_at(const unsigned char* bytes, std::int64_t length, std::int64_t from) {
  const std::int64_t byte = from >> 3;
  const unsigned shift = static_cast<unsigned>(from & 7);
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  if (byte + 9 <= length) {
    std::memcpy(&low, bytes + byte, 8);
    high = bytes[byte + 8];
  } else {
    for (std::int64_t i = 0; i < 8 && byte + i < length; ++i) {
      low |= static_cast<std::uint64_t>(bytes[byte + i]) << (8 * i);
    }
    if (byte + 8 < length) high = bytes[byte + 8];
  }
  return shift == 0 ? low : (low >> shift) | (high << (64 - shift));
}

// Whether any of bits [a, b) of `words` is set.
bool any_bit(const std::vector<std::uint64_t>& words, std::int64_t a, std::int64_t b) {
  if (a >= b) return false;
  const std::int64_t first = a >> 6;
  const std::int64_t last = (b - 1) >> 6;
  const std::uint64_t low = ~std::uint64_t{0} << (a & 63);
  const std::uint64_t high = ~std::uint64_t{0} >> (63 - ((b - 1) & 63));
  if (first == last) return (words[first] & low & high) != 0;
  if ((words[first] & low) != 0 || (words[last] & high) != 0) return true;
  for (std::int64_t k = first + 1; k < last; ++k) {
    if (words[k] != 0) return true;
  }
  return false;
}

// A row word of the plane with live places: bit i is place (x + i, y).
struct PlaneWord {
  std::int64_t x, y;
  std::uint64_t bits;
};

// A board as it stood: its cells (a table of its own, or the plane's live
// words), rule, generation, comments and place in the plane.
struct State {
  std::unique_ptr<TABLE> table;
  bool plane = false;
  std::vector<PlaneWord> words;
  std::string rule;
  Rule rule_value;
  double generation = 0;
  std::vector<std::string> comments;
  std::optional<BoardOrigin> origin;
  // For a keyframe: the timeline's step work before it (see step_work()).
  double work = 0;
  std::int64_t bytes() const {
    if (plane) return static_cast<std::int64_t>(words.size() * sizeof(PlaneWord)) + 64;
    return static_cast<std::int64_t>(table->get_w()) * table->get_h() / 8 + 64;
  }
};

class WebBoard {
 public:
  WebBoard() { install(make_tables(100, 100), 0); }

  // The pattern in `text` (any format `run` reads; `source` names it in
  // messages), under `rule` (empty: the file's, else B3/S23), on a w x h
  // board, its top-left corner at board cell (at_x, at_y) when those are
  // numbers (`run`'s --at). 0 x 0 and a file without a bounded plane or a
  // torus: the plane without edges, as `run` runs it (the corner at the
  // file's place, or at place (at_x, at_y)); 0 x 0 and a file with one: that
  // board. "" when loaded, else the message `run` gives, and the board is
  // left as it was.
  std::string load(const std::string& text, const std::string& source, const std::string& rule,
                   double w, double h, double at_x, double at_y) {
    const bool size_given = w != 0 || h != 0;
    if (size_given) {
      const std::string refused = size_refusal("size", w, h);
      if (!refused.empty()) return refused;
    }
    const bool at_given = std::isfinite(at_x) && std::isfinite(at_y);
    if (at_given && (std::fabs(at_x) > INT_MAX || std::fabs(at_y) > INT_MAX)) {
      return source + ": the place " + std::to_string(static_cast<long long>(at_x)) + "," +
             std::to_string(static_cast<long long>(at_y)) + " is off any board";
    }
    Pattern pattern;
    FileRule chosen = read_file_rule("B3/S23");
    try {
      if (!rule.empty()) {
        chosen = read_file_rule(rule);
        if (chosen.bounded) return "rule: give the rule without a plane; set the size instead";
      }
      pattern = read_pattern(text, !rule.empty());
      if (rule.empty() && !pattern.rule.empty()) {
        chosen.rule = pattern.rule;
        chosen.value = pattern.rule_value;
      }
    } catch (const PatternError& fault) {
      return fault.line > 0 ? source + ":" + std::to_string(fault.line) + ":" +
                                  std::to_string(fault.column) + ": " + fault.what()
                            : source + ": " + fault.what();
    } catch (const std::bad_alloc&) {
      return source + ": the pattern is more than this page's memory holds";
    }
    if (!size_given && !pattern.bounded && !pattern.torus) {
      return load_on_plane(pattern, source, chosen, at_given, at_x, at_y);
    }
    PlacementRequest request;
    request.pattern = &pattern;
    request.source = source;
    request.size_given = size_given;
    request.size_w = static_cast<int>(w);
    request.size_h = static_cast<int>(h);
    request.at_given = at_given;
    request.at_x = static_cast<long>(at_x);
    request.at_y = static_cast<long>(at_y);
    PatternBoard place;
    std::string error;
    if (!place_pattern(request, place, error)) return error;
    const std::string refused = size_refusal(source + ": the board", place.w, place.h);
    if (!refused.empty()) return refused;
    try {
      spares_.clear();  // room for the new board first
      auto tables = make_tables(place.w, place.h);
      draw_pattern(*tables.start, pattern, place.x, place.y);
      remember();
      rule_ = chosen.rule;
      rule_value_ = chosen.value;
      comments_ = pattern.comments;
      origin_ = place.origin();
      install(std::move(tables), static_cast<double>(pattern.generation));
    } catch (const std::bad_alloc&) {
      return no_memory(place.w, place.h);
    }
    return "";
  }

  // A w x h board, each cell live with probability `density` (0 to 1), or
  // none (density 0: an empty board to draw on), under `rule` (empty:
  // B3/S23).
  std::string soup(double w, double h, double density, double seed, const std::string& rule) {
    const std::string refused = size_refusal("size", w, h);
    if (!refused.empty()) return refused;
    if (!(density >= 0 && density <= 1)) return "density: a share of live cells from 0 to 1";
    FileRule chosen = read_file_rule("B3/S23");
    try {
      if (!rule.empty()) chosen = read_file_rule(rule);
    } catch (const PatternError& fault) {
      return std::string("rule: ") + fault.what();
    }
    if (chosen.bounded) return "rule: give the rule without a plane; set the size instead";
    const int width = static_cast<int>(w);
    const int height = static_cast<int>(h);
    try {
      spares_.clear();  // room for the new board first
      auto tables = make_tables(width, height);
      if (density > 0) {
        std::mt19937_64 numbers(static_cast<std::uint64_t>(seed));
        for (int y = 0; y < height; ++y) {
          for (int x = 0; x < width; ++x) {
            if (static_cast<double>(numbers() >> 11U) * 0x1.0p-53 < density) {
              tables.start->put(x, y, true);
            }
          }
        }
      }
      remember();
      rule_ = chosen.rule;
      rule_value_ = chosen.value;
      comments_.clear();
      origin_.reset();
      install(std::move(tables), 0);
    } catch (const std::bad_alloc&) {
      return no_memory(width, height);
    }
    return "";
  }

  // The rule from now on, for the board as it stands. "" when taken, else why not.
  std::string set_rule(const std::string& rule) {
    FileRule chosen;
    try {
      chosen = read_file_rule(rule.empty() ? std::string("B3/S23") : rule);
    } catch (const PatternError& fault) {
      return std::string("rule: ") + fault.what();
    }
    if (chosen.bounded) return "rule: give the rule without a plane; set the size instead";
    if (chosen.rule == rule_) return "";
    if (plane_) {
      if (chosen.value.birth_on_zero()) return birth_on_zero(chosen.rule);
      remember();
      // The plane's rule is its own: the cells go onto a plane of the new one.
      const std::vector<PlaneWord> words = plane_words();
      rule_ = chosen.rule;
      rule_value_ = chosen.value;
      plane_ = plane_of(words);
      begin_timeline();
      return "";
    }
    remember();
    begin_edit();
    rule_ = chosen.rule;
    rule_value_ = chosen.value;
    begin_timeline();
    return "";
  }

  void step(int generations) {
    if (plane_) {
      if (timeline_dirty_) begin_timeline();
      for (int g = 0; g < generations; ++g) {
        plane_->step();
        generation_ += 1;
        keep_keyframe();
      }
      return;
    }
    settle();
    for (int g = 0; g < generations; ++g) {
      tracker_->step();
      generation_ += 1;
      work_ += step_work();
      keep_keyframe();
    }
  }

  // Back to generation `target` of this timeline (since the last load, edit
  // or change of rule; not before its start): the nearest keyframe before
  // it, stepped on. The generation reached.
  double back_to(double target) {
    if (plane_ && timeline_dirty_) begin_timeline();
    if (!plane_) settle();
    target = std::max(target, keyframes_.front().generation);
    if (target >= generation_) return generation_;
    auto keyframe = keyframes_.begin();
    for (auto it = keyframes_.begin(); it != keyframes_.end(); ++it) {
      if (it->generation <= target) keyframe = it;
    }
    if (plane_) {
      plane_ = plane_of(keyframe->words);
      generation_ = keyframe->generation;
      while (generation_ < target) {
        plane_->step();
        generation_ += 1;
      }
      return generation_;
    }
    tracker_.reset();
    keyframe->table->copy_me(start_.get());
    generation_ = keyframe->generation;
    restart();
    while (generation_ < target) {
      tracker_->step();
      generation_ += 1;
    }
    return generation_;
  }
  double timeline_start() const { return keyframes_.front().generation; }

  // Undo and redo of edits, loads and changes of rule: false when there is
  // nothing to take back (or forward).
  bool undo() { return swap_state(undo_, redo_); }
  bool redo() { return swap_state(redo_, undo_); }
  int undo_depth() const { return static_cast<int>(undo_.size()); }
  int redo_depth() const { return static_cast<int>(redo_.size()); }

  // Before an edit of a stroke or more: what undo goes back to.
  void begin_stroke() {
    remember();
    if (plane_) {
      timeline_dirty_ = true;
      return;
    }
    begin_edit();
  }
  // Sets or clears the cells of the line from (x0, y0) to (x1, y1), those
  // on the board (places of the plane, on the plane: the page's numbers
  // hold them exactly up to 2^53).
  void line(double from_x, double from_y, double to_x, double to_y, bool live) {
    if (plane_) {
      plane_line(place(from_x), place(from_y), place(to_x), place(to_y), live);
      return;
    }
    auto cell = [](double v) { return static_cast<int>(std::clamp(v, -1.0e9, 1.0e9)); };
    int x0 = cell(from_x);
    int y0 = cell(from_y);
    const int x1 = cell(to_x);
    const int y1 = cell(to_y);
    begin_edit();
    const int dx = std::abs(x1 - x0);
    const int dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1;
    const int sy = y0 < y1 ? 1 : -1;
    int error = dx + dy;
    for (;;) {
      start_->put(x0, y0, live);
      reclip_ = true;
      if (x0 == x1 && y0 == y1) break;
      const int twice = 2 * error;
      if (twice >= dy) {
        error += dy;
        x0 += sx;
      }
      if (twice <= dx) {
        error += dx;
        y0 += sy;
      }
    }
  }
  // Every cell dead (undone as one edit).
  void clear() {
    remember();
    if (plane_) {
      plane_ = std::make_unique<step::Plane>(rule_value_);
      timeline_dirty_ = true;
      return;
    }
    begin_edit();
    start_->clear(false);
    reclip_ = true;
  }

  double generation() const { return generation_; }
  double population() {
    if (plane_) return static_cast<double>(plane_->population());
    return static_cast<double>(now().population());
  }
  // The board's sides; 0 on the plane, which has none.
  int width() { return plane_ ? 0 : now().get_w(); }
  int height() { return plane_ ? 0 : now().get_h(); }
  bool on_plane() const { return plane_ != nullptr; }
  std::string rule() const { return rule_; }
  std::string comments() const {
    std::string joined;
    for (const std::string& line : comments_) joined += line + "\n";
    return joined;
  }
  // On the plane: its cells at their place ("#CXRLE Pos=x,y"), or "" when
  // their box is too large for a pattern file (rle_refusal() says why).
  std::string rle() {
    if (plane_) {
      std::string error;
      if (!plane_box_writable(*plane_, error)) return "";
      return write_plane_rle(*plane_, rule_, static_cast<std::uint64_t>(generation_), comments_);
    }
    return write_rle(now(), rule_, static_cast<std::uint64_t>(generation_), comments_, origin_);
  }
  std::string rle_refusal() const {
    std::string error;
    if (plane_ && !plane_box_writable(*plane_, error)) return error;
    return "";
  }
  // The board cell where the RLE's first row and column lie (the live
  // cells' box), as `run --at` takes it; on the plane the places of the live
  // box's corners; [] for an empty board.
  emscripten::val live_box() {
    emscripten::val box = emscripten::val::array();
    if (plane_) {
      const step::PlaneBox live = plane_->box();
      if (live.empty) return box;
      for (const std::int64_t v : {live.min_x, live.min_y, live.max_x, live.max_y}) {
        box.call<void>("push", static_cast<double>(v));
      }
      return box;
    }
    const TABLE& board = now();
    const int w = board.get_w();
    const int y0 = std::max(board.get_CLIP_MIN_Y(), 0);
    const int y1 = std::min(board.get_CLIP_MAX_Y(), board.get_h() - 1);
    const int x0 = std::max(board.get_CLIP_MIN_X(), 0);
    const int x1 = std::min(board.get_CLIP_MAX_X(), w - 1);
    if (y0 > y1 || x0 > x1) return box;
    const std::int64_t words = (x1 - x0 + 64) / 64;
    std::vector<std::uint64_t> all(static_cast<std::size_t>(words), 0);
    std::vector<std::uint64_t> row(static_cast<std::size_t>(words), 0);
    int top = -1;
    int bottom = -1;
    for (int y = y0; y <= y1; ++y) {
      if (!read_row(board, y, x0, x1 + 1, row)) continue;
      if (top < 0) top = y;
      bottom = y;
      for (std::int64_t k = 0; k < words; ++k) all[k] |= row[k];
    }
    if (top < 0) return box;
    int left = x1;
    int right = x0;
    for (int x = x0; x <= x1; ++x) {
      if (any_bit(all, x - x0, x - x0 + 1)) {
        left = std::min(left, x);
        right = x;
      }
    }
    for (const int v : {left, top, right, bottom}) box.call<void>("push", v);
    return box;
  }

  // The view's pixels, `across` x `down` bytes row after row: pixel (i, j)
  // covers the cells from column floor(x + i * c) to before floor(x + (i + 1)
  // * c), and the same of the rows from y (at least one cell each way); it
  // is 1 when any of them is live, 0 when none is, 2 when it lies off the
  // board. A view into the module's memory, good until the next call.
  emscripten::val window(double x, double y, double c, int across, int down) {
    across = std::max(across, 0);
    down = std::max(down, 0);
    if (plane_) return plane_window(x, y, c, across, down);
    pixels_.assign(static_cast<std::size_t>(across) * down, 2);
    const TABLE& board = now();
    const std::int64_t w = board.get_w();
    const std::int64_t h = board.get_h();
    auto range = [c](double from, int i, std::int64_t& a, std::int64_t& b) {
      a = static_cast<std::int64_t>(std::floor(from + i * c));
      b = std::max(a + 1, static_cast<std::int64_t>(std::floor(from + (i + 1) * c)));
    };
    // The columns of each pixel, on the board.
    columns_.resize(static_cast<std::size_t>(across) * 2);
    for (int i = 0; i < across; ++i) {
      std::int64_t a = 0;
      std::int64_t b = 0;
      range(x, i, a, b);
      columns_[2 * i] = std::max<std::int64_t>(a, 0);
      columns_[2 * i + 1] = std::min(b, w);
    }
    // The live cells lie in the clip box.
    const std::int64_t live_x0 = std::max(board.get_CLIP_MIN_X(), 0);
    const std::int64_t live_x1 = std::min<std::int64_t>(board.get_CLIP_MAX_X() + 1, w);
    const std::int64_t live_y0 = std::max(board.get_CLIP_MIN_Y(), 0);
    const std::int64_t live_y1 = std::min<std::int64_t>(board.get_CLIP_MAX_Y() + 1, h);
    const std::int64_t from = across > 0 ? std::max(columns_[0], live_x0) : 0;
    const std::int64_t to = across > 0 ? std::min(columns_[2 * across - 1], live_x1) : 0;
    const std::int64_t words = to > from ? (to - from + 63) / 64 : 0;
    row_.assign(static_cast<std::size_t>(words), 0);
    acc_.assign(static_cast<std::size_t>(words) + 1, 0);
    // Where each pixel's columns lie in a row of the window's words: in one
    // or two words (masks of each), in none of the live columns, or wider.
    lookups_.resize(static_cast<std::size_t>(across));
    for (int i = 0; i < across; ++i) {
      Lookup& at = lookups_[i];
      const std::int64_t ca = std::max(columns_[2 * i], from) - from;
      const std::int64_t cb = std::min(columns_[2 * i + 1], to) - from;
      at = Lookup{};
      if (columns_[2 * i] >= columns_[2 * i + 1]) {
        at.kind = Lookup::OFF;
      } else if (ca >= cb) {
        at.kind = Lookup::DEAD;
      } else if ((cb - 1) / 64 - ca / 64 <= 1) {
        at.kind = Lookup::WORDS;
        at.word = static_cast<std::int32_t>(ca / 64);
        const std::uint64_t from_low = ~std::uint64_t{0} << (ca & 63);
        const std::uint64_t to_high = ~std::uint64_t{0} >> (63 - ((cb - 1) & 63));
        if ((cb - 1) / 64 == ca / 64) {
          at.low = from_low & to_high;
        } else {
          at.low = from_low;
          at.high = to_high;
        }
      } else {
        at.kind = Lookup::WIDE;
      }
    }
    std::int64_t last_a = -1;
    std::int64_t last_b = -1;
    for (int j = 0; j < down; ++j) {
      std::uint8_t* out = pixels_.data() + static_cast<std::size_t>(j) * across;
      std::int64_t a = 0;
      std::int64_t b = 0;
      range(y, j, a, b);
      a = std::max<std::int64_t>(a, 0);
      b = std::min(b, h);
      if (a >= b) continue;  // off the board: 2
      if (j > 0 && a == last_a && b == last_b) {
        std::memcpy(out, out - across, static_cast<std::size_t>(across));
        continue;
      }
      last_a = a;
      last_b = b;
      std::fill(acc_.begin(), acc_.end(), 0);
      bool any = false;
      for (std::int64_t r = std::max(a, live_y0); r < std::min(b, live_y1) && words > 0; ++r) {
        any = or_row(board, static_cast<int>(r), from, to, acc_) || any;
      }
      if (!any) {
        for (int i = 0; i < across; ++i) {
          if (columns_[2 * i] < columns_[2 * i + 1]) out[i] = 0;
        }
        continue;
      }
      for (int i = 0; i < across; ++i) {
        const Lookup& at = lookups_[i];
        if (at.kind == Lookup::OFF) continue;  // off the board: 2
        if (at.kind == Lookup::WORDS) {
          out[i] = ((acc_[at.word] & at.low) | (acc_[at.word + 1] & at.high)) != 0 ? 1 : 0;
        } else if (at.kind == Lookup::DEAD) {
          out[i] = 0;
        } else {
          const std::int64_t ca = columns_[2 * i];
          const std::int64_t cb = columns_[2 * i + 1];
          out[i] = any_bit(acc_, std::max(ca, from) - from, std::min(cb, to) - from) ? 1 : 0;
        }
      }
    }
    return emscripten::val(emscripten::typed_memory_view(pixels_.size(), pixels_.data()));
  }

  bool get(double x, double y) {
    if (plane_) return plane_->get(place(x), place(y));
    if (std::fabs(x) > INT_MAX || std::fabs(y) > INT_MAX) return false;
    return now().get(static_cast<int>(x), static_cast<int>(y));
  }

  // The keyframes' bytes and how many generations at least lie between two
  // of them.
  double history_bytes() const {
    std::int64_t bytes = 0;
    for (const State& kept : keyframes_) bytes += kept.bytes();
    return static_cast<double>(bytes);
  }
  int keyframe_count() const { return static_cast<int>(keyframes_.size()); }
  double keyframe_interval() const { return interval_; }
  // The most cells a board here may have.
  static double board_limit() { return static_cast<double>(most_cells()); }

 private:
  // What undo and redo keep, and the keyframes of the generations, in bytes
  // of boards: room for eight keyframes of an 8192 x 8192 board, and as
  // many edits.
  static constexpr std::int64_t UNDO_BYTES = 64L * 1024 * 1024;
  static constexpr std::int64_t HISTORY_BYTES = 64L * 1024 * 1024;
  // A keyframe every this many generations at first; twice as far apart
  // each time the keyframes outgrow HISTORY_BYTES.
  static constexpr double FIRST_INTERVAL = 16;
  // On a board whose generations are cheap (an ash: a few oscillators'
  // tiles recomputed), a copy of the whole board every FIRST_INTERVAL
  // generations would cost more than the steps between them. So a keyframe
  // also waits until the steps since the last one have cost KEYFRAME_COPIES
  // copies of the board (twice that each time the keyframes are thinned):
  // the copies then cost at most about 1 / KEYFRAME_COPIES of the stepping,
  // and going back steps on from a keyframe for about as long as that many
  // copies take, or FIRST_INTERVAL generations where those are dearer. The
  // work is counted in 64-bit words of the board copied, from what the
  // page's build was measured to take, each figure rounded down (so that
  // keyframes come too often rather than too seldom): a tracked
  // generation's own bookkeeping costs TRACKED_STEP_WORDS, each tile it
  // recomputes TILE_WORDS more, and a plain step PLAIN_WORDS_PER_WORD for
  // each word of the box. No clock is read: the keyframes of a run are the
  // same on every machine.
  static constexpr double KEYFRAME_COPIES = 64;
  static constexpr double TRACKED_STEP_WORDS = 512;
  static constexpr double TILE_WORDS = 128;
  static constexpr double PLAIN_WORDS_PER_WORD = 8;

  struct Tables {
    std::unique_ptr<TABLE> start, other, spare;
  };
  static Tables make_tables(int w, int h) {
    Tables tables;
    tables.start = std::make_unique<TABLE>(w, h);
    tables.other = std::make_unique<TABLE>(w, h);
    tables.spare = std::make_unique<TABLE>(w, h);
    return tables;
  }
  static std::string birth_on_zero(const std::string& rule) {
    return "rule: " + rule +
           " has birth on 0, which the plane without edges cannot step (every empty place would "
           "be born); set a size for a bounded board";
  }

  // The pattern on the plane without edges, its top-left corner at the
  // file's place or at (at_x, at_y).
  std::string load_on_plane(const Pattern& pattern, const std::string& source,
                            const FileRule& chosen, bool at_given, double at_x, double at_y) {
    if (chosen.value.birth_on_zero()) return source + ": " + birth_on_zero(chosen.rule);
    std::int64_t x = 0;
    std::int64_t y = 0;
    pattern_corner(pattern, x, y);
    if (at_given) {
      x = static_cast<std::int64_t>(at_x);
      y = static_cast<std::int64_t>(at_y);
    }
    try {
      auto plane = std::make_unique<step::Plane>(chosen.value);
      lay_pattern(*plane, pattern, x, y);
      remember();
      rule_ = chosen.rule;
      rule_value_ = chosen.value;
      comments_ = pattern.comments;
      origin_.reset();
      install_plane(std::move(plane), static_cast<double>(pattern.generation));
    } catch (const std::bad_alloc&) {
      return source + ": the pattern is more than this page's memory holds";
    }
    return "";
  }
  // A place of the plane from the page's number (whole, within 2^62 of 0).
  static std::int64_t place(double v) {
    constexpr double most = 0x1.0p62;
    return static_cast<std::int64_t>(std::floor(std::clamp(v, -most, most)));
  }
  std::vector<PlaneWord> plane_words() const {
    std::vector<PlaneWord> words;
    plane_->for_each_word([&](std::int64_t x, std::int64_t y, std::uint64_t bits) {
      words.push_back(PlaneWord{x, y, bits});
    });
    return words;
  }
  std::unique_ptr<step::Plane> plane_of(const std::vector<PlaneWord>& words) const {
    auto plane = std::make_unique<step::Plane>(rule_value_);
    for (const PlaneWord& word : words) plane->set_word(word.x, word.y, word.bits);
    return plane;
  }
  // The plane in place of the board (or of the plane before); a new
  // timeline starts there.
  void install_plane(std::unique_ptr<step::Plane> plane, double generation) {
    tracker_.reset();
    start_.reset();
    other_.reset();
    spare_.reset();
    spares_.clear();
    plane_ = std::move(plane);
    generation_ = generation;
    editing_ = false;
    reclip_ = false;
    begin_timeline();
  }
  // The line's places set or cleared, one step at a time along its longer
  // side (the differences in unsigned numbers: a line may span 2^63).
  void plane_line(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1, bool live) {
    timeline_dirty_ = true;
    const std::uint64_t dx = x1 >= x0
                                 ? static_cast<std::uint64_t>(x1) - static_cast<std::uint64_t>(x0)
                                 : static_cast<std::uint64_t>(x0) - static_cast<std::uint64_t>(x1);
    const std::uint64_t dy = y1 >= y0
                                 ? static_cast<std::uint64_t>(y1) - static_cast<std::uint64_t>(y0)
                                 : static_cast<std::uint64_t>(y0) - static_cast<std::uint64_t>(y1);
    // A stroke is what a pointer crossed on the screen: longer ones are
    // their ends alone.
    const std::uint64_t steps = std::max(dx, dy);
    if (steps > 65536) {
      plane_->set(x0, y0, live);
      plane_->set(x1, y1, live);
      return;
    }
    for (std::uint64_t i = 0; i <= steps; ++i) {
      const double t = steps == 0 ? 0 : static_cast<double>(i) / static_cast<double>(steps);
      const auto x = x0 + static_cast<std::int64_t>(std::llround(static_cast<double>(x1 - x0) * t));
      const auto y = y0 + static_cast<std::int64_t>(std::llround(static_cast<double>(y1 - y0) * t));
      plane_->set(x, y, live);
    }
  }
  // The window on the plane: no place is off it, and the pixels are lit
  // from the plane's live words alone, each word's places taken to the
  // pixels whose columns and rows hold them (found by halving the pixels'
  // bounds, which grow from left to right and from top to bottom).
  emscripten::val plane_window(double x, double y, double c, int across, int down) {
    pixels_.assign(static_cast<std::size_t>(across) * down, 0);
    auto bounds = [c](double from, int count, std::vector<std::int64_t>& a,
                      std::vector<std::int64_t>& b) {
      a.resize(static_cast<std::size_t>(count));
      b.resize(static_cast<std::size_t>(count));
      for (int i = 0; i < count; ++i) {
        a[i] = static_cast<std::int64_t>(std::floor(from + i * c));
        b[i] = std::max(a[i] + 1, static_cast<std::int64_t>(std::floor(from + (i + 1) * c)));
      }
    };
    bounds(x, across, col_a_, col_b_);
    bounds(y, down, row_a_, row_b_);
    if (across == 0 || down == 0) {
      return emscripten::val(emscripten::typed_memory_view(pixels_.size(), pixels_.data()));
    }
    // The pixels [first, last) whose bounds hold place v.
    auto holding = [](const std::vector<std::int64_t>& a, const std::vector<std::int64_t>& b,
                      std::int64_t v, std::size_t& first, std::size_t& last) {
      first = static_cast<std::size_t>(std::upper_bound(b.begin(), b.end(), v) - b.begin());
      last = static_cast<std::size_t>(std::upper_bound(a.begin(), a.end(), v) - a.begin());
    };
    const std::int64_t left = col_a_.front();
    const std::int64_t right = col_b_.back();
    const std::int64_t top = row_a_.front();
    const std::int64_t bottom = row_b_.back();
    std::uint8_t* out = pixels_.data();
    plane_->for_each_word([&](std::int64_t wx, std::int64_t wy, std::uint64_t bits) {
      if (wy < top || wy >= bottom || wx >= right || wx + 64 <= left) return;
      std::size_t j0 = 0;
      std::size_t j1 = 0;
      holding(row_a_, row_b_, wy, j0, j1);
      if (j0 >= j1) return;
      if (wx < left) bits &= ~std::uint64_t{0} << (left - wx);
      if (right - wx < 64) bits &= (std::uint64_t{1} << (right - wx)) - 1;
      while (bits != 0) {
        const int bit = __builtin_ctzll(bits);
        std::size_t i0 = 0;
        std::size_t i1 = 0;
        holding(col_a_, col_b_, wx + bit, i0, i1);
        // The next places that the same pixels hold are done with this one.
        const std::int64_t past = i1 > 0 ? col_b_[i1 - 1] - wx : 64;
        if (past >= 64) {
          bits = 0;
        } else {
          bits &= ~std::uint64_t{0} << std::max<std::int64_t>(past, bit + 1);
        }
        for (std::size_t j = j0; j < j1; ++j) {
          std::uint8_t* row = out + j * static_cast<std::size_t>(across);
          for (std::size_t i = i0; i < i1; ++i) row[i] = 1;
        }
      }
    });
    return emscripten::val(emscripten::typed_memory_view(pixels_.size(), pixels_.data()));
  }

  std::string no_memory(int w, int h) const {
    return "size " + std::to_string(w) + "x" + std::to_string(h) +
           ": the page's memory cannot hold the board now; the board stays as it was";
  }

  // Bits [from, to) of row y of `board` into `row` (bit 0: column from);
  // whether any is set.
  static bool read_row(const TABLE& board, int y, std::int64_t from, std::int64_t to,
                       std::vector<std::uint64_t>& row) {
    const std::int64_t base = static_cast<std::int64_t>(y) * board.get_w() + from;
    const std::int64_t count = to - from;
    const std::int64_t words = (count + 63) / 64;
    std::uint64_t seen = 0;
    for (std::int64_t k = 0; k < words; ++k) {
      std::uint64_t v = bits_at(board.bytes(), board.byte_length(), base + 64 * k);
      if (k == words - 1 && (count & 63) != 0) v &= (std::uint64_t{1} << (count & 63)) - 1;
      row[k] = v;
      seen |= v;
    }
    return seen != 0;
  }

  // The same, ORed into `into`.
  static bool or_row(const TABLE& board, int y, std::int64_t from, std::int64_t to,
                     std::vector<std::uint64_t>& into) {
    const std::int64_t base = static_cast<std::int64_t>(y) * board.get_w() + from;
    const std::int64_t count = to - from;
    const std::int64_t words = (count + 63) / 64;
    const unsigned char* bytes = board.bytes();
    const std::int64_t length = board.byte_length();
    std::uint64_t seen = 0;
    if ((base & 7) == 0 && base / 8 + words * 8 <= length) {
      // Whole bytes: words straight from the table.
      const unsigned char* at = bytes + base / 8;
      for (std::int64_t k = 0; k + 1 < words; ++k) {
        std::uint64_t v = 0;
        std::memcpy(&v, at + 8 * k, 8);
        into[k] |= v;
        seen |= v;
      }
    } else {
      for (std::int64_t k = 0; k + 1 < words; ++k) {
        const std::uint64_t v = bits_at(bytes, length, base + 64 * k);
        into[k] |= v;
        seen |= v;
      }
    }
    if (words > 0) {
      std::uint64_t v = bits_at(bytes, length, base + 64 * (words - 1));
      if ((count & 63) != 0) v &= (std::uint64_t{1} << (count & 63)) - 1;
      into[words - 1] |= v;
      seen |= v;
    }
    return seen != 0;
  }

  // New tables in place of the old ones, the first holding the board at
  // `generation`; a new timeline starts there.
  void install(Tables tables, double generation) {
    tracker_.reset();
    plane_.reset();
    start_ = std::move(tables.start);
    other_ = std::move(tables.other);
    spare_ = std::move(tables.spare);
    generation_ = generation;
    editing_ = true;
    reclip_ = true;
    begin_timeline();
  }
  // The tracker afresh from the cells of start_.
  void restart() {
    tracker_.reset();
    start_->reclip_me();
    reclip_ = false;
    tracker_ =
        std::make_unique<step::Tracker>(start_.get(), other_.get(), spare_.get(), rule_value_);
    editing_ = false;
  }
  // Edits go into start_, the latest generation copied there first.
  void begin_edit() {
    if (editing_) return;
    TABLE* latest = tracker_->now();
    if (latest != start_.get()) latest->copy_me(start_.get());
    tracker_.reset();
    editing_ = true;
    timeline_dirty_ = true;
  }
  // The board as it stands.
  TABLE& latest() {
    if (!editing_) return *tracker_->now();
    if (reclip_) start_->reclip_me();
    reclip_ = false;
    return *start_;
  }
  // The same, the keyframes started again from it after an edit.
  TABLE& now() {
    TABLE& board = latest();
    if (timeline_dirty_) begin_timeline();
    return board;
  }
  // Ready to step: the tracker made again after an edit.
  void settle() {
    now();
    if (editing_) restart();
  }

  // The keyframes from the board as it stands.
  void begin_timeline() {
    timeline_dirty_ = false;
    for (State& kept : keyframes_) {
      if (kept.table) spare(std::move(kept.table));
    }
    keyframes_.clear();
    interval_ = FIRST_INTERVAL;
    work_ = 0;
    keyframes_.push_back(capture());
  }
  // The work of the tracker's last step, in words of the board copied (see
  // KEYFRAME_COPIES).
  double step_work() const {
    if (tracker_->tracking()) {
      return TRACKED_STEP_WORDS + TILE_WORDS * static_cast<double>(tracker_->recomputed());
    }
    const step::Box box = tracker_->latest_box();
    if (box.min_x > box.max_x || box.min_y > box.max_y) return TRACKED_STEP_WORDS;
    const double words = (std::floor((box.max_x - box.min_x) / 64.0) + 2) *
                         static_cast<double>(box.max_y - box.min_y + 3);
    return TRACKED_STEP_WORDS + PLAIN_WORDS_PER_WORD * words;
  }
  // A keyframe of the latest generation, when at least interval_
  // generations (and, on a board, the work of KEYFRAME_COPIES copies) lie
  // since the last one; the keyframes thinned when they outgrow
  // HISTORY_BYTES.
  void keep_keyframe() {
    const State& last = keyframes_.back();
    if (generation_ - last.generation < interval_) return;
    if (last.table) {
      const double copy = static_cast<double>(last.table->get_w()) * last.table->get_h() / 64;
      if (work_ - last.work < copy * KEYFRAME_COPIES * (interval_ / FIRST_INTERVAL)) return;
    }
    keyframes_.push_back(capture());
    std::int64_t bytes = 0;
    for (const State& kept : keyframes_) bytes += kept.bytes();
    if (bytes <= HISTORY_BYTES || keyframes_.size() <= 2) return;
    // Twice as far apart: every other one (from the first) stays.
    interval_ *= 2;
    std::vector<State> thinned;
    for (std::size_t k = 0; k < keyframes_.size(); ++k) {
      if (k % 2 == 0) {
        thinned.push_back(std::move(keyframes_[k]));
      } else if (keyframes_[k].table) {
        spare(std::move(keyframes_[k].table));
      }
    }
    keyframes_ = std::move(thinned);
  }

  // A table of the keyframes dropped, kept for the next ones: a new table
  // is cleared first, and on a board whose steps are cheap (its ash) making
  // one for every keyframe would cost more than the steps between them.
  // Those of another size are let go.
  void spare(std::unique_ptr<TABLE> table) {
    if (!spares_.empty() && (spares_.front()->get_w() != table->get_w() ||
                             spares_.front()->get_h() != table->get_h())) {
      spares_.clear();
    }
    spares_.push_back(std::move(table));
  }
  State capture() {
    State state;
    state.rule = rule_;
    state.rule_value = rule_value_;
    state.generation = generation_;
    state.comments = comments_;
    state.origin = origin_;
    state.work = work_;
    if (plane_) {
      state.plane = true;
      state.words = plane_words();
      return state;
    }
    TABLE& board = latest();
    if (!spares_.empty() && spares_.back()->get_w() == board.get_w() &&
        spares_.back()->get_h() == board.get_h()) {
      state.table = std::move(spares_.back());
      spares_.pop_back();
    } else {
      spares_.clear();
      state.table = std::make_unique<TABLE>(board.get_w(), board.get_h());
    }
    board.copy_me(state.table.get());
    return state;
  }
  // The board as it stands onto the undo list (redo forgotten), the oldest
  // dropped beyond UNDO_BYTES.
  void remember() {
    try {
      undo_.push_back(capture());
    } catch (const std::bad_alloc&) {
      undo_.clear();
    }
    redo_.clear();
    trim(undo_);
  }
  static void trim(std::deque<State>& states) {
    std::int64_t bytes = 0;
    for (const State& kept : states) bytes += kept.bytes();
    while (states.size() > 1 && bytes > UNDO_BYTES) {
      bytes -= states.front().bytes();
      states.pop_front();
    }
  }
  bool swap_state(std::deque<State>& from, std::deque<State>& to) {
    if (from.empty()) return false;
    try {
      State current = capture();
      State& wanted = from.back();
      if (wanted.plane) {
        rule_ = wanted.rule;
        rule_value_ = wanted.rule_value;
        comments_ = wanted.comments;
        origin_ = wanted.origin;
        auto plane = plane_of(wanted.words);
        const double generation = wanted.generation;
        from.pop_back();
        to.push_back(std::move(current));
        trim(to);
        install_plane(std::move(plane), generation);
        return true;
      }
      spares_.clear();  // room for the new board first
      Tables tables = make_tables(wanted.table->get_w(), wanted.table->get_h());
      wanted.table->copy_me(tables.start.get());
      rule_ = wanted.rule;
      rule_value_ = wanted.rule_value;
      comments_ = wanted.comments;
      origin_ = wanted.origin;
      const double generation = wanted.generation;
      from.pop_back();
      to.push_back(std::move(current));
      trim(to);
      install(std::move(tables), generation);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  std::unique_ptr<TABLE> start_, other_, spare_;
  std::unique_ptr<step::Tracker> tracker_;
  // The plane without edges, when the board is the plane (no tables then).
  std::unique_ptr<step::Plane> plane_;
  // start_ holds the board (edited, or not stepped yet) and the tracker is
  // made again before the next step.
  bool editing_ = true;
  // start_'s clip box is to be found again (cells were set or cleared).
  bool reclip_ = true;
  // The board was edited since the keyframes were taken.
  bool timeline_dirty_ = false;
  std::string rule_ = "B3/S23";
  Rule rule_value_ = read_file_rule("B3/S23").value;
  double generation_ = 0;
  std::vector<std::string> comments_;
  // The plane's place of the board's top-left cell (none: the bounded plane's).
  std::optional<BoardOrigin> origin_;
  std::deque<State> undo_, redo_;
  std::vector<State> keyframes_;
  // Tables of dropped keyframes for the next ones (see spare()): with the
  // keyframes, at most HISTORY_BYTES and a board.
  std::vector<std::unique_ptr<TABLE>> spares_;
  double interval_ = FIRST_INTERVAL;
  // The step work of this timeline so far (see step_work()).
  double work_ = 0;
  std::vector<std::uint8_t> pixels_;
  std::vector<std::int64_t> columns_;
  struct Lookup {
    enum Kind : std::uint8_t { OFF, DEAD, WORDS, WIDE } kind = OFF;
    std::int32_t word = 0;
    std::uint64_t low = 0, high = 0;
  };
  std::vector<Lookup> lookups_;
  std::vector<std::uint64_t> row_, acc_;
  std::vector<std::int64_t> col_a_, col_b_, row_a_, row_b_;
};

// The well-known rules' names and rules, a line each: "HighLife B36/S23".
std::string rule_name_list() {
  std::string list;
  for (const auto& [name, rule] : rule_names()) list += name + "\t" + rule + "\n";
  return list;
}

}  // namespace

EMSCRIPTEN_BINDINGS(tessarwick) {
  emscripten::function("ruleNames", &rule_name_list);
  emscripten::function("boardLimit", &WebBoard::board_limit);
  emscripten::class_<WebBoard>("Board")
      .constructor<>()
      .function("load", &WebBoard::load)
      .function("soup", &WebBoard::soup)
      .function("setRule", &WebBoard::set_rule)
      .function("step", &WebBoard::step)
      .function("backTo", &WebBoard::back_to)
      .function("timelineStart", &WebBoard::timeline_start)
      .function("undo", &WebBoard::undo)
      .function("redo", &WebBoard::redo)
      .function("undoDepth", &WebBoard::undo_depth)
      .function("redoDepth", &WebBoard::redo_depth)
      .function("beginStroke", &WebBoard::begin_stroke)
      .function("line", &WebBoard::line)
      .function("clear", &WebBoard::clear)
      .function("generation", &WebBoard::generation)
      .function("population", &WebBoard::population)
      .function("width", &WebBoard::width)
      .function("height", &WebBoard::height)
      .function("rule", &WebBoard::rule)
      .function("comments", &WebBoard::comments)
      .function("rle", &WebBoard::rle)
      .function("rleRefusal", &WebBoard::rle_refusal)
      .function("onPlane", &WebBoard::on_plane)
      .function("liveBox", &WebBoard::live_box)
      .function("window", &WebBoard::window)
      .function("get", &WebBoard::get)
      .function("historyBytes", &WebBoard::history_bytes)
      .function("keyframeCount", &WebBoard::keyframe_count)
      .function("keyframeInterval", &WebBoard::keyframe_interval);
}
