#include "Patterns.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <string>

#include "Gzip.h"
#include "MainHeader.h"

namespace {

// Coordinates and sizes of a pattern stay below 2^31, so that every cell has
// an int place on a board.
constexpr long COORD_LIMIT = INT_MAX;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

std::string quoted_char(char c) {
  if (std::isprint(static_cast<unsigned char>(c)) != 0) return std::string("'") + c + "'";
  return "byte " + std::to_string(static_cast<unsigned char>(c));
}

// A cursor over the text that knows its line and column.
class Cursor {
 public:
  explicit Cursor(const std::string& text) : text_(text) {}
  bool done() const { return at_ >= text_.size(); }
  char peek() const { return text_[at_]; }
  char take() {
    const char c = text_[at_++];
    if (c == '\n') {
      ++line_;
      column_ = 1;
    } else {
      ++column_;
    }
    return c;
  }
  long line() const { return line_; }
  long column() const { return column_; }
  // The rest of the current line (without its newline), consumed.
  std::string take_line() {
    std::string line;
    while (!done() && peek() != '\n') line += take();
    if (!done()) take();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  [[noreturn]] void fail(const std::string& message) const {
    throw PatternError(line_, column_, message);
  }

 private:
  const std::string& text_;
  std::size_t at_ = 0;
  long line_ = 1;
  long column_ = 1;
};

// A decimal number of at most COORD_LIMIT; `what` names it in messages.
long read_count(Cursor& in, const char* what) {
  const long line = in.line();
  const long column = in.column();
  long value = 0;
  while (!in.done() && is_digit(in.peek())) {
    value = value * 10 + (in.take() - '0');
    if (value > COORD_LIMIT)
      throw PatternError(line, column, std::string(what) + " is 2^31 or more");
  }
  return value;
}

// A signed decimal number inside a line, from position `at` on.
bool parse_long(const std::string& text, std::size_t& at, long& value) {
  const bool negative = at < text.size() && text[at] == '-';
  if (negative || (at < text.size() && text[at] == '+')) ++at;
  if (at >= text.size() || !is_digit(text[at])) return false;
  value = 0;
  for (; at < text.size() && is_digit(text[at]); ++at) {
    value = value * 10 + (text[at] - '0');
    if (value > COORD_LIMIT) return false;
  }
  if (negative) value = -value;
  return true;
}

// "#CXRLE Pos=x,y Gen=g" (either field may be missing).
void read_cxrle(const std::string& line, long line_number, Pattern& pattern) {
  const std::size_t pos = line.find("Pos=");
  if (pos != std::string::npos) {
    std::size_t at = pos + 4;
    long x = 0;
    long y = 0;
    if (!parse_long(line, at, x) || at >= line.size() || line[at] != ',' ||
        !parse_long(line, ++at, y)) {
      throw PatternError(line_number, static_cast<long>(pos) + 1,
                         "#CXRLE Pos= needs two whole numbers, as in Pos=-3,-1");
    }
    pattern.has_pos = true;
    pattern.pos_x = x;
    pattern.pos_y = y;
  }
  const std::size_t gen = line.find("Gen=");
  if (gen != std::string::npos) {
    std::size_t at = gen + 4;
    std::uint64_t value = 0;
    if (at >= line.size() || !is_digit(line[at])) {
      throw PatternError(line_number, static_cast<long>(gen) + 1, "#CXRLE Gen= needs a number");
    }
    for (; at < line.size() && is_digit(line[at]); ++at) {
      const auto digit = static_cast<std::uint64_t>(line[at] - '0');
      if (value > (UINT64_MAX - digit) / 10) {
        throw PatternError(line_number, static_cast<long>(gen) + 1, "#CXRLE Gen= is too large");
      }
      value = value * 10 + digit;
    }
    pattern.generation = value;
  }
}

// The file's rule; with `rule_given` only its bounded plane counts, and a rule
// or topology this engine cannot run is no fault.
void apply_file_rule(const std::string& text, long line, long column, bool rule_given,
                     Pattern& pattern) {
  try {
    const FileRule rule = read_file_rule(text);
    pattern.rule = rule.rule;
    pattern.bounded = rule.bounded;
    pattern.plane_width = rule.plane_width;
    pattern.plane_height = rule.plane_height;
  } catch (const PatternError& error) {
    if (!rule_given) throw PatternError(line, column, error.what());
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) return;
    try {
      const FileRule plane = read_file_rule("B3/S23" + text.substr(colon));
      pattern.bounded = true;
      pattern.plane_width = plane.plane_width;
      pattern.plane_height = plane.plane_height;
    } catch (const PatternError&) {
      pattern.dropped_topology = text.substr(colon + 1);
    }
  }
}

// "x = m, y = n, rule = r": fields in this order, spaces anywhere between
// tokens, the rule optional and running to the end of the line.
void read_header(const std::string& line, long line_number, bool rule_given, Pattern& pattern) {
  std::size_t at = 0;
  auto fail = [&](const std::string& message) {
    throw PatternError(line_number, static_cast<long>(at) + 1, message);
  };
  auto skip_spaces = [&] {
    while (at < line.size() && is_space(line[at])) ++at;
  };
  auto expect = [&](char c, const char* message) {
    skip_spaces();
    if (at >= line.size() || lower(line[at]) != c) fail(message);
    ++at;
  };
  auto number = [&](const char* name) {
    skip_spaces();
    if (at >= line.size() || !is_digit(line[at])) {
      fail(std::string("the header's ") + name + " needs a number of cells from 0 up");
    }
    long value = 0;
    for (; at < line.size() && is_digit(line[at]); ++at) {
      value = value * 10 + (line[at] - '0');
      if (value > COORD_LIMIT) fail(std::string("the header's ") + name + " is 2^31 or more");
    }
    return value;
  };
  const char* malformed = "the RLE header should read \"x = <width>, y = <height>, rule = <rule>\"";
  expect('x', malformed);
  expect('=', malformed);
  pattern.header_width = number("x");
  expect(',', malformed);
  expect('y', malformed);
  expect('=', malformed);
  pattern.header_height = number("y");
  skip_spaces();
  if (at < line.size()) {
    expect(',', malformed);
    skip_spaces();
    if (line.compare(at, 4, "rule") != 0) fail(malformed);
    at += 4;
    expect('=', malformed);
    skip_spaces();
    std::size_t end = line.size();
    while (end > at && is_space(line[end - 1])) --end;
    if (end == at) fail("the header's rule is empty");
    apply_file_rule(line.substr(at, end - at), line_number, static_cast<long>(at) + 1, rule_given,
                    pattern);
  }
  pattern.width = pattern.header_width;
  pattern.height = pattern.header_height;
}

Pattern read_rle(const std::string& text, bool rule_given) {
  Pattern pattern;
  Cursor in(text);
  // '#' lines and blank lines, then the header.
  for (;;) {
    if (in.done()) in.fail("the RLE header (x = <width>, y = <height>) is missing");
    const long line_number = in.line();
    if (in.peek() == '#') {
      const std::string line = in.take_line();
      if (line.rfind("#CXRLE", 0) == 0) read_cxrle(line, line_number, pattern);
      pattern.comments.push_back(line);
      continue;
    }
    std::string line = in.take_line();
    if (std::all_of(line.begin(), line.end(), is_space)) continue;
    if (lower(line[line.find_first_not_of(" \t")]) != 'x') {
      throw PatternError(line_number, 1,
                         "the RLE header (x = <width>, y = <height>) is missing before the cells");
    }
    read_header(line, line_number, rule_given, pattern);
    break;
  }

  // The cells. (x, y) is where the next run starts.
  long x = 0;
  long y = 0;
  long max_x = 0;  // one past the rightmost live cell
  // Where the last item ended: a file that stops early is reported there.
  long end_line = in.line();
  long end_column = in.column();
  const char* cut_short = "the file ends before the '!' that closes the pattern";
  for (;;) {
    if (in.done()) throw PatternError(end_line, end_column, cut_short);
    const char c = in.peek();
    if (is_space(c) || c == '\n') {
      in.take();
      continue;
    }
    if (c == '!') break;
    const long line = in.line();
    const long column = in.column();
    long count = 1;
    if (is_digit(c)) {
      count = read_count(in, "a run count");
      if (count == 0) throw PatternError(line, column, "a run count of 0");
      if (in.done()) in.fail(cut_short);
    } else if (c == '-') {
      in.fail("a negative run count");
    }
    const char tag = in.peek();
    if (tag != '$' && std::isalpha(static_cast<unsigned char>(tag)) == 0) {
      if (is_digit(c))
        in.fail("a run count must be followed by b, o or $, not " + quoted_char(tag));
      in.fail("unexpected " + quoted_char(tag) + " in the RLE cells");
    }
    in.take();
    end_line = in.line();
    end_column = in.column();
    if (tag == '$') {
      y += count;
      x = 0;
      if (y >= COORD_LIMIT)
        throw PatternError(line, column, "the pattern is 2^31 rows tall or more");
      continue;
    }
    if (x + count > COORD_LIMIT) {
      throw PatternError(line, column, "the pattern is 2^31 cells wide or more");
    }
    if (tag != 'b') {
      if (!pattern.runs.empty() && pattern.runs.back().y == y &&
          pattern.runs.back().x + pattern.runs.back().length == x) {
        pattern.runs.back().length += count;
      } else {
        pattern.runs.push_back({x, y, count});
      }
      max_x = std::max(max_x, x + count);
      pattern.height = std::max(pattern.height, y + 1);
    }
    x += count;
  }
  pattern.width = std::max(pattern.width, max_x);
  return pattern;
}

Pattern read_plaintext(const std::string& text) {
  Pattern pattern;
  Cursor in(text);
  long y = 0;
  long rows = 0;  // rows up to the last non-empty one
  while (!in.done()) {
    if (in.peek() == '!') {
      pattern.comments.push_back(in.take_line());
      continue;
    }
    long x = 0;
    bool any = false;
    while (!in.done() && in.peek() != '\n') {
      const char c = in.peek();
      if (c == '.') {
        ++x;
      } else if (c == 'O' || c == '*') {
        if (!pattern.runs.empty() && pattern.runs.back().y == y &&
            pattern.runs.back().x + pattern.runs.back().length == x) {
          ++pattern.runs.back().length;
        } else {
          pattern.runs.push_back({x, y, 1});
        }
        ++x;
        pattern.width = std::max(pattern.width, x);
      } else if (c == '\r' || c == ' ' || c == '\t') {
        // Trailing spaces and a Windows line end are taken as nothing.
        in.take();
        continue;
      } else {
        in.fail("unexpected " + quoted_char(c) + " in a plaintext row (use '.' and 'O')");
      }
      any = true;
      in.take();
      if (x >= COORD_LIMIT) in.fail("the pattern is 2^31 cells wide or more");
    }
    if (!in.done()) in.take();
    if (any) rows = y + 1;
    ++y;
    if (y >= COORD_LIMIT) in.fail("the pattern is 2^31 rows tall or more");
  }
  pattern.height = rows;
  pattern.header_width = pattern.width;
  pattern.header_height = pattern.height;
  return pattern;
}

// Live cells by coordinates, as the Life 1.0x formats give them: made into the
// runs of a pattern whose top-left is the cells' box, the box's place kept as
// its Pos.
class CellList {
 public:
  void add(long x, long y, long line, long column) {
    if (x < -COORD_LIMIT || x > COORD_LIMIT || y < -COORD_LIMIT || y > COORD_LIMIT) {
      throw PatternError(line, column, "a cell's coordinate is 2^31 or more away from 0");
    }
    cells_.emplace_back(y, x);
  }
  Pattern finish(Pattern pattern) {
    std::sort(cells_.begin(), cells_.end());
    cells_.erase(std::unique(cells_.begin(), cells_.end()), cells_.end());
    if (cells_.empty()) return pattern;
    long min_x = cells_.front().second;
    long max_x = min_x;
    for (const auto& cell : cells_) {
      min_x = std::min(min_x, cell.second);
      max_x = std::max(max_x, cell.second);
    }
    const long min_y = cells_.front().first;
    const long max_y = cells_.back().first;
    if (max_x - min_x >= COORD_LIMIT || max_y - min_y >= COORD_LIMIT) {
      throw PatternError(0, 0, "the cells span 2^31 places or more");
    }
    for (const auto& [y, x] : cells_) {
      const long px = x - min_x;
      const long py = y - min_y;
      if (!pattern.runs.empty() && pattern.runs.back().y == py &&
          pattern.runs.back().x + pattern.runs.back().length == px) {
        ++pattern.runs.back().length;
      } else {
        pattern.runs.push_back({px, py, 1});
      }
    }
    pattern.width = pattern.header_width = max_x - min_x + 1;
    pattern.height = pattern.header_height = max_y - min_y + 1;
    pattern.has_pos = true;
    pattern.pos_x = min_x;
    pattern.pos_y = min_y;
    return pattern;
  }

