// The `tessarwick._core` extension, which the `tessarwick` package exports:
// boards read, stepped, drawn and counted by the engine, with numpy arrays
// for their cells.
//
// Each board carries its rule as a value, so boards step at the same time on
// several Python threads, each under its own rule. A board changes only with
// both its own lock and the GIL held, so a call that reads it with the GIL
// never sees half a change; a call that reads it with the GIL let go (a long
// step's copy, a file written, the log) holds its lock, so nothing replaces
// the board under it, and calls on one board from several threads give the
// board of the calls one after another. The engine's log is one for the
// process: while one is set, engine work runs one call at a time. Long work
// runs without the GIL and looks for a signal (Ctrl-C) every 50 ms.
//
// Cells are indexed [x, y] (column, row) like the engine's boards; arrays of
// cells are [y, x] (rows by y) like every numpy image.
#include <fcntl.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <shared_mutex>
#include <type_traits>

#include "MainHeader.h"
#include "array_cells.h"
#include "census/CensusCall.h"
#include "patterns/Gzip.h"
#include "patterns/InputFile.h"
#include "patterns/OutputFile.h"
#include "patterns/Patterns.h"
#include "patterns/Pictures.h"
#include "patterns/Placement.h"
#include "patterns/Soup.h"
#include "shared.h"
#include "step/BoardBits.h"
#include "step/Evolve.h"
#include "step/Period.h"
#include "step/ThreadCount.h"

namespace py = pybind11;
void register_plane(py::module_& m);  // plane.cpp
void register_soup(py::module_& m);   // soup.cpp

namespace {

using shared::Interrupted;
using shared::lock_held;
using shared::path_arg;
using shared::SIGNAL_EVERY;
using shared::SignalWatch;
using shared::TextSource;

// Taken exclusively to set the log, and by engine work while a log is set
// (every table logs its making through it); shared by engine work without a
// log, which then runs at the same time as any other.
std::shared_mutex log_lock;

// Holds log_lock for a piece of engine work, waited for with the GIL let go.
// Taken before a board's lock, never after.
class EngineWork {
 public:
  EngineWork() {
    const py::gil_scoped_release free;
    shared_ = std::shared_lock<std::shared_mutex>(log_lock);
    if (Global_log != nullptr) {
      shared_.unlock();
      only_ = std::unique_lock<std::shared_mutex>(log_lock);
    }
  }

