/*
 * Carries out the subcommands run and census, from parsed options to exit status. run_commands
 * binds the options to two structs, lets CLI11 parse, then calls command_run or command_census.
 * Both check their options before reading a file or starting the engine, and return 2 for a bad
 * command line and 1 for a later failure. command_run builds a board, hands it to evolve and
 * writes the result; command_census runs a Census, whose ticks drive progress and checkpoints, and
 * prints its totals. The rule, map size and log file are set through static HANDLER calls, so they
 * are not tied to one handler object.
 */
#include "Commands.h"

#include <sched.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cinttypes>
#include <climits>
#include <csignal>
#include <cstdio>
#include <iomanip>
#include <optional>
#include <random>
#include <thread>

#include "Census.h"
#ifdef TESSARWICK_MPI
#include "CensusMpi.h"
#endif
#include "Evolve.h"
#include "MainHeader.h"
#include "OutputFile.h"
#include "Patterns.h"
#include "Pictures.h"

namespace {

#ifndef TESSARWICK_VERSION
#define TESSARWICK_VERSION "1.0"
#endif
constexpr const char* VERSION_TEXT = "tessarwick " TESSARWICK_VERSION;

// A message for the user on standard error, after the program's name.
// Under an MPI launcher only rank 0 speaks; the other ranks run quietly.
bool quiet_rank = false;

void complain(const std::string& message) {
  if (!quiet_rank) std::cerr << "tessarwick: " << message << std::endl;
}

bool parse_number(const std::string& text, long& value, long low, long high) {
  if (text.empty()) return false;
  std::size_t at = 0;
  const bool negative = text[0] == '-';
  if (negative) ++at;
  if (at >= text.size()) return false;
  long result = 0;
  for (; at < text.size(); ++at) {
    if (text[at] < '0' || text[at] > '9') return false;
    result = result * 10 + (text[at] - '0');
    if (result > INT_MAX) return false;
  }
  value = negative ? -result : result;
  return value >= low && value <= high;
}

// "X,Y" board coordinates (either may be negative).
bool parse_place(const std::string& text, long& x, long& y) {
  const std::size_t comma = text.find(',');
  // Splits at the first comma, so "10,-3" gives 10 and -3, and "1,2,3" fails because "2,3" is not
  // a number. x may already be changed when y is refused.
  return comma != std::string::npos &&
         parse_number(text.substr(0, comma), x, -static_cast<long>(INT_MAX), INT_MAX) &&
         parse_number(text.substr(comma + 1), y, -static_cast<long>(INT_MAX), INT_MAX);
}

// Reads a whole file (or standard input for "-"); false with the reason.
bool read_input(const std::string& path, std::string& text, std::string& error) {
  if (path == "-") {
    std::ostringstream all;
    all << std::cin.rdbuf();
    text = all.str();
    return true;
  }
  std::error_code code;
  // Opening a folder for reading can succeed on Linux and fail only at the first read, so it is
  // caught here with a clear message. The error_code overload does not throw; for a missing path
  // it returns false, and the open below reports the reason.
  if (std::filesystem::is_directory(path, code)) {
    error = path + ": is a folder, not a pattern file";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  std::ostringstream all;
  all << in.rdbuf();
  if (in.bad()) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  text = all.str();
  return true;
}

// The size test must come first: for a text shorter than end the subtraction would wrap and
// compare would throw std::out_of_range.
bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// True means that stdio took every byte, not that they have reached the file, since the stream is
// buffered; callers still have to commit. An empty text counts as written. On false, errno holds
// the reason for the caller to print.
bool write_whole(OutputFile& file, const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), file.stream()) == text.size();
}

bool commit(OutputFile& file) {
  if (file.commit()) return true;
  complain("cannot write " + file.target() + ": " + file.error());
  return false;
}

// ---------------------------------------------------------------------------
// run

struct RunOptions {
  std::string pattern;
  std::string size;
  std::string at;
  std::string rule;
  std::uint64_t gens = 100;
  bool until_settled = false;
  std::uint64_t max_gens = 100000;
  std::uint64_t max_period = 1000;
  // Optional, so that --soup 0, an empty board, differs from no --soup at all.
  std::optional<double> soup;
  std::uint64_t seed = 0;
  std::string out;
  std::string log = "./log.txt";
  std::uint64_t log_every = 0;
  bool quiet = false;
  std::string png;
  std::string gif;
  std::uint64_t every = 1;
  int scale = 0;
  bool grid = false;
};

