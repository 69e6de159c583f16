// Steps a glider four generations on a 100 x 100 board and prints its box:
// after four generations it has moved one cell right and one down.
#include <tessarwick/MainHeader.h>

#include <iostream>

int main() {
  HANDLER handler;  // the run: ./log.txt, the banner, a pool of two boards
  if (!handler.init()) return 1;
  int board = HANDLER::acquire_map();
  for (const auto& [x, y] : {std::pair{12, 10}, {10, 11}, {12, 11}, {11, 12}, {12, 12}}) {
    HANDLER::map(board)->put(x, y, true);
  }
  HANDLER::map(board)->reclip_me();
  for (int generation = 0; generation < 4; ++generation) {
    const int next = HANDLER::acquire_map();
    HANDLER::map(board)->process_me(HANDLER::map(next));
    HANDLER::release_map(board);
    board = next;
  }
  const TABLE& glider = *HANDLER::map(board);
  std::cout << "glider box: x " << glider.get_CLIP_MIN_X() << ".." << glider.get_CLIP_MAX_X()
            << ", y " << glider.get_CLIP_MIN_Y() << ".." << glider.get_CLIP_MAX_Y() << std::endl;
  return 0;
}
