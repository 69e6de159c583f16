#include "program/CensusCommand.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>

#include "census/Census.h"
#include "census/CensusCall.h"
#include "census/CensusRows.h"
#ifdef TESSARWICK_MPI
#include "census/CensusMpi.h"
#endif
#include "MainHeader.h"
#include "census/WideCount.h"
#include "patterns/InputFile.h"
#include "patterns/OutputFile.h"
#include "patterns/Patterns.h"
#include "program/CommandLine.h"
#include "step/ThreadCount.h"

namespace {

// What the command line decides.
struct CensusPlan {
  CensusSettings settings;
  std::string gardens_left_out;  // why the gardens of Eden are not counted
  bool rows = false;             // counted row by row
  int threads = 1;
  int processes = 1;
  bool root = true;
};

// Whether the census counts by rows: when it is asked to, or when nothing
// asked for needs every content enumerated and the gardens of Eden (which
// do) would not be counted anyway. Refusals are exit status 2.
int choose_method(const CensusOptions& o, int w, int h, CensusPlan& plan) {
  const std::string board = std::to_string(w) + "x" + std::to_string(h);
  const long cells = static_cast<long>(w) * h;
  // What needs the enumerating census, and why.
  std::string needs;
  if (o.fates) {
    needs = "--fates runs every content";
  } else if (!o.range.empty()) {
    needs = "--range picks contents by their numbers";
  } else if (!o.checkpoint.empty()) {
    needs = "--checkpoint keeps the progress of an enumeration";
  } else if (plan.processes > 1) {
    needs = "several MPI processes share an enumeration";
  }
  std::uint64_t max_memory = 0;
  if (!parse_memory(o.max_memory, max_memory)) max_memory = 0;  // said below
  const CensusMethod method = o.method == "rows"        ? CensusMethod::Rows
                              : o.method == "enumerate" ? CensusMethod::Enumerate
                                                        : CensusMethod::Choose;
  const CensusChoice choice = choose_census(w, h, method, !needs.empty(), max_memory, plan.threads);
  switch (choice.problem) {
    case CensusProblem::None:
      break;
    case CensusProblem::RowsCannotEnumerate:
      return usage_error("census: " + needs + ", which a count by rows cannot do; leave out " +
                         "--method rows");
    case CensusProblem::TooManyCells:
      return usage_error("census: " + (needs.empty() ? std::string("--method enumerate") : needs) +
                         ", and a " + board + " board has " + std::to_string(cells) +
                         " cells; at most " + std::to_string(CENSUS_MAX_CELLS) +
                         " can be enumerated (the one-step classes of any " +
                         "board are counted by rows)");
    case CensusProblem::TooWideForRows:
      return usage_error("census: a " + board + " board is too wide to count by rows: its tables " +
                         "hold 4^" + std::to_string(std::min(w, h)) +
                         " pairs of rows, and at most " + std::to_string(ROW_CENSUS_MAX_SIDE) +
                         " cells across are counted");
    case CensusProblem::RowsNeedTooMuch:
      return usage_error("census: counting a " + board + " board by rows needs " +
                         bytes_text(choice.needed) + " for its tables, more than the " +
                         bytes_text(choice.allowed) + " (three quarters of this machine's " +
                         bytes_text(choice.memory) + ") it may take");
  }
  plan.rows = choice.rows;
  if (!plan.rows) return 0;
  plan.gardens_left_out = "they need every content enumerated, and the census counts by rows";
  return 0;
}

// Step 1: the command line. Every refusal here is exit status 2.
int read_command_line(const CensusOptions& o, CensusPlan& plan) {
  int w = 0;
  int h = 0;
  if (!parse_board_size(o.board, w, h)) {
    return usage_error("census: " + board_size_refusal(o.board, "4x4") + help_pointer("census"));
  }
  plan.threads = thread_count(o.threads);
  FileRule rule;
  std::string error;
  if (!parse_rule_option(o.rule, rule, error)) {
    return usage_error("--rule: " + error + help_pointer("census"));
  }
  if (rule.bounded || rule.torus) {
    return usage_error("--rule: " + o.rule +
                       ": a census runs on its own board; give the rule without a " +
                       (rule.torus ? "torus" : "plane") + help_pointer("census"));
  }
  if (rule.value.birth_on_zero()) {
    return usage_error("--rule: " + o.rule +
                       " has birth on 0, which the census's own stepping of contents does not "
                       "take" +
                       help_pointer("census"));
  }
  plan.settings.rule = rule.value;
  if (!o.log.empty() && OutputFile::is_standard_output(o.log)) {
    return usage_error("census: --log " + o.log +
                       " goes to standard output, where the census's results go; give the log "
                       "a file of its own");
  }
  if (!o.log.empty() && !o.checkpoint.empty() && OutputFile::same_file(o.log, o.checkpoint)) {
    return usage_error("census: --log " + o.log + " and --checkpoint " + o.checkpoint +
                       " name the same file; give each its own");
  }
  if (const int status = choose_method(o, w, h, plan)) return status;
  if (plan.rows) {
    std::uint64_t max_memory = 0;
    if (!parse_memory(o.max_memory, max_memory)) {
      return usage_error("--max-memory: \"" + o.max_memory +
                         "\" is not a size, such as 512M or 2G" + help_pointer("census"));
    }
    plan.settings.w = w;
    plan.settings.h = h;
    return 0;
  }

  const std::uint64_t contents = std::uint64_t{1} << (w * h);
  CensusSettings& settings = plan.settings;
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
      good = good && colon > 0 && o.range[0] != '-' && o.range[colon + 1] != '-';
      if (good) a = std::stoull(o.range.substr(0, colon), &used);
      good = good && used == colon;
      if (good) b = std::stoull(o.range.substr(colon + 1), &used);
      good = good && used == o.range.size() - colon - 1;
    } catch (const std::exception&) {
      good = false;
    }
    if (!good || a >= b || b > contents) {
      return usage_error("--range: \"" + o.range + "\" is not A:B with 0 <= A < B <= " +
                         std::to_string(contents) + help_pointer("census"));
    }
    settings.begin = a;
    settings.end = b;
  }
  std::uint64_t max_memory = 0;
  if (!parse_memory(o.max_memory, max_memory)) {
    return usage_error("--max-memory: \"" + o.max_memory + "\" is not a size, such as 512M or 2G" +
                       help_pointer("census"));
  }
  const std::uint64_t garden_bytes = census_gardens_bytes(w * h);
  if (!o.range.empty()) {
    plan.gardens_left_out = "they need every content, and --range was given";
  } else if (garden_bytes > max_memory) {
    plan.gardens_left_out = "they need " + bytes_text(garden_bytes) + ", more than --max-memory (" +
                            bytes_text(max_memory) + ")";
  } else if (plan.processes > 1 && !o.checkpoint.empty()) {
    plan.gardens_left_out = "a checkpoint of several processes does not keep their bits";
  }
  settings.gardens = plan.gardens_left_out.empty();
  return 0;
}

