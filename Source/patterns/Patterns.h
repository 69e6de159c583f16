#ifndef TESSARWICK_PATTERNS_H
#define TESSARWICK_PATTERNS_H

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include "patterns/TextSink.h"
#include "step/Rule.h"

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
// Life 1.05 ("#Life 1.05" first, "#D" comments, "#N", "#R <survival>/<birth>"
// or "#R B3/S23" for the rule, "#P x y" before each block of '.' and '*' rows
// placed with its top-left cell at x, y; a bare "#P" is a block at 0, 0) and Life 1.06
// ("#Life 1.06" first, then one "x y" line for each live cell): the cells where the coordinates put
// them, as a pattern whose "#CXRLE Pos" is the top-left of their box.
//
// Any of these compressed with gzip is read as well (told by its first bytes).
// Macrocell files ("[M2]") are refused with a message that says so.
//
// Rules in a file: any rulestring that HANDLER::unpack_rule takes, or the name
// of a well-known rule (named_rule below), optionally with the bounded-plane suffix ":Pw,h" (a w x
// h board whose outside cells are always dead, which is exactly this engine's board) or the torus
// suffix ":Tw,h" (a w x h board whose edges wrap). Other topologies (the infinite tube ":Tw,0",
// the Klein bottle, the cross-surface, the sphere) and rules that are not two-state Life-like
// rules are refused.

// A cell run of a pattern: `length` live cells from (x, y) rightwards, in the
// pattern's own coordinates (its top-left corner is (0, 0)). A pattern spans
// less than 2^31 places either way.
struct PatternRun {
  std::int32_t x, y, length;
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
  // The rulestring without its suffix ("" when the file names none), and
  // the rule itself (B3/S23 when the file names none).
  std::string rule;
  Rule rule_value;
  // ":Pw,h" in the rule (bounded), or ":Tw,h" (torus: a w x h board whose
  // edges wrap); the plane's size is the board's in both.
  bool bounded = false;
  bool torus = false;
  long plane_width = 0;
  long plane_height = 0;
  // "#CXRLE Pos=x,y": the top-left corner in the plane's coordinates (64-bit:
  // a pattern may lie anywhere within 2^62 of 0).
  bool has_pos = false;
  std::int64_t pos_x = 0;
  std::int64_t pos_y = 0;
  // A topology other than the bounded plane and the torus (such as
  // "K20,20"), left out because the caller gives the rule itself.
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
// the file's rule is then refused for nothing, and only a bounded plane or
// a torus is taken from it (another topology is named in dropped_topology).
//
// The stream is read as it is parsed, never whole: reading stops at the first
// byte that no format allows (a file that is no pattern file fails at its
// first byte), and at the first cell or row past what a board could hold.
// What stays is the pattern's runs (12 bytes each) and comments. A UTF-8
// byte-order mark at the start is skipped. Faults of the stream itself (a
// damaged gzip stream, a read error) are PatternErrors at line 0.
Pattern read_pattern(std::streambuf& in, bool rule_given = false);
Pattern read_pattern(const std::string& text, bool rule_given = false);

// A rule as pattern files write it ("B3/S23", "b3s23", "B3", "23/3", or the
// name of a well-known rule, each with an optional ":Pw,h" or ":Tw,h"): the rulestring
// without suffix (a name as its B/S form: "HighLife" as "B36/S23") and the
// plane, if any. Throws PatternError (column 1 = the rule's first character)
// for anything else, the empty text included.
struct FileRule {
  std::string rule;
  Rule value;  // the rule itself, for the steps
  bool bounded = false;
  bool torus = false;  // ":Tw,h": the plane's size is the torus's
  long plane_width = 0;
  long plane_height = 0;
};
FileRule read_file_rule(const std::string& text);

// The well-known Life-like rules by name: Life, HighLife, Day & Night, Seeds,
// Life without Death, 2x2, 34 Life, Maze, Replicator, Move (or Morley),
// Diamoeba and Long Life. A name is matched ignoring case, spaces and "&" or
// "and" ("DayAndNight", "day & night"); the rule in B/S form ("B36/S23"), or
// "" for a name that is none of them.
std::string named_rule(const std::string& name);
// The names and their rules, in the order above.
std::vector<std::pair<std::string, std::string>> rule_names();

// The plane's coordinates of a board's top-left cell.
struct BoardOrigin {
  std::int64_t x = 0;
  std::int64_t y = 0;
};
// That of a bounded w x h plane: (-floor(w/2), -floor(h/2)).
BoardOrigin plane_origin(int w, int h);

// The cells of a table as RLE: a "#CXRLE Pos=x,y Gen=g" line in the plane's
// coordinates (the board's top-left cell at `origin`, by default the bounded
// plane's (-floor(w/2), -floor(h/2))), the header with the live cells'
// bounding box and the rule, with the board's ":Pw,h" when the board lies
// where the bounded plane does (":Tw,h" with `torus`), then the runs in lines of at most 70
// characters, each row's trailing dead cells left out. `rule` is the
// rulestring in force; `comments` ('#' lines such as "#N Glider", from the
// file the run read) are written after the #CXRLE line, except #CXRLE lines
// of their own. The text goes to `sink` in blocks as it is made, or is
// returned whole. With `within_box` the table's clip box holds every live
// cell (as a run leaves it) and only the rows of the box are read, not a
// huge board's every row.
void write_rle(const TABLE& table, const std::string& rule, std::uint64_t generation,
               const std::vector<std::string>& comments, const std::optional<BoardOrigin>& origin,
               TextSink& sink, bool torus = false, bool within_box = false);
std::string write_rle(const TABLE& table, const std::string& rule, std::uint64_t generation,
                      const std::vector<std::string>& comments = {},
                      const std::optional<BoardOrigin>& origin = std::nullopt, bool torus = false,
                      bool within_box = false);
// The cells of a table's live bounding box as plaintext, after a "!" comment
// line, each row's trailing dead cells left out; to `sink` in blocks, or
// whole; `within_box` as for write_rle.
void write_cells(const TABLE& table, const std::string& comment, TextSink& sink,
                 bool within_box = false);
std::string write_cells(const TABLE& table, const std::string& comment, bool within_box = false);
// Sets the pattern's live cells on a table, its top-left corner at (x, y), a
// run at a time; the cells that fall outside the board are left out.
void draw_pattern(TABLE& table, const Pattern& pattern, std::int64_t x, std::int64_t y);

#endif  // TESSARWICK_PATTERNS_H
