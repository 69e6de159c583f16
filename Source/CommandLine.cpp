/*
 * Turns command-line words into checked values and one-line messages, reads input and draws the
 * progress line on standard error. The number and size parsers return false on bad text and leave
 * the wording to the caller, who reports through complain or usage_error. check_command_line holds
 * the raw argv against the options registered in a CLI::App and uses nearest_name to suggest a
 * correction. InputFile is a stream buffer that must be opened before it yields data and then
 * refills one chunk at a time. quiet_rank is shared state that silences complain.
 */
#include "CommandLine.h"

#include <fcntl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "Patterns.h"

namespace {

bool quiet_rank = false;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A word that stands for a value rather than an option: "-" (standard
// input or output) and negative numbers ("-3", "-3,4", "-.5").
bool looks_like_value(const std::string& word) {
  // The order of the tests keeps the indexing valid: once the empty word and a lone "-" are
  // settled, word[1] exists. So "-3,4" counts as a value, while "-x" and "--gens" do not.
  return word.empty() || word[0] != '-' || word == "-" || is_digit(word[1]) || word[1] == '.';
}

std::string help_hint(const CLI::App& app) {
  return " (see tessarwick " + (app.get_parent() != nullptr ? app.get_name() + " " : "") +
         "--help)";
}

// CLI11 keeps long names without their dashes, so name must come without them too; callers strip
// the "--" first. Returns null when no option matches exactly.
const CLI::Option* long_option(const CLI::App& app, const std::string& name) {
  for (const CLI::Option* option : app.get_options()) {
    const auto& names = option->get_lnames();
    if (std::find(names.begin(), names.end(), name) != names.end()) return option;
  }
  return nullptr;
}

std::vector<std::string> long_names(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::Option* option : app.get_options()) {
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
  }
  return names;
}

std::string unknown(const std::string& what, const std::string& word,
                    const std::vector<std::string>& names) {
  std::string message = "unknown " + what + " " + word;
  if (const auto near = nearest_name(word, names)) message += "; did you mean " + *near + "?";
  return message;
}

}  // namespace

void complain(const std::string& message) {
  if (!quiet_rank) std::cerr << "tessarwick: " << message << std::endl;
}

void set_quiet_rank(bool quiet) { quiet_rank = quiet; }

int usage_error(const std::string& message) {
  complain(message);
  return 2;
}

// Accepts an optional minus and decimal digits, nothing else: "+5", " 5" and "-" are refused. The
// INT_MAX test after each digit stops long before a 64-bit long could overflow, however long the
// text is. value is written before the range test, so after false it may hold an out-of-range
// number.
bool parse_number(const std::string& text, long& value, long low, long high) {
  if (text.empty()) return false;
  std::size_t at = 0;
  const bool negative = text[0] == '-';
  if (negative) ++at;
  if (at >= text.size()) return false;
  long result = 0;
  for (; at < text.size(); ++at) {
    if (!is_digit(text[at])) return false;
    result = result * 10 + (text[at] - '0');
    if (result > INT_MAX) return false;
  }
  value = negative ? -result : result;
  return value >= low && value <= high;
}

bool parse_place(const std::string& text, long& x, long& y) {
  const std::size_t comma = text.find(',');
  return comma != std::string::npos &&
         parse_number(text.substr(0, comma), x, -static_cast<long>(INT_MAX), INT_MAX) &&
         parse_number(text.substr(comma + 1), y, -static_cast<long>(INT_MAX), INT_MAX);
}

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