bool save_checkpoint(const Census& census, const std::string& path) {
  OutputFile file;
  if (!file.open(path) || !file.write(census.checkpoint()) || !file.commit()) {
    complain("cannot write the checkpoint " + path + ": " + file.error());
    return false;
  }
  return true;
}

// Step 2: a checkpoint to resume from, and one that can be written: both
// are known before the work starts.
int prepare_checkpoint(const CensusOptions& o, Census& census) {
  if (o.checkpoint.empty()) return 0;
  std::error_code code;
  if (std::filesystem::exists(o.checkpoint, code)) {
    std::string text;
    std::string error;
    if (!read_input(o.checkpoint, text, error, "a census checkpoint")) {
      complain(error);
      return 1;
    }
    if (!census.restore(text, error)) {
      complain("the checkpoint " + o.checkpoint + " " + error + "; remove it to start afresh");
      return 1;
    }
  }
  OutputFile trial;
  if (!trial.open(o.checkpoint)) {
    complain("cannot write the checkpoint " + o.checkpoint + ": " + trial.error());
    return 1;
  }
  trial.discard();
  catch_stop_signals();
  return 0;
}

// A count's share of the contents in percent, read from the two counts'
// decimal digits so that counts of any size have one (2^1200 is beyond a
// double). Four decimals where they show two significant digits or more,
// otherwise three significant digits and a power of ten ("1.28e-04 %"): a
// count above 0 never shows as 0.
std::string share(const WideCount& count, const WideCount& total) {
  const std::string part = count.text();
  const std::string whole = total.text();
  if (part == "0" || whole == "0") return "0.0000 %";
  // d.ddd... of each, from its first 17 digits.
  auto leading = [](const std::string& digits) {
    return std::stod(digits.substr(0, 1) + "." + digits.substr(1, 16));
  };
  double mantissa = leading(part) / leading(whole);
  long exponent = static_cast<long>(part.size()) - static_cast<long>(whole.size()) + 2;
  if (mantissa < 1) mantissa *= 10, --exponent;
  std::ostringstream text;
  if (exponent >= -3) {
    text << std::fixed << std::setprecision(4) << mantissa * std::pow(10.0, exponent) << " %";
    return text.str();
  }
  text << std::fixed << std::setprecision(2) << mantissa;
  if (text.str() == "10.00") {
    text.str("");
    text << "1.00";
    ++exponent;
  }
  text << "e-" << std::setw(2) << std::setfill('0') << -exponent << " %";
  return text.str();
}