 private:
  std::vector<std::pair<long, long>> cells_;  // (y, x), for row order
};

// Two whole numbers "x y" on a line from `at` on; the column of a fault.
void read_pair(const std::string& line, std::size_t at, long line_number, long& x, long& y) {
  auto skip = [&] {
    while (at < line.size() && is_space(line[at])) ++at;
  };
  skip();
  const std::size_t x_at = at;
  if (!parse_long(line, at, x)) {
    throw PatternError(line_number, static_cast<long>(x_at) + 1,
                       "expected two whole numbers \"x y\"");
  }
  skip();
  const std::size_t y_at = at;
  if (!parse_long(line, at, y)) {
    throw PatternError(line_number, static_cast<long>(y_at) + 1,
                       "expected two whole numbers \"x y\"");
  }
  skip();
  if (at < line.size()) {
    throw PatternError(line_number, static_cast<long>(at) + 1,
                       "unexpected " + quoted_char(line[at]) + " after \"x y\"");
  }
}

Pattern read_life_106(const std::string& text) {
  Pattern pattern;
  CellList cells;
  Cursor in(text);
  while (!in.done()) {
    const long line_number = in.line();
    const std::string line = in.take_line();
    if (line.empty() || line[0] == '#' || std::all_of(line.begin(), line.end(), is_space)) {
      if (!line.empty() && line[0] == '#' && line.rfind("#Life", 0) != 0) {
        pattern.comments.push_back(line);
      }
      continue;
    }
    long x = 0;
    long y = 0;
    read_pair(line, 0, line_number, x, y);
    cells.add(x, y, line_number, 1);
  }
  return cells.finish(pattern);
}

Pattern read_life_105(const std::string& text, bool rule_given) {
  Pattern pattern;
  CellList cells;
  Cursor in(text);
  bool in_block = false;
  long block_x = 0;
  long row = 0;  // the next row of the block, from its #P line's y
  while (!in.done()) {
    const long line_number = in.line();
    const std::string line = in.take_line();
    if (line.rfind("#P", 0) == 0) {
      read_pair(line, 2, line_number, block_x, row);
      in_block = true;
      continue;
    }
    if (line.rfind("#D", 0) == 0 || line.rfind("#C", 0) == 0) {
      // Descriptions, kept as RLE comments.
      pattern.comments.push_back("#C" + line.substr(2));
      continue;
    }
    if (line.rfind("#N", 0) == 0) {
      pattern.rule = "B3/S23";
      continue;
    }
    if (line.rfind("#R", 0) == 0) {
      // "#R 23/3": survival before birth, as the engine's own "23/3".
      std::size_t start = 2;
      while (start < line.size() && is_space(line[start])) ++start;
      std::size_t end = line.size();
      while (end > start && is_space(line[end - 1])) --end;
      apply_file_rule(line.substr(start, end - start), line_number, static_cast<long>(start) + 1,
                      rule_given, pattern);
      continue;
    }
    if (!line.empty() && line[0] == '#') continue;  // "#Life 1.05" and other marks
    if (std::all_of(line.begin(), line.end(), is_space)) continue;
    if (!in_block) {
      throw PatternError(line_number, 1, "a row of cells before the first #P line");
    }
    for (std::size_t i = 0; i < line.size(); ++i) {
      const char c = line[i];
      if (c == '*' || c == 'O') {
        cells.add(block_x + static_cast<long>(i), row, line_number, static_cast<long>(i) + 1);
      } else if (c != '.' && !is_space(c)) {
        throw PatternError(
            line_number, static_cast<long>(i) + 1,
            "unexpected " + quoted_char(c) + " in a Life 1.05 row (use '.' and '*')");
      }
    }
    ++row;
  }
  return cells.finish(pattern);
}

}  // namespace