void add_run_options(CLI::App& run, RunOptions& o) {
  run.add_option("pattern", o.pattern, "Pattern file (RLE or plaintext), or - for standard input");
  run.add_option("--size", o.size,
                 "Board size WxH (default: the file's bounded plane, else 100x100)");
  run.add_option("--at", o.at, "Board cell X,Y of the pattern's top-left corner");
  run.add_option("--rule", o.rule, "Rule, such as B3/S23 (default: the file's, else B3/S23)");
  auto* gens = run.add_option("--gens", o.gens, "Generations to run (default 100)");
  auto* settle =
      run.add_flag("--until-settled", o.until_settled, "Run until the board dies or repeats");
  run.add_option("--max-gens", o.max_gens, "With --until-settled: at most this many (100000)")
      ->needs(settle);
  run.add_option("--max-period", o.max_period, "With --until-settled: longest period found (1000)")
      ->needs(settle)
      ->check(CLI::PositiveNumber);
  // Each of the two sets the length of the run, so CLI11 refuses them together; command_run can
  // then choose by until_settled alone.
  gens->excludes(settle);
  auto* soup = run.add_option("--soup", o.soup, "A random board: each cell live with this chance")
                   ->check(CLI::Range(0.0, 1.0));
  run.add_option("--seed", o.seed, "Seed of the random board (default 0)")->needs(soup);
  run.add_option("--out", o.out, "Write the last board: RLE, or plaintext for a .cells name");
  run.add_option("--log", o.log, "Log file (default ./log.txt)");
  run.add_option("--log-every", o.log_every, "Draw every K-th generation into the log")
      ->check(CLI::PositiveNumber);
  run.add_flag("--quiet", o.quiet, "Print nothing but errors");
  run.add_option("--png", o.png, "Write a PNG of the last board");
  run.add_option("--gif", o.gif, "Write an animated GIF of the run");
  run.add_option("--every", o.every, "With --gif: a frame every K generations (default 1)")
      ->check(CLI::PositiveNumber);
  run.add_option("--scale", o.scale, "Pixels per cell (default: fits about 800 pixels)")
      ->check(CLI::PositiveNumber);
  run.add_flag("--grid", o.grid, "Lines between cells (at scale 4 or more)");
}

// Where the board of the pattern goes, in board cells.
struct Placement {
  int w = 0, h = 0;
  long x = 0, y = 0;
};

int usage_error(const std::string& message) {
  complain(message);
  return 2;
}

// A random board: each cell live with probability `density`, from the
// 64-bit Mersenne Twister (std::mt19937_64, the same numbers on every
// machine) seeded with `seed`; cell by cell in index order, each taking one
// number, whose top 53 bits as a fraction of 2^53 are compared with density.
void draw_soup(TABLE& table, double density, std::uint64_t seed) {
  std::mt19937_64 numbers(seed);
  for (int y = 0; y < table.get_h(); ++y) {
    for (int x = 0; x < table.get_w(); ++x) {
      // Shifting out 11 of 64 bits leaves 53, which a double holds exactly, and the product lies
      // in [0, 1). So a density of 1 fills the board and 0 leaves it untouched. Each cell uses up
      // a number whether or not it becomes live; skipping cells or swapping the loops would change
      // the board that a seed gives.
      const double u = static_cast<double>(numbers() >> 11U) * 0x1.0p-53;
      if (u < density) table.put(x, y, true);
    }
  }
}