 private:
  std::shared_lock<std::shared_mutex> shared_;
  std::unique_lock<std::shared_mutex> only_;
};

// Steps of this many generations or fewer are plain steps with the GIL held
// (unless another thread holds the engine): a call costs what the step does.
constexpr std::uint64_t QUICK_STEPS = 4;
// Boards of at most this many cells (8192 x 8192: 8 MB a table) keep the
// tables of their long steps between calls.
constexpr long long KEPT_TABLES_CELLS = 8192LL * 8192LL;

[[noreturn]] void raise_error(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  throw py::error_already_set();
}

// OSError(errno, its text, path): FileNotFoundError and its kind by errno.
[[noreturn]] void raise_os_error(int error, const std::string& path) {
  PyErr_SetObject(PyExc_OSError, py::make_tuple(error, std::strerror(error), path).ptr());
  throw py::error_already_set();
}

// The engine's messages speak to the command line; the module's to the
// arguments of its calls.
std::string for_python(std::string message) {
  static const std::regex scale_number("--scale ([0-9]+)");
  static const std::regex size_holds("--size ([0-9]+x[0-9]+) holds it");
  message = std::regex_replace(message, scale_number, "scale=$1");
  message = std::regex_replace(message, size_holds, "a board of $1 holds it");
  static const std::regex option("--([a-z]+)");
  return std::regex_replace(message, option, "$1");
}

// ---------------------------------------------------------------------------
// Arguments

std::string type_name(py::handle value) { return Py_TYPE(value.ptr())->tp_name; }
std::string text_of(py::handle value) { return py::str(value).cast<std::string>(); }

// A whole number: an int or anything with __index__ (numpy's integers), not
// a float.
py::int_ whole_number(py::handle value, const std::string& name) {
  if (PyFloat_Check(value.ptr()) || PyIndex_Check(value.ptr()) == 0) {
    raise_error(PyExc_TypeError, name + " must be a whole number, not " + type_name(value));
  }
  PyObject* index = PyNumber_Index(value.ptr());
  if (index == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::int_>(index);
}

// Counts of generations, periods and frames: at most 2^63 - 1 a call.
constexpr std::uint64_t COUNT_LIMIT = INT64_MAX;

std::uint64_t count_arg(py::handle value, const std::string& name, std::uint64_t low,
                        std::uint64_t high = COUNT_LIMIT) {
  const py::int_ number = whole_number(value, name);
  if (number < py::int_(low)) {
    raise_error(PyExc_ValueError, name + " must be a whole number from " + std::to_string(low) +
                                      " up, not " + text_of(number));
  }
  if (number > py::int_(high)) {
    raise_error(PyExc_OverflowError, name + " is " + text_of(number) + ", more than the " +
                                         std::to_string(high) +
                                         (high == COUNT_LIMIT ? " (2^63 - 1)" : "") + " it can be");
  }
  return PyLong_AsUnsignedLongLong(number.ptr());
}

// A board's side: 1 to 2^31 - 1 cells.
int side_arg(py::handle value, const std::string& name) {
  const py::int_ number = whole_number(value, name);
  if (number > py::int_(INT_MAX)) {
    raise_error(PyExc_ValueError, name + " " + text_of(number) +
                                      " is too large: a board side is at most " +
                                      std::to_string(INT_MAX) + " cells");
  }
  return number < py::int_(INT_MIN) ? INT_MIN : static_cast<int>(PyLong_AsLong(number.ptr()));
}

void check_size(int width, int height) {
  if (width < 1 || height < 1) {
    throw py::value_error("a board is at least 1 x 1, not " + std::to_string(width) + " x " +
                          std::to_string(height));
  }
}

std::string size_text(long w, long h) { return std::to_string(w) + "x" + std::to_string(h); }

// A rule as the program takes it: B3/S23, Life, 23/3 ..., without a plane.
Rule checked_rule(const std::string& text) {
  FileRule rule;
  try {
    rule = read_file_rule(text);
  } catch (const PatternError& fault) {
    throw py::value_error(fault.what());
  }
  if (rule.bounded) {
    throw py::value_error("rule \"" + text +
                          "\": give the rule without a plane (a board is its own bounded plane)");
  }
  if (rule.torus) {
    throw py::value_error("rule \"" + text +
                          "\": give the rule without a torus (a board read from a torus file "
                          "keeps its torus)");
  }
  return rule.value;
}

std::optional<Rule> rule_arg(const std::optional<std::string>& text) {
  if (!text.has_value()) return std::nullopt;
  return checked_rule(*text);
}

int threads_arg(const py::object& threads) {
  if (threads.is_none()) return thread_count();
  const py::int_ number = whole_number(threads, "threads");
  if (number < py::int_(1) || number > py::int_(4096)) {
    raise_error(PyExc_ValueError,
                "threads must be a whole number from 1 to 4096, not " + text_of(number));
  }
  return thread_count(static_cast<int>(PyLong_AsLong(number.ptr())));
}

py::object numpy() { return py::module_::import("numpy"); }

// A table of w x h, or MemoryError naming it.
std::unique_ptr<TABLE> make_table(long w, long h, const std::string& what) {
  if (!board_fits_memory(w, h)) {
    raise_error(PyExc_MemoryError, what + size_text(w, h) +
                                       " board is too big for this "
                                       "machine's memory");
  }
  try {
    auto table = std::make_unique<TABLE>(static_cast<int>(w), static_cast<int>(h));
    // A new table's cells are all dead: its box is none (read, a huge
    // table's untouched pages would be mapped).
    BoardBits::set_box(*table,
                       step::Box{EMPTY_CLIP_MIN, EMPTY_CLIP_MIN, EMPTY_CLIP_MAX, EMPTY_CLIP_MAX});
    return table;
  } catch (const std::bad_alloc&) {
    raise_error(PyExc_MemoryError, "cannot allocate " + what + size_text(w, h) + " board");
  }
}

// ---------------------------------------------------------------------------
// Indexes: [x, y] of a cell, slices of a region, arrays of places.

// One side of a region: `count` places from `start`, `step` apart.
struct Span {
  long start = 0;
  long step = 1;
  long count = 0;
};

bool is_array_like(py::handle item) {
  if (PyList_Check(item.ptr()) || PyTuple_Check(item.ptr())) return true;
  if (py::isinstance(item, numpy().attr("ndarray"))) {
    return py::cast<int>(item.attr("ndim")) > 0;
  }
  return false;
}

bool is_scalar_index(py::handle item) {
  if (PyLong_Check(item.ptr())) return true;
  return PyIndex_Check(item.ptr()) != 0 && !PyFloat_Check(item.ptr()) && !is_array_like(item);
}

// An index along a side of n places, negative from the end as numpy has it;
// false when it is off the board.
bool place_along(py::handle item, long n, const char* axis, long& at, long& given) {
  int overflow = 0;
  if (PyLong_CheckExact(item.ptr())) {
    at = PyLong_AsLongAndOverflow(item.ptr(), &overflow);
  } else {
    const py::int_ number = whole_number(item, std::string(axis));
    at = PyLong_AsLongAndOverflow(number.ptr(), &overflow);
  }
  if (overflow != 0) at = overflow > 0 ? LONG_MAX : LONG_MIN;
  given = at;
  if (at < 0 && at != LONG_MIN) at += n;
  return at >= 0 && at < n;
}

[[noreturn]] void off_the_board(const std::string& place, long w, long h) {
  raise_error(PyExc_IndexError, place + " is not a cell of a " + std::to_string(w) + " x " +
                                    std::to_string(h) + " board (x from 0 to " +
                                    std::to_string(w - 1) + ", y from 0 to " +
                                    std::to_string(h - 1) + ", or from the end: -1 the last)");
}

// The cell board[a, b] names.
std::pair<int, int> cell_at(py::handle a, py::handle b, long w, long h) {
  long x = 0, y = 0, given_x = 0, given_y = 0;
  const bool x_on = place_along(a, w, "x", x, given_x);
  const bool y_on = place_along(b, h, "y", y, given_y);
  if (!x_on || !y_on) {
    off_the_board("(" + std::to_string(given_x) + ", " + std::to_string(given_y) + ")", w, h);
  }
  return {static_cast<int>(x), static_cast<int>(y)};
}

Span span_along(py::handle item, long n, const char* axis) {
  Span span;
  if (PySlice_Check(item.ptr())) {
    Py_ssize_t start = 0, stop = 0, step = 0;
    if (PySlice_Unpack(item.ptr(), &start, &stop, &step) < 0) throw py::error_already_set();
    span.count = PySlice_AdjustIndices(n, &start, &stop, step);
    span.start = start;
    span.step = step;
    return span;
  }
  long given = 0;
  if (!place_along(item, n, axis, span.start, given)) {
    raise_error(PyExc_IndexError, std::string(axis) + " " + std::to_string(given) +
                                      " is off the board: " + axis + " goes from 0 to " +
                                      std::to_string(n - 1) + " (or from -" + std::to_string(n) +
                                      " to -1)");
  }
  span.count = 1;
  return span;
}

const char* const INDEXED_HOW =
    "a board is indexed [x, y], by slices [x0:x1, y0:y1], by an (n, 2) array of (x, y), or by "
    "two arrays [xs, ys]";

// Places as an (n, 2) int64 array of (x, y), and the shape of what a read of
// them gives.
struct Places {
  py::array_t<std::int64_t> xy;
  std::vector<py::ssize_t> shape;
};

py::array integer_array(py::handle given) {
  py::array array = numpy().attr("asarray")(given);
  const char kind = array.dtype().kind();
  if (array.size() == 0) return numpy().attr("zeros")(array.attr("shape"), "int64");
  if (kind != 'i' && kind != 'u') {
    raise_error(PyExc_IndexError, std::string("places must be whole numbers, not ") +
                                      std::string(py::str(array.dtype())) + "; " + INDEXED_HOW);
  }
  if (kind == 'u' && array.itemsize() == 8 && py::int_(array.attr("max")()) > py::int_(INT64_MAX)) {
    raise_error(PyExc_IndexError, "a place is off the board: past 2^63 - 1");
  }
  return array;
}

Places places_of(py::handle key) {
  Places places;
  if (PyTuple_Check(key.ptr()) && PyTuple_GET_SIZE(key.ptr()) == 2) {
    // Two arrays, [xs, ys], as numpy's a[ys, xs]: broadcast together.
    const py::tuple pair = py::reinterpret_borrow<py::tuple>(key);
    const py::tuple both =
        numpy().attr("broadcast_arrays")(integer_array(pair[0]), integer_array(pair[1]));
    const py::array xs = both[0];
    for (py::ssize_t d = 0; d < xs.ndim(); ++d) places.shape.push_back(xs.shape(d));
    places.xy = numpy()
                    .attr("stack")(py::make_tuple(xs.attr("ravel")(), both[1].attr("ravel")()),
                                   py::arg("axis") = 1)
                    .attr("astype")("int64");
    return places;
  }
  const py::array array = integer_array(key);
  if (array.size() == 0) {
    places.shape = {0};
    places.xy = py::array_t<std::int64_t>(std::vector<py::ssize_t>{0, 2});
    return places;
  }
  if (array.ndim() != 2 || array.shape(1) != 2) {
    raise_error(PyExc_IndexError, std::string("an array of places must be (n, 2), of (x, y), "
                                              "not of shape ") +
                                      std::string(py::str(array.attr("shape"))) + "; " +
                                      INDEXED_HOW);
  }
  places.shape = {array.shape(0)};
  places.xy = array.attr("astype")("int64");
  return places;
}

// ---------------------------------------------------------------------------
// The board

// The comment of a plaintext file that gives its board, where the live box
// of its cells lies, and the plane's place of the board's top-left cell:
// "!Board 100x100 at -50,-50; cells from 48,48". Plaintext carries neither
// its board nor its generation otherwise ("!Generation 3 under B3/S23",
// which `run` writes too, gives those two).
struct CellsBoard {
  long w = 0, h = 0;
  long long plane_x = 0, plane_y = 0;
  long x = 0, y = 0;
};

std::optional<CellsBoard> cells_board_of(const std::vector<std::string>& comments) {
  for (const std::string& line : comments) {
    CellsBoard b;
    char end = 0;
    if (std::sscanf(line.c_str(), "!Board %ldx%ld at %lld,%lld; cells from %ld,%ld%c", &b.w, &b.h,
                    &b.plane_x, &b.plane_y, &b.x, &b.y, &end) == 6) {
      if (b.w >= 1 && b.h >= 1 && b.w <= INT_MAX && b.h <= INT_MAX) return b;
    }
  }
  return std::nullopt;
}

// "!Generation 3 under B3/S23": the generation and the rule, if it reads.
bool cells_generation_of(const std::vector<std::string>& comments, std::uint64_t& generation,
                         std::optional<Rule>& rule) {
  for (const std::string& line : comments) {
    unsigned long long g = 0;
    char text[64] = {};
    char end = 0;
    if (line.rfind("!Generation ", 0) != 0) continue;
    if (std::sscanf(line.c_str(), "!Generation %llu under %63s%c", &g, text, &end) != 2) continue;
    generation = g;
    try {
      const FileRule read = read_file_rule(text);
      if (!read.bounded) rule = read.value;
    } catch (const PatternError&) {
      // Not a rule: the comment says something else.
    }
    return true;
  }
  return false;
}

class Board {
 public:
  // `what` names the board in a message that it cannot be allocated.
  Board(int width, int height, const std::string& what = "a ", const Rule& rule = Rule())
      : rule_(rule) {
    check_size(width, height);
    const EngineWork engine;  // a table logs its making
    table_ = make_table(width, height, what);
  }
  Board(Board&&) = default;
  Board& operator=(Board&&) = delete;
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;
  ~Board() {
    if (!table_) return;  // moved from
    try {
      const EngineWork engine;  // a table logs its end
      table_.reset();
      spare_.reset();
      run_tables_.reset();
    } catch (...) {
      // The log's lock could not be had: the tables end all the same.
      table_.reset();
      spare_.reset();
      run_tables_.reset();
    }
  }

  // ---- Made from patterns, arrays and soups

  // A pattern's text (any format `run` reads), on the board `run` lays it on.
  static Board from_text(const std::string& text, const std::string& source,
                         const std::optional<std::string>& rule) {
    TextSource in(text);
    return from_stream(in, source, rule_arg(rule));
  }
  static Board read(const py::object& path_given, const std::optional<std::string>& rule) {
    const std::optional<Rule> asked = rule_arg(rule);
    const std::string path = path_arg(path_given);
    InputFile input;
    std::string error;
    errno = 0;
    if (!input.open(path, error, "a pattern file")) {
      if (errno != 0) raise_os_error(errno, path);
      raise_os_error(EISDIR, path);  // the one refusal without errno: a folder
    }
    try {
      return from_stream(input, path, asked);
    } catch (const PatternError&) {
      throw;
    } catch (const std::runtime_error& fault) {
      // A read that failed under way.
      raise_error(PyExc_OSError, "cannot read " + path + ": " + fault.what());
    }
  }
  // The file is read as it is parsed, never whole.
  static Board from_stream(std::streambuf& in, const std::string& source,
                           const std::optional<Rule>& rule) {
    Pattern pattern;
    try {
      pattern = read_pattern(in, rule.has_value());
    } catch (const PatternError& fault) {
      throw py::value_error(fault.line > 0 ? source + ":" + std::to_string(fault.line) + ":" +
                                                 std::to_string(fault.column) + ": " + fault.what()
                                           : source + ": " + fault.what());
    }
    std::optional<Rule> comment_rule;
    std::uint64_t generation = pattern.generation;
    cells_generation_of(pattern.comments, generation, comment_rule);
    PatternBoard place;
    const std::optional<CellsBoard> given = cells_board_of(pattern.comments);
    const bool fits_given = given.has_value() && given->x >= 0 && given->y >= 0 &&
                            given->x + pattern.width <= given->w &&
                            given->y + pattern.height <= given->h;
    if (fits_given) {
      place.w = static_cast<int>(given->w);
      place.h = static_cast<int>(given->h);
      place.x = given->x;
      place.y = given->y;
      place.plane_x = given->plane_x;
      place.plane_y = given->plane_y;
    } else {
      std::string error;
      if (!default_board(pattern, source, place, error)) {
        raise_error(
            error.find("memory") != std::string::npos ? PyExc_MemoryError : PyExc_ValueError,
            for_python(error));
      }
    }
    Board board(place.w, place.h, source + ": the ");
    draw_pattern(*board.table_, pattern, place.x, place.y);
    // The cells lie within the pattern's size where it was drawn (a place
    // off the board held to just beyond its side).
    const auto held = [](std::int64_t place, int side) {
      return static_cast<int>(std::clamp<std::int64_t>(place, -1, side));
    };
    BoardBits::fit_box(*board.table_, step::Box{held(place.x, place.w), held(place.y, place.h),
                                                held(place.x + pattern.width - 1, place.w),
                                                held(place.y + pattern.height - 1, place.h)});
    board.rule_ = rule.value_or(comment_rule.value_or(pattern.rule_value));
    board.generation_ = generation;
    board.comments_ = pattern.comments;
    const BoardOrigin plane = plane_origin(place.w, place.h);
    if (place.plane_x != plane.x || place.plane_y != plane.y) board.origin_ = place.origin();
    board.torus_ = place.torus;
    return board;
  }

  static Board from_numpy(const py::object& given, const std::optional<std::string>& rule) {
    const std::optional<Rule> asked = rule_arg(rule);
    const py::array array = cells::readable(numpy().attr("asarray")(given));
    const auto h = static_cast<long>(array.shape(0));
    const auto w = static_cast<long>(array.shape(1));
    if (w > INT_MAX || h > INT_MAX) {
      throw py::value_error("the array is too large for a board: a side is at most " +
                            std::to_string(INT_MAX) + " cells");
    }
    Board board(static_cast<int>(w), static_cast<int>(h));
    cells::pack_onto(array, *board.table_);
    board.table_->reclip_me();
    if (asked) board.rule_ = *asked;
    return board;
  }

  static Board soup(const py::object& width, const py::object& height, double density,
                    const py::object& seed, const std::optional<std::string>& rule) {
    const int w = side_arg(width, "width");
    const int h = side_arg(height, "height");
    const std::optional<Rule> asked = rule_arg(rule);
    if (!(density >= 0 && density <= 1)) {
      throw py::value_error("density must be from 0 to 1, not " +
                            std::string(py::str(py::float_(density))));
    }
    std::uint64_t seed_value = 0;
    if (seed.is_none()) {
      std::random_device fresh;
      seed_value = (std::uint64_t{fresh()} << 32U) | fresh();
    } else {
      seed_value = count_arg(seed, "seed", 0, UINT64_MAX);
    }
    Board board(w, h);
    {
      const py::gil_scoped_release free;  // a board nobody else has yet
      draw_soup(*board.table_, density, seed_value);
    }
    if (asked) board.rule_ = *asked;
    return board;
  }

  // ---- Cells as arrays

  py::array_t<std::uint8_t> to_numpy() const { return cells::unpack(*table_); }
  py::object array(const py::object& dtype, const py::object& copy) const {
    if (!copy.is_none() && !py::cast<bool>(copy)) {
      throw py::value_error(
          "a board's cells are packed eight to a byte: an array of them is always a copy");
    }
    py::object out = to_numpy();
    if (!dtype.is_none()) out = out.attr("astype")(dtype);
    return out;
  }
  py::array_t<std::int64_t> live_cells() const {
    const long w = width();
    py::array_t<std::int64_t> out(std::vector<py::ssize_t>{population(), 2});
    auto* xy = static_cast<std::int64_t*>(out.mutable_data());
    const std::optional<step::Box> box = BoardBits::live_box(*table_);
    if (!box) return out;
    // Row by row over the live box, without a division a cell.
    const long x0 = box->min_x;
    const long span = box->max_x - x0 + 1;
    std::vector<BoardBits::Word> row(static_cast<std::size_t>(BoardBits::words_for(span)));
    for (long y = box->min_y; y <= box->max_y; ++y) {
      BoardBits::read_run(*table_, y * w + x0, span, row.data());
      for (std::size_t k = 0; k < row.size(); ++k) {
        for (BoardBits::Word v = row[k]; v != 0; v &= v - 1) {
          *xy++ = x0 + static_cast<long>(k) * 64 + __builtin_ctzll(v);
          *xy++ = y;
        }
      }
    }
    return out;
  }

  // ---- Indexing

  py::object get_item(py::handle key) const {
    if (PyTuple_Check(key.ptr()) && PyTuple_GET_SIZE(key.ptr()) == 2) {
      PyObject* a = PyTuple_GET_ITEM(key.ptr(), 0);
      PyObject* b = PyTuple_GET_ITEM(key.ptr(), 1);
      if (is_scalar_index(a) && is_scalar_index(b)) {
        const auto [x, y] = cell_at(a, b, width(), height());
        return py::bool_(table_->get(x, y));
      }
      if (PySlice_Check(a) || PySlice_Check(b)) return py::cast(region(key));
    }
    return read_places(key);
  }

  void set_item(py::handle key, py::handle value) {
    if (PyTuple_Check(key.ptr()) && PyTuple_GET_SIZE(key.ptr()) == 2) {
      PyObject* a = PyTuple_GET_ITEM(key.ptr(), 0);
      PyObject* b = PyTuple_GET_ITEM(key.ptr(), 1);
      if (is_scalar_index(a) && is_scalar_index(b)) {
        const auto [x, y] = cell_at(a, b, width(), height());
        const bool live = cell_value(value);
        const std::unique_lock<std::mutex> held = lock_held(*lock_);
        table_->put(x, y, live);
        if (live) BoardBits::widen_box(*table_, step::Box{x, y, x, y});
        return;
      }
      if (PySlice_Check(a) || PySlice_Check(b)) {
        set_region(key, value);
        return;
      }
    }
    write_places(key, value);
  }

  // ---- Files and pictures

  std::string to_rle() const {
    return reading([&] {
      return write_rle(*table_, rule_.text(), generation_, comments_, origin_, torus_, true);
    });
  }
  // Plaintext of the live cells' box, with the generation and the rule, and
  // the board and where the box lies on it (see CellsBoard).
  std::string cells_text() const {
    const std::optional<step::Box> box = BoardBits::live_box(*table_);
    const BoardOrigin at = origin_.value_or(plane_origin(width(), height()));
    std::string text = write_cells(
        *table_, "Generation " + std::to_string(generation_) + " under " + rule_.text(), true);
    const std::string board_line = "!Board " + size_text(width(), height()) + " at " +
                                   std::to_string(at.x) + "," + std::to_string(at.y) +
                                   "; cells from " + std::to_string(box ? box->min_x : 0) + "," +
                                   std::to_string(box ? box->min_y : 0) + "\n";
    const std::size_t first_line = text.find('\n');
    text.insert(first_line == std::string::npos ? text.size() : first_line + 1, board_line);
    return text;
  }
  // By the name: .cells as plaintext, else RLE; .gz compressed. Written whole
  // or not at all.
  void write(const py::object& path_given) const {
    const std::string path = path_arg(path_given);
    std::string name = path;
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool gzipped = name.size() > 3 && name.compare(name.size() - 3, 3, ".gz") == 0;
    if (gzipped) name.erase(name.size() - 3);
    const bool plaintext = name.size() > 6 && name.compare(name.size() - 6, 6, ".cells") == 0;
    std::string error;
    const bool done = reading([&] {
      std::string text = plaintext ? cells_text()
                                   : write_rle(*table_, rule_.text(), generation_, comments_,
                                               origin_, torus_, true);
      if (gzipped) text = gzip(text);
      return save(path, error, [&](OutputFile& file) { return file.write(text); });
    });
    if (!done) raise_error(PyExc_OSError, error);
  }
  void png(const py::object& path_given, const py::object& scale, bool grid) const {
    const std::string path = path_arg(path_given);
    const PictureStyle style = picture_style(scale, grid);
    std::string error;
    std::string picture_error;
    const bool done = reading([&] {
      return save(path, error, [&](OutputFile& file) {
        return write_png(*table_, style, file.stream(), picture_error);
      });
    });
    if (!picture_error.empty()) throw py::value_error(path + ": " + for_python(picture_error));
    if (!done) raise_error(PyExc_OSError, error);
  }
  // The PNG as bytes, at the scale a picture takes by default: how Jupyter
  // shows a board.
  py::bytes png_bytes() const {
    const PictureStyle style = picture_style(py::none(), false);
    std::string error;
    std::string bytes;
    const bool done = reading([&] {
      char* buffer = nullptr;
      std::size_t size = 0;
      std::FILE* stream = open_memstream(&buffer, &size);
      if (stream == nullptr) return false;
      const bool written = write_png(*table_, style, stream, error);
      std::fclose(stream);
      if (written) bytes.assign(buffer, size);
      std::free(buffer);
      return written;
    });
    if (!done) throw py::value_error("cannot draw the board: " + for_python(error));
    return py::bytes(bytes);
  }

  // ---- Properties

  int width() const { return table_->get_w(); }
  int height() const { return table_->get_h(); }
  long population() const { return BoardBits::population(*table_); }
  bool any_live() const { return BoardBits::any_live(*table_); }
  py::object box() const {
    const std::optional<step::Box> box = BoardBits::live_box(*table_);
    if (!box) return py::none();
    return py::make_tuple(box->min_x, box->min_y, box->max_x, box->max_y);
  }
  Board copy() const {
    Board other(width(), height());
    BoardBits::copy_into_dead(*table_, *other.table_);
    other.rule_ = rule_;
    other.generation_ = generation_;
    other.comments_ = comments_;
    other.origin_ = origin_;
    other.torus_ = torus_;
    return other;
  }
  bool equals(const Board& other) const {
    return width() == other.width() && height() == other.height() && *table_ == *other.table_;
  }
  std::string rule() const { return rule_.text(); }
  void set_rule(const std::string& rule) {
    const Rule value = checked_rule(rule);
    const std::unique_lock<std::mutex> held = lock_held(*lock_);
    rule_ = value;
  }
  std::uint64_t generation() const { return generation_; }
  std::string repr() const {
    return "<tessarwick.Board " + size_text(width(), height()) + ", " + rule() + ", generation " +
           std::to_string(generation_) + ", population " + std::to_string(population()) + ">";
  }
  void log() const {
    const EngineWork work;
    reading([&] {
      table_->log();
      return true;
    });
  }

  // ---- Pickling: a format number, then what a board is.

  static constexpr int STATE_FORMAT = 1;
  py::dict state() const {
    py::dict out;
    out["format"] = STATE_FORMAT;
    out["width"] = width();
    out["height"] = height();
    out["rule"] = rule();
    out["generation"] = generation_;
    out["comments"] = comments_;
    out["origin"] = origin_ ? py::object(py::make_tuple(origin_->x, origin_->y)) : py::none();
    std::string bytes(reinterpret_cast<const char*>(BoardBits::bytes(*table_)),
                      static_cast<std::size_t>(BoardBits::byte_count(*table_)));
    const long size = static_cast<long>(width()) * height();
    if (size % 8 != 0) bytes.back() = static_cast<char>(bytes.back() & ((1U << (size % 8)) - 1U));
    out["cells"] = py::bytes(bytes);
    return out;
  }
  // Takes the board of a state in place of this one.
  void set_state(const py::object& given) {
    Board from = from_state(given);
    const std::unique_lock<std::mutex> held = lock_held(*lock_);
    std::swap(table_, from.table_);
    spare_.reset();
    run_tables_.reset();
    rule_ = from.rule_;
    generation_ = from.generation_;
    comments_ = from.comments_;
    origin_ = from.origin_;
  }
  static Board from_state(const py::object& given) {
    if (!py::isinstance<py::dict>(given) || !given.contains("format")) {
      throw py::value_error("not the state of a tessarwick.Board");
    }
    const py::dict state = given;
    const py::object format = state["format"];
    if (!PyLong_Check(format.ptr()) || py::cast<long>(format) != STATE_FORMAT) {
      throw py::value_error("this tessarwick.Board was pickled in format " +
                            std::string(py::repr(format)) +
                            "; tessarwick " TESSARWICK_VERSION " reads format " +
                            std::to_string(STATE_FORMAT) + " only");
    }
    Board board(side_arg(state["width"], "width"), side_arg(state["height"], "height"));
    board.rule_ = checked_rule(py::cast<std::string>(state["rule"]));
    board.generation_ = count_arg(state["generation"], "generation", 0, UINT64_MAX);
    board.comments_ = py::cast<std::vector<std::string>>(state["comments"]);
    if (!state["origin"].is_none()) {
      const auto xy = py::cast<std::pair<std::int64_t, std::int64_t>>(state["origin"]);
      board.origin_ = BoardOrigin{xy.first, xy.second};
    }
    const std::string bytes = py::cast<std::string>(state["cells"]);
    if (static_cast<long>(bytes.size()) != BoardBits::byte_count(*board.table_)) {
      throw py::value_error("the pickled cells are " + std::to_string(bytes.size()) +
                            " bytes, not the " +
                            std::to_string(BoardBits::byte_count(*board.table_)) + " of a " +
                            size_text(board.width(), board.height()) + " board");
    }
    std::memcpy(BoardBits::bytes(*board.table_), bytes.data(), bytes.size());
    board.table_->reclip_me();
    return board;
  }

  // ---- Stepping

  // Steps as `run` does (tracked, on threads where the work pays), on a copy
  // of the board that replaces it when done: an interrupted step leaves the
  // board as it was. The board's lock is held from the copy to the
  // replacing; `first` sees the board before the first generation. A plain
  // count of generations on a bounded board takes its first one straight
  // from the board into the copy's table, in place of copying it: the board
  // is left as it was all the same, and a step of a few generations costs
  // what they do (a copy costs as much as one of them on a busy board, and
  // a huge board's copy all its cells).
  EvolveResult evolve(EvolveSettings settings, const std::optional<Rule>& rule,
                      const EachGeneration& each = {},
                      const std::function<void(const TABLE&)>& first = {}) {
    const EngineWork engine;
    const std::unique_lock<std::mutex> held = lock_held(*lock_);
    settings.rule = rule.value_or(rule_);
    settings.torus = torus_;
    // The board's spare table and the run's own tables are kept from one
    // call to the next on a board of a size that a few copies of do not
    // weigh on memory, so that stepping a board a few generations at a time
    // costs what the generations do.
    const bool keep = static_cast<long long>(width()) * height() <= KEPT_TABLES_CELLS;
    const bool fresh = !spare_;
    std::unique_ptr<TABLE> work =
        spare_ ? std::move(spare_) : make_table(width(), height(), "a copy of the ");
    const bool first_into_copy =
        !settings.torus && !settings.until_settled && !each && !first && settings.generations > 0;
    if (!first_into_copy && fresh) {
      // A new table's cells are dead: the rows of the box alone are copied.
      BoardBits::copy_into_dead(*table_, *work);
    } else if (!first_into_copy) {
      table_->copy_me(work.get());
      work->reclip_me();
    }
    if (first) first(*table_);
    if (keep && !run_tables_) run_tables_ = std::make_unique<RunTables>();
    if (!keep) run_tables_.reset();
    EvolveResult result;
    SignalWatch watch;
    try {
      const py::gil_scoped_release free;
      if (first_into_copy) {
        // The step writes every place of its window (the board's box widened
        // by one; the whole board under birth on 0): a table whose cells lie
        // within it needs no clearing.
        if (!settings.rule.birth_on_zero() && !BoardBits::within_step_window(*work, *table_)) {
          work->clear(false);
        }
        table_->process_me(work.get(), settings.rule);
        --settings.generations;
      }
      result = evolve_table(
          *work, settings,
          [&](std::uint64_t g, const RunBoard& now) {
            if (each) each(g, now);
            if (watch.raised()) throw Interrupted{};
          },
          run_tables_.get());
    } catch (const Interrupted&) {
      // Kept cleared: an interrupted run's table may hold cells outside
      // its box.
      if (keep) {
        work->clear(false);
        spare_ = std::move(work);
      }
      throw py::error_already_set();
    } catch (const std::bad_alloc&) {
      run_tables_.reset();
      raise_error(PyExc_MemoryError, "cannot allocate the tables to step a " +
                                         size_text(width(), height()) + " board");
    }
    if (first_into_copy) ++result.generations;
    std::swap(table_, work);
    if (keep) spare_ = std::move(work);
    generation_ += result.generations;
    return result;
  }
  Board& step(const py::object& generations, const std::optional<std::string>& rule,
              const py::object& threads) {
    const std::uint64_t count = generations_arg(generations, "generations");
    const std::optional<Rule> asked = rule_arg(rule);
    const int run_threads = threads_arg(threads);
    if (count <= QUICK_STEPS && !torus_) {
      quick_steps(count, asked);
      return *this;
    }
    EvolveSettings settings;
    settings.generations = count;
    settings.threads = run_threads;
    evolve(settings, asked);
    return *this;
  }
  py::object run_until_settled(const std::optional<std::string>& rule, const py::object& max_gens,
                               const py::object& max_period, const py::object& threads) {
    EvolveSettings settings;
    settings.until_settled = true;
    settings.max_generations = generations_arg(max_gens, "max_gens");
    settings.max_period = count_arg(max_period, "max_period", 1);
    settings.threads = threads_arg(threads);
    const EvolveResult result = evolve(settings, rule_arg(rule));
    if (!result.settled) return py::none();
    return py::make_tuple(result.settled_at, result.period);
  }
  py::object period(const py::object& limit, const std::optional<std::string>& rule) {
    const std::uint64_t most = count_arg(limit, "limit", 1);
    const std::optional<Rule> asked = rule_arg(rule);
    const EngineWork engine;
    const std::unique_lock<std::mutex> held = lock_held(*lock_);
    std::optional<PatternPeriod> found;
    SignalWatch watch;
    try {
      const py::gil_scoped_release free;
      found = find_period(*table_, asked.value_or(rule_), most, [&](std::uint64_t) {
        if (watch.raised()) throw Interrupted{};
      });
    } catch (const Interrupted&) {
      throw py::error_already_set();
    } catch (const std::bad_alloc&) {
      raise_error(PyExc_MemoryError, "cannot allocate the tables to step a " +
                                         size_text(width(), height()) + " board");
    }
    if (!found) return py::none();
    return py::make_tuple(found->period, found->dx, found->dy);
  }

  // Repeated process_me between the board and a spare table, each
  // generation written into the spare cleared, as the tracked stepping's
  // results are defined.
  void quick_steps(std::uint64_t generations, const std::optional<Rule>& rule) {
    const EngineWork engine;
    const std::unique_lock<std::mutex> held = lock_held(*lock_);
    const Rule run_rule = rule.value_or(rule_);
    if (!spare_ && generations > 0) spare_ = make_table(width(), height(), "a spare ");
    for (std::uint64_t g = 0; g < generations; ++g) {
      spare_->clear(false);
      table_->process_me(spare_.get(), run_rule);
      std::swap(table_, spare_);
    }
    generation_ += generations;
  }

  // Generations to step: at most 2^63 - 1 a call, and the board's
  // generation stays within 2^64 - 1.
  std::uint64_t generations_arg(const py::object& value, const char* name) const {
    const std::uint64_t count = count_arg(value, name, 0);
    if (count > UINT64_MAX - generation_) {
      raise_error(PyExc_OverflowError, std::string(name) + " " + std::to_string(count) +
                                           " would take the board from "
                                           "generation " +
                                           std::to_string(generation_) + " past the last, " +
                                           std::to_string(UINT64_MAX));
    }
    return count;
  }

  PictureStyle picture_style(const py::object& scale, bool grid) const {
    PictureStyle style;
    style.scale = scale.is_none() ? default_scale(width(), height())
                                  : static_cast<int>(count_arg(scale, "scale", 1, INT_MAX));
    style.grid = grid;
    return style;
  }
  const TABLE& table() const { return *table_; }

 private:
  // Reads the board with the GIL let go, holding its lock so that nothing
  // replaces or changes it meanwhile.
  template <typename Read>
  std::invoke_result_t<Read> reading(Read&& read) const {
    const std::unique_lock<std::mutex> held = lock_held(*lock_);
    const py::gil_scoped_release free;
    return read();
  }

  template <typename Write>
  static bool save(const std::string& path, std::string& error, Write&& write) {
    OutputFile file;
    if (!file.open(path) || !write(file) || !file.commit()) {
      error = "cannot write " + path + (file.error().empty() ? "" : ": " + file.error());
      return false;
    }
    return true;
  }

  static bool cell_value(py::handle value) {
    if (PyBool_Check(value.ptr())) return value.ptr() == Py_True;
    if (PyLong_CheckExact(value.ptr())) return PyObject_IsTrue(value.ptr()) == 1;
    const py::array one = numpy().attr("asarray")(value);
    if (one.ndim() != 0) {
      throw py::value_error("a cell takes one value (a bool or a number), not an array of shape " +
                            std::string(py::str(one.attr("shape"))));
    }
    return cells::pack(one.attr("reshape")(1, 1)).any_live();
  }

  Board region(py::handle key) const {
    const py::tuple pair = py::reinterpret_borrow<py::tuple>(key);
    const Span xs = span_along(pair[0], width(), "x");
    const Span ys = span_along(pair[1], height(), "y");
    if (xs.count == 0 || ys.count == 0) {
      throw py::value_error("the slice holds " + size_text(xs.count, ys.count) +
                            " cells, and a board is at least 1 x 1");
    }
    Board out(static_cast<int>(xs.count), static_cast<int>(ys.count));
    if (xs.step == 1 && ys.step == 1) {
      std::vector<BoardBits::Word> row(static_cast<std::size_t>(BoardBits::words_for(xs.count)));
      for (long r = 0; r < ys.count; ++r) {
        BoardBits::read_run(*table_, (ys.start + r) * width() + xs.start, xs.count, row.data());
        BoardBits::write_run(*out.table_, r * xs.count, xs.count, row.data());
      }
      const BoardOrigin at = origin_.value_or(plane_origin(width(), height()));
      const BoardOrigin moved{at.x + xs.start, at.y + ys.start};
      const BoardOrigin plane = plane_origin(out.width(), out.height());
      if (moved.x != plane.x || moved.y != plane.y) out.origin_ = moved;
    } else {
      for (long r = 0; r < ys.count; ++r) {
        for (long c = 0; c < xs.count; ++c) {
          out.table_->put(static_cast<int>(c), static_cast<int>(r),
                          table_->get(static_cast<int>(xs.start + c * xs.step),
                                      static_cast<int>(ys.start + r * ys.step)));
        }
      }
    }
    out.table_->reclip_me();
    out.rule_ = rule_;
    out.generation_ = generation_;
    out.comments_ = comments_;
    return out;
  }

  void set_region(py::handle key, py::handle value) {
    const py::tuple pair = py::reinterpret_borrow<py::tuple>(key);
    const Span xs = span_along(pair[0], width(), "x");
    const Span ys = span_along(pair[1], height(), "y");
    // The values as packed rows of the region's size.
    cells::PackedRows rows;
    if (py::isinstance<Board>(value)) {
      const Board& other = py::cast<const Board&>(value);
      if (other.width() != xs.count || other.height() != ys.count) {
        throw py::value_error("a " + size_text(other.width(), other.height()) +
                              " board cannot be set into a region of " +
                              size_text(xs.count, ys.count) + " cells");
      }
      rows.w = xs.count;
      rows.h = ys.count;
      rows.per_row = BoardBits::words_for(rows.w);
      rows.words.resize(static_cast<std::size_t>(rows.h * rows.per_row));
      for (long r = 0; r < rows.h; ++r) {
        BoardBits::read_run(*other.table_, r * rows.w, rows.w,
                            rows.words.data() + r * rows.per_row);
      }
    } else {
      py::object array = numpy().attr("asarray")(value);
      try {
        array = numpy().attr("broadcast_to")(array, py::make_tuple(ys.count, xs.count));
      } catch (const py::error_already_set&) {
        throw py::value_error("cells of shape " + std::string(py::str(array.attr("shape"))) +
                              " cannot be set into a region of " + std::to_string(ys.count) +
                              " rows of " + std::to_string(xs.count) + " (an array is [y, x])");
      }
      rows = cells::pack(array);
    }
    if (xs.count == 0 || ys.count == 0) return;
    const std::unique_lock<std::mutex> held = lock_held(*lock_);
    if (xs.step == 1 && ys.step == 1) {
      cells::write_rows(*table_, rows, static_cast<int>(xs.start), static_cast<int>(ys.start));
      return;
    }
    for (long r = 0; r < ys.count; ++r) {
      for (long c = 0; c < xs.count; ++c) {
        const bool live = ((rows.words[r * rows.per_row + c / 64] >> (c % 64)) & 1U) != 0;
        const int x = static_cast<int>(xs.start + c * xs.step);
        const int y = static_cast<int>(ys.start + r * ys.step);
        table_->put(x, y, live);
        if (live) BoardBits::widen_box(*table_, step::Box{x, y, x, y});
      }
    }
  }

  // The (x, y) of each place, checked and from the end where negative.
  std::vector<std::pair<int, int>> checked_places(const Places& places) const {
    const auto xy = places.xy.unchecked<2>();
    std::vector<std::pair<int, int>> out(static_cast<std::size_t>(xy.shape(0)));
    for (py::ssize_t i = 0; i < xy.shape(0); ++i) {
      std::int64_t x = xy(i, 0), y = xy(i, 1);
      const std::int64_t given_x = x, given_y = y;
      if (x < 0) x += width();
      if (y < 0) y += height();
      if (x < 0 || y < 0 || x >= width() || y >= height()) {
        off_the_board("place " + std::to_string(i) + ", (" + std::to_string(given_x) + ", " +
                          std::to_string(given_y) + "),",
                      width(), height());
      }
      out[static_cast<std::size_t>(i)] = {static_cast<int>(x), static_cast<int>(y)};
    }
    return out;
  }

  py::object read_places(py::handle key) const {
    const Places places = places_of(key);
    const std::vector<std::pair<int, int>> at = checked_places(places);
    py::array_t<bool> out(places.shape);
    bool* live = static_cast<bool*>(out.mutable_data());
    for (std::size_t i = 0; i < at.size(); ++i) live[i] = table_->get(at[i].first, at[i].second);
    return std::move(out);
  }

  void write_places(py::handle key, py::handle value) {
    const Places places = places_of(key);
    const std::vector<std::pair<int, int>> at = checked_places(places);
    py::object values = numpy().attr("asarray")(value);
    try {
      values = numpy().attr("broadcast_to")(values, py::cast(places.shape));
    } catch (const py::error_already_set&) {
      throw py::value_error("values of shape " + std::string(py::str(values.attr("shape"))) +
                            " cannot be set into " + std::to_string(at.size()) + " places");
    }
    const auto n = static_cast<py::ssize_t>(at.size());
    const cells::PackedRows rows = cells::pack(values.attr("reshape")(1, n));
    const std::unique_lock<std::mutex> held = lock_held(*lock_);
    for (std::size_t i = 0; i < at.size(); ++i) {
      const bool live = ((rows.words[i / 64] >> (i % 64)) & 1U) != 0;
      table_->put(at[i].first, at[i].second, live);
      if (live) {
        BoardBits::widen_box(*table_,
                             step::Box{at[i].first, at[i].second, at[i].first, at[i].second});
      }
    }
  }

  std::unique_ptr<TABLE> table_;
  std::unique_ptr<TABLE> spare_;           // for quick steps, and a long step's copy
  std::unique_ptr<RunTables> run_tables_;  // a long step's own tables, kept
  // Changes to the board wait for it (a pointer: a Board is moved).
  std::unique_ptr<std::mutex> lock_ = std::make_unique<std::mutex>();
  Rule rule_;
  std::uint64_t generation_ = 0;
  std::vector<std::string> comments_;
  // The plane's place of the board's top-left cell (none: the bounded plane's).
  std::optional<BoardOrigin> origin_;
  // The board's edges wrap (a file's :Tw,h), and it steps as a torus.
  bool torus_ = false;

 public:
  std::string topology() const { return torus_ ? "torus" : "bounded"; }
};

void gif(Board& board, const py::object& path_given, const py::object& generations,
         const py::object& every_given, const py::object& scale,
         const std::optional<std::string>& rule) {
  const std::string path = path_arg(path_given);
  const std::uint64_t total = board.generations_arg(generations, "generations");
  const std::uint64_t every = count_arg(every_given, "every", 1);
  const std::optional<Rule> asked = rule_arg(rule);
  const PictureStyle style = board.picture_style(scale, false);
  OutputFile file;
  GifMovie movie;
  auto fail = [&](const std::string& why) {
    raise_error(PyExc_OSError, "cannot write " + path + ": " + why);
  };
  if (!file.open(path)) fail(file.error());
  if (!movie.open(file.stream(), board.width(), board.height(), style)) {
    throw py::value_error(path + ": " + for_python(movie.error()));
  }
  bool failed = false;
  EvolveSettings settings;
  settings.generations = total;
  settings.threads = thread_count();
  // The first frame and the last are taken within the step, under the
  // board's lock, so another thread's step cannot come between.
  board.evolve(
      settings, asked,
      [&](std::uint64_t g, const RunBoard& now) {
        if (!failed && (g % every == 0 || g == total)) failed = !movie.add(now.table());
      },
      [&](const TABLE& start) { failed = !movie.add(start); });
  if (failed || !movie.finish()) fail(movie.error());
  if (!file.commit()) fail(file.error());
}

// A count as a Python int (counts by rows may pass 2^64).
py::object as_int(const WideCount& count) {
  return py::module_::import("builtins").attr("int")(count.text());
}

// The census as a dict, with the keys and values of `census --json` (but
// the periods' keys as ints).
py::object census(const py::object& width_given, const py::object& height_given,
                  const std::string& rule, bool fates, const py::object& max_gens,
                  const py::object& threads) {
  const int width = side_arg(width_given, "width");
  const int height = side_arg(height_given, "height");
  check_size(width, height);
  CensusRequest request;
  request.w = width;
  request.h = height;
  request.rule = checked_rule(rule);
  if (request.rule.birth_on_zero()) {
    throw py::value_error("rule \"" + rule +
                          "\" has birth on 0, which the census's own stepping of contents does "
                          "not take");
  }
  request.fates = fates;
  request.max_gens = count_arg(max_gens, "max_gens", 1);
  request.threads = threads_arg(threads);
  request.interval = SIGNAL_EVERY;
  SignalWatch watch;
  std::atomic<bool> stop{false};
  request.tick = [&] {
    if (watch.raised()) stop.store(true);
  };
  CensusReport report;
  bool counted = false;
  {
    const EngineWork engine;
    const py::gil_scoped_release free;
    counted = count_census(request, stop, report);
  }
  if (watch.was_raised()) throw py::error_already_set();
  const std::string board = std::to_string(width) + " x " + std::to_string(height);
  const long cells = static_cast<long>(width) * height;
  switch (report.choice.problem) {
    case CensusProblem::None:
      break;
    case CensusProblem::RowsCannotEnumerate:
    case CensusProblem::TooManyCells:
      throw py::value_error("fates need every content of the board enumerated, and a " + board +
                            " board has " + std::to_string(cells) + " cells; at most " +
                            std::to_string(CENSUS_MAX_CELLS) + " can be");
    case CensusProblem::TooWideForRows:
      throw py::value_error("a " + board + " board is too wide to count by rows: at most " +
                            std::to_string(ROW_CENSUS_MAX_SIDE) + " cells across");
    case CensusProblem::RowsNeedTooMuch:
      throw py::value_error("counting a " + board + " board by rows needs " +
                            std::to_string(report.choice.needed) +
                            " bytes for its tables, more than the " +
                            std::to_string(report.choice.allowed) + " it may take");
  }
  if (!counted || !report.complete) throw std::runtime_error("the census was not counted");
  py::dict out;
  out["board"] = std::to_string(width) + "x" + std::to_string(height);
  out["rule"] = request.rule.text();
  if (report.choice.rows) {
    const RowCensusCounts& rows = report.rows;
    out["contents"] = as_int(rows.contents);
    out["still"] = as_int(rows.still);
    out["still_nothing_born_outside"] = as_int(rows.still_inside);
    out["vanish"] = as_int(rows.vanish);
    out["vanish_nothing_born_outside"] = as_int(rows.vanish_inside);
    return std::move(out);
  }
  const CensusCounts& counts = report.counts;
  out["contents"] = counts.contents;
  out["still"] = counts.still;
  out["still_nothing_born_outside"] = counts.still_inside;
  out["vanish"] = counts.vanish;
  out["vanish_nothing_born_outside"] = counts.vanish_inside;
  out["flip_flops"] = counts.flip_flops();
  if (report.gardens_counted) out["gardens_of_eden"] = report.gardens;
  if (fates) {
    py::dict periods;
    for (const auto& [period, count] : counts.periods) periods[py::int_(period)] = count;
    py::dict fate;
    fate["dies"] = counts.dies;
    fate["periods"] = periods;
    fate["unsettled"] = counts.unsettled;
    fate["longest_transient"] = counts.longest_transient;
    fate["longest_transient_content"] = counts.longest_content;
    out["fates"] = fate;
  }
  return std::move(out);
}

void set_log(const py::object& path_given) {
  std::optional<std::string> path;
  if (!path_given.is_none()) {
    path = path_arg(path_given);
    // Opened here first, so that a log that cannot be written is an OSError
    // and not a line on standard error.
    const int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) raise_os_error(errno, *path);
    ::close(fd);
  }
  // No engine work runs while the log is replaced: work without the GIL
  // holds log_lock, and work with it (a board made) holds the GIL, which is
  // taken back before the log changes.
  std::unique_lock<std::shared_mutex> held(log_lock, std::defer_lock);
  {
    const py::gil_scoped_release free;
    held.lock();
  }
  delete Global_log;  // writes what it still holds
  Global_log = path.has_value() ? new LoG(*path) : nullptr;
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() =
      "Two-state cellular automata (Life and its relatives) on bounded boards: boards read from "
      "pattern files, stepped, drawn, and counted, with numpy arrays for their cells.\n\n"
      "A board is indexed [x, y] (column, then row); its arrays are [y, x] (rows by y), as "
      "numpy's images are: board[x, y] == numpy.asarray(board)[y, x].";
  m.attr("__version__") = TESSARWICK_VERSION;
  // Nothing on the console, no log unless asked for.
  LoG::set_console(nullptr);

  py::class_<Board> board(m, "Board",
                          "A bounded board of cells, each live or dead, with its rule and "
                          "generation. Indexed [x, y]; its arrays are [y, x].");
  board
      .def(py::init([](const py::object& width, const py::object& height, const std::string& rule) {
             const int w = side_arg(width, "width");
             const int h = side_arg(height, "height");
             return Board(w, h, "a ", checked_rule(rule));
           }),
           py::arg("width"), py::arg("height"), py::arg("rule") = "B3/S23",
           "An empty board of width x height cells under `rule` (a rulestring or a rule's name).")
      .def_static(
          "from_rle",
          [](const std::string& text, const std::optional<std::string>& rule) {
            return Board::from_text(text, "<rle>", rule);
          },
          py::arg("text"), py::arg("rule") = py::none(),
          "A board from a pattern's text (RLE, or any format `run` reads), on the board `run` "
          "would lay it on, with the file's rule, generation and comments; `rule` replaces the "
          "file's rule.")
      .def_static(
          "from_cells",
          [](const std::string& text, const std::optional<std::string>& rule) {
            return Board::from_text(text, "<cells>", rule);
          },
          py::arg("text"), py::arg("rule") = py::none(),
          "A board from plaintext (.cells) text, as from_rle; the board, generation and rule that "
          "Board.write gives a .cells file come back with it.")
      .def_static("read", &Board::read, py::arg("path"), py::arg("rule") = py::none(),
                  "A board from a pattern file (a str, bytes or os.PathLike path), its format "
                  "told from its content, gzip too; read as it is parsed, never whole. `rule` "
                  "replaces the file's rule.")
      .def_static("from_numpy", &Board::from_numpy, py::arg("array"), py::arg("rule") = py::none(),
                  "A board from a 2-D array [y, x] (or anything numpy.asarray takes) of numbers "
                  "or bools, any dtype and any strides: non-zero cells are live; NaN is refused.")
      .def_static("soup", &Board::soup, py::arg("width"), py::arg("height"), py::arg("density"),
                  py::arg("seed") = py::none(), py::arg("rule") = py::none(),
                  "A random board, as `run --soup density --seed seed` makes it: each cell live "
                  "with probability `density`; the same cells for the same seed on every "
                  "machine. Without a seed, a fresh one each time.")
      .def("to_numpy", &Board::to_numpy, "The cells as a 2-D uint8 array [y, x], 1 live.")
      .def("__array__", &Board::array, py::arg("dtype") = py::none(), py::arg("copy") = py::none(),
           "numpy.asarray(board): the cells as a 2-D array [y, x], uint8 unless `dtype` is "
           "given, 1 live.")
      .def("cells", &Board::live_cells,
           "The live cells as an (n, 2) int64 array of (x, y), row after row.")
      .def("to_rle", &Board::to_rle, "The board as RLE, as `run --out` writes it.")
      .def("rle", &Board::to_rle, "The board as RLE, as `run --out` writes it (as to_rle).")
      .def("write", &Board::write, py::arg("path"),
           "Writes the board: plaintext for a .cells name (with comments that keep its board, "
           "generation and rule), else RLE; .gz compressed. Written whole or not at all.")
      .def("png", &Board::png, py::arg("path"), py::arg("scale") = py::none(),
           py::arg("grid") = false,
           "Writes the board as a PNG picture, `scale` pixels a cell (by default the largest "
           "that keeps it within about 800 pixels); a board of more than 4096 cells a side is "
           "drawn a pixel (times `scale`) for each square of cells, lit where any is live.")
      .def("_repr_png_", &Board::png_bytes, "The board as a PNG picture: how Jupyter shows it.")
      .def(
          "__getitem__", [](const Board& b, const py::object& key) { return b.get_item(key); },
          py::arg("key"),
          "board[x, y]: whether the cell is live (negative places count from the end); "
          "board[x0:x1, y0:y1]: the region as a new Board; board[places] with an (n, 2) array of "
          "(x, y), or board[xs, ys]: a bool array.")
      .def(
          "__setitem__",
          [](Board& b, const py::object& key, const py::object& value) { b.set_item(key, value); },
          py::arg("key"), py::arg("value"),
          "board[x, y] = live; board[x0:x1, y0:y1] = an array [y, x], a Board of the region's "
          "size, or one value; board[places] = a value or an array of one a place.")
      .def_property_readonly(
          "topology", &Board::topology,
          "\"torus\" for a file's torus :Tw,h (its edges wrap), else \"bounded\".")
      .def_property_readonly("width", &Board::width, "Cells across.")
      .def_property_readonly("height", &Board::height, "Cells down.")
      .def_property_readonly("population", &Board::population, "Live cells.")
      .def_property_readonly("box", &Board::box,
                             "(x0, y0, x1, y1) of the live cells, None when there are none.")
      .def_property("rule", &Board::rule, &Board::set_rule,
                    "The board's rule in B/S form: the file's, else B3/S23; set it with any "
                    "rulestring or rule's name.")
      .def_property_readonly("generation", &Board::generation,
                             "The file's generation plus the generations stepped.")
      .def("copy", &Board::copy, "An independent copy.")
      .def("__copy__", &Board::copy, "An independent copy.")
      .def(
          "__deepcopy__", [](const Board& b, const py::object&) { return b.copy(); },
          py::arg("memo"), "An independent copy.")
      .def(
          "__eq__",
          [](const Board& self, const py::object& other) -> py::object {
            if (!py::isinstance<Board>(other)) {
              return py::reinterpret_borrow<py::object>(Py_NotImplemented);
            }
            return py::bool_(self.equals(py::cast<const Board&>(other)));
          },
          py::arg("other"), "The same size and the same cells.")
      .def("__bool__", &Board::any_live, "Whether any cell is live.")
      .def("__repr__", &Board::repr, "The board's size, rule, generation and population.")
      // Pickled as Board(1, 1) with its state set (every protocol, copyreg
      // not involved). pybind11 takes a method named __setstate__ for a
      // constructor: it is made as _set_state and named __setstate__ too.
      .def("__getstate__", &Board::state, "The board as a dict, with its format's number.")
      .def("_set_state", &Board::set_state, py::arg("state"),
           "Takes the board a dict of __getstate__ holds; ValueError for a format this version "
           "does not read.")
      .def("__reduce__",
           [](const py::object& self) {
             return py::make_tuple(self.attr("__class__"), py::make_tuple(1, 1),
                                   self.attr("__getstate__")());
           })
      .def("log", &Board::log, "Draws the board into the engine's log (see set_log).")
      .def("step", &Board::step, py::arg("generations") = 1, py::arg("rule") = py::none(),
           py::arg("threads") = py::none(),
           "Steps the board in place under `rule` or its own, as `run` steps (on up to `threads` "
           "threads, as many as the work pays for), and returns it.")
      .def("run_until_settled", &Board::run_until_settled, py::arg("rule") = py::none(),
           py::arg("max_gens") = 100000, py::arg("max_period") = 1000,
           py::arg("threads") = py::none(),
           "Steps until the board repeats one of the last max_period boards: (generation, "
           "period) of the cycle, or None; the board is left at the last generation stepped, as "
           "`run --until-settled --out` writes it.")
      .def("period", &Board::period, py::arg("limit") = 1000, py::arg("rule") = py::none(),
           "The period of an oscillator or spaceship and its move over one period, (period, dx, "
           "dy), or None when its live cells do not come back within `limit` generations (on "
           "this board, its edges included); the board is not changed.");
  board.attr("__hash__") = py::none();
  board.attr("__setstate__") = board.attr("_set_state");

  m.def("gif", &gif, py::arg("board"), py::arg("path"), py::arg("generations"),
        py::arg("every") = 1, py::arg("scale") = py::none(), py::arg("rule") = py::none(),
        "Steps the board `generations` times, writing every `every`-th board as a frame of an "
        "animated GIF (the first and the last always; a board of more than 4096 cells a side "
        "drawn as Board.png draws it); the board ends stepped.");
  m.def("census", &census, py::arg("width"), py::arg("height"), py::arg("rule") = "B3/S23",
        py::arg("fates") = false, py::arg("max_gens") = 10000, py::arg("threads") = py::none(),
        "The census of a width x height board as a dict, with the keys and values of `tessarwick "
        "census --json` (the periods of the fates keyed by int).");
  m.def("set_log", &set_log, py::arg("path"),
        "Writes the engine's log (Board.log) to `path`, or to nowhere with None; OSError when "
        "the file cannot be written.");
  register_plane(m);
  register_soup(m);
}