long Pattern::population() const {
  long count = 0;
  for (const PatternRun& run : runs) count += run.length;
  return count;
}

FileRule read_file_rule(const std::string& text) {
  FileRule result;
  std::string base = text;
  const std::size_t colon = text.find(':');
  if (colon != std::string::npos) {
    base = text.substr(0, colon);
    const std::string suffix = text.substr(colon + 1);
    std::size_t at = 1;
    long w = 0;
    long h = 0;
    const bool plane = !suffix.empty() && lower(suffix[0]) == 'p' && parse_long(suffix, at, w) &&
                       at < suffix.size() && suffix[at] == ',' && parse_long(suffix, ++at, h) &&
                       at == suffix.size();
    if (!plane) {
      const char kind = suffix.empty() ? ' ' : lower(suffix[0]);
      std::string said = "rule \"" + text + "\": ";
      if (kind == 'p') {
        said += "a bounded plane is written :Pw,h, w and h whole numbers below 2^31";
      } else if (kind == 't' || kind == 'k' || kind == 'c' || kind == 's') {
        said += std::string(kind == 't'   ? "the torus"
                            : kind == 'k' ? "the Klein bottle"
                            : kind == 'c' ? "the cross-surface"
                                          : "the sphere") +
                " topology :" + suffix + " is not run, only the bounded plane :Pw,h";
      } else {
        said += suffix.empty() ? "nothing follows the colon" : ":" + suffix + " is not a topology";
        said += "; a bounded plane is written :Pw,h";
      }
      throw PatternError(1, 1, said);
    }
    if (w <= 0 || h <= 0) {
      throw PatternError(1, 1,
                         "rule \"" + text + "\": the plane must be bounded (w and h from 1 up)");
    }
    result.bounded = true;
    result.plane_width = w;
    result.plane_height = h;
  }
  std::string lowered;
  for (const char c : base) lowered += lower(c);
  if (lowered == "life") base = "B3/S23";
  bool born[9];
  bool stays[9];
  if (!HANDLER::read_rule(base, born, stays)) {
    throw PatternError(1, 1,
                       "rule \"" + text + "\" is not a two-state Life-like rule (such as B3/S23)");
  }
  result.rule = base;
  return result;
}

