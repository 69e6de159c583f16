// `tessarwick soup` (SoupCommand.h): the command line read and checked, the
// search run on threads with its progress line and checkpoints, and the haul
// written as a table or JSON.

#include "program/SoupCommand.h"

#include <CLI/CLI.hpp>
#include <atomic>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>

#ifdef TESSARWICK_MPI
#include "census/CensusMpi.h"
#include "soup/SoupMpi.h"
#endif
#include "patterns/InputFile.h"
#include "patterns/OutputFile.h"
#include "patterns/Patterns.h"
#include "program/CommandLine.h"
#include "soup/SoupSearch.h"
#include "soup/SoupSeed.h"
#include "step/ThreadCount.h"

namespace {

std::string share(std::uint64_t count, std::uint64_t total) {
  std::ostringstream out;
  out << std::fixed << std::setprecision(4)
      << (total == 0 ? 0.0 : 100.0 * static_cast<double>(count) / static_cast<double>(total))
      << " %";
  return out.str();
}

// The command that runs soup k again, alone: its name and what is not the
// default.
std::string again(const SoupOptions& o, const soup::SoupSettings& settings, std::uint64_t k) {
  std::string command = "tessarwick soup --one " + soup::name_of(settings, k);
  if (o.size != "16x16") command += " --size " + o.size;
  if (settings.density != 0.5) {
    std::ostringstream d;
    d << settings.density;
    command += " --density " + d.str();
  }
  if (!settings.rule.is_life()) command += " --rule " + settings.rule.text();
  if (o.max_gens != 20000) command += " --max-gens " + std::to_string(o.max_gens);
  return command;
}

std::string table(const SoupOptions& o, const soup::SoupSettings& settings, const soup::Haul& haul,
                  double seconds, int threads) {
  std::ostringstream out;
  const std::uint64_t total = haul.total();
  out << "soup search of " << haul.soups << " " << settings.w << "x" << settings.h
      << " soups at density " << settings.density << " under " << settings.rule.text()
      << (settings.named ? ", the soup " : ", seed ") << settings.seed << "\n";
  out << "objects: " << total << "; unsettled soups: " << haul.unsettled.size() << "\n";
  out << std::fixed << std::setprecision(2) << "time: " << seconds << " s on " << threads
      << (threads == 1 ? " thread, " : " threads, ") << std::setprecision(0)
      << (seconds > 0 ? static_cast<double>(haul.soups) / seconds : 0.0) << " soups a second\n";
  const auto rows = soup::by_count(haul);
  std::size_t width = 24;
  for (const auto& row : rows) width = std::max(width, row.first.size() + 2);
  out << std::left << std::setw(static_cast<int>(width)) << "code" << std::right << std::setw(14)
      << "count" << std::setw(12) << "share"
      << "\n";
  for (const auto& [code, count] : rows) {
    out << std::left << std::setw(static_cast<int>(width)) << code << std::right << std::setw(14)
        << count << std::setw(12) << share(count, total) << "\n";
  }
  bool heading = false;
  for (const auto& [code, count] : rows) {
    if (count >= o.uncommon) continue;
    if (!heading) {
      out << "uncommon objects (seen fewer than " << o.uncommon
          << " times), each with a soup that made it:\n";
      heading = true;
    }
    const std::uint64_t k = haul.first.at(code);
    out << "  " << code << " x" << count << ": soup " << soup::name_of(settings, k) << ": "
        << again(o, settings, k) << "\n";
  }
  if (!haul.unsettled.empty()) out << "unsettled soups:\n";
  for (const auto& [k, growth] : haul.unsettled) {
    out << "  " << soup::name_of(settings, k) << ": " << growth << ": " << again(o, settings, k)
        << "\n";
  }
  return out.str();
}

bool save_checkpoint(const soup::SoupSearch& search, const std::string& path) {
  OutputFile file;
  if (!file.open(path) || !file.write(search.checkpoint()) || !file.commit()) {
    complain("cannot write the checkpoint " + path + ": " + file.error());
    return false;
  }
  return true;
}

}  // namespace

