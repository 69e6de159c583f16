// The engine as the web page sees it: one board, loaded from a pattern's text
// or a soup, stepped by the tracked stepping, read back as cells and as RLE.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "MainHeader.h"
#include "patterns/Patterns.h"
#include "patterns/Placement.h"
#include "step/StepTracked.h"

namespace {

class WebBoard {
 public:
  WebBoard() { reset(100, 100); }

  // The pattern in `text` (any format `run` reads; `source` names it in
  // messages), under `rule` (empty: the file's, else B3/S23), on a w x h
  // board (0: the board `run` lays it on). "" when loaded, else the message
  // `run` gives, and the board is left as it was.
  std::string load(const std::string& text, const std::string& source, const std::string& rule,
                   int w, int h) {
    Pattern pattern;
    std::string chosen = "B3/S23";
    try {
      if (!rule.empty()) {
        const FileRule given = read_file_rule(rule);
        if (given.bounded) return "rule: give the rule without a plane; set the size instead";
        chosen = given.rule;
      }
      pattern = read_pattern(text, !rule.empty());
    } catch (const PatternError& fault) {
      return fault.line > 0 ? source + ":" + std::to_string(fault.line) + ":" +
                                  std::to_string(fault.column) + ": " + fault.what()
                            : source + ": " + fault.what();
    }
    if (rule.empty() && !pattern.rule.empty()) chosen = pattern.rule;
    PlacementRequest request;
    request.pattern = &pattern;
    request.source = source;
    request.size_given = w > 0 && h > 0;
    request.size_w = w;
    request.size_h = h;
    PatternBoard place;
    std::string error;
    if (!place_pattern(request, place, error)) return error;
    if (static_cast<long>(place.w) * place.h > MAX_CELLS) {
      return source + ": a " + std::to_string(place.w) + "x" + std::to_string(place.h) +
             " board is more than this page holds";
    }
    rule_ = chosen;
    generation_ = pattern.generation;
    comments_ = pattern.comments;
    origin_ = place.origin();
    reset(place.w, place.h);
    draw_pattern(*start_, pattern, place.x, place.y);
    restart();
    return "";
  }

  // A w x h board, each cell live with probability `density`.
  std::string soup(int w, int h, double density, unsigned seed, const std::string& rule) {
    if (w < 1 || h < 1 || static_cast<long>(w) * h > MAX_CELLS) return "size: not a board here";
    try {
      rule_ = rule.empty() ? std::string("B3/S23") : read_file_rule(rule).rule;
    } catch (const PatternError& fault) {
      return std::string("rule: ") + fault.what();
    }
    generation_ = 0;
    comments_.clear();
    origin_.reset();
    reset(w, h);
    std::mt19937_64 numbers(seed);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        if (static_cast<double>(numbers() >> 11U) * 0x1.0p-53 < density) start_->put(x, y, true);
      }
    }
    restart();
    return "";
  }

  void step(int generations) {
    for (int g = 0; g < generations; ++g) tracker_->step();
    generation_ += static_cast<double>(std::max(generations, 0));
  }

  double generation() const { return generation_; }
  double population() const { return static_cast<double>(now().population()); }
  int width() const { return now().get_w(); }
  int height() const { return now().get_h(); }
  std::string rule() const { return rule_; }
  std::string rle() const {
    return write_rle(now(), rule_, static_cast<std::uint64_t>(generation_), comments_, origin_);
  }

  // The cells, a byte each (1 live), row after row: a view into the
  // module's memory, good until the next call.
  emscripten::val cells() {
    const TABLE& board = now();
    const int w = board.get_w();
    const int h = board.get_h();
    pixels_.assign(static_cast<std::size_t>(w) * h, 0);
    const int x0 = std::max(board.get_CLIP_MIN_X(), 0);
    const int x1 = std::min(board.get_CLIP_MAX_X(), w - 1);
    const int y0 = std::max(board.get_CLIP_MIN_Y(), 0);
    const int y1 = std::min(board.get_CLIP_MAX_Y(), h - 1);
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        if (board.get(x, y)) pixels_[static_cast<std::size_t>(y) * w + x] = 1;
      }
    }
    return emscripten::val(emscripten::typed_memory_view(pixels_.size(), pixels_.data()));
  }
  bool get(int x, int y) const {
    return x >= 0 && y >= 0 && x < width() && y < height() && now().get(x, y);
  }
  // Sets a cell (edits start the tracking afresh from this board).
  void set(int x, int y, bool live) {
    if (x < 0 || y < 0 || x >= width() || y >= height()) return;
    if (&now() != start_.get()) now().copy_me(start_.get());
    start_->put(x, y, live);
    restart();
  }

 private:
  static constexpr long MAX_CELLS = 64L * 1024 * 1024;

  void reset(int w, int h) {
    tracker_.reset();
    start_ = std::make_unique<TABLE>(w, h);
    other_ = std::make_unique<TABLE>(w, h);
    spare_ = std::make_unique<TABLE>(w, h);
    start_->reclip_me();
  }
  // The tracker from the cells of start_, under the board's rule (read once
  // here: the tracker keeps it).
  void restart() {
    start_->reclip_me();
    bool born[9];
    bool stays[9];
    HANDLER::read_rule(rule_, born, stays);
    tracker_ = std::make_unique<step::Tracker>(start_.get(), other_.get(), spare_.get(),
                                               Rule(born, stays));
  }
  const TABLE& now() const { return *tracker_->now(); }

  std::unique_ptr<TABLE> start_, other_, spare_;
  std::unique_ptr<step::Tracker> tracker_;
  std::string rule_ = "B3/S23";
  double generation_ = 0;
  std::vector<std::string> comments_;
  // The plane's place of the board's top-left cell (none: the bounded plane's).
  std::optional<BoardOrigin> origin_;
  std::vector<std::uint8_t> pixels_;
};

}  // namespace

EMSCRIPTEN_BINDINGS(tessarwick) {
  emscripten::class_<WebBoard>("Board")
      .constructor<>()
      .function("load", &WebBoard::load)
      .function("soup", &WebBoard::soup)
      .function("step", &WebBoard::step)
      .function("generation", &WebBoard::generation)
      .function("population", &WebBoard::population)
      .function("width", &WebBoard::width)
      .function("height", &WebBoard::height)
      .function("rule", &WebBoard::rule)
      .function("rle", &WebBoard::rle)
      .function("cells", &WebBoard::cells)
      .function("get", &WebBoard::get)
      .function("set", &WebBoard::set);
}
