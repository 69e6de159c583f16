// The soup search from Python: `tessarwick.soup_search`, the haul of `soup
// --json` as a dict, and `Board.apgcode()`, the code of the one object a
// board holds. The search runs without the GIL on its own threads and looks
// for a signal (Ctrl-C) every 50 ms; a search stopped so gives no haul. No
// engine table is made here, so none of this takes the engine log's lock.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <string>
#include <vector>

#include "patterns/Patterns.h"
#include "shared.h"
#include "soup/Apgcode.h"
#include "soup/Separate.h"
#include "soup/SoupSearch.h"
#include "soup/SoupSeed.h"
#include "step/ThreadCount.h"

namespace py = pybind11;

void register_soup(py::module_& m);

namespace {

constexpr auto SIGNAL_EVERY = std::chrono::milliseconds(50);

[[noreturn]] void raise_error(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  throw py::error_already_set();
}

std::string type_name(py::handle value) { return Py_TYPE(value.ptr())->tp_name; }
std::string text_of(py::handle value) { return py::str(value).cast<std::string>(); }

// A whole number from `low` to `high`: an int or anything with __index__
// (numpy's integers), not a float or a bool's text.
std::uint64_t whole_arg(py::handle value, const std::string& name, std::uint64_t low,
                        std::uint64_t high) {
  if (PyFloat_Check(value.ptr()) || PyIndex_Check(value.ptr()) == 0) {
    raise_error(PyExc_TypeError, name + " must be a whole number, not " + type_name(value));
  }
  PyObject* index = PyNumber_Index(value.ptr());
  if (index == nullptr) throw py::error_already_set();
  const auto number = py::reinterpret_steal<py::int_>(index);
  if (number < py::int_(low) || number > py::int_(high)) {
    raise_error(PyExc_ValueError, name + " must be a whole number from " + std::to_string(low) +
                                      " to " + std::to_string(high) + ", not " + text_of(number));
  }
  return PyLong_AsUnsignedLongLong(number.ptr());
}

// A rule for the open plane: Life-like, without a bounded plane or birth on 0.
Rule plane_rule(const std::string& text) {
  FileRule rule;
  try {
    rule = read_file_rule(text);
  } catch (const PatternError& fault) {
    throw py::value_error(fault.what());
  }
  if (rule.bounded || rule.torus) {
    throw py::value_error("rule \"" + text +
                          "\": soups run on the open plane; give the rule without a plane");
  }
  if (rule.value.birth_on_zero()) {
    throw py::value_error("rule \"" + text + "\" has birth on 0, which the open plane cannot take");
  }
  return rule.value;
}

using shared::SignalWatch;

py::object soup_search(const py::object& count, const py::object& size,
                       const std::optional<std::string>& seed, const py::object& threads,
                       const std::string& rule, double density, const py::object& max_gens) {
  soup::SoupSettings settings;
  settings.count = whole_arg(count, "count", 1, INT64_MAX);
  const py::tuple sides = py::tuple(py::iter(size));
  if (sides.size() != 2) {
    throw py::value_error("size must be (width, height), not " + text_of(size));
  }
  settings.w = static_cast<int>(whole_arg(sides[0], "size's width", 1, INT_MAX));
  settings.h = static_cast<int>(whole_arg(sides[1], "size's height", 1, INT_MAX));
  if (!(density >= 0.0 && density <= 1.0)) {
    throw py::value_error("density must be from 0 to 1, not " + text_of(py::float_(density)));
  }
  settings.density = density;
  settings.rule = plane_rule(rule);
  settings.seed = seed.has_value() ? *seed : soup::fresh_seed();
  settings.limits.max_generations = whole_arg(max_gens, "max_gens", 1, INT64_MAX);
  const int workers = threads.is_none()
                          ? thread_count()
                          : thread_count(static_cast<int>(whole_arg(threads, "threads", 1, 4096)));
  soup::SoupSearch search(settings);
  SignalWatch watch;
  std::atomic<bool> stop{false};
  {
    const py::gil_scoped_release free;
    search.run(
        workers, stop,
        [&] {
          if (watch.raised()) stop.store(true);
        },
        SIGNAL_EVERY);
  }
  if (watch.was_raised()) throw py::error_already_set();
  const std::string json = soup::haul_json(settings, search.haul());
  return py::module_::import("json").attr("loads")(json);
}

// The code of the one object a board's live cells make on the open plane.
std::string board_apgcode(const py::object& board, const py::object& max_period) {
  const std::uint64_t limit = whole_arg(max_period, "max_period", 1, 1U << 20U);
  const Rule rule = plane_rule(board.attr("rule").cast<std::string>());
  const auto places =
      board.attr("cells")().attr("tolist")().cast<std::vector<std::vector<long long>>>();
  std::vector<step::PlaneCell> cells;
  cells.reserve(places.size());
  for (const auto& place : places) cells.push_back({place.at(0), place.at(1)});
  if (cells.empty()) throw py::value_error("the board is empty: it holds no object to name");
  std::vector<soup::AshObject> objects;
  {
    const py::gil_scoped_release free;
    const soup::Patch patch = soup::patch_of(cells);
    const soup::ObjectRun run = soup::run_alone(patch, rule, limit);
    if (run.repeats) {
      soup::Separator separator(rule);
      objects = separator.cluster_objects(patch, run.period);
    }
  }
  if (objects.empty()) {
    throw py::value_error("the board's cells do not come back to their shape within " +
                          std::to_string(limit) +
                          " generations: they are not one object (they change, die or grow)");
  }
  if (objects.size() > 1) {
    std::string codes;
    for (const soup::AshObject& object : objects) {
      codes += (codes.empty() ? "" : ", ") + (object.code.empty() ? "?" : object.code);
    }
    throw py::value_error("the board holds " + std::to_string(objects.size()) +
                          " objects, not one: " + codes);
  }
  if (objects.front().code.empty()) {
    throw py::value_error("the board's cells are not one object");
  }
  return objects.front().code;
}

}  // namespace

void register_soup(py::module_& m) {
  m.def("soup_search", &soup_search, py::arg("count"), py::arg("size") = py::make_tuple(16, 16),
        py::arg("seed") = py::none(), py::arg("threads") = py::none(), py::arg("rule") = "B3/S23",
        py::arg("density") = 0.5, py::arg("max_gens") = 20000,
        "Runs soups 0 .. count - 1 of `seed` (a fresh one when None), each a random board of "
        "`size` (width, height) at `density`, on the open plane until they settle, and counts "
        "the objects of their ash: the dict of `tessarwick soup --json` (soups, rule, size, "
        "density, seed, objects by code most common first, unsettled soups by name and class).");
  py::object board = m.attr("Board");
  board.attr("apgcode") = py::cpp_function(
      &board_apgcode, py::name("apgcode"), py::is_method(board), py::arg("max_period") = 1000,
      "The canonical code (apgcode) of the one object the board's live cells make on the open "
      "plane under its rule: a still life, an oscillator or a spaceship. ValueError when the "
      "board is empty, holds several objects, or does not come back to its shape within "
      "`max_period` generations.");
}