Pattern read_pattern(const std::string& text, bool rule_given) {
  if (is_gzip(text)) {
    std::string plain;
    try {
      plain = gunzip(text);
    } catch (const std::runtime_error& error) {
      throw PatternError(0, 0, error.what());
    }
    if (is_gzip(plain)) throw PatternError(0, 0, "the file is compressed twice");
    return read_pattern(plain, rule_given);
  }
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) throw PatternError(0, 0, "the file is empty");
  if (text.compare(first, 4, "[M2]") == 0) {
    throw PatternError(1, 1,
                       "macrocell files ([M2], .mc) are not read; save the pattern as RLE "
                       "(.rle or .rle.gz) to run it");
  }
  if (text.compare(first, 10, "#Life 1.06") == 0) return read_life_106(text);
  if (text.compare(first, 10, "#Life 1.05") == 0) return read_life_105(text, rule_given);
  const char c = text[first];
  if (c == '!' || c == '.' || c == 'O' || c == '*') return read_plaintext(text);
  return read_rle(text, rule_given);
}

namespace {

// Accumulates RLE items into lines of at most 70 characters.
class RleLines {
 public:
  void item(long count, char tag) {
    if (count == 0) return;
    std::string text = count == 1 ? std::string(1, tag) : std::to_string(count) + tag;
    if (line_.size() + text.size() > 70) {
      out_ += line_ + '\n';
      line_.clear();
    }
    line_ += text;
  }
  std::string finish() {
    item(1, '!');
    return out_ + line_ + '\n';
  }

