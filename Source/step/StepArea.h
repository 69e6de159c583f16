#ifndef TESSARWICK_STEPAREA_H
#define TESSARWICK_STEPAREA_H

namespace step {

// A table's byte area and size.
struct Area {
  const unsigned char* data;
  long length;
  int w, h;
};
// A clip box, bounds included.
struct Box {
  int min_x, min_y, max_x, max_y;
};

}  // namespace step

#endif  // TESSARWICK_STEPAREA_H