int command_run(const RunOptions& o) {
  // The command line first: every refusal there is exit status 2.
  if (o.soup.has_value() == !o.pattern.empty()) {
    return usage_error("run: give a pattern file (or -) or --soup, not both or neither");
  }
  int size_w = 0;
  int size_h = 0;
  if (!o.size.empty() && !parse_board_size(o.size, size_w, size_h)) {
    return usage_error("--size: \"" + o.size + "\" is not a board size WxH (such as 100x100)");
  }
  long at_x = 0;
  long at_y = 0;
  if (!o.at.empty() && !parse_place(o.at, at_x, at_y)) {
    return usage_error("--at: \"" + o.at + "\" is not a board cell X,Y (such as 10,20)");
  }
  FileRule command_rule;
  if (!o.rule.empty()) {
    // Read before the pattern for two reasons: a bad rule here is a command-line refusal with
    // status 2, and a bounded plane in it can set the board size below.
    try {
      command_rule = read_file_rule(o.rule);
    } catch (const PatternError& error) {
      return usage_error(std::string("--rule: ") + error.what());
    }
  }

  // The pattern.
  Pattern pattern;
  const std::string source = o.pattern == "-" ? "<stdin>" : o.pattern;
  if (!o.soup.has_value()) {
    std::string text;
    std::string error;
    if (!read_input(o.pattern, text, error)) {
      complain(error);
      return 1;
    }
    try {
      pattern = read_pattern(text);
    } catch (const PatternError& fault) {
      if (fault.line > 0) {
        complain(source + ":" + std::to_string(fault.line) + ":" + std::to_string(fault.column) +
                 ": " + fault.what());
      } else {
        complain(source + ": " + fault.what());
      }
      return 1;
    }
  }

  // The board and the pattern's place on it. Boards are placed as in a
  // bounded plane whose top-left cell is (-floor(w/2), -floor(h/2)): the
  // pattern's top-left corner is at its #CXRLE Pos, else at
  // (-floor(x/2), -floor(y/2)) from its header, which centres it.
  const bool plane = command_rule.bounded || pattern.bounded;
  Placement place;
  if (!o.size.empty()) {
    place.w = size_w;
    place.h = size_h;
  } else if (plane) {
    // A plane in the --rule text wins over the file's, just as its rule does further down. --size
    // has already been preferred to both.
    const long pw = command_rule.bounded ? command_rule.plane_width : pattern.plane_width;
    const long ph = command_rule.bounded ? command_rule.plane_height : pattern.plane_height;
    if (pw > INT_MAX || ph > INT_MAX) {
      complain(source + ": the bounded plane is too large for a board");
      return 1;
    }
    place.w = static_cast<int>(pw);
    place.h = static_cast<int>(ph);
  } else {
    place.w = 100;
    place.h = 100;
  }
  if (!o.at.empty()) {
    place.x = at_x;
    place.y = at_y;
  } else {
    // Adding half the board moves from plane coordinates, with 0,0 near the middle, to board cells
    // counted from the corner. A header 3 wide on a board 100 wide gives -1 + 50 = 49, so a
    // pattern of that width fills columns 49 to 51.
    const long left = pattern.has_pos ? pattern.pos_x : -(pattern.header_width / 2);
    const long top = pattern.has_pos ? pattern.pos_y : -(pattern.header_height / 2);
    place.x = left + place.w / 2;
    place.y = top + place.h / 2;
  }
  // The sums are in long, so a place near INT_MAX cannot wrap round and pass the test. A soup has
  // no pattern to fit and skips it.
  if (!o.soup.has_value() && (place.x < 0 || place.y < 0 || place.x + pattern.width > place.w ||
                              place.y + pattern.height > place.h)) {
    complain(source + ": the pattern (" + std::to_string(pattern.width) + "x" +
             std::to_string(pattern.height) + ") does not fit on the " + std::to_string(place.w) +
             "x" + std::to_string(place.h) + " board at " + std::to_string(place.x) + "," +
             std::to_string(place.y));
    return 1;
  }
  const std::string rule = !o.rule.empty()         ? command_rule.rule
                           : !pattern.rule.empty() ? pattern.rule
                                                   : std::string("B3/S23");

  // Output files are opened before the run, so a path that cannot be written
  // is said at once; each is renamed into place only when complete.
  PictureStyle style;
  style.scale = o.scale > 0 ? o.scale : default_scale(place.w, place.h);
  style.grid = o.grid;
  OutputFile out_file;
  OutputFile png_file;
  OutputFile gif_file;
  for (auto [name, file] :
       {std::pair{&o.out, &out_file}, std::pair{&o.png, &png_file}, std::pair{&o.gif, &gif_file}}) {
    if (!name->empty() && !file->open(*name)) {
      complain("cannot write " + *name + ": " + file->error());
      return 1;
    }
  }
  GifMovie movie;
  // The movie writes into the stream of gif_file, so that file must be open first, must outlive
  // the movie and may be committed only after movie.finish.
  if (!o.gif.empty() && !movie.open(gif_file.stream(), place.w, place.h, style)) {
    complain(o.gif + ": " + movie.error());
    return 1;
  }

  // The run. The engine's console lines go to standard error, or nowhere.
  LoG::set_console(o.quiet ? nullptr : &std::cerr);
  // Map size and log file are set before init, whose failure is reported as a board of this size
  // that cannot be allocated.
  HANDLER::set_map_size(place.w, place.h);
  HANDLER::set_log_file(o.log);
  HANDLER handler;
  if (!handler.init()) {
    complain("cannot allocate a " + std::to_string(place.w) + "x" + std::to_string(place.h) +
             " board");
    return 1;
  }
  HANDLER::unpack_rule(rule);
  const int first = HANDLER::acquire_map();
  TABLE* board = HANDLER::map(first);
  if (board == nullptr) {
    complain("cannot allocate a board");
    return 1;
  }
  if (o.soup.has_value()) {
    draw_soup(*board, *o.soup, o.seed);
  } else {
    for (const PatternRun& run : pattern.runs) {
      for (long i = 0; i < run.length; ++i) {
        // The place is computed in long and cast only here. For runs inside the pattern's box the
        // fit test above has already bounded the result by the board, so the casts lose nothing.
        board->put(static_cast<int>(place.x + run.x + i), static_cast<int>(place.y + run.y), true);
      }
    }
  }
  board->reclip_me();
  board->log();
  if (!o.gif.empty() && !movie.add(*board)) {
    complain(o.gif + ": " + movie.error());
    return 1;
  }

  EvolveSettings settings;
  settings.generations = o.gens;
  settings.until_settled = o.until_settled;
  settings.max_generations = o.max_gens;
  settings.max_period = o.max_period;
  const std::uint64_t planned = o.until_settled ? o.max_gens : o.gens;
  ProgressLine progress;
  // Generation 0 has been logged and framed above, so both marks start at 0; a run that ends at
  // once adds no second copy of it.
  std::uint64_t last_logged = 0;
  std::uint64_t last_framed = 0;
  bool picture_failed = false;
  const auto started = std::chrono::steady_clock::now();
  // evolve calls this with a generation number and its board. A frame that cannot be added does
  // not stop the run: picture_failed blocks further frames, and the error is reported once the run
  // is over.
  const EvolveResult result = evolve(first, settings, [&](std::uint64_t g, const TABLE& now) {
    if (o.log_every != 0 && g % o.log_every == 0) {
      now.log();
      last_logged = g;
    }
    if (!o.gif.empty() && g % o.every == 0 && !picture_failed) {
      picture_failed = !movie.add(now);
      last_framed = g;
    }
    if (!o.quiet) progress.update(g, planned, "generations");
  });
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  progress.clear();
  // evolve gives back the index of the map that holds the last generation, which need not be the
  // first map. A negative index, or one without a map, is treated as running out of memory.
  if (result.board < 0 || HANDLER::map(result.board) == nullptr) {
    complain("the run stopped: out of memory");
    return 1;
  }
  TABLE& last = *HANDLER::map(result.board);
  // Without this test a last board that the callback has just logged would appear twice: with
  // --log-every 5, a run ending at generation 10 is already in the log, while one ending at 12
  // still needs this call.
  if (last_logged != result.generations) last.log();
  if (!o.gif.empty()) {
    // The movie ends on the last board even when its generation is not a multiple of --every.
    // After a failed frame finish is not called, so nothing is committed.
    if (!picture_failed && last_framed != result.generations) picture_failed = !movie.add(last);
    if (picture_failed || !movie.finish()) {
      complain(o.gif + ": " + movie.error());
      return 1;
    }
    if (!commit(gif_file)) return 1;
  }
  if (!o.out.empty()) {
    // The title of a .cells file counts the generations of this run, while RLE adds the file's
    // own: a pattern saved at generation 50 and run for 100 is written as generation 150. RLE also
    // passes on the pattern's comments.
    const std::string text =
        ends_with(o.out, ".cells")
            ? write_cells(last, "Generation " + std::to_string(result.generations) + " under " +
                                    HANDLER::rule_string())
            : write_rle(last, HANDLER::rule_string(), pattern.generation + result.generations,
                        pattern.comments);
    if (!write_whole(out_file, text)) {
      complain("cannot write " + o.out + ": " + std::strerror(errno));
      return 1;
    }
    if (!commit(out_file)) return 1;
  }
  if (!o.png.empty()) {
    std::string error;
    if (!write_png(last, style, png_file.stream(), error)) {
      complain(o.png + ": " + error);
      return 1;
    }
    if (!commit(png_file)) return 1;
  }

  if (!o.quiet) {
    last.reclip_me();  // the box of the cells alone, for the summary
    std::ostringstream text;
    text << "rule: " << HANDLER::rule_string() << "\n";
    text << "board: " << place.w << "x" << place.h << "\n";
    text << "generations: " << result.generations << "\n";
    const long population = last.population();
    text << "population: " << population << "\n";
    if (population == 0) {
      text << "box: empty\n";
    } else {
      text << "box: x " << last.get_CLIP_MIN_X() << ".." << last.get_CLIP_MAX_X() << ", y "
           << last.get_CLIP_MIN_Y() << ".." << last.get_CLIP_MAX_Y() << "\n";
    }
    text << std::fixed << std::setprecision(3) << "time: " << seconds << " s";
    if (seconds > 0) {
      text << std::setprecision(0) << " (" << static_cast<double>(result.generations) / seconds
           << " generations/s)";
    }
    text << "\n";
    if (o.until_settled) {
      if (result.settled) {
        text << "settled at generation " << result.settled_at << " into period " << result.period
             << (population == 0 ? " (died)" : "") << "\n";
      } else {
        text << "not settled within " << o.max_gens << "\n";
      }
    }
    std::cout << text.str() << std::flush;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// census

struct CensusOptions {
  std::string board;
  std::string rule = "B3/S23";
  bool fates = false;
  std::uint64_t max_gens = 10000;
  int threads = 0;
  std::string range;
  bool json = false;
  std::string checkpoint;
  std::string max_memory = "2G";
  std::string log;
  double checkpoint_every = 10;
};

void add_census_options(CLI::App& census, CensusOptions& o) {
  census.add_option("board", o.board, "Board size WxH, at most 63 cells")->required();
  census.add_option("--rule", o.rule, "Rule (default B3/S23); birth on 0 is refused");
  census.add_flag("--fates", o.fates, "Run every content until a board repeats");
  census.add_option("--max-gens", o.max_gens, "With --fates: generations before unsettled (10000)")
      ->check(CLI::PositiveNumber);
  census.add_option("--threads", o.threads, "Worker threads (default: every core)")
      ->check(CLI::Range(1, 4096));
  census.add_option("--range", o.range, "Count contents A .. B-1 only (A:B)");
  census.add_flag("--json", o.json, "One JSON object instead of the table");
  census.add_option("--checkpoint", o.checkpoint,
                    "Save progress to FILE every 10 s and on SIGINT/SIGTERM; resume from it");
  census.add_option("--max-memory", o.max_memory,
                    "Memory for the gardens of Eden, such as 512M or 2G (default 2G)");
  census.add_option("--log", o.log, "Log file: the longest-lived content's first and last boards");
  census
      .add_option("--checkpoint-every", o.checkpoint_every,
                  "Seconds between checkpoint saves (default 10)")
      ->check(CLI::PositiveNumber);
}

// "2G", "512M", "64K", "1000" (bytes); K, M, G, T are powers of 1024, an
// optional "iB" or "B" may follow.
bool parse_memory(const std::string& text, std::uint64_t& bytes) {
  std::size_t at = 0;
  std::uint64_t value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    // Up to this limit value * 10 + 9 still fits in 64 bits, so the next line cannot wrap,
    // whichever digit comes.
    if (value > (UINT64_MAX - 9) / 10) return false;
    value = value * 10 + static_cast<std::uint64_t>(text[at] - '0');
  }
  if (at == 0) return false;
  std::string unit = text.substr(at);
  for (char& c : unit) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (unit.size() >= 2 && unit.compare(unit.size() - 2, 2, "IB") == 0) {
    unit.erase(unit.size() - 2);
  } else if (unit.size() == 2 && unit.back() == 'B') {
    unit.pop_back();
  }
  int shift = 0;
  if (unit == "K")
    shift = 10;
  else if (unit == "M")
    shift = 20;
  else if (unit == "G")
    shift = 30;
  else if (unit == "T")
    shift = 40;
  else if (!unit.empty() && unit != "B")
    return false;
  // Refuses a size whose shift would lose high bits: for T the limit is 2^24 - 1, so 16777215T
  // passes and 16777216T, exactly 2^64 bytes, does not.
  if (shift > 0 && value > (UINT64_MAX >> shift)) return false;
  bytes = value << shift;
  return true;
}

std::string bytes_text(std::uint64_t bytes) {
  std::ostringstream text;
  const char* units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
  int unit = 0;
  double value = static_cast<double>(bytes);
  while (value >= 1024 && unit < 4) value /= 1024, ++unit;
  text << value << " " << units[unit];
  return text.str();
}

std::atomic<bool> stop_requested{false};
volatile std::sig_atomic_t stop_signal = 0;

// Restricted to two simple stores, since little else is allowed inside a signal handler. The
// number is stored before the flag, so code that sees the flag set also finds the signal it needs
// for the exit status.
extern "C" void on_stop_signal(int signal) {
  stop_signal = signal;
  stop_requested.store(true);
}

bool save_checkpoint(const Census& census, const std::string& path) {
  OutputFile file;
  if (!file.open(path)) {
    complain("cannot write the checkpoint " + path + ": " + file.error());
    return false;
  }
  const std::string text = census.checkpoint();
  if (!write_whole(file, text)) {
    complain("cannot write the checkpoint " + path + ": " + std::strerror(errno));
    return false;
  }
  return commit(file);
}

// A total of 0 gives 0.0000 % instead of a division by zero; 5 of 16 gives 31.2500 %.
std::string share(std::uint64_t count, std::uint64_t total) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(4)
       << (total == 0 ? 0.0 : 100.0 * static_cast<double>(count) / static_cast<double>(total))
       << " %";
  return text.str();
}