void add_soup_options(CLI::App& soup, SoupOptions& o) {
  whole_number_from(soup.add_option("--count", o.count, "Soups to run (default: until stopped)"), 1,
                    UINT64_MAX);
  soup.add_option("--size", o.size, "Each soup's size WxH (default 16x16)");
  number_between(soup.add_option("--density", o.density, "Share of live cells, 0 .. 1 (0.5)"), 0,
                 1);
  soup.add_option("--rule", o.rule,
                  "Rule, such as B3/S23 or Life (default); birth on 0 is refused");
  auto* seed = soup.add_option(
      "--seed", o.seed, "Seed S: soup k is made from the text S and k by SHA-256 (default: fresh)");
  auto* one = soup.add_option("--one", o.one, "Run the one soup named NAME (a seed and a number)");
  one->excludes(seed);
  auto* threads = soup.add_option("--threads", o.threads, "Worker threads (default: every core)");
  whole_number_between(threads, 1, MAX_THREADS);
  soup.add_flag("--json", o.json, "The haul as one JSON object instead of the table");
  soup.add_option("--out", o.out, "Write the haul to FILE instead of standard output");
  auto* checkpoint =
      soup.add_option("--checkpoint", o.checkpoint,
                      "Save progress to FILE every 10 s and on SIGINT/SIGTERM; resume from it");
  checkpoint->excludes(one);
  number_between(soup.add_option("--checkpoint-every", o.checkpoint_every,
                                 "Seconds between checkpoint saves (default 10)")
                     ->needs(checkpoint),
                 0.001, 1e9);
  whole_number_from(soup.add_option("--max-gens", o.max_gens,
                                    "Generations before a soup is growth (default 20000)"),
                    1, UINT64_MAX);
  whole_number_from(soup.add_option("--uncommon", o.uncommon,
                                    "Objects seen fewer times are listed with a soup (default 3)"),
                    1, UINT64_MAX);
  soup.add_flag("--quiet", o.quiet, "Nothing on standard error but errors");
  for (const auto& [name, value] : {std::pair{"--count", "N"},
                                    {"--size", "WxH"},
                                    {"--density", "D"},
                                    {"--rule", "RULE"},
                                    {"--seed", "S"},
                                    {"--one", "NAME"},
                                    {"--threads", "N"},
                                    {"--out", "FILE"},
                                    {"--checkpoint", "FILE"},
                                    {"--checkpoint-every", "SECONDS"},
                                    {"--max-gens", "N"},
                                    {"--uncommon", "N"}}) {
    soup.get_option(name)->type_name(value);
  }
}