std::string share(std::uint64_t count, std::uint64_t total) {
  return share(WideCount(count), WideCount(total));
}

// The longest-lived content's first and last boards, into the log.
void log_longest(const CensusSettings& settings, const CensusCounts& totals) {
  const int w = settings.w;
  const int h = settings.h;
  TABLE first(w, h);
  first += static_cast<unsigned long>(totals.longest_content);
  first.reclip_me();
  first.log();
  TABLE a(w, h);
  TABLE b(w, h);
  first.copy_me(&a);
  for (std::uint64_t g = 0; g < totals.longest_transient; ++g) {
    b.clear(false);
    a.process_me(&b);
    b.copy_me(&a);
  }
  a.log();
}

std::string json_report(const CensusPlan& plan, const Census& census, const CensusCounts& totals,
                        const std::string& board) {
  std::ostringstream out;
  out << "{\"board\": \"" << board << "\", \"rule\": \"" << plan.settings.rule.text()
      << "\", \"contents\": " << totals.contents << ", \"still\": " << totals.still
      << ", \"still_nothing_born_outside\": " << totals.still_inside
      << ", \"vanish\": " << totals.vanish
      << ", \"vanish_nothing_born_outside\": " << totals.vanish_inside
      << ", \"flip_flops\": " << totals.flip_flops();
  if (plan.settings.gardens) out << ", \"gardens_of_eden\": " << census.gardens_of_eden();
  if (plan.settings.fates) {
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
  return out.str();
}

std::string table_report(const CensusOptions& o, const CensusPlan& plan, const Census& census,
                         const CensusCounts& totals, const std::string& board, double seconds) {
  const CensusSettings& settings = plan.settings;
  const std::string rule = plan.settings.rule.text();
  std::ostringstream out;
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
  row("flip_flops", totals.flip_flops());
  if (settings.gardens) {
    row("gardens_of_eden", census.gardens_of_eden());
  } else {
    out << std::left << std::setw(30) << "gardens_of_eden"
        << "not counted: " << plan.gardens_left_out << "\n";
  }
  if (settings.fates) {
    // An empty board repeats at once: the contents that die are counted in
    // period 1 as well.
    row("dies (part of period 1)", totals.dies);
    for (const auto& [period, count] : totals.periods) {
      row("period " + std::to_string(period), count);
    }
    row("unsettled", totals.unsettled);
    out << std::left << std::setw(30) << "longest_transient" << totals.longest_transient
        << " generations, content " << totals.longest_content << ":\n";
    TABLE content(settings.w, settings.h);
    content += static_cast<unsigned long>(totals.longest_content);
    out << write_rle(content, rule, 0);
  }
  out << std::fixed << std::setprecision(2) << "time: " << seconds << " s on " << plan.threads
      << " threads";
  if (plan.processes > 1) out << " in each of " << plan.processes << " processes";
  out << "\n";
  return out.str();
}

// The census counted row by row, and its report.

int count_by_rows(const CensusOptions& o, const CensusPlan& plan, std::atomic<bool>& stopping,
                  const std::function<void()>& outer_tick) {
  const int w = plan.settings.w;
  const int h = plan.settings.h;
  RowCensus census(plan.settings.rule, w, h);
  ProgressLine progress(!o.quiet);
  const auto started = std::chrono::steady_clock::now();
  const bool done = census.run(
      plan.threads, stopping,
      [&] {
        progress.update(census.work_done(), census.work_total(), "rows");
        if (outer_tick) outer_tick();
      },
      std::chrono::milliseconds(outer_tick ? 50 : 250));
  progress.clear();
  if (!done) return 130;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const RowCensusCounts& counts = census.counts();
  const std::string board = std::to_string(w) + "x" + std::to_string(h);
  const std::string flip_flops_left_out =
      "they need every content enumerated, and the census " + std::string("counts by rows");
  if (o.json) {
    std::cout << "{\"board\": \"" << board << "\", \"rule\": \"" << plan.settings.rule.text()
              << "\", \"contents\": " << counts.contents.text()
              << ", \"still\": " << counts.still.text()
              << ", \"still_nothing_born_outside\": " << counts.still_inside.text()
              << ", \"vanish\": " << counts.vanish.text()
              << ", \"vanish_nothing_born_outside\": " << counts.vanish_inside.text() << "}\n"
              << std::flush;
    if (!o.quiet) {
      complain("gardens of Eden not counted: " + plan.gardens_left_out);
      complain("flip-flops not counted: " + flip_flops_left_out);
    }
    return 0;
  }
  std::ostringstream out;
  out << "census of " << board << " under " << plan.settings.rule.text() << ": "
      << counts.contents.text() << " contents\n";
  const std::string contents = counts.contents.text();
  const int width = static_cast<int>(std::max<std::size_t>(16, contents.size() + 2));
  out << std::left << std::setw(30) << "class" << std::right << std::setw(width) << "count"
      << std::setw(12) << "share"
      << "\n";
  auto row = [&](const char* name, const WideCount& count) {
    out << std::left << std::setw(30) << name << std::right << std::setw(width) << count.text()
        << std::setw(12) << share(count, counts.contents) << "\n";
  };
  row("still", counts.still);
  row("still_nothing_born_outside", counts.still_inside);
  row("vanish", counts.vanish);
  row("vanish_nothing_born_outside", counts.vanish_inside);
  out << std::left << std::setw(30) << "gardens_of_eden"
      << "not counted: " << plan.gardens_left_out << "\n";
  out << std::left << std::setw(30) << "flip_flops"
      << "not counted: " << flip_flops_left_out << "\n";
  out << std::fixed << std::setprecision(2) << "time: " << seconds << " s on " << plan.threads
      << " threads, counted by rows\n";
  std::cout << out.str() << std::flush;
  return 0;
}

}  // namespace