int command_census(const CensusOptions& o) {
#ifdef TESSARWICK_MPI
  std::unique_ptr<MpiSession> mpi;
  if (mpi_launched()) {
    // Started before any option is checked, so that quiet_rank is set in time and a refusal is
    // printed by rank 0 alone. As mpi is the first local variable it is also destroyed last, after
    // the census and the handler that may still be in use.
    mpi = std::make_unique<MpiSession>(nullptr, nullptr);
    quiet_rank = mpi->rank() != 0;
  }
  const int processes = mpi ? mpi->size() : 1;
  const bool root = !mpi || mpi->rank() == 0;
#else
  const int processes = 1;
  const bool root = true;
#endif
  int w = 0;
  int h = 0;
  if (!parse_board_size(o.board, w, h)) {
    return usage_error("census: \"" + o.board + "\" is not a board size WxH (such as 4x4)");
  }
  // The product is taken in long because two valid ints, such as 100000 and 100000, would overflow
  // an int.
  if (static_cast<long>(w) * h > CENSUS_MAX_CELLS) {
    return usage_error("census: a " + o.board + " board has " +
                       std::to_string(static_cast<long>(w) * h) + " cells; at most " +
                       std::to_string(CENSUS_MAX_CELLS) + " can be counted");
  }
  bool born[9];
  bool stays[9];
  if (!HANDLER::read_rule(o.rule, born, stays)) {
    return usage_error("--rule: \"" + o.rule + "\" is not a rulestring (such as B3/S23)");
  }
  if (born[0]) {
    return usage_error("--rule: " + o.rule +
                       " has birth on 0, which the step cannot give on cells far from live ones");
  }
  // A content is one bit per cell, so a 4x4 board has 2^16 = 65536 of them. The shift is defined
  // only below 64 cells, which the CENSUS_MAX_CELLS test above has to guarantee.
  const std::uint64_t contents = std::uint64_t{1} << (w * h);
  CensusSettings settings;
  settings.w = w;
  settings.h = h;
  settings.fates = o.fates;
  settings.max_gens = o.max_gens;
  settings.begin = 0;
  settings.end = contents;
  if (!o.range.empty()) {
    const std::size_t colon = o.range.find(':');
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    bool good = colon != std::string::npos;
    try {
      std::size_t used = 0;
      // The minus signs are refused by hand, because stoull accepts "-1" and wraps it to a huge
      // number. Reading o.range[colon + 1] is valid even when the colon comes last: it is then the
      // terminating null, and stoull throws on the empty rest, which the catch turns into a
      // refusal.
      good = good && colon > 0 && o.range[0] != '-' && o.range[colon + 1] != '-';
      if (good) a = std::stoull(o.range.substr(0, colon), &used);
      good = good && used == colon;
      if (good) b = std::stoull(o.range.substr(colon + 1), &used);
      // used must cover the whole text after the colon, so trailing letters are refused. For
      // "0:16" the colon is at 1 and 4 - 1 - 1 = 2 characters must be read.
      good = good && used == o.range.size() - colon - 1;
    } catch (const std::exception&) {
      good = false;
    }
    if (!good || a >= b || b > contents) {
      return usage_error("--range: \"" + o.range +
                         "\" is not A:B with 0 <= A < B <= " + std::to_string(contents));
    }
    settings.begin = a;
    settings.end = b;
  }
  std::uint64_t max_memory = 0;
  if (!parse_memory(o.max_memory, max_memory)) {
    return usage_error("--max-memory: \"" + o.max_memory + "\" is not a size (such as 512M or 2G)");
  }
  std::string gardens_left_out;
  const std::uint64_t garden_bytes = census_gardens_bytes(w * h);
  // The first reason that applies is kept for the output, and an empty string means that the
  // gardens are counted. A --range leaves them out even when it spans every content.
  if (!o.range.empty()) {
    gardens_left_out = "they need every content, and --range was given";
  } else if (garden_bytes > max_memory) {
    gardens_left_out = "they need " + bytes_text(garden_bytes) + ", more than --max-memory (" +
                       bytes_text(max_memory) + ")";
  } else if (processes > 1 && !o.checkpoint.empty()) {
    gardens_left_out = "a checkpoint of several processes does not keep their bits";
  }
  settings.gardens = gardens_left_out.empty();

  // The engine: a log only when asked for, its console lines on standard
  // error.
  LoG::set_console(&std::cerr);
  HANDLER handler;
  // The engine is initialised just for the log, and just in the root process. The rule is needed
  // either way, so it is unpacked outside this block.
  if (!o.log.empty() && root) {
    HANDLER::set_map_size(w, h);
    HANDLER::set_log_file(o.log);
    if (!handler.init()) {
      complain("cannot start the engine");
      return 1;
    }
  }
  HANDLER::unpack_rule(o.rule);  // read above, so it is good

  Census census(settings);
  if (!o.checkpoint.empty()) {
    std::error_code code;
    // No file yet is the normal first start. One that exists but cannot be read or restored ends
    // the command, so that saved progress is not overwritten by a fresh count.
    if (std::filesystem::exists(o.checkpoint, code)) {
      std::string text;
      std::string error;
      if (!read_input(o.checkpoint, text, error)) {
        complain(error);
        return 1;
      }
      if (!census.restore(text, error)) {
        complain("the checkpoint " + o.checkpoint + " " + error + "; remove it to start afresh");
        return 1;
      }
    }
    // Installed only when there is a checkpoint to save to; otherwise both signals keep the
    // handling they had. This is also what lets the stop branch below rely on a checkpoint path.
    std::signal(SIGINT, on_stop_signal);
    std::signal(SIGTERM, on_stop_signal);
  }

  // hardware_concurrency may return 0 when the number of cores is unknown, so at least one thread
  // is asked for.
  const int threads = o.threads > 0
                          ? o.threads
                          : static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
  ProgressLine progress;
  auto last_save = std::chrono::steady_clock::now();
  bool save_failed = false;
  const auto started = std::chrono::steady_clock::now();
  const auto save_every = std::chrono::duration<double>(o.checkpoint_every);
  // Shows progress and saves when a checkpoint is due. After one failed save no further periodic
  // save is tried, so the complaint is not repeated at each tick. last_save is taken after the
  // save has ended, so a slow save is still followed by a full interval.
  const auto tick = [&] {
    progress.update(census.contents_done(), settings.end - settings.begin, "contents");
    if (!o.checkpoint.empty() && !save_failed &&
        std::chrono::steady_clock::now() - last_save > save_every) {
      save_failed = !save_checkpoint(census, o.checkpoint);
      last_save = std::chrono::steady_clock::now();
    }
  };
  // Ticks come four times a second, or as often as checkpoints are due.
  const auto interval = std::chrono::milliseconds(std::clamp(
      static_cast<long>(o.checkpoint.empty() ? 250.0 : o.checkpoint_every * 1000), 10L, 250L));
#ifdef TESSARWICK_MPI
  if (mpi && processes > 1) {
    run_census_mpi(*mpi, census, threads, stop_requested, tick);
  } else {
    census.run(threads, stop_requested, tick, interval);
  }
#else
  census.run(threads, stop_requested, tick, interval);
#endif
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  progress.clear();
  // Only the root saves; the other ranks just leave. 128 + signal is the shell's convention for a
  // process ended by a signal: 130 for SIGINT, 143 for SIGTERM. This save is tried even if a
  // periodic one has failed, and its own failure gives status 1 instead.
  if (stop_requested.load()) {
    const int signal = stop_signal;
    if (!root) return 128 + signal;
    if (!save_checkpoint(census, o.checkpoint)) return 1;
    complain("stopped; the checkpoint " + o.checkpoint + " holds " +
             std::to_string(census.contents_done()) + " of " +
             std::to_string(settings.end - settings.begin) + " contents");
    return 128 + signal;
  }
  if (!root) return 0;
  // Left in place, the checkpoint of a finished census would be picked up by the next run with the
  // same path.
  if (!o.checkpoint.empty()) std::filesystem::remove(o.checkpoint);

  const CensusCounts totals = census.totals();
  const std::string board = std::to_string(w) + "x" + std::to_string(h);
  const std::string rule = HANDLER::rule_string();
  if (!o.log.empty() && o.fates && totals.any_settled) {
    // The longest-lived content's first and last boards.
    TABLE first(w, h);
    first += static_cast<unsigned long>(totals.longest_content);
    first.reclip_me();
    first.log();
    TABLE a(w, h);
    TABLE b(w, h);
    first.copy_me(&a);
    // Each round clears b, steps a into it and copies the result back, so a holds the current
    // board at the end of every round. After longest_transient rounds it is the last board, logged
    // after the loop.
    for (std::uint64_t g = 0; g < totals.longest_transient; ++g) {
      b.clear(false);
      a.process_me(&b);
      b.copy_me(&a);
    }
    a.log();
  }

  std::ostringstream out;
  if (o.json) {
    out << "{\"board\": \"" << board << "\", \"rule\": \"" << rule
        << "\", \"contents\": " << totals.contents << ", \"still\": " << totals.still
        << ", \"still_nothing_born_outside\": " << totals.still_inside
        << ", \"vanish\": " << totals.vanish
        << ", \"vanish_nothing_born_outside\": " << totals.vanish_inside;
    if (settings.gardens) out << ", \"gardens_of_eden\": " << census.gardens_of_eden();
    if (o.fates) {
      out << ", \"fates\": {\"dies\": " << totals.dies << ", \"periods\": {";
      const char* comma = "";
      for (const auto& [period, count] : totals.periods) {
        out << comma << "\"" << period << "\": " << count;
        comma = ", ";
      }
      out << "}, \"unsettled\": " << totals.unsettled
          << ", \"longest_transient\": " << totals.longest_transient
          << ", \"longest_transient_content\": " << totals.longest_content << "}";
    }
    out << "}\n";
    // The reason goes to standard error, so that standard output stays a single JSON object; there
    // the gardens_of_eden key is simply absent.
    if (!settings.gardens) complain("gardens of Eden not counted: " + gardens_left_out);
  } else {
    out << "census of " << board << " under " << rule << ": " << totals.contents << " contents";
    if (!o.range.empty()) out << " (" << settings.begin << " to " << settings.end - 1 << ")";
    out << "\n";
    auto row = [&](const std::string& name, std::uint64_t count) {
      out << std::left << std::setw(30) << name << std::right << std::setw(16) << count
          << std::setw(12) << share(count, totals.contents) << "\n";
    };
    out << std::left << std::setw(30) << "class" << std::right << std::setw(16) << "count"
        << std::setw(12) << "share"
        << "\n";
    row("still", totals.still);
    row("still_nothing_born_outside", totals.still_inside);
    row("vanish", totals.vanish);
    row("vanish_nothing_born_outside", totals.vanish_inside);
    if (settings.gardens) {
      row("gardens_of_eden", census.gardens_of_eden());
    } else {
      out << std::left << std::setw(30) << "gardens_of_eden"
          << "not counted: " << gardens_left_out << "\n";
    }
    if (o.fates) {
      row("dies", totals.dies);
      for (const auto& [period, count] : totals.periods)
        row("period " + std::to_string(period), count);
      row("unsettled", totals.unsettled);
      out << std::left << std::setw(30) << "longest_transient" << totals.longest_transient
          << " generations, content " << totals.longest_content << ":\n";
      TABLE content(w, h);
      content += static_cast<unsigned long>(totals.longest_content);
      // The longest-lived content is printed as RLE, a form that the run command reads.
      out << write_rle(content, rule, 0);
    }
    out << std::fixed << std::setprecision(2) << "time: " << seconds << " s on " << threads
        << " threads";
    if (processes > 1) out << " in each of " << processes << " processes";
    out << "\n";
  }
  std::cout << out.str() << std::flush;
  return 0;
}

}  // namespace