int command_soup(const SoupOptions& o) {
  // Under an MPI launcher the ranks share the soups; rank 0 alone reads and
  // writes the files and speaks.
  int rank = 0;
  int ranks = 1;
  int local_ranks = 1;
#ifdef TESSARWICK_MPI
  std::unique_ptr<MpiSession> mpi;
  if (mpi_launched()) {
    mpi = std::make_unique<MpiSession>(nullptr, nullptr);
    set_quiet_rank(mpi->rank() != 0);
    rank = mpi->rank();
    ranks = mpi->size();
    local_ranks = mpi->local_size();
  }
#endif
  const bool root = rank == 0;
  soup::SoupSettings settings;
  if (!parse_board_size(o.size, settings.w, settings.h)) {
    return usage_error("soup: --size " + board_size_refusal(o.size, "16x16") +
                       help_pointer("soup"));
  }
  FileRule rule;
  std::string error;
  if (!parse_rule_option(o.rule, rule, error)) {
    return usage_error("--rule: " + error + help_pointer("soup"));
  }
  if (rule.bounded) {
    return usage_error("--rule: " + o.rule +
                       ": soups run on the open plane; give the rule without a plane" +
                       help_pointer("soup"));
  }
  if (rule.value.birth_on_zero()) {
    return usage_error("--rule: " + o.rule + " has birth on 0, which the open plane cannot take" +
                       help_pointer("soup"));
  }
  if (!o.out.empty() && !o.checkpoint.empty() && OutputFile::same_file(o.out, o.checkpoint)) {
    return usage_error("soup: --out " + o.out + " and --checkpoint " + o.checkpoint +
                       " name the same file; give each its own");
  }
  settings.rule = rule.value;
  settings.density = o.density;
  settings.limits.max_generations = o.max_gens;
  // A rank not bound to its own cores takes its share of the node's.
  int threads = thread_count(o.threads);
  if (o.threads == 0 && local_ranks > 1 &&
      threads == static_cast<int>(std::thread::hardware_concurrency())) {
    threads = std::max(1, threads / local_ranks);
  }
  if (!o.one.empty()) {
    settings.seed = o.one;
    settings.count = 1;
    settings.named = true;
  } else {
    settings.seed = o.seed.empty() ? soup::fresh_seed() : o.seed;
    settings.count = o.count == 0 ? UINT64_MAX : o.count;
  }
  // One named soup is rank 0's alone; a search is shared. The ranks must
  // agree on a fresh seed: rank 0's is theirs.
  if (!root && !o.one.empty()) return 0;
  [[maybe_unused]] const bool shared = ranks > 1 && o.one.empty();
#ifdef TESSARWICK_MPI
  if (shared && o.seed.empty()) settings.seed = soup::text_of_rank_zero(settings.seed);
#endif
  soup::SoupSearch search(settings);
  if (!root) {
#ifdef TESSARWICK_MPI
    catch_stop_signals();
    if (!soup::run_soup_mpi(rank, ranks, search, threads, stop_requested(), {})) {
      return 128 + stop_signal();
    }
#endif
    return 0;
  }
  // A failure of rank 0 before the work ends the whole job (the other ranks
  // would wait for chunks).
  const auto fail = [&](int status) {
#ifdef TESSARWICK_MPI
    if (shared) mpi->abort(status);
#endif
    return status;
  };
  OutputFile out;
  if (!o.out.empty() && !out.open(o.out)) {
    complain("cannot write " + o.out + ": " + out.error());
    return fail(1);
  }
  if (!o.checkpoint.empty()) {
    std::error_code code;
    if (std::filesystem::exists(o.checkpoint, code)) {
      std::string text;
      if (!read_input(o.checkpoint, text, error, "a soup search checkpoint")) {
        complain(error);
        return fail(1);
      }
      if (!search.restore(text, error)) {
        complain("the checkpoint " + o.checkpoint + " " + error + "; remove it to start afresh");
        return fail(1);
      }
    }
    OutputFile trial;
    if (!trial.open(o.checkpoint)) {
      complain("cannot write the checkpoint " + o.checkpoint + ": " + trial.error());
      return fail(1);
    }
    trial.discard();
  }
  catch_stop_signals();

  ProgressLine progress(!o.quiet);
  const auto started = std::chrono::steady_clock::now();
  auto last_save = started;
  bool save_failed = false;
  const std::uint64_t total = settings.count == UINT64_MAX ? 0 : settings.count;
  const auto tick = [&] {
    progress.update(search.soups_done(), total, "soups");
    if (!o.checkpoint.empty() && !save_failed &&
        std::chrono::steady_clock::now() - last_save >
            std::chrono::duration<double>(o.checkpoint_every)) {
      save_failed = !save_checkpoint(search, o.checkpoint);
      last_save = std::chrono::steady_clock::now();
    }
  };
#ifdef TESSARWICK_MPI
  if (shared) {
    soup::run_soup_mpi(rank, ranks, search, threads, stop_requested(), tick);
  } else {
    search.run(o.one.empty() ? threads : 1, stop_requested(), tick);
  }
#else
  search.run(o.one.empty() ? threads : 1, stop_requested(), tick);
#endif
  progress.clear();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const bool stopped = stop_requested().load();
  if (stopped && !o.checkpoint.empty()) {
    if (!save_checkpoint(search, o.checkpoint)) return 1;
    if (!o.quiet) {
      complain("stopped; the checkpoint " + o.checkpoint + " holds " +
               std::to_string(search.soups_done()) + " soups");
    }
  }
  const soup::Haul haul = search.haul();
  const std::string text =
      o.json ? soup::haul_json(settings, haul) + "\n"
             : table(o, settings, haul, seconds, o.one.empty() ? threads * ranks : 1);
  if (!o.out.empty()) {
    if (!out.write(text) || !out.commit()) {
      complain("cannot write " + o.out + ": " + out.error());
      return 1;
    }
  } else {
    std::cout << text << std::flush;
  }
  if (stopped) return 128 + stop_signal();
  std::error_code ignored;
  if (!o.checkpoint.empty()) std::filesystem::remove(o.checkpoint, ignored);
  if (save_failed) {
    complain("the search is complete, but some checkpoint saves failed (see above)");
    return 1;
  }
  return 0;
}