void add_census_options(CLI::App& census, CensusOptions& o) {
  census.add_option("board", o.board, "Board size WxH")->required();
  census.add_option("--rule", o.rule,
                    "Rule, such as B3/S23 or Life (default); birth on 0 is refused");
  auto* fates = census.add_flag("--fates", o.fates, "Run every content until a board repeats");
  whole_number_from(census
                        .add_option("--max-gens", o.max_gens,
                                    "With --fates: generations before unsettled (10000)")
                        ->needs(fates),
                    1, UINT64_MAX);
  auto* threads = census.add_option("--threads", o.threads, "Worker threads (default: every core)");
  whole_number_between(threads, 1, MAX_THREADS);
  census.add_option("--range", o.range, "Count contents A .. B-1 only (A:B)");
  census.add_flag("--json", o.json, "One JSON object instead of the table");
  census.add_option("--checkpoint", o.checkpoint,
                    "Save progress to FILE every 10 s and on SIGINT/SIGTERM; resume from it");
  census.add_option("--max-memory", o.max_memory,
                    "Memory for the gardens of Eden, such as 512M or 2G (default 2G)");
  census.add_option("--log", o.log, "Log file: the longest-lived content's first and last boards");
  auto* every = census.add_option("--checkpoint-every", o.checkpoint_every,
                                  "Seconds between checkpoint saves (default 10)");
  number_between(every, 0.001, 1e9);
  auto* quiet = census.add_flag(
      "--quiet", o.quiet,
      "The counts alone: no progress line and no notes on standard error, only errors");
  census.add_flag("--verbose", o.verbose, "Show the engine's own lines on standard error")
      ->excludes(quiet);
  census
      .add_option("--method", o.method,
                  "rows: count the one-step classes row by row; enumerate: step every content "
                  "(default: rows unless the fates, the gardens of Eden or a range need every "
                  "content)")
      ->check(CLI::IsMember({"rows", "enumerate"}).description(""));
  // The values' names in the help, as the descriptions call them.
  for (const auto& [name, value] : {std::pair{"board", "WxH"},
                                    {"--rule", "RULE"},
                                    {"--max-gens", "N"},
                                    {"--threads", "N"},
                                    {"--range", "A:B"},
                                    {"--checkpoint", "FILE"},
                                    {"--max-memory", "SIZE"},
                                    {"--log", "FILE"},
                                    {"--checkpoint-every", "SECONDS"},
                                    {"--method", "rows|enumerate"}}) {
    census.get_option(name)->type_name(value);
  }
}

