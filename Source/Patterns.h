#ifndef TESSARWICK_PATTERNS_H
#define TESSARWICK_PATTERNS_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

class TABLE;

// Pattern files as Life tools share them.
//
// RLE: '#' lines first (kept as comments; "#CXRLE Pos=x,y Gen=g" gives the
// pattern's place in its plane and its generation), then the header
// "x = m, y = n, rule = r" (spaces optional, rule optional), then the cells:
// runs "<count><tag>" with tag b (dead), $ (end of row) or any other letter
// (live), the count optional (1), line breaks between any two items, and '!'
// at the end; anything after '!' is ignored.
//
// Plaintext (.cells): '!' lines are comments, then one line per row, '.' dead
// and 'O' (or '*') live; rows may be shorter than the widest.
//
// Life 1.05 ("#Life 1.05" first, "#D" comments, "#N" or "#R <survival>/<birth>"
// for the rule, "#P x y" before each block of '.' and '*' rows placed with its
// top-left cell at x, y) and Life 1.06 ("#Life 1.06" first, then one "x y" line
// for each live cell): the cells where the coordinates put them, as a pattern
// whose "#CXRLE Pos" is the top-left of their box.
//
// Any of these compressed with gzip is read as well (told by its first bytes).
// Macrocell files ("[M2]") are refused with a message that says so.
//
// Rules in a file: any rulestring that HANDLER::unpack_rule takes, or the name
// "Life" (B3/S23), optionally with the bounded-plane suffix ":Pw,h" (a w x h
// board whose outside cells are always dead, which is exactly this engine's
// board). Other topologies and rules that are not two-state Life-like rules
// are refused.

// A cell run of a pattern: `length` live cells from (x, y) rightwards, in the
// pattern's own coordinates (its top-left corner is (0, 0)).
struct PatternRun {
  long x, y, length;
};

struct Pattern {
  // The size the file gives (the RLE header, or the plaintext rows), widened to
  // hold every cell the file draws.
  long width = 0;
  long height = 0;
  // The header's own x and y (RLE) or the rows' extent (plaintext): Life tools
  // centre a pattern by these.
  long header_width = 0;
  long header_height = 0;
  std::vector<PatternRun> runs;
  // The rulestring without its suffix ("" when the file names none).
  std::string rule;
  // ":Pw,h" in the rule.
  bool bounded = false;
  long plane_width = 0;
  long plane_height = 0;
  // "#CXRLE Pos=x,y": the top-left corner in the plane's coordinates.
  bool has_pos = false;
  long pos_x = 0;
  long pos_y = 0;
  // A topology other than the bounded plane (such as "T20,20"), left out
  // because the caller gives the rule itself.
  std::string dropped_topology;
  // "#CXRLE Gen=g".
  std::uint64_t generation = 0;
  std::vector<std::string> comments;

  long population() const;
};

// What is wrong with a pattern file, and where (line and column from 1; line 0
// when the fault has no single place, such as an empty file).
class PatternError : public std::runtime_error {
 public:
  PatternError(long line, long column, const std::string& message)
      : std::runtime_error(message), line(line), column(column) {}
  long line;
  long column;
};

// Reads a pattern in any of the formats above, as its content tells; throws
// PatternError. With `rule_given` the caller's own rule replaces the file's:
// the file's rule is then refused for nothing, and only a bounded plane is
// taken from it (another topology is named in dropped_topology).
Pattern read_pattern(const std::string& text, bool rule_given = false);

// A rule as pattern files write it ("B3/S23", "b3s23", "23/3", "Life", each
// with an optional ":Pw,h"): the rulestring without suffix (the name "Life"
// as "B3/S23") and the plane, if any. Throws PatternError (column 1 = the
// rule's first character) for anything else.
struct FileRule {
  std::string rule;
  bool bounded = false;
  long plane_width = 0;
  long plane_height = 0;
};
FileRule read_file_rule(const std::string& text);

// The cells of a table as RLE: a "#CXRLE Pos=x,y Gen=g" line in the plane of
// the board (its top-left cell at (-floor(w/2), -floor(h/2))), the header with
// the live cells' bounding box and the rule with the board's ":Pw,h", then the
// runs in lines of at most 70 characters. `rule` is the rulestring in force;
// `comments` ('#' lines such as "#N Glider", from the file the run read) are
// written after the #CXRLE line, except #CXRLE lines of their own.
std::string write_rle(const TABLE& table, const std::string& rule, std::uint64_t generation,
                      const std::vector<std::string>& comments = {});
// Sets the pattern's live cells on a table, its top-left corner at (x, y).
void draw_pattern(TABLE& table, const Pattern& pattern, long x, long y);
// The cells of a table's live bounding box as plaintext, with a "!" comment.
std::string write_cells(const TABLE& table, const std::string& comment);

#endif  // TESSARWICK_PATTERNS_H
