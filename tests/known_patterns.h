#ifndef TESSARWICK_TESTS_KNOWN_PATTERNS_H
#define TESSARWICK_TESTS_KNOWN_PATTERNS_H

#include <string>

#include "MainHeader.h"
#include "patterns/Patterns.h"

// Patterns of the field, written from their public descriptions, for the
// tests and the benchmarks.
namespace known {

inline const std::string GOSPER_GUN =
    "x = 36, y = 9\n24bo$22bobo$12b2o6b2o12b2o$11bo3bo4b2o12b2o$2o8bo5bo3b2o$2o8bo3bob2o4b"
    "obo$10bo5bo7bo$11bo3bo$12b2o!\n";
inline const std::string EATER = "x = 4, y = 4\n2o$obo$2bo$2b2o!\n";
inline const std::string GLIDER = "x = 3, y = 3\nbo$2bo$3o!\n";
inline const std::string LWSS = "x = 5, y = 4\nbo2bo$o$o3bo$4o!\n";
inline const std::string BLINKER = "x = 3, y = 1\n3o!\n";
inline const std::string BLOCK = "x = 2, y = 2\n2o$2o!\n";
inline const std::string BEEHIVE = "x = 4, y = 3\nb2o$o2bo$b2o!\n";
inline const std::string BEACON = "x = 4, y = 4\n2o$2o$2b2o$2b2o!\n";
inline const std::string PULSAR =
    "x = 13, y = 13\n2b3o3b3o2$o4bobo4bo$o4bobo4bo$o4bobo4bo$2b3o3b3o2$2b3o3b3o$o4bobo4bo$"
    "o4bobo4bo$o4bobo4bo2$2b3o3b3o!\n";
inline const std::string PENTADECATHLON = "x = 10, y = 3\n2bo4bo$2ob4ob2o$2bo4bo!\n";
inline const std::string R_PENTOMINO = "x = 3, y = 3\nb2o$2o$bo!\n";
inline const std::string ACORN = "x = 7, y = 3\nbo$3bo$2o2b3o!\n";
inline const std::string DIEHARD = "x = 8, y = 3\n6bo$2o$bo3b3o!\n";

// Draws the cells of an RLE pattern with its top-left corner at (x, y).
inline void draw(TABLE& table, const std::string& rle, int x, int y) {
  const Pattern pattern = read_pattern(rle);
  for (const PatternRun& run : pattern.runs) {
    for (long i = 0; i < run.length; ++i) {
      table.put(static_cast<int>(x + run.x + i), static_cast<int>(y + run.y), true);
    }
  }
}

}  // namespace known

#endif  // TESSARWICK_TESTS_KNOWN_PATTERNS_H