int command_census(const CensusOptions& o) { return run_census(o, nullptr, {}); }

int run_census(const CensusOptions& o, std::atomic<bool>* stop,
               const std::function<void()>& outer_tick) {
  std::atomic<bool>& stopping = stop != nullptr ? *stop : stop_requested();
  CensusPlan plan;
#ifdef TESSARWICK_MPI
  std::unique_ptr<MpiSession> mpi;
  if (mpi_launched()) {
    mpi = std::make_unique<MpiSession>(nullptr, nullptr);
    set_quiet_rank(mpi->rank() != 0);
    plan.processes = mpi->size();
    plan.root = mpi->rank() == 0;
  }
#endif
  if (const int status = read_command_line(o, plan)) return status;
  const CensusSettings& settings = plan.settings;

  // The engine: its console lines only when asked for, a log only when
  // named.
  LoG::set_console(o.verbose ? &std::cerr : nullptr);
  HANDLER handler;
  if (!o.log.empty() && plan.root) {
    std::string error;
    if (!OutputFile::can_write(o.log, error)) {
      complain("cannot write " + o.log + ": " + error);
      return 1;
    }
    HANDLER::set_map_size(settings.w, settings.h);
    HANDLER::set_log_file(o.log);
    if (!handler.init()) {
      complain("cannot start the engine");
      return 1;
    }
  }
  if (plan.rows) return count_by_rows(o, plan, stopping, outer_tick);

  Census census(settings);
  if (const int status = prepare_checkpoint(o, census)) return status;

  // The work.
  ProgressLine progress(!o.quiet);
  auto last_save = std::chrono::steady_clock::now();
  bool save_failed = false;
  const auto started = std::chrono::steady_clock::now();
  const auto save_every = std::chrono::duration<double>(o.checkpoint_every);
  const auto tick = [&] {
    progress.update(census.contents_done(), settings.end - settings.begin, "contents");
    if (outer_tick) outer_tick();
    if (!o.checkpoint.empty() && plan.root && !save_failed &&
        std::chrono::steady_clock::now() - last_save > save_every) {
      // A failed save is said once, and the exit status says so at the end.
      save_failed = !save_checkpoint(census, o.checkpoint);
      last_save = std::chrono::steady_clock::now();
    }
  };
  // Ticks come four times a second, or as often as checkpoints are due.
  // (A caller of its own looks for its stop every 50 ms.)
  const auto interval = std::chrono::milliseconds(
      std::clamp(static_cast<long>(o.checkpoint.empty() ? 250.0 : o.checkpoint_every * 1000), 10L,
                 stop != nullptr ? 50L : 250L));
#ifdef TESSARWICK_MPI
  if (mpi && plan.processes > 1) {
    run_census_mpi(*mpi, census, plan.threads, stopping, tick, interval);
  } else {
    census.run(plan.threads, stopping, tick, interval);
  }
#else
  census.run(plan.threads, stopping, tick, interval);
#endif
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  progress.clear();
  if (stopping.load()) {
    if (stop != nullptr && o.checkpoint.empty()) return 130;
    const int signal = stop_signal();
    if (!plan.root) return 128 + signal;
    if (!save_checkpoint(census, o.checkpoint)) return 1;
    if (!o.quiet) {
      complain("stopped; the checkpoint " + o.checkpoint + " holds " +
               std::to_string(census.contents_done()) + " of " +
               std::to_string(settings.end - settings.begin) + " contents");
    }
    return 128 + signal;
  }
  if (!plan.root) return 0;
  std::error_code ignored;
  if (!o.checkpoint.empty()) std::filesystem::remove(o.checkpoint, ignored);

  // The report.
  const CensusCounts totals = census.totals();
  const std::string board = std::to_string(settings.w) + "x" + std::to_string(settings.h);
  if (!o.log.empty() && o.fates && totals.any_settled) log_longest(settings, totals);
  if (o.json) {
    std::cout << json_report(plan, census, totals, board) << std::flush;
    if (!settings.gardens && !o.quiet) {
      complain("gardens of Eden not counted: " + plan.gardens_left_out);
    }
  } else {
    std::cout << table_report(o, plan, census, totals, board, seconds) << std::flush;
  }
  if (save_failed) {
    complain("the census is complete, but some checkpoint saves failed (see above)");
    return 1;
  }
  return 0;
}