 private:
  std::string out_;
  std::string line_;
};

struct CellBox {
  bool any = false;
  int min_x = 0, min_y = 0, max_x = -1, max_y = -1;
};

CellBox live_box(const TABLE& table) {
  CellBox box;
  for (int y = 0; y < table.get_h(); ++y) {
    for (int x = 0; x < table.get_w(); ++x) {
      if (!table.get(x, y)) continue;
      if (!box.any) {
        box = {true, x, y, x, y};
        continue;
      }
      box.min_x = std::min(box.min_x, x);
      box.max_x = std::max(box.max_x, x);
      box.max_y = y;
    }
  }
  return box;
}

}  // namespace

std::string write_rle(const TABLE& table, const std::string& rule, std::uint64_t generation,
                      const std::vector<std::string>& comments) {
  const CellBox box = live_box(table);
  const long plane_x = -(table.get_w() / 2);
  const long plane_y = -(table.get_h() / 2);
  std::string out = "#CXRLE Pos=" + std::to_string(box.min_x + plane_x) + "," +
                    std::to_string(box.min_y + plane_y) + " Gen=" + std::to_string(generation) +
                    "\n";
  for (const std::string& comment : comments) {
    if (!comment.empty() && comment[0] == '#' && comment.rfind("#CXRLE", 0) != 0)
      out += comment + "\n";
  }
  out += "x = " + std::to_string(box.max_x - box.min_x + 1) +
         ", y = " + std::to_string(box.max_y - box.min_y + 1) + ", rule = " + rule + ":P" +
         std::to_string(table.get_w()) + "," + std::to_string(table.get_h()) + "\n";
  RleLines lines;
  long pending_rows = 0;  // ends of row not yet written
  for (int y = box.min_y; y <= box.max_y; ++y) {
    long dead = 0;
    long live = 0;
    bool row_started = false;
    for (int x = box.min_x; x <= box.max_x; ++x) {
      if (table.get(x, y)) {
        if (dead > 0 || !row_started) {
          lines.item(pending_rows, '$');
          pending_rows = 0;
          row_started = true;
          lines.item(dead, 'b');
          dead = 0;
        }
        ++live;
      } else {
        lines.item(live, 'o');
        live = 0;
        ++dead;
      }
    }
    lines.item(live, 'o');
    ++pending_rows;
  }
  return out + lines.finish();
}

std::string write_cells(const TABLE& table, const std::string& comment) {
  const CellBox box = live_box(table);
  std::string out = "!" + comment + "\n";
  for (int y = box.min_y; y <= box.max_y; ++y) {
    std::string row;
    for (int x = box.min_x; x <= box.max_x; ++x) row += table.get(x, y) ? 'O' : '.';
    row.erase(row.find_last_not_of('.') + 1);
    out += row + '\n';
  }
  return out;
}

void draw_pattern(TABLE& table, const Pattern& pattern, long x, long y) {
  for (const PatternRun& run : pattern.runs) {
    for (long i = 0; i < run.length; ++i) {
      table.put(static_cast<int>(x + run.x + i), static_cast<int>(y + run.y), true);
    }
  }
}