// w and h are written only after both halves pass, so a refusal leaves them as they were. "0x5"
// fails the lower bound of 1, and "3x4x5" fails because "4x5" is not a number.
bool parse_board_size(const std::string& text, int& w, int& h) {
  const std::size_t x = text.find_first_of("xX");
  long width = 0;
  long height = 0;
  if (x == std::string::npos || !parse_number(text.substr(0, x), width, 1, INT_MAX) ||
      !parse_number(text.substr(x + 1), height, 1, INT_MAX)) {
    return false;
  }
  w = static_cast<int>(width);
  h = static_cast<int>(height);
  return true;
}

ProgressLine::ProgressLine()
    : enabled_(isatty(STDERR_FILENO) != 0),
      start_(std::chrono::steady_clock::now()),
      next_(start_ + std::chrono::seconds(1)) {}

ProgressLine::~ProgressLine() { clear(); }

void ProgressLine::update(std::uint64_t done, std::uint64_t total, const char* unit) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  // next_ starts one second after start_, so the first line drawn has seconds of at least 1 and
  // the rate never divides by zero. It also keeps short runs from flashing a line; later lines are
  // at least 250 ms apart.
  if (now < next_) return;
  next_ = now + std::chrono::milliseconds(250);
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const double rate = static_cast<double>(done) / seconds;
  std::ostringstream line;
  const char* scale = "";
  double shown = rate;
  for (const char* prefix : {"k", "M", "G"}) {
    if (shown < 1000) break;
    shown /= 1000;
    scale = prefix;
  }
  line << "\r" << done << " / " << total << " " << unit << ", " << std::fixed
       << std::setprecision(1) << shown << scale << " a second";
  // total >= done keeps the unsigned subtraction from wrapping, and rate > 0 avoids dividing by
  // zero. With 250 of 1000 done in 5 s the rate is 50, which leaves 750 / 50 = 15 s.
  if (rate > 0 && total >= done) {
    line << ", " << std::fixed << std::setprecision(0) << static_cast<double>(total - done) / rate
         << " s left";
  }
  line << "\033[K";
  std::cerr << line.str() << std::flush;
  shown_ = true;
}

