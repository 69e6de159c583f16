#ifndef TESSARWICK_TABLE_ACCESS_H
#define TESSARWICK_TABLE_ACCESS_H

#include <algorithm>
#include <ostream>
#include <vector>

#include "MainHeader.h"
#include "step/Rule.h"

// Reaches into a TABLE for what the tests must set up or see directly: clip
// boxes of any value and the raw byte area.
struct TableTestAccess {
  static void set_box(TABLE& t, int min_x, int min_y, int max_x, int max_y) {
    t.clip_min_x = min_x;
    t.clip_min_y = min_y;
    t.clip_max_x = max_x;
    t.clip_max_y = max_y;
  }
  static std::vector<unsigned char> bytes(const TABLE& t) {
    return std::vector<unsigned char>(t.data, t.data + t.length);
  }
  static unsigned char* data(TABLE& t) { return t.data; }
  static long length(const TABLE& t) { return t.length; }
  static long size(const TABLE& t) { return t.size; }
  // The engine's own place-by-place step (for a target of any size).
  static void process_plain(const TABLE& src, TABLE& cible, const Rule& rule) {
    src.process_plain(&cible, rule);
  }
};

struct Box {
  int min_x, min_y, max_x, max_y;
  bool operator==(const Box& o) const {
    return min_x == o.min_x && min_y == o.min_y && max_x == o.max_x && max_y == o.max_y;
  }
};
inline std::ostream& operator<<(std::ostream& out, const Box& b) {
  return out << "x " << b.min_x << " .. " << b.max_x << ", y " << b.min_y << " .. " << b.max_y;
}
inline Box box_of(const TABLE& t) {
  return {t.get_CLIP_MIN_X(), t.get_CLIP_MIN_Y(), t.get_CLIP_MAX_X(), t.get_CLIP_MAX_Y()};
}

#endif  // TESSARWICK_TABLE_ACCESS_H
