#ifndef TESSARWICK_COMMANDLINE_H
#define TESSARWICK_COMMANDLINE_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <streambuf>
#include <string>
#include <vector>

namespace CLI {
class App;
class Error;
class Option;
}  // namespace CLI

struct FileRule;

// What the subcommands share: their messages, their numbers and sizes, their
// input files and their progress line.

// "tessarwick: <message>" on standard error. Under an MPI launcher only rank 0
// speaks; the other ranks are made quiet with set_quiet_rank().
void complain(const std::string& message);
void set_quiet_rank(bool quiet);
// complain(), then the exit status of a bad command line (2).
int usage_error(const std::string& message);

// " (see tessarwick COMMAND --help)", which ends the refusals of a value on
// the command line; " (see tessarwick --help)" for an empty command.
std::string help_pointer(const std::string& command);

// Why `text` is not a board size WxH (`example` shows one): a side beyond
// 2147483647 is too large, anything else is not a size.
std::string board_size_refusal(const std::string& text, const std::string& example);

// A decimal number in [low, high] ("-" allowed), below 2^31 in size.
bool parse_number(const std::string& text, long& value, long low, long high);
// "X,Y", either coordinate possibly negative.
bool parse_place(const std::string& text, long& x, long& y);
// "WxH" with W and H whole numbers from 1 up (below 2^31).
bool parse_board_size(const std::string& text, int& w, int& h);
// "2G", "512M", "64K", "1000" (bytes); K, M, G, T are powers of 1024, an
// optional "iB" or "B" may follow.
bool parse_memory(const std::string& text, std::uint64_t& bytes);
// A byte count for people ("1.5 GiB").
std::string bytes_text(std::uint64_t bytes);

// A rule as --rule gives it: a rulestring or "Life", as pattern files write
// them, with an optional bounded plane ":Pw,h"; false with the reason.
bool parse_rule_option(const std::string& text, FileRule& rule, std::string& error);

// Option checks, said in words on the command line ("--scale must be a whole
// number from 1 up", "--scale is too large: at most 2147483647"). `high` is
// what the option's variable holds; whole_number_between says its range in
// full ("from 1 to 4096"), for an option whose limit is its own.
void whole_number_from(CLI::Option* option, std::uint64_t low, std::uint64_t high);
void whole_number_between(CLI::Option* option, std::uint64_t low, std::uint64_t high);

// The most threads --threads takes, in run and census alike.
constexpr int MAX_THREADS = 4096;
void number_between(CLI::Option* option, double low, double high);

// Checks what CLI11 words badly, before it parses: an unknown command or
// option (with the nearest valid name), an option whose value is missing
// (the next word is another option, or nothing follows "="), an option given
// twice and more words than the command reads. Returns the message, or
// nothing.
std::optional<std::string> check_command_line(const CLI::App& app, int argc, char** argv);

// "give a command: run or census (see tessarwick --help)".
std::string missing_command(const CLI::App& app);

// What CLI11 refused on the command line, in this program's words: one line
// naming the help of the command that was given.
std::string parse_failure_message(const CLI::App& app, const CLI::Error& error);

// Help texts in lines of at most 80 characters. Subcommands added afterwards
// take the same layout.
void use_wrapped_help(CLI::App& app);

// The known name nearest to `word` (by edit distance), if one is near enough
// to be a slip of the keyboard.
std::optional<std::string> nearest_name(const std::string& word,
                                        const std::vector<std::string>& names);

// A long count (the census, the soup search) stopped by SIGINT or SIGTERM:
// once catch_stop_signals() is called, either sets stop_requested(), the
// flag the count's threads look at, and stop_signal() says which came (0:
// none), for the exit status 128 + it.
void catch_stop_signals();
std::atomic<bool>& stop_requested();
int stop_signal();

// A progress line on standard error, drawn only when standard error is a
// terminal and the work has gone on for a second; redrawn a few times a
// second and wiped at the end.
class ProgressLine {
 public:
  explicit ProgressLine(bool wanted = true);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // `done` of `total` units (`unit` names them; a total of 0: no end known),
  // as often as is convenient:
  // between redraws it costs a clock reading.
  void update(std::uint64_t done, std::uint64_t total, const char* unit);
  void clear();

 private:
  bool enabled_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point next_;
};

#endif  // TESSARWICK_COMMANDLINE_H