void ProgressLine::clear() {
  if (shown_) std::cerr << "\r\033[K" << std::flush;
  shown_ = false;
}

int run_commands(int argc, char** argv) {
  CLI::App app{
      "Tessarwick: two-state cellular automata on bounded boards.\n"
      "Without arguments it runs its ten-generation demonstration.",
      "tessarwick"};
  app.set_version_flag("--version", VERSION_TEXT);
  // One line for a bad command line, like every other refusal.
  app.failure_message([](const CLI::App* failed, const CLI::Error& error) {
    return "tessarwick: " + std::string(error.what()) + " (see tessarwick " +
           (failed->get_parent() != nullptr ? failed->get_name() + " " : std::string()) +
           "--help)\n";
  });
  // Exactly one subcommand has to be given, which is why the code below may take census for
  // granted when run was not parsed.
  app.require_subcommand(1);

  RunOptions run_options;
  CLI::App* run = app.add_subcommand("run", "Run a pattern file or a random board");
  add_run_options(*run, run_options);

  CensusOptions census_options;
  CLI::App* census = app.add_subcommand("census", "Classify every content of a small board");
  add_census_options(*census, census_options);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // CLI11 also throws for --help and --version; exit then prints the text and returns 0. For a
    // real error it prints the failure message and returns one of its own codes, which are all
    // folded into status 2 here.
    const int code = app.exit(error);
    return code == 0 ? 0 : 2;
  }
  try {
    if (*run) return command_run(run_options);
    return command_census(census_options);
  } catch (const std::bad_alloc&) {
    // The handler, if started, has torn down on the way out.
    complain("out of memory");
    return 1;
  }
}