bool parse_memory(const std::string& text, std::uint64_t& bytes) {
  std::size_t at = 0;
  std::uint64_t value = 0;
  for (; at < text.size() && is_digit(text[at]); ++at) {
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

// Turns the reader's PatternError into false and a text, so callers need no try block. rule is
// assigned only when the reading succeeds.
bool parse_rule_option(const std::string& text, FileRule& rule, std::string& error) {
  if (text.empty()) {
    error = "the rule is empty; give one such as B3/S23 or Life";
    return false;
  }
  try {
    rule = read_file_rule(text);
    return true;
  } catch (const PatternError& fault) {
    error = fault.what();
    return false;
  }
}

bool read_input(const std::string& path, std::string& text, std::string& error,
                const std::string& what) {
  if (path == "-") {
    std::ostringstream all;
    all << std::cin.rdbuf();
    text = all.str();
    return true;
  }
  std::error_code code;
  if (std::filesystem::is_directory(path, code)) {
    error = path + ": is a folder, not " + what;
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

namespace {
constexpr std::size_t INPUT_CHUNK = std::size_t{1} << 16;
}  // namespace

InputFile::~InputFile() {
  // Standard input is borrowed, not owned: only a descriptor that came from ::open is closed here.
  if (owned_ && fd_ >= 0) close(fd_);
}

bool InputFile::open(const std::string& path, std::string& error, const std::string& what) {
  path_ = path == "-" ? "<stdin>" : path;
  if (path == "-") {
    fd_ = STDIN_FILENO;
  } else {
    std::error_code code;
    if (std::filesystem::is_directory(path, code)) {
      error = path + ": is a folder, not " + what;
      return false;
    }
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      error = path + ": " + std::strerror(errno);
      return false;
    }
    owned_ = true;
  }
  buffer_ = std::make_unique<char[]>(INPUT_CHUNK);
  // Three equal pointers make an empty get area, so the first read from the stream goes to
  // underflow.
  setg(buffer_.get(), buffer_.get(), buffer_.get());
  return true;
}

// Refills the buffer with one read and returns its first character without consuming it, as a
// stream buffer must. A short read is fine, because the get area ends after the bytes received. A
// failed read throws, which an istream's extraction turns into badbit unless its exception mask
// asks for a rethrow.
InputFile::int_type InputFile::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (fd_ < 0) return traits_type::eof();
  for (;;) {
    const ssize_t got = ::read(fd_, buffer_.get(), INPUT_CHUNK);
    // A signal can interrupt the read before data arrives; that is no error, so the read is tried
    // again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw std::runtime_error(std::strerror(errno));
    if (got == 0) return traits_type::eof();
    setg(buffer_.get(), buffer_.get(), buffer_.get() + got);
    return traits_type::to_int_type(*gptr());
  }
}

void whole_number_from(CLI::Option* option, long low) {
  option->check(CLI::Validator(
      [low](std::string& value) -> std::string {
        std::string refusal = "must be a whole number from " + std::to_string(low) + " up, not ";
        refusal += value.empty() ? "nothing" : value;
        // Eighteen digits stay below the maximum of a 64-bit long, so the sum below cannot
        // overflow; leading zeros count towards the limit. CLI11 takes a non-empty result as a
        // refusal and an empty one as acceptance.
        if (value.empty() || value.size() > 18) return refusal;
        long number = 0;
        for (const char c : value) {
          if (!is_digit(c)) return refusal;
          number = number * 10 + (c - '0');
        }
        return number < low ? refusal : "";
      },
      "", ""));
}

void number_between(CLI::Option* option, double low, double high) {
  option->check(CLI::Validator(
      [low, high](std::string& value) -> std::string {
        std::ostringstream expected;
        expected << "must be a number from " << low << " to " << high << ", not " << value;
        char* end = nullptr;
        errno = 0;
        const double number = std::strtod(value.c_str(), &end);
        // An empty value needs its own test, since strtod then leaves end at the terminator as if
        // everything had been read. Writing the range as a negated "inside" also refuses NaN, for
        // which both comparisons are false; errno catches 1e999.
        if (value.empty() || *end != '\0' || errno != 0 || !(number >= low && number <= high)) {
          return expected.str();
        }
        return "";
      },
      "", ""));
}

// Gives the name with the fewest single-letter insertions, deletions and replacements, the first
// one on a tie. "--sead" is one edit from "--seed" and 2 * 1 < 6, so it is suggested; "rn" is one
// edit from "run", but 2 * 1 < 2 fails, so nothing is.
std::optional<std::string> nearest_name(const std::string& word,
                                        const std::vector<std::string>& names) {
  std::optional<std::string> best;
  std::size_t best_distance = 0;
  for (const std::string& name : names) {
    // Levenshtein distance, one row at a time.
    std::vector<std::size_t> row(name.size() + 1);
    for (std::size_t j = 0; j <= name.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= word.size(); ++i) {
      // diagonal keeps the previous row's entry at j - 1, which row[j - 1] no longer holds by the
      // time it is needed.
      std::size_t diagonal = row[0];
      row[0] = i;
      for (std::size_t j = 1; j <= name.size(); ++j) {
        const std::size_t above = row[j];
        row[j] = std::min(
            {row[j] + 1, row[j - 1] + 1, diagonal + (word[i - 1] == name[j - 1] ? 0U : 1U)});
        diagonal = above;
      }
    }
    const std::size_t distance = row[name.size()];
    if (!best || distance < best_distance) {
      best = name;
      best_distance = distance;
    }
  }
  // A slip: at most two edits, and fewer than half the word's letters.
  if (best && best_distance <= 2 && 2 * best_distance < word.size()) return best;
  return std::nullopt;
}

// Returns a message for the first fault found. After the command name only words starting with
// "--" are examined; short options and positional words are passed over without a verdict.
std::optional<std::string> check_command_line(const CLI::App& app, int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  const std::string first = argv[1];
  const CLI::App* command = nullptr;
  std::vector<std::string> commands;
  // The accept-all filter matters: without an argument CLI11 returns just the subcommands it has
  // already parsed.
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    commands.push_back(sub->get_name());
    if (sub->get_name() == first) command = sub;
  }
  if (command == nullptr) {
    if (first.rfind("--", 0) == 0 && long_option(app, first.substr(2)) != nullptr) {
      return std::nullopt;
    }
    if (first == "-h") return std::nullopt;
    if (first[0] == '-') return unknown("option", first, long_names(app)) + help_hint(app);
    return unknown("command", first, commands) + help_hint(app);
  }
  for (int i = 2; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--") break;
    if (word.rfind("--", 0) != 0) continue;
    const std::size_t equals = word.find('=');
    const std::string name = word.substr(0, equals);
    const CLI::Option* option = long_option(*command, name.substr(2));
    if (option == nullptr) {
      return command->get_name() + ": " + unknown("option", name, long_names(*command)) +
             help_hint(*command);
    }
    // A flag takes no value and "--name=value" carries its own, so in both cases the next word is
    // not looked at.
    if (option->get_items_expected_max() == 0 || equals != std::string::npos) continue;
    if (i + 1 >= argc) {
      return command->get_name() + ": " + name + " needs a value" + help_hint(*command);
    }
    const std::string next = argv[i + 1];
    // "--rule --gens 5" stops here with "--rule needs a value before --gens", while "--at -3,4"
    // goes on.
    if (!looks_like_value(next)) {
      std::string message = command->get_name() + ": " + name + " needs a value before ";
      message += next;
      message += help_hint(*command);
      return message;
    }
    ++i;
  }
  return std::nullopt;
}

ProgressLine::ProgressLine(bool wanted)
    : enabled_(wanted && isatty(STDERR_FILENO) != 0),
      start_(std::chrono::steady_clock::now()),
      next_(start_ + std::chrono::seconds(1)) {}

ProgressLine::~ProgressLine() { clear(); }

void ProgressLine::update(std::uint64_t done, std::uint64_t total, const char* unit) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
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
  if (rate > 0 && total >= done) {
    line << ", " << std::fixed << std::setprecision(0) << static_cast<double>(total - done) / rate
         << " s left";
  }
  line << "\033[K";
  std::cerr << line.str() << std::flush;
  shown_ = true;
}

void ProgressLine::clear() {
  // shown_ makes a repeated call, such as the destructor's after an explicit clear, print nothing.
  if (shown_) std::cerr << "\r\033[K" << std::flush;
  shown_ = false;
}
