#ifndef TESSARWICK_PLACEMENT_H
#define TESSARWICK_PLACEMENT_H

#include <string>

#include "Patterns.h"

// Where a pattern goes on a board, as `run` decides it: a board of w x h and
// the pattern's top-left corner at board cell (x, y).
struct PatternBoard {
  int w = 0, h = 0;
  long x = 0, y = 0;
};

// The smallest board laid round a pattern that brings no board of its own,
// and the margin: the pattern's own width and height on every side.
inline constexpr int DEFAULT_BOARD_SIDE = 100;

// What decides it besides the pattern: a bounded plane from the caller's rule,
// a size, a place (`run`'s --rule, --size and --at), or a soup (a board of its
// own, no pattern). `source` names the pattern in messages.
struct PlacementRequest {
  const Pattern* pattern = nullptr;
  std::string source;
  bool plane_given = false;
  long plane_w = 0, plane_h = 0;
  bool size_given = false;
  int size_w = 0, size_h = 0;
  bool at_given = false;
  long at_x = 0, at_y = 0;
  bool soup = false;
};

// A board's cells stand in a plane whose top-left cell is (-floor(w/2),
// -floor(h/2)). With a size (given, or a bounded plane) the pattern's top-left
// corner goes where its #CXRLE Pos (or Life 1.0x coordinates) puts it, else at
// (-floor(x/2), -floor(y/2)) from its header, which centres it. Without one,
// the board is laid round the live cells with their box in the middle. False,
// with the reason in `error`, when the board is too large or the pattern does
// not fit on it.
bool place_pattern(const PlacementRequest& request, PatternBoard& place, std::string& error);

// The board `run` lays a pattern on when nothing else is given.
bool default_board(const Pattern& pattern, const std::string& source, PatternBoard& board,
                   std::string& error);

#endif  // TESSARWICK_PLACEMENT_H
