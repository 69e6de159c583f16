#include "program/CommandLine.h"

#include <fcntl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <set>
#include <sstream>

#include "patterns/Patterns.h"

namespace {

bool quiet_rank = false;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A word that stands for a value rather than an option: "-" (standard
// input or output) and negative numbers ("-3", "-3,4", "-.5").
bool looks_like_value(const std::string& word) {
  return word.empty() || word[0] != '-' || word == "-" || is_digit(word[1]) || word[1] == '.';
}

std::string help_hint(const CLI::App& app) {
  return help_pointer(app.get_parent() != nullptr ? app.get_name() : "");
}

const CLI::Option* long_option(const CLI::App& app, const std::string& name) {
  for (const CLI::Option* option : app.get_options()) {
    const auto& names = option->get_lnames();
    if (std::find(names.begin(), names.end(), name) != names.end()) return option;
  }
  return nullptr;
}

const CLI::Option* short_option(const CLI::App& app, const std::string& name) {
  for (const CLI::Option* option : app.get_options()) {
    const auto& names = option->get_snames();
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

// "unexpected argument: 5", "unexpected arguments: 5 6", in the order given.
std::string unexpected(const std::vector<std::string>& words) {
  std::string message = words.size() > 1 ? "unexpected arguments:" : "unexpected argument:";
  for (const std::string& word : words) message += " " + (word.empty() ? "\"\"" : word);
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

std::string help_pointer(const std::string& command) {
  return " (see tessarwick " + (command.empty() ? "" : command + " ") + "--help)";
}

std::string board_size_refusal(const std::string& text, const std::string& example) {
  const std::size_t x = text.find_first_of("xX");
  long side = 0;
  // A side from 1 up, or one of digits beyond INT_MAX.
  const auto side_or_over = [&side](const std::string& part, bool& over) {
    if (parse_number(part, side, 1, INT_MAX)) return true;
    over = over || (!part.empty() && std::all_of(part.begin(), part.end(), is_digit) &&
                    part.find_first_not_of('0') != std::string::npos);
    return over;
  };
  bool over = false;
  if (x != std::string::npos && side_or_over(text.substr(0, x), over) &&
      side_or_over(text.substr(x + 1), over) && over) {
    return "\"" + text + "\" is too large: a side is at most " + std::to_string(INT_MAX);
  }
  return "\"" + text + "\" is not a board size WxH, such as " + example;
}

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

bool parse_rule_option(const std::string& text, FileRule& rule, std::string& error) {
  try {
    rule = read_file_rule(text);
    return true;
  } catch (const PatternError& fault) {
    error = fault.what();
    return false;
  }
}

namespace {

// A whole number in [low, high]: "must be a whole number from LOW up" (or
// "from LOW to HIGH" where the range is the option's own, not its type's),
// and a number beyond HIGH is said to be too large.
void whole_number(CLI::Option* option, std::uint64_t low, std::uint64_t high, bool range) {
  option->check(CLI::Validator(
      [low, high, range](std::string& value) -> std::string {
        std::string refusal = "must be a whole number from " + std::to_string(low) +
                              (range ? " to " + std::to_string(high) : std::string(" up")) +
                              ", not ";
        refusal += value.empty() ? "nothing" : value;
        if (value.empty()) return refusal;
        std::uint64_t number = 0;
        bool over = false;
        for (const char c : value) {
          if (!is_digit(c)) return refusal;
          const auto digit = static_cast<std::uint64_t>(c - '0');
          if (digit > high || number > (high - digit) / 10) over = true;
          if (!over) number = number * 10 + digit;
        }
        if (over) return "is too large: at most " + std::to_string(high) + ", not " + value;
        return number < low ? refusal : "";
      },
      "", ""));
}

}  // namespace

void whole_number_from(CLI::Option* option, std::uint64_t low, std::uint64_t high) {
  whole_number(option, low, high, false);
}

void whole_number_between(CLI::Option* option, std::uint64_t low, std::uint64_t high) {
  whole_number(option, low, high, true);
}

void number_between(CLI::Option* option, double low, double high) {
  option->check(CLI::Validator(
      [low, high](std::string& value) -> std::string {
        std::ostringstream expected;
        expected << std::setprecision(10) << "must be a number from " << low << " to " << high
                 << ", not " << value;
        char* end = nullptr;
        errno = 0;
        const double number = std::strtod(value.c_str(), &end);
        if (value.empty() || *end != '\0' || errno != 0 || !(number >= low && number <= high)) {
          return expected.str();
        }
        return "";
      },
      "", ""));
}

std::optional<std::string> nearest_name(const std::string& word,
                                        const std::vector<std::string>& names) {
  std::optional<std::string> best;
  std::size_t best_distance = 0;
  for (const std::string& name : names) {
    // Levenshtein distance, one row at a time.
    std::vector<std::size_t> row(name.size() + 1);
    for (std::size_t j = 0; j <= name.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= word.size(); ++i) {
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
  // A slip: at most two edits, and fewer than half the word's letters; or
  // one edit of a word of two letters or more ("rn" for "run").
  if (best && best_distance <= 2 &&
      (2 * best_distance < word.size() || (best_distance == 1 && word.size() >= 2))) {
    return best;
  }
  return std::nullopt;
}

std::optional<std::string> check_command_line(const CLI::App& app, int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  const std::string first = argv[1];
  const CLI::App* command = nullptr;
  std::vector<std::string> commands;
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    commands.push_back(sub->get_name());
    if (sub->get_name() == first) command = sub;
  }
  if (command == nullptr) {
    if (first.rfind("--", 0) == 0 && long_option(app, first.substr(2)) != nullptr) {
      return std::nullopt;
    }
    if (first == "-h") return std::nullopt;
    if (first == "--" || first.empty()) return missing_command(app);
    if (first[0] == '-') return unknown("option", first, long_names(app)) + help_hint(app);
    return unknown("command", first, commands) + help_hint(app);
  }
  const std::string where = command->get_name() + ": ";
  std::vector<std::string> positionals;
  std::vector<const CLI::Option*> given;
  bool help = false;
  for (int i = 2; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--") {
      positionals.insert(positionals.end(), argv + i + 1, argv + argc);
      break;
    }
    if (looks_like_value(word)) {
      positionals.push_back(word);
      continue;
    }
    const std::size_t equals = word.find('=');
    const std::string name = word.substr(0, equals);
    const CLI::Option* option = nullptr;
    if (name.rfind("--", 0) == 0) {
      option = long_option(*command, name.substr(2));
    } else {
      option = short_option(*command, name.substr(1));
    }
    if (option == nullptr) {
      return where + unknown("option", name, long_names(*command)) + help_hint(*command);
    }
    if (option == command->get_help_ptr()) help = true;
    if (option->get_items_expected_max() == 0) continue;
    // Each option with a value is given once: a second would silently
    // replace the first.
    if (std::find(given.begin(), given.end(), option) != given.end()) {
      return where + name + " is given twice" + help_hint(*command);
    }
    given.push_back(option);
    if (equals != std::string::npos) {
      if (equals + 1 == word.size()) return where + name + " needs a value" + help_hint(*command);
      continue;
    }
    if (i + 1 >= argc) return where + name + " needs a value" + help_hint(*command);
    const std::string next = argv[i + 1];
    if (!looks_like_value(next)) {
      std::string message = where + name + " needs a value before ";
      message += next;
      message += help_hint(*command);
      return message;
    }
    ++i;
  }
  const std::size_t wanted =
      command->get_options([](const CLI::Option* option) { return option->get_positional(); })
          .size();
  if (!help && positionals.size() > wanted) {
    const std::vector<std::string> extra(positionals.begin() + static_cast<long>(wanted),
                                         positionals.end());
    return where + unexpected(extra) + help_hint(*command);
  }
  return std::nullopt;
}

std::string missing_command(const CLI::App& app) {
  std::string names;
  const auto commands = app.get_subcommands([](const CLI::App*) { return true; });
  for (std::size_t i = 0; i < commands.size(); ++i) {
    if (i > 0) names += i + 1 == commands.size() ? " or " : ", ";
    names += commands[i]->get_name();
  }
  return "give a command: " + names + help_hint(app);
}

namespace {

// The text of `message` after `marker`, or "" where it is not there.
std::string after(const std::string& message, const std::string& marker) {
  const std::size_t at = message.find(marker);
  return at == std::string::npos ? "" : message.substr(at + marker.size());
}

// CLI11's words for an option it parsed, in this program's own. Its
// messages start with the option's name ("--gens: ..."), and the details
// follow in phrases of its own.
std::string option_failure(const CLI::App& command, const std::string& kind, std::string message) {
  // ConversionError: "Could not convert: --quiet = maybe", "The value x is
  // not an allowed value for --y".
  const std::string conversion = "Could not convert: ";
  if (message.rfind(conversion, 0) == 0) message.erase(0, conversion.size());
  const std::string allowed = after(message, " is not an allowed value for ");
  if (!allowed.empty()) {
    message = allowed + " = " + message.substr(10, message.find(" is not an allowed") - 10);
  }
  const std::string name = message.substr(0, message.find_first_of(": "));
  const CLI::Option* option =
      name.rfind("--", 0) == 0 ? long_option(command, name.substr(2)) : nullptr;
  const bool flag = option != nullptr && option->get_items_expected_max() == 0;
  if (kind == "ValidationError") {
    const std::string detail = after(message, ": ");
    // CLI::IsMember: "xyz not in {rle,cells}".
    const std::size_t not_in = detail.find(" not in {");
    if (not_in != std::string::npos) {
      std::string choices = detail.substr(not_in + 9);
      if (!choices.empty() && choices.back() == '}') choices.pop_back();
      const std::size_t last = choices.rfind(',');
      if (last != std::string::npos) choices.replace(last, 1, " or ");
      std::string listed;
      for (const char c : choices) listed += c == ',' ? std::string(", ") : std::string(1, c);
      return name + " must be " + listed + ", not " + detail.substr(0, not_in);
    }
    // The program's own checks say "must be ..." or "is too large ...":
    // "--scale must be ...".
    if (detail.rfind("must ", 0) == 0 || detail.rfind("is ", 0) == 0) return name + " " + detail;
    return name + ": " + detail;
  }
  if (kind == "ArgumentMismatch") {
    if (flag) return name + " takes no value";
    const std::string received = after(message, "required but received ");
    if (message.find(": At Most ") != std::string::npos && !received.empty()) {
      return name + " is given " + (received == "2" ? std::string("twice") : received + " times");
    }
    return name + " needs a value";
  }
  if (kind == "ConversionError") {
    const std::string value = after(message, " = ");
    if (flag) return name + " takes no value" + (value.empty() ? "" : ", not " + value);
    return name + " cannot be " + (value.empty() ? "read" : value);
  }
  return "";
}

}  // namespace

std::string parse_failure_message(const CLI::App& app, const CLI::Error& error) {
  const CLI::App* command = nullptr;
  for (const CLI::App* sub : app.get_subcommands()) command = sub;
  const CLI::App& where = command != nullptr ? *command : app;
  const std::string prefix = command != nullptr ? command->get_name() + ": " : "";
  const std::string kind = error.get_name();
  std::string message = error.what();
  if (kind == "ExtrasError") {
    const std::vector<std::string> extra = where.remaining();
    return prefix + unexpected(extra) + help_hint(where);
  }
  if (kind == "RequiredError") {
    if (command == nullptr) return missing_command(app);
    // "board is required": the positional is missing.
    const std::string name = message.substr(0, message.find(' '));
    return prefix + "the " + name + " is missing" + help_hint(where);
  }
  if (kind == "ExcludesError") {
    // "--gens excludes --until-settled".
    const std::size_t at = message.find(" excludes ");
    if (at != std::string::npos) {
      return message.substr(0, at) + " and " + message.substr(at + 10) +
             " cannot be given together" + help_hint(where);
    }
  }
  if (kind == "RequiresError") return message + help_hint(where);
  if (command != nullptr) {
    const std::string said = option_failure(*command, kind, message);
    if (!said.empty()) return said + help_hint(where);
  }
  // Anything else CLI11 might say, as a sentence of this program's.
  if (!message.empty()) {
    message[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(message[0])));
  }
  return prefix + message + help_hint(where);
}

namespace {

constexpr std::size_t HELP_WIDTH = 80;
constexpr std::size_t HELP_COLUMN = 30;  // where descriptions start

// `text` in lines of at most `width` characters, broken between words (a
// longer word has a line of its own), its own line breaks kept; the first
// line goes on from `column`, every other starts with `indent` spaces
// (`width` counts both).
std::string wrapped(const std::string& text, std::size_t width, std::size_t indent,
                    std::size_t column) {
  std::string out;
  std::size_t start = 0;
  const std::string margin(indent, ' ');
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::istringstream words(text.substr(start, end - start));
    std::string word;
    bool first = true;
    while (words >> word) {
      if (!first && column + 1 + word.size() > width) {
        out += "\n" + margin;
        column = indent;
      } else if (!first) {
        out += ' ';
        ++column;
      }
      out += word;
      column += word.size();
      first = false;
    }
    if (end >= text.size()) break;
    out += "\n" + margin;
    column = indent;
    start = end + 1;
  }
  return out;
}

// CLI11's help, wrapped to 80 columns: names on the left, descriptions from
// column 30 (on the next line where a name is too long for its column).
class WrappingFormatter : public CLI::Formatter {
 public:
  WrappingFormatter() { column_width(HELP_COLUMN); }

  // After the name: the value's name ("N", "FILE"), then "(required)",
  // "(with --until-settled)" or "(not with --gens)" as the option asks.
  std::string make_option_opts(const CLI::Option* option) const override {
    std::string out;
    if (!option->get_type_name().empty()) out += " " + option->get_type_name();
    if (option->get_required()) out += " (required)";
    const auto names = [](const std::set<CLI::Option*>& options) {
      std::string listed;
      for (const CLI::Option* other : options) {
        listed += (listed.empty() ? "" : " or ") + other->get_name();
      }
      return listed;
    };
    if (!option->get_needs().empty()) out += " (with " + names(option->get_needs()) + ")";
    if (!option->get_excludes().empty()) out += " (not with " + names(option->get_excludes()) + ")";
    return out;
  }
  std::string make_option(const CLI::Option* option, bool positional) const override {
    return entry(make_option_name(option, positional) + make_option_opts(option),
                 make_option_desc(option));
  }
  std::string make_subcommand(const CLI::App* command) const override {
    return entry(command->get_display_name(true), command->get_description());
  }
  std::string make_description(const CLI::App* app) const override {
    const std::string text = CLI::Formatter::make_description(app);
    return wrapped(text, HELP_WIDTH, 0, 0);
  }
  std::string make_footer(const CLI::App* app) const override {
    const std::string text = app->get_footer();
    return text.empty() ? text : wrapped(text, HELP_WIDTH, 0, 0) + "\n";
  }

 private:
  static std::string entry(const std::string& name, const std::string& description) {
    std::string out = "  " + wrapped(name, HELP_WIDTH, 4, 2);
    if (description.empty()) return out + "\n";
    const std::size_t last_line = out.size() - std::min(out.size(), out.rfind('\n') + 1);
    if (out.find('\n') != std::string::npos || last_line + 2 > HELP_COLUMN) {
      out += "\n" + std::string(HELP_COLUMN, ' ');
    } else {
      out += std::string(HELP_COLUMN - out.size(), ' ');
    }
    return out + wrapped(description, HELP_WIDTH, HELP_COLUMN, HELP_COLUMN) + "\n";
  }
};

}  // namespace

void use_wrapped_help(CLI::App& app) {
  app.formatter(std::make_shared<WrappingFormatter>());
  app.set_help_flag("-h,--help", "Show this help and exit");
}

namespace {

std::atomic<bool> stop_flag{false};
volatile std::sig_atomic_t stop_number = 0;

extern "C" void on_stop_signal(int signal) {
  stop_number = signal;
  stop_flag.store(true);
}

}  // namespace

void catch_stop_signals() {
  std::signal(SIGINT, on_stop_signal);
  std::signal(SIGTERM, on_stop_signal);
}
std::atomic<bool>& stop_requested() { return stop_flag; }
int stop_signal() { return stop_number; }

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
  line << "\r" << done;
  if (total > 0) line << " / " << total;
  line << " " << unit << ", " << std::fixed << std::setprecision(1) << shown << scale
       << " a second";
  if (rate > 0 && total > 0 && total >= done) {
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
