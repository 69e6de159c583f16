/*
 * Registers the options of the run command and carries it out: a pattern or a random soup is laid
 * down, stepped for some generations, and written as a pattern, a PNG, a GIF, a log and a printed
 * summary. Parsed options pass through steps that fill one shared plan, and a step that returns a
 * nonzero status ends the command with that status. Once the pattern is read, the run goes one of
 * two ways: on a plane without edges, handled whole by one function, or on a board or torus of
 * fixed size held in the engine's maps. Output files are opened before the stepping starts and
 * committed after their contents are complete, so that order must be kept.
 */
#include "program/RunCommand.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <sstream>
#include <tuple>
#include <utility>

#include "MainHeader.h"
#include "patterns/Gzip.h"
#include "patterns/InputFile.h"
#include "patterns/OutputFile.h"
#include "patterns/Patterns.h"
#include "patterns/Pictures.h"
#include "patterns/Placement.h"
#include "patterns/PlaneFiles.h"
#include "patterns/PlanePictures.h"
#include "patterns/Soup.h"
#include "program/CommandLine.h"
#include "step/BoardBits.h"
#include "step/Evolve.h"
#include "step/PlaneSettle.h"
#include "step/ThreadCount.h"

namespace {

// The log's drawings of a box or board too big to draw a cell a character
// stand for squares of `per` x `per` `unit`s: said once, unless quiet.
void note_log_reduction(const std::string& what, const std::string& unit, std::uint64_t per,
                        bool quiet, bool& said) {
  // The caller owns the flag, so one run's many drawings share it. Under quiet the function
  // returns before setting it.
  if (said || quiet) return;
  complain("note: " + what + " is too big to draw in the log " + unit + " by " + unit +
           "; a cell of the drawing stands for " + std::to_string(per) + "x" + std::to_string(per) +
           " " + unit + "s");
  said = true;
}

// The options are bound by reference to the fields of o, and CLI11 writes the values there while
// parsing, so o has to outlive the parse. Limits set here are relied on later without a second
// check.
void add_options(CLI::App& run, RunOptions& o) {
  run.add_option("pattern", o.pattern,
                 "Pattern file (RLE, plaintext, Life 1.05/1.06, any of them gzip-compressed), "
                 "or - for standard input");
  auto* size = run.add_option(
      "--size", o.size,
      "Board size WxH, a bounded board (default: the file's bounded plane or torus, else the "
      "plane without edges; for --soup 100x100)");
  // Excludes --size because read_command_line stores both options in the same width and height of
  // the plan; with both given the second would overwrite the first.
  run.add_option("--torus", o.torus,
                 "The board a torus of WxH, its edges wrapping (default: the file's torus :Tw,h)")
      ->excludes(size);
  run.add_option("--at", o.at, "Board cell X,Y of the pattern's top-left corner");
  run.add_option("--rule", o.rule,
                 "Rule, such as B3/S23 or Life (default: the file's, else B3/S23)")
      ->check(CLI::Validator(
          [](std::string& value) {
            // A CLI11 validator accepts by returning an empty string and refuses by returning a
            // message. Without this check an empty --rule would pass for no --rule, since the rest
            // of the code tests o.rule.empty().
            return value.empty() ? std::string("must be a rule such as B3/S23 or Life, not nothing")
                                 : std::string();
          },
          "", ""));
  auto* gens = run.add_option("--gens", o.gens, "Generations to run (default 100)");
  whole_number_from(gens, 0, UINT64_MAX);
  auto* settle =
      run.add_flag("--until-settled", o.until_settled, "Run until the board dies or repeats");
  whole_number_from(
      run.add_option("--max-gens", o.max_gens, "With --until-settled: at most this many (100000)")
          ->needs(settle),
      0, UINT64_MAX);
  // A period starts at 1, while the generation counts above may be 0: a run of 0 generations is
  // allowed and writes the board as it was laid.
  whole_number_from(run.add_option("--max-period", o.max_period,
                                   "With --until-settled: longest period found (1000)")
                        ->needs(settle),
                    1, UINT64_MAX);
  // The number of generations planned is either o.max_gens or o.gens, chosen by o.until_settled.
  // Given together, --gens would have no say in that choice.
  gens->excludes(settle);
  auto* soup = run.add_option("--soup", o.soup, "A random board: each cell live with this chance");
  number_between(soup, 0, 1);
  whole_number_from(
      run.add_option("--seed", o.seed, "Seed of the random board (default 0)")->needs(soup), 0,
      UINT64_MAX);
  run.add_option("--out", o.out,
                 "Write the last board: RLE, plaintext for a .cells name, gzip-compressed for a "
                 ".gz name; - for standard output");
  run.add_option("--format", o.format, "Format of --out: rle or cells (default: by its name)")
      ->check(CLI::IsMember({"rle", "cells"}).description(""));
  auto* log = run.add_option("--log", o.log, "Write the engine's log to FILE");
  // A given K is at least 1, so a 0 in o.log_every cannot come from the command line. The run's
  // callbacks take 0 as no periodic drawing.
  whole_number_from(
      run.add_option("--log-every", o.log_every, "Draw every K-th generation into the log")
          ->needs(log),
      1, UINT64_MAX);
  auto* quiet = run.add_flag("--quiet", o.quiet, "Print nothing but errors");
  run.add_flag("--verbose", o.verbose, "Show the engine's own lines on standard error")
      ->excludes(quiet);
  auto* png =
      run.add_option("--png", o.png, "Write a PNG of the last board (- for standard output)");
  auto* gif =
      run.add_option("--gif", o.gif, "Write an animated GIF of the run (- for standard output)");
  // The lower limit of 1 matters: the callbacks compute g % o.every, which would divide by zero
  // for 0.
  whole_number_from(
      run.add_option("--every", o.every, "With --gif: a frame every K generations (default 1)")
          ->needs(gif),
      1, UINT64_MAX);
  auto* scale = run.add_option("--scale", o.scale,
                               "With --png or --gif: pixels per cell (default: fits about 800 "
                               "pixels)");
  // Starting at 1 lets the later test o.scale > 0 tell a given scale from one still to be worked
  // out from the picture's size.
  whole_number_from(scale, 1, INT_MAX);
  auto* grid = run.add_flag("--grid", o.grid,
                            "With --png or --gif: lines between cells (at scale 4 or more)");
  auto* view = run.add_option("--view", o.view,
                              "With --png or --gif on the plane: draw this window of the plane "
                              "(default: the live box, or for --gif the union of its frames')");
  // What only a picture uses is refused without one, as --every is without
  // --gif.
  run.parse_complete_callback([png, gif, scale, grid, view] {
    // One of the two pictures is enough, which needs() cannot say, since it would demand the very
    // option it names. The test is made after parsing, when count() tells whether an option was
    // given.
    if (png->count() > 0 || gif->count() > 0) return;
    if (scale->count() > 0) throw CLI::RequiresError("--scale", "--png or --gif");
    if (grid->count() > 0) throw CLI::RequiresError("--grid", "--png or --gif");
    if (view->count() > 0) throw CLI::RequiresError("--view", "--png or --gif");
  });
  run.add_flag("--plane", o.plane,
               "Run on the plane without edges (the default for a pattern file without a bounded "
               "plane; with --soup, the soup's top-left cell at 0,0 of the plane)");
  // The exclusion is looked up by name, so --plane has to be added before this option; CLI11
  // throws for a name it does not know yet.
  run.add_flag("--bounded", o.bounded,
               "Run on a bounded board laid round the pattern's live cells, as a file without a "
               "bounded plane was run before the plane")
      ->excludes("--plane");
  run.add_flag("--drop-ships", o.drop_ships,
               "With --until-settled on the plane: leave the spaceships that flew off out of the "
               "outputs (default: written where they have flown)")
      ->needs(settle);
  whole_number_between(run.add_option("--threads", o.threads,
                                      "Threads at most (default: every core; a generation uses "
                                      "as many as its changing tiles pay for)"),
                       1, MAX_THREADS);
  // The values' names in the help, as the descriptions call them.
  for (const auto& [name, value] : {std::pair{"pattern", "FILE"},
                                    {"--size", "WxH"},
                                    {"--torus", "WxH"},
                                    {"--at", "X,Y"},
                                    {"--rule", "RULE"},
                                    {"--gens", "N"},
                                    {"--max-gens", "N"},
                                    {"--max-period", "P"},
                                    {"--soup", "D"},
                                    {"--seed", "S"},
                                    {"--out", "FILE"},
                                    {"--format", "rle|cells"},
                                    {"--log", "FILE"},
                                    {"--log-every", "K"},
                                    {"--png", "FILE"},
                                    {"--gif", "FILE"},
                                    {"--every", "K"},
                                    {"--scale", "S"},
                                    {"--view", "X0,Y0,X1,Y1"},
                                    {"--threads", "N"}}) {
    // get_option throws for an unknown name, so a name in this list must match an option added
    // above. Renaming an option means changing it here too.
    run.get_option(name)->type_name(value);
  }
}

std::string lowered(const std::string& text) {
  std::string out;
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF, and a char of a non-ASCII name may be negative.
  for (const char c : text) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool ends_with(const std::string& text, const std::string& end) {
  // The length is tested first: for a text shorter than the ending the subtraction would wrap
  // round to a huge position and compare would throw.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The extension of a file name, lowered (".rle"), or "".
std::string extension(const std::string& name) {
  const std::size_t slash = name.find_last_of('/');
  const std::size_t dot = name.find_last_of('.');
  // A dot before the last slash belongs to a directory. In "out.d/board" the dot is at 3 and the
  // slash at 5, so the result is "", while "out.d/board.RLE" gives ".rle".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return lowered(name.substr(dot));
}

std::string to_text(long x, long y, const char* between) {
  return std::to_string(x) + between + std::to_string(y);
}

// What --out writes.
struct BoardFormat {
  bool cells = false;  // plaintext, else RLE
  bool gzipped = false;
};

// Pattern formats the program reads but does not write.
bool names_unwritten_pattern(const std::string& ext) {
  return ext == ".lif" || ext == ".life" || ext == ".mc" || ext == ".l" || ext == ".png" ||
         ext == ".gif" || ext == ".jpg" || ext == ".jpeg";
}

// Here own is the extension the option does write, dot included. With own ".png", the extensions
// ".gif" and ".mc" are refused, while ".png", ".dat" and a name without an extension pass.
bool names_other_picture(const std::string& ext, const std::string& own) {
  for (const char* picture : {".png", ".gif", ".jpg", ".jpeg", ".bmp", ".webp", ".tif", ".tiff",
                              ".svg", ".mp4", ".webm"}) {
    if (ext == picture && ext != own) return true;
  }
  // The pattern list holds .png and .gif as well, so own has to be let through a second time here.
  return names_unwritten_pattern(ext) && ext != own;
}

// What the command line and the pattern file decide, before the run.
struct RunPlan {
  // Stays as constructed for a soup, since read_the_pattern returns before filling it.
  Pattern pattern;
  std::string source;  // the pattern's name in messages
  // Filled from --rule. It may carry a bounded plane or a torus besides the rule itself, which is
  // why it is looked at again when the board is chosen.
  FileRule command_rule;
  bool at_given = false;
  long at_x = 0, at_y = 0;
  bool size_given = false;
  bool size_torus = false;  // the size is --torus's
  // Taken from --size or --torus. On the plane these numbers can be a soup's width and height
  // instead of a board's.
  int size_w = 0, size_h = 0;
  // Filled by lay_the_board, so it means something for a run on a board alone; the plane's code
  // does not read it.
  PatternBoard place;
  // Set by command_run once it is known whether the run is on the plane or on a board, from --rule
  // if given, else from the pattern.
  Rule rule;
  BoardFormat out_format;
  // True when one of the outputs goes to standard output. The summary then moves to standard
  // error, so that it does not end up inside the output's bytes.
  bool to_standard_output = false;
  bool on_plane = false;  // the plane without edges, not a board
  step::PlaneBox view;    // --view's window (empty: none asked for)
};

// A window of the plane, "x0,y0,x1,y1" (64-bit places, bounds included).
bool parse_window(const std::string& text, step::PlaneBox& window) {
  // The numbers are gathered here first, and the window is written once the whole text has been
  // read, so a refused text leaves it untouched.
  std::int64_t values[4] = {0, 0, 0, 0};
  const char* at = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      // From the second number on a comma is required, with the end tested before the character is
      // read.
      if (at == end || *at != ',') return false;
      ++at;
    }
    // from_chars takes neither leading spaces nor a plus sign, and reports a number beyond 64 bits
    // as an error, so "0, 0,9,9" and "+1,0,9,9" are both refused.
    const std::from_chars_result read = std::from_chars(at, end, values[i]);
    if (read.ec != std::errc()) return false;
    at = read.ptr;
  }
  // Text left after the fourth number is refused, as in "0,0,9,9x". The order of the corners is
  // left to the caller to check.
  if (at != end) return false;
  window.empty = false;
  window.min_x = values[0];
  window.min_y = values[1];
  window.max_x = values[2];
  window.max_y = values[3];
  return true;
}

// Step 1: the command line alone. Every refusal here is exit status 2.
int read_command_line(const RunOptions& o, RunPlan& plan) {
  // The two sides are equal in just the wrong cases. With both given it is true == true, with
  // neither it is false == false; one alone makes them differ.
  if (o.soup.has_value() == !o.pattern.empty()) {
    return usage_error("run: give a pattern file (or -) or --soup, not both or neither" +
                       help_pointer("run"));
  }
  if (!o.size.empty()) {
    if (!parse_board_size(o.size, plan.size_w, plan.size_h)) {
      return usage_error("--size: " + board_size_refusal(o.size, "100x100") + help_pointer("run"));
    }
    plan.size_given = true;
  }
  if (!o.torus.empty()) {
    if (!parse_board_size(o.torus, plan.size_w, plan.size_h)) {
      return usage_error("--torus: " + board_size_refusal(o.torus, "100x100") +
                         help_pointer("run"));
    }
    plan.size_given = true;
    plan.size_torus = true;
  }
  if (!o.at.empty()) {
    if (!parse_place(o.at, plan.at_x, plan.at_y)) {
      return usage_error("--at: \"" + o.at + "\" is not a board cell X,Y, such as 10,20" +
                         help_pointer("run"));
    }
    plan.at_given = true;
  }
  if (!o.view.empty()) {
    if (!parse_window(o.view, plan.view)) {
      return usage_error("--view: \"" + o.view +
                         "\" is not a window X0,Y0,X1,Y1 of the plane, such as -100,-50,99,49" +
                         help_pointer("run"));
    }
    // Equal corners pass, because the bounds are included: 5,5,5,5 is a window of one place.
    if (plan.view.min_x > plan.view.max_x || plan.view.min_y > plan.view.max_y) {
      return usage_error("--view: " + o.view +
                         " has its corners the wrong way round; give the top-left place "
                         "X0,Y0 first, then the bottom-right X1,Y1, each at least the first" +
                         help_pointer("run"));
    }
  }
  if (!o.rule.empty()) {
    std::string error;
    if (!parse_rule_option(o.rule, plan.command_rule, error)) {
      return usage_error("--rule: " + error + help_pointer("run"));
    }
  }
  if (o.plane && plan.size_torus) {
    return usage_error(
        "--plane and --torus cannot be given together: the plane has no edges to "
        "wrap" +
        help_pointer("run"));
  }
  // A soup is let through because there --size tells how large the soup is, which lay_on_plane
  // reads. A soup with --torus has been refused just above.
  if (o.plane && plan.size_given && !o.soup.has_value()) {
    return usage_error(
        "--plane and --size cannot be given together: the plane has no size (with "
        "--soup, --size is the soup's)" +
        help_pointer("run"));
  }
  // --rule can name a topology as well as a rule, so it is held to the same terms as --torus and
  // --size above.
  if (o.plane && (plan.command_rule.bounded || plan.command_rule.torus)) {
    return usage_error(std::string("--plane and the ") +
                       (plan.command_rule.torus ? "torus" : "bounded plane") + " of --rule " +
                       o.rule + " cannot be given together" + help_pointer("run"));
  }
  // One output at a time on standard output, however its path names it
  // (-, /dev/stdout, /dev/fd/1, the file standard output goes to).
  const std::pair<const char*, const std::string*> outputs[] = {
      {"--out", &o.out}, {"--png", &o.png}, {"--gif", &o.gif}, {"--log", &o.log}};
  // Remembers the first output found on standard output, so that the message about a second one
  // can name both.
  const std::pair<const char*, const std::string*>* on_standard_output = nullptr;
  for (const auto& output : outputs) {
    // An empty name means the output was not asked for.
    if (output.second->empty() || !OutputFile::is_standard_output(*output.second)) continue;
    if (on_standard_output != nullptr) {
      return usage_error(std::string("run: ") + on_standard_output->first + " " +
                         *on_standard_output->second + " and " + output.first + " " +
                         *output.second + " both go to standard output; only one output can");
    }
    on_standard_output = &output;
  }
  plan.to_standard_output = on_standard_output != nullptr;
  // A picture is bytes for a program, not for a reader.
  for (const auto& [option, name, what] :
       {std::tuple{"--png", &o.png, "a PNG picture"}, std::tuple{"--gif", &o.gif, "a GIF movie"}}) {
    // The refusal is for a terminal alone; with standard output sent to a file or a pipe the
    // picture is written there.
    if (!name->empty() && OutputFile::is_standard_output(*name) && isatty(STDOUT_FILENO) == 1) {
      return usage_error(std::string("run: ") + option + " " + *name + " would write " + what +
                         " to the terminal; send standard output to a file or a pipe, or give " +
                         option + " a file name");
    }
  }
  // Starting j after i compares a pair of outputs once, not twice. Outputs on standard output are
  // skipped, as the loop above has dealt with them. Two outputs on one file would otherwise
  // replace one another.
  for (std::size_t i = 0; i < std::size(outputs); ++i) {
    for (std::size_t j = i + 1; j < std::size(outputs); ++j) {
      const std::string& a = *outputs[i].second;
      const std::string& b = *outputs[j].second;
      if (a.empty() || b.empty() || OutputFile::is_standard_output(a) ||
          OutputFile::is_standard_output(b) || !OutputFile::same_file(a, b)) {
        continue;
      }
      std::string message = "run: ";
      message.append(outputs[i].first).append(" ").append(a).append(" and ");
      message.append(outputs[j].first).append(" ").append(b);
      return usage_error(message + " name the same file; give each output its own");
    }
  }
  if (!o.out.empty()) {
    // A lowered copy, used to judge the format; the file itself is opened under the name as given.
    // "Last.CELLS.GZ" becomes "last.cells.gz", is marked gzipped, loses its last 3 characters and
    // leaves ".cells" as the extension.
    std::string name = lowered(o.out);
    plan.out_format.gzipped = ends_with(name, ".gz");
    if (plan.out_format.gzipped) name.erase(name.size() - 3);
    const std::string ext = extension(name);
    if (!o.format.empty()) {
      // --format outranks the extension and also allows names that are refused below. A .gz ending
      // still compresses.
      plan.out_format.cells = o.format == "cells";
    } else if (names_unwritten_pattern(ext)) {
      return usage_error("--out: " + o.out + " names a format that is not written; write .rle, " +
                         ".cells or either with .gz, or give --format");
    } else {
      // An unknown extension, or none, gives RLE.
      plan.out_format.cells = ext == ".cells";
    }
  }
  if (!o.png.empty() && o.png != "-" && names_other_picture(extension(o.png), ".png")) {
    return usage_error("--png: " + o.png + " names another format; --png writes PNG pictures");
  }
  if (!o.gif.empty() && o.gif != "-" && names_other_picture(extension(o.gif), ".gif")) {
    return usage_error("--gif: " + o.gif + " names another format; --gif writes GIF movies");
  }
  return 0;
}

// Step 2: the pattern file (exit status 1 when it cannot be read).
int read_the_pattern(const RunOptions& o, RunPlan& plan) {
  // A soup has no file to read: the pattern and its name in the plan stay empty.
  if (o.soup.has_value()) return 0;
  plan.source = o.pattern == "-" ? "<stdin>" : o.pattern;
  InputFile input;
  std::string error;
  if (!input.open(o.pattern, error, "a pattern file")) {
    complain(error);
    return 1;
  }
  try {
    plan.pattern = read_pattern(input, !o.rule.empty());
  } catch (const PatternError& fault) {
    // A fault with a line number above 0 is printed as name:line:column, the form editors and
    // compilers use. Other faults concern no single place in the text, so the name stands alone.
    if (fault.line > 0) {
      complain(plan.source + ":" + std::to_string(fault.line) + ":" + std::to_string(fault.column) +
               ": " + fault.what());
    } else {
      complain(plan.source + ": " + fault.what());
    }
    return 1;
  }
  return 0;
}

// Step 3: the board and the pattern's place on it.
int lay_the_board(const RunOptions& o, RunPlan& plan, std::string& error) {
  // Collects what was asked for and leaves the decision to place_pattern. The size from --rule
  // (plane_*) and the one from --size or --torus (size_*) are handed over apart, so that it can
  // tell them from each other.
  PlacementRequest request;
  // The request holds a pointer into the plan, so the plan has to outlive the call.
  request.pattern = &plan.pattern;
  request.source = plan.source;
  request.plane_given = plan.command_rule.bounded || plan.command_rule.torus;
  request.plane_torus = plan.command_rule.torus;
  request.plane_w = plan.command_rule.plane_width;
  request.plane_h = plan.command_rule.plane_height;
  request.size_given = plan.size_given;
  request.size_torus = plan.size_torus;
  request.size_w = plan.size_w;
  request.size_h = plan.size_h;
  request.at_given = plan.at_given;
  request.at_x = plan.at_x;
  request.at_y = plan.at_y;
  request.soup = o.soup.has_value();
  // The reason for a failure goes back in error, and command_run prints it.
  return place_pattern(request, plan.place, error) ? 0 : 1;
}

// Step 4: the outputs, opened before the run so that a path that cannot be
// written is said at once; each is finished only when complete.
struct Outputs {
  OutputFile out;
  OutputFile png;
  OutputFile gif;
  // Opened on the stream of gif and declared after it, so that it is destroyed first, while that
  // stream still exists.
  GifMovie movie;
  PictureStyle style;
  // The engine opens its log by name: a log for standard output is spooled.
  OutputFile log;
  // The name given to the engine: the one from --log, the spool file's for a log on standard
  // output, or empty for no log.
  std::string log_path;
};

// The output files, each written whole when the run ends (or not at all),
// and the log's path: the engine opens its log itself, at the start of the
// run; a log for standard output is spooled.
int open_files(const RunOptions& o, Outputs& outputs) {
  // Called ahead of the first open below, so that no output is already open when it takes effect.
  remove_temporaries_on_signals();
  for (auto [name, file] : {std::pair{&o.out, &outputs.out}, std::pair{&o.png, &outputs.png},
                            std::pair{&o.gif, &outputs.gif}}) {
    // Stops at the first file that cannot be opened. That happens before a single generation is
    // stepped, so a long run is not lost to a bad path.
    if (!name->empty() && !file->open(*name)) {
      complain("cannot write " + *name + ": " + file->error());
      return 1;
    }
  }
  outputs.log_path = o.log;
  std::string error;
  if (!o.log.empty() && OutputFile::is_standard_output(o.log)) {
    if (!outputs.log.open_spool()) {
      complain("cannot write " + o.log + ": " + outputs.log.error());
      return 1;
    }
    // The engine writes into the spool file under this name. Its contents reach standard output at
    // the very end, when the log has been closed and committed.
    outputs.log_path = outputs.log.spool_path();
  } else if (!o.log.empty() && !OutputFile::can_write(o.log, error)) {
    complain("cannot write " + o.log + ": " + error);
    return 1;
  }
  return 0;
}

// For runs on a board, whose size is known by now. The plane's run calls open_files itself and
// opens its movie later, since it first has to find the box its frames share.
int open_outputs(const RunOptions& o, const RunPlan& plan, Outputs& outputs) {
  // The style is passed to the movie when it is opened, so it has to be filled in first.
  outputs.style.scale = o.scale > 0 ? o.scale : default_scale(plan.place.w, plan.place.h);
  outputs.style.grid = o.grid;
  // A nonzero status means open_files has already printed the reason.
  if (const int status = open_files(o, outputs)) return status;
  if (!o.gif.empty() &&
      !outputs.movie.open(outputs.gif.stream(), plan.place.w, plan.place.h, outputs.style)) {
    complain(o.gif + ": " + outputs.movie.error());
    return 1;
  }
  return 0;
}

// The box of a pattern's cells drawn with its top-left corner at board cell
// (x, y), those beyond the board left out (the empty box for none).
step::Box drawn_box(const Pattern& pattern, std::int64_t x, std::int64_t y, int w, int h) {
  // Starts inside out, with the minimums at the top and the maximums at the bottom of int, so the
  // first run on the board sets all four sides.
  step::Box box{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
  for (const PatternRun& run : pattern.runs) {
    // Added in 64 bits: a place far from the board could overflow an int before it is compared
    // with the board's height.
    const std::int64_t row = y + run.y;
    if (row < 0 || row >= h) continue;
    // The run is cut to the half-open range from..to on the board. With x = -3, run.x = 1,
    // run.length = 5 and w = 10 it covers -2..2, from becomes 0 and to becomes 3, so the cells
    // kept are 0..2.
    const std::int64_t from = std::max<std::int64_t>(x + run.x, 0);
    const std::int64_t to = std::min<std::int64_t>(x + run.x + run.length, w);
    // Nothing is left of a run that lies wholly beside the board. Letting it on would widen the
    // box with cells that are not there.
    if (from >= to) continue;
    box.min_x = std::min(box.min_x, static_cast<int>(from));
    // Once cut to 0..w the values fit an int, so the casts lose nothing; to is one past the last
    // cell, hence the 1 taken off.
    box.max_x = std::max(box.max_x, static_cast<int>(to - 1));
    box.min_y = std::min(box.min_y, static_cast<int>(row));
    box.max_y = std::max(box.max_y, static_cast<int>(row));
  }
  // Still inside out means that no run touched the board.
  if (box.min_x > box.max_x)
    return step::Box{EMPTY_CLIP_MIN, EMPTY_CLIP_MIN, EMPTY_CLIP_MAX, EMPTY_CLIP_MAX};
  return box;
}

// The random board of patterns/Soup.h; a big board takes a while (seconds
// for 20000 x 20000): `progress` says how far it has come.
void draw_soup(TABLE& table, double density, std::uint64_t seed, ProgressLine& progress) {
  const auto h = static_cast<std::uint64_t>(table.get_h());
  // A lambda cannot bind to a ProgressLine&, so this call picks the other overload of draw_soup
  // and does not recurse.
  draw_soup(table, density, seed, [&](int rows) {
    progress.update(static_cast<std::uint64_t>(rows), h, "rows of the soup");
  });
  progress.clear();
}

// Prints the reason itself when the commit fails, so callers just pass the failure on.
bool finish(OutputFile& file) {
  if (file.commit()) return true;
  complain("cannot write " + file.target() + ": " + file.error());
  return false;
}

// Step 6: the last board into the files asked for.
bool write_outputs(const RunOptions& o, const RunPlan& plan, Outputs& outputs, const TABLE& last,
                   std::uint64_t generations) {
  // command_run has finished the movie before this call, so the file is complete and can be
  // committed.
  if (!o.gif.empty() && !finish(outputs.gif)) return false;
  if (!o.out.empty()) {
    // Written as it is made, in blocks, compressed on the way for a .gz.
    OutputSink file(outputs.out);
    std::unique_ptr<GzipSink> compressed;
    if (plan.out_format.gzipped) compressed = std::make_unique<GzipSink>(file);
    // The cast gives both branches the type TextSink&, so the writers below work the same whether
    // or not the text is compressed on its way to the file.
    TextSink& sink = compressed ? static_cast<TextSink&>(*compressed) : file;
    if (plan.out_format.cells) {
      write_cells(last, "Generation " + std::to_string(generations) + " under " + plan.rule.text(),
                  sink, true);
    } else {
      // The file's own generation is added to the steps of this run. command_run has refused a
      // file for which the sum with the planned steps would pass 64 bits.
      write_rle(last, plan.rule.text(), plan.pattern.generation + generations,
                plan.pattern.comments, plan.place.origin(), sink, plan.place.torus, true);
    }
    // Gzip ends with a trailer that can be written once the last byte has gone in. This has to
    // come before file.ok(), so that a failure to write the tail is noticed too, and before the
    // commit.
    if (compressed) compressed->finish();
    if (!file.ok()) {
      complain("cannot write " + o.out + ": " + outputs.out.error());
      return false;
    }
    if (!finish(outputs.out)) return false;
  }
  if (!o.png.empty()) {
    std::string error;
    if (!write_png(last, outputs.style, outputs.png.stream(), error)) {
      complain(o.png + ": " + error);
      return false;
    }
    if (!finish(outputs.png)) return false;
  }
  return true;
}

// Step 7: the summary. `stepping` is the seconds the generations took,
// `in_all` those of the whole command (the pattern read or the soup filled,
// the outputs written).
void report(const RunOptions& o, const RunPlan& plan, TABLE& last, const EvolveResult& result,
            double stepping, double in_all) {
  // The box of the cells alone, and their count, found within the box the
  // run left (which holds them all), not across the whole board.
  const std::optional<step::Box> cells = BoardBits::live_box(last);
  // Narrows the board's own box to the live cells, which is why last is not const. The population
  // is counted and the corners are printed from this box below. A board without live cells gets
  // the empty box.
  BoardBits::set_box(last, cells.value_or(step::Box{EMPTY_CLIP_MIN, EMPTY_CLIP_MIN, EMPTY_CLIP_MAX,
                                                    EMPTY_CLIP_MAX}));
  std::ostringstream text;
  text << "rule: " << plan.rule.text() << "\n";
  text << "board: " << plan.place.w << "x" << plan.place.h << (plan.place.torus ? " torus" : "")
       << "\n";
  text << "generations: " << result.generations << "\n";
  const long population = BoardBits::population(last);
  text << "population: " << population << "\n";
  if (population == 0) {
    text << "box: empty\n";
  } else {
    // Board cells, then the same box in the pattern's plane.
    const std::int64_t px = plan.place.plane_x;
    const std::int64_t py = plan.place.plane_y;
    text << "box: x " << last.get_CLIP_MIN_X() << ".." << last.get_CLIP_MAX_X() << ", y "
         << last.get_CLIP_MIN_Y() << ".." << last.get_CLIP_MAX_Y() << " on the board; x "
         << px + last.get_CLIP_MIN_X() << ".." << px + last.get_CLIP_MAX_X() << ", y "
         << py + last.get_CLIP_MIN_Y() << ".." << py + last.get_CLIP_MAX_Y() << " in the plane\n";
  }
  // "time: X s" first, X the stepping's, as scripts read it.
  text << std::fixed << std::setprecision(3) << "time: " << stepping << " s stepping";
  // A very short run can measure as 0 seconds, and then the rate is left out instead of dividing
  // by zero.
  if (stepping > 0) {
    text << std::setprecision(0) << " (" << static_cast<double>(result.generations) / stepping
         << " generations/s)";
  }
  // The rate was printed without decimals, and the stream keeps that setting, so three decimals
  // are asked for again.
  text << std::setprecision(3) << ", " << in_all << " s in all\n";
  text << "threads: " << result.threads << "\n";
  if (o.until_settled) {
    if (result.settled) {
      text << "settled at generation " << result.settled_at << " into period " << result.period
           << (population == 0 ? " (died)" : "") << "\n";
    } else {
      text << "not settled within " << o.max_gens << "\n";
    }
  }
  std::ostream& stream = plan.to_standard_output ? std::cerr : std::cout;
  stream << text.str() << std::flush;
}

// Does not look at box.empty, so the caller has to test for an empty box first. Both bounds are
// included.
std::string box_text(const step::PlaneBox& box) {
  return "x " + std::to_string(box.min_x) + ".." + std::to_string(box.max_x) + ", y " +
         std::to_string(box.min_y) + ".." + std::to_string(box.max_y);
}

// The pattern (or the soup, its top-left cell at 0,0) laid on the plane.
void lay_on_plane(const RunOptions& o, const RunPlan& plan, step::Plane& plane,
                  ProgressLine& progress) {
  // Depends on the options and the plan alone, so run_on_plane can call it twice and get the same
  // start for the pass that measures the GIF's frames and for the real run.
  if (!o.soup.has_value()) {
    std::int64_t x = 0;
    std::int64_t y = 0;
    pattern_corner(plan.pattern, x, y);
    // --at replaces both coordinates of the corner that comes with the pattern, not an offset
    // added to it.
    if (plan.at_given) {
      x = plan.at_x;
      y = plan.at_y;
    }
    lay_pattern(plane, plan.pattern, x, y);
    return;
  }
  // The same numbers in the same order as a board's soup of that size.
  const int w = plan.size_given ? plan.size_w : DEFAULT_BOARD_SIDE;
  const int h = plan.size_given ? plan.size_h : DEFAULT_BOARD_SIDE;
  soup_rows(w, h, *o.soup, o.seed, [&](int y, const std::uint64_t* row) {
    // Cells are set 64 at a time. For w = 100 the loop runs with x0 = 0 and 64 and takes row[0]
    // and row[1].
    for (int x0 = 0; x0 < w; x0 += 64) plane.set_word(x0, y, row[x0 / 64]);
    // Rows count from 0, so 1 is added: the last row reports h of h.
    progress.update(static_cast<std::uint64_t>(y) + 1, static_cast<std::uint64_t>(h),
                    "rows of the soup");
  });
  progress.clear();
}

// `run` on the plane without edges: the pattern at its place in the plane,
// stepped (and settled) by the engine's plane, its outputs framed by the live
// box.
int run_on_plane(const RunOptions& o, const RunPlan& plan,
                 std::chrono::steady_clock::time_point began) {
  // Tested before the outputs are opened, so a refused run touches none of them.
  if (plan.rule.birth_on_zero()) {
    complain("run: the rule " + plan.rule.text() +
             " has birth on 0, which the plane without edges cannot step (every empty place "
             "would be born); run it on a bounded board with --size WxH");
    // The status tells who chose the combination: 2 when --plane or --rule on the command line
    // did, 1 when it came from the pattern file.
    return o.plane || !o.rule.empty() ? 2 : 1;
  }
  Outputs outputs;
  if (const int status = open_files(o, outputs)) return status;
  std::string error;
  const bool logging = !o.log.empty();
  LoG::set_console(o.verbose ? &std::cerr : nullptr);
  // The cells live in step::Plane here, not in the engine's maps, so the map is kept at the
  // smallest size; the handler serves for the log and console lines.
  HANDLER::set_map_size(1, 1);
  HANDLER::set_log_file(outputs.log_path);
  HANDLER handler;
  // Started when a log or console lines are wanted, since nothing else in this function needs it.
  // A run with neither goes on without it.
  if ((logging || o.verbose) && !handler.init()) {
    complain("cannot start the engine's log");
    return 1;
  }

  step::Plane plane(plan.rule);
  ProgressLine filling(!o.quiet);
  lay_on_plane(o, plan, plane, filling);

  step::PlaneSettings settings;
  settings.generations = o.gens;
  settings.until_settled = o.until_settled;
  settings.max_generations = o.max_gens;
  settings.max_period = o.max_period;
  settings.threads = thread_count(o.threads);

  // A drawing of the live box in the log, a cell for several places where
  // the box is too big (said once).
  bool said_log_scale = false;
  auto log_plane = [&](const step::Plane& now) {
    // The view is worked out anew for each drawing, because the live box moves and grows. The GIF
    // differs: its frames must share one size.
    const PlaneView view = plane_view(now.box());
    if (view.per > 1)
      note_log_reduction("the live box", "place", view.per, o.quiet, said_log_scale);
    TABLE table(view.w, view.h);
    draw_plane_view(now, view, table);
    table.log();
  };
  // The start is drawn here, before stepping. That is why last_logged may begin at 0: a run of 0
  // generations does not draw it again at the end.
  if (logging) log_plane(plane);

  // The GIF's frames share one box: the window asked for, else the union of
  // theirs, which a first run finds.
  PlaneView gif_view;
  std::unique_ptr<TABLE> frame;
  bool picture_failed = false;
  std::uint64_t last_framed = 0;
  if (!o.gif.empty()) {
    // With --view the frame is known at once and the first pass is saved.
    if (!plan.view.empty) {
      gif_view = plane_view(plan.view);
    } else {
      // A GIF's size is fixed when the movie is opened, yet the live box over the run is known
      // after the run. So a separate plane is stepped through the same generations first, which
      // costs about a second run's time.
      step::Plane first_pass(plan.rule);
      ProgressLine quiet_fill(false);
      lay_on_plane(o, plan, first_pass, quiet_fill);
      // Begins with the box of the start, which is the first frame.
      step::PlaneBox frames = first_pass.box();
      step::PlaneSettings again = settings;
      std::uint64_t framed = 0;
      const step::PlaneResult found =
          step::evolve_plane(first_pass, again, [&](std::uint64_t g, const step::Plane& now) {
            // The same test as the real run makes for its frames, so the boxes joined belong to
            // generations that are drawn.
            if (g % o.every == 0) {
              widen_box(frames, now.box());
              framed = g;
            }
          });
      // The last generation gets a frame even when it is no multiple of --every. With 10
      // generations and --every 4 the callback takes in 4 and 8, framed is 8, and generation 10 is
      // joined here.
      if (framed != found.generations) widen_box(frames, first_pass.box());
      gif_view = plane_view(frames);
    }
    outputs.style.scale = o.scale > 0 ? o.scale : default_scale(gif_view.w, gif_view.h);
    // Lines between cells make sense when a drawn cell is one place. In a reduced view a cell
    // stands for a square of places, so the grid is dropped.
    outputs.style.grid = o.grid && gif_view.per == 1;
    outputs.style.edge = false;
    if (!outputs.movie.open(outputs.gif.stream(), gif_view.w, gif_view.h, outputs.style)) {
      complain(o.gif + ": " + outputs.movie.error());
      return 1;
    }
    frame = std::make_unique<TABLE>(gif_view.w, gif_view.h);
    // The first frame shows the plane before a step is taken, so it has to be added ahead of
    // evolve_plane, which changes the plane in place.
    draw_plane_view(plane, gif_view, *frame);
    if (!outputs.movie.add(*frame)) {
      complain(o.gif + ": " + outputs.movie.error());
      return 1;
    }
  }

  const std::uint64_t planned = o.until_settled ? o.max_gens : o.gens;
  ProgressLine progress(!o.quiet);
  std::uint64_t last_logged = 0;
  const auto started = std::chrono::steady_clock::now();
  const step::PlaneResult result =
      step::evolve_plane(plane, settings, [&](std::uint64_t g, const step::Plane& now) {
        // The test for 0 comes first and keeps the remainder from dividing by zero.
        if (o.log_every != 0 && g % o.log_every == 0) {
          log_plane(now);
          last_logged = g;
        }
        // frame is null without --gif. After a failed frame no more are added, but the stepping
        // goes on, and the failure is reported once the run has ended.
        if (frame && g % o.every == 0 && !picture_failed) {
          draw_plane_view(now, gif_view, *frame);
          picture_failed = !outputs.movie.add(*frame);
          last_framed = g;
        }
        progress.update(g, planned, "generations");
      });
  // Taken right after the stepping, so it leaves out the ships and files below, though it does
  // include the drawing done inside the callback.
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  progress.clear();
  // The spaceships that flew off, where they have flown, unless left out.
  const bool ships_kept = !o.drop_ships;
  // The ships in the result are put back as live cells at their places for the final generation.
  // This has to come before the last log drawing, the files and the population count, which read
  // the plane.
  if (ships_kept) {
    for (const step::FlownShip& ship : result.ships) {
      for (const step::PlaneCell& c : step::ship_at(ship, plan.rule, result.generations)) {
        plane.set(c.x, c.y, true);
      }
    }
  }
  // The last generation is drawn even when it is no multiple of --log-every, but not a second time
  // when it is.
  if (logging && last_logged != result.generations) log_plane(plane);
  if (frame) {
    if (!picture_failed && last_framed != result.generations) {
      draw_plane_view(plane, gif_view, *frame);
      picture_failed = !outputs.movie.add(*frame);
    }
    // The order counts: the movie writes its end into the file before the file is committed, and
    // || stops at the first step that fails, so an incomplete GIF is not committed.
    if (picture_failed || !outputs.movie.finish() || !finish(outputs.gif)) {
      if (picture_failed) complain(o.gif + ": " + outputs.movie.error());
      return 1;
    }
  }
  if (!o.out.empty()) {
    // Asked before the text is built, so a box that cannot be written is refused with a reason.
    if (!plane_box_writable(plane, error)) {
      complain("--out " + o.out + ": " + error);
      return 1;
    }
    const std::uint64_t generation = plan.pattern.generation + result.generations;
    std::string text =
        plan.out_format.cells
            ? write_plane_cells(
                  plane, "Generation " + std::to_string(generation) + " under " + plan.rule.text())
            : write_plane_rle(plane, plan.rule.text(), generation, plan.pattern.comments);
    // The text is made whole in memory here and compressed in one go, unlike the board's path,
    // which compresses while writing.
    if (plan.out_format.gzipped) text = gzip(text);
    if (!outputs.out.write(text)) {
      complain("cannot write " + o.out + ": " + outputs.out.error());
      return 1;
    }
    if (!finish(outputs.out)) return 1;
  }
  if (!o.png.empty()) {
    // The PNG shows one moment, so without --view it is framed by the final live box, which may be
    // far smaller than the frame the GIF's generations share.
    const PlaneView view = plane_view(plan.view.empty ? plane.box() : plan.view);
    PictureStyle style;
    style.scale = o.scale > 0 ? o.scale : default_scale(view.w, view.h);
    style.grid = o.grid && view.per == 1;
    style.edge = false;
    TABLE table(view.w, view.h);
    draw_plane_view(plane, view, table);
    if (!write_png(table, style, outputs.png.stream(), error)) {
      complain(o.png + ": " + error);
      return 1;
    }
    if (!finish(outputs.png)) return 1;
  }
  const double in_all =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  if (!o.quiet) {
    std::ostringstream text;
    // Counted after the ships were put back, so they are part of the population and the box unless
    // --drop-ships was given.
    const std::uint64_t population = plane.population();
    const step::PlaneBox box = plane.box();
    text << "rule: " << plan.rule.text() << "\n";
    text << "generations: " << result.generations << "\n";
    text << "population: " << population << "\n";
    text << "box: " << (box.empty ? std::string("empty") : box_text(box) + " in the plane") << "\n";
    text << std::fixed << std::setprecision(3) << "time: " << seconds << " s stepping";
    if (seconds > 0) {
      text << std::setprecision(0) << " (" << static_cast<double>(result.generations) / seconds
           << " generations/s)";
    }
    text << std::setprecision(3) << ", " << in_all << " s in all\n";
    text << "threads: " << result.threads << "\n";
    if (o.until_settled) {
      if (result.settled) {
        text << "settled at generation " << result.settled_at << " into period " << result.period;
        if (population == 0) text << " (died)";
        // A pattern can repeat its shape at another place. The shift for one period is printed
        // when it is not 0,0.
        if (result.dx != 0 || result.dy != 0) {
          text << ", moving " << result.dx << "," << result.dy << " every period";
        }
      } else if (result.emitting) {
        // The ships given off in a period are the last result.emitted entries of the list: with 5
        // ships and emitted = 2, those at 3 and 4. Ships that left earlier are counted in the
        // total below.
        text << "not settled: from generation " << result.settled_at << " it gives off "
             << step::ships_in_words(std::vector<step::FlownShip>(
                    result.ships.end() - static_cast<std::ptrdiff_t>(result.emitted),
                    result.ships.end()))
             << " every " << result.period << " generations (growth)";
      } else {
        text << "not settled within " << o.max_gens;
      }
      if (!result.ships.empty()) {
        text << "; " << step::ships_in_words(result.ships) << " flew off";
      }
      text << "\n";
      if (!result.ships.empty()) {
        text << (ships_kept ? "flown off: written where they are at generation " +
                                  std::to_string(result.generations)
                            : std::string("flown off: left out (--drop-ships)"))
             << "\n";
      }
    }
    std::ostream& stream = plan.to_standard_output ? std::cerr : std::cout;
    stream << text.str() << std::flush;
  }
  // The spool is open when --log goes to standard output. The handler has been started in that
  // case, and it must be shut down before the commit so that the log is closed and complete.
  if (outputs.log.is_open()) {
    handler.deinit();
    if (!outputs.log.commit()) {
      complain("cannot write " + o.log + ": " + outputs.log.error());
      return 1;
    }
  }
  return 0;
}
}  // namespace

void add_run_options(CLI::App& run, RunOptions& options) { add_options(run, options); }

// Returns the exit status of the command. The order is fixed by what each step needs: the choice
// between plane and board depends on the pattern as read, the board's size on that choice, and the
// outputs on the size.
int command_run(const RunOptions& o) {
  // Taken first, so that the time "in all" includes reading the pattern.
  const auto began = std::chrono::steady_clock::now();
  RunPlan plan;
  if (const int status = read_command_line(o, plan)) return status;
  if (const int status = read_the_pattern(o, plan)) return status;
  // The generation written is the file's plus those stepped: a 64-bit number.
  const std::uint64_t stepping = o.until_settled ? o.max_gens : o.gens;
  // Compared by subtraction because the sum itself could wrap round. For 100 more generations the
  // file's own may be at most 2^64 - 101.
  if (plan.pattern.generation > UINT64_MAX - stepping) {
    complain(plan.source + ": its generation " + std::to_string(plan.pattern.generation) + " and " +
             std::to_string(stepping) + " more pass 2^64 - 1, the last generation counted");
    return 1;
  }
  // --plane decides by itself. Otherwise the plane is for a pattern file when nothing names an
  // edge: no --size, --torus or --bounded, and no bounded plane or torus in --rule or the file. A
  // soup without --plane gets a board.
  plan.on_plane = o.plane || (!o.soup.has_value() && !plan.size_given && !o.bounded &&
                              !plan.command_rule.bounded && !plan.pattern.bounded &&
                              !plan.command_rule.torus && !plan.pattern.torus);
  // This and the next refusal wait until here, because the pattern file may decide whether the run
  // is on the plane.
  if (o.drop_ships && !plan.on_plane) {
    return usage_error("--drop-ships is for the plane: this run is on a bounded board" +
                       help_pointer("run"));
  }
  if (!o.view.empty() && !plan.on_plane) {
    return usage_error("--view is for the plane: this run is on a bounded board, drawn whole" +
                       help_pointer("run"));
  }
  if (plan.on_plane) {
    // A file's bounded plane or torus that --plane replaces.
    if ((plan.pattern.torus || plan.pattern.bounded) && !o.quiet) {
      complain("note: " + plan.source + " is for the " +
               (plan.pattern.torus ? "torus T" : "bounded plane P") +
               std::to_string(plan.pattern.plane_width) + "," +
               std::to_string(plan.pattern.plane_height) +
               "; this run is on the plane without edges");
    }
    plan.rule = !o.rule.empty() ? plan.command_rule.value : plan.pattern.rule_value;
    // run_on_plane does its own opening, stepping, writing and reporting; the rest of this
    // function is for boards.
    return run_on_plane(o, plan, began);
  }
  std::string error;
  if (const int status = lay_the_board(o, plan, error)) {
    complain(error);
    return status;
  }
  plan.rule = !o.rule.empty() ? plan.command_rule.value : plan.pattern.rule_value;
  const std::string board_said =
      plan.place.torus ? to_text(plan.place.w, plan.place.h, "x") + " torus"
                       : "bounded " + to_text(plan.place.w, plan.place.h, "x") + " board";
  if (!plan.pattern.dropped_topology.empty() && !o.quiet) {
    complain("note: " + plan.source + " is for the topology " + plan.pattern.dropped_topology +
             "; this run is on a " + board_said);
  }
  // A file's torus that --size (or --rule's bounded plane) replaces.
  if (plan.pattern.torus && !plan.place.torus && !o.quiet) {
    complain("note: " + plan.source + " is for the torus T" +
             to_text(plan.pattern.plane_width, plan.pattern.plane_height, ",") +
             "; this run is on a " + board_said);
  }
  Outputs outputs;
  if (const int status = open_outputs(o, plan, outputs)) return status;

  // Step 5: the run. The engine's console lines go to standard error when
  // asked for, and its log to a file only when one is named.
  const bool logging = !o.log.empty();
  LoG::set_console(o.verbose ? &std::cerr : nullptr);
  // The size and the log's name are set before init, which starts the engine with them.
  HANDLER::set_map_size(plan.place.w, plan.place.h);
  HANDLER::set_log_file(outputs.log_path);
  HANDLER handler;
  if (!handler.init()) {
    complain("cannot allocate a " + to_text(plan.place.w, plan.place.h, "x") + " board");
    return 1;
  }
  // Boards are known by their index in the handler; evolve is given this index and returns the one
  // of the last board.
  const int first = HANDLER::acquire_map();
  TABLE* board = HANDLER::map(first);
  if (board == nullptr) {
    complain("cannot allocate a board");
    return 1;
  }
  if (o.soup.has_value()) {
    ProgressLine filling(!o.quiet);
    draw_soup(*board, *o.soup, o.seed, filling);
    // A soup has no runs to take a box from as the pattern below has, so the box is found from the
    // board itself.
    board->reclip_me();
  } else {
    draw_pattern(*board, plan.pattern, plan.place.x, plan.place.y);
    // The box from the runs drawn: finding it on the board would read the
    // whole of a huge one.
    BoardBits::set_box(*board, drawn_box(plan.pattern, plan.place.x, plan.place.y, board->get_w(),
                                         board->get_h()));
  }
  // The board drawn into the log; one beyond the pictures' limit is drawn
  // reduced as its pictures are, a cell of the drawing for a square of cells
  // (said once).
  const BoardReduction log_reduction = board_reduction(plan.place.w, plan.place.h);
  bool said_log_scale = false;
  auto log_board = [&](const TABLE& now) {
    // A board within the limit is logged directly, without the extra table.
    if (log_reduction.per == 1) {
      now.log();
      return;
    }
    note_log_reduction("the board", "cell", log_reduction.per, o.quiet, said_log_scale);
    TABLE drawing(log_reduction.w, log_reduction.h);
    draw_reduced(now, log_reduction, drawing);
    drawing.log();
  };
  if (logging) log_board(*board);
  // The start is the GIF's first frame. It is added before evolve, and last_framed begins at 0 to
  // match.
  if (!o.gif.empty() && !outputs.movie.add(*board)) {
    complain(o.gif + ": " + outputs.movie.error());
    return 1;
  }

  EvolveSettings settings;
  settings.rule = plan.rule;
  settings.generations = o.gens;
  settings.until_settled = o.until_settled;
  settings.max_generations = o.max_gens;
  settings.max_period = o.max_period;
  settings.threads = thread_count(o.threads);
  // A soup fills the board, edge and all; a torus has no edge.
  settings.torus = plan.place.torus;
  // The watch serves the note about the open plane printed after the run. It is pointless for a
  // soup, which touches the edge from the start, for a torus, which has none, and under --quiet.
  settings.watch_edge = !o.soup.has_value() && !o.quiet && !plan.place.torus;
  const std::uint64_t planned = o.until_settled ? o.max_gens : o.gens;
  ProgressLine progress(!o.quiet);
  std::uint64_t last_logged = 0;
  std::uint64_t last_framed = 0;
  bool picture_failed = false;
  const auto started = std::chrono::steady_clock::now();
  // Called as the run proceeds, with the generation g and the board at that point. A frame that
  // fails does not stop the stepping; it is reported afterwards.
  const EvolveResult result = evolve(first, settings, [&](std::uint64_t g, const RunBoard& now) {
    if (o.log_every != 0 && g % o.log_every == 0) {
      log_board(now.table());
      last_logged = g;
    }
    if (!o.gif.empty() && g % o.every == 0 && !picture_failed) {
      picture_failed = !outputs.movie.add(now.table());
      last_framed = g;
    }
    progress.update(g, planned, "generations");
  });
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  progress.clear();
  if (result.reached_edge) {
    // A reader who expects the open plane learns why the run differs.
    complain("cells reached the board's edge at generation " +
             std::to_string(result.edge_generation) + "; what follows is the bounded board's");
  }
  // A negative index or a missing board means the run has no last board to show, so nothing is
  // written.
  if (result.board < 0 || HANDLER::map(result.board) == nullptr) {
    complain("the run stopped: out of memory");
    return 1;
  }
  // The last board is taken from the result, since the index need not be the one the run began
  // with.
  TABLE& last = *HANDLER::map(result.board);
  if (logging && last_logged != result.generations) log_board(last);
  if (!o.gif.empty()) {
    // Adds the last generation when the callback did not. With --every 4 and 10 generations the
    // frames are 0, 4, 8 and then 10.
    if (!picture_failed && last_framed != result.generations) {
      picture_failed = !outputs.movie.add(last);
    }
    // Completes the movie; committing its file is left to write_outputs.
    if (picture_failed || !outputs.movie.finish()) {
      complain(o.gif + ": " + outputs.movie.error());
      return 1;
    }
  }
  if (!write_outputs(o, plan, outputs, last, result.generations)) return 1;
  // Taken after the outputs are written, so that their time is part of the total.
  const double in_all =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  if (!o.quiet) report(o, plan, last, result, seconds, in_all);
  // Has to stay after write_outputs and report, because both read last, a board that belongs to
  // the handler.
  if (outputs.log.is_open()) {
    handler.deinit();  // the log complete and closed, the boards gone
    if (!outputs.log.commit()) {
      complain("cannot write " + o.log + ": " + outputs.log.error());
      return 1;
    }
  }
  return 0;
}
