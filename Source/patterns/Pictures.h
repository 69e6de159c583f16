#ifndef TESSARWICK_PICTURES_H
#define TESSARWICK_PICTURES_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class TABLE;

// Pictures of boards: a PNG of one board, an animated GIF of a run.
//
// Layout: each cell is a square of `scale` pixels, dark (live) on a light
// ground, and a one-pixel frame in blue runs round the board, so that the
// edge of a bounded board shows. With `grid` (at scale 4 or more) the first
// pixel row and column of every cell but those of the top row and the left
// column are drawn as thin grey lines between cells. An image is therefore
// (w * scale + 2) x (h * scale + 2) pixels, w x h the picture's cells: the
// board's, or fewer where it is reduced (below).
struct PictureStyle {
  int scale = 1;
  bool grid = false;
  // The frame round the board in blue; without it (the plane, which has no
  // edge) the one-pixel margin is the ground's colour.
  bool edge = true;
};

// The most cells a picture shows on a side. A board with a longer side is
// drawn a square of `per` x `per` cells to a picture cell (per = (longest
// side - 1) / PICTURE_CELLS + 1), lit where any of its cells is live; the
// squares of the last column and row stop at the board's edge, which the
// frame marks as for any board. Grid lines are then left out.
constexpr int PICTURE_CELLS = 4096;

// How a board of w x h cells is drawn: `per` cells a side to a picture cell
// (1 within the limit) and the picture's w x h cells.
struct BoardReduction {
  int per = 1;
  int w = 0;
  int h = 0;
};
BoardReduction board_reduction(int w, int h);

// Picture cells cx0 .. cx1 by cy0 .. cy1 of `table` drawn `per` cells to a
// picture cell, one byte a cell (1 where any cell of its square is live), row
// after row, into `out`, which holds (cx1 - cx0 + 1) x (cy1 - cy0 + 1) bytes.
// The cells are read a word at a time within the table's clip box, which must
// hold every live cell (as after reclip_me() or a step): a huge board costs
// its live box and the picture, not its cells.
void reduced_cells(const TABLE& table, int per, int cx0, int cy0, int cx1, int cy1,
                   unsigned char* out);
// The same for the whole board, into a table of the reduction's w x h
// (cleared first and reclipped), for the engine's log.
void draw_reduced(const TABLE& table, const BoardReduction& reduction, TABLE& into);

// Colour indexes of the pictures' palette.
enum PictureColour : unsigned char { GROUND = 0, LIVE = 1, FRAME = 2, GRID = 3 };
// The palette as red, green, blue triples, in the order of PictureColour.
extern const unsigned char PICTURE_PALETTE[4][3];

// The largest whole scale that keeps a w x h board's picture within about
// 800 pixels on its longer side; at least 1.
int default_scale(int w, int h);

// Pixels px0 .. px0 + count - 1 of pixel row py of a picture of `cells`
// (w x h, one byte a cell, row after row), as colour indexes into `out`.
void picture_row(const std::vector<unsigned char>& cells, int w, int h, const PictureStyle& style,
                 long py, long px0, long count, unsigned char* out);

// Writes a PNG of the table to `out`; false, with the reason, on failure.
// A board beyond PICTURE_CELLS a side is drawn reduced (its clip box must
// then hold every live cell, as for reduced_cells).
bool write_png(const TABLE& table, const PictureStyle& style, std::FILE* out, std::string& error);
// The same of w x h cells, one byte a cell (non-zero live), row after row.
bool write_png(const std::vector<unsigned char>& cells, int w, int h, const PictureStyle& style,
               std::FILE* out, std::string& error);

// An animated GIF written frame by frame as the run goes, looping. The first
// frame is the whole picture; each later one only the rectangle of cells that
// changed since the frame before (a 1 x 1 frame when nothing changed), drawn
// over it. Only the cells of the last frame are kept, and one frame waits to
// be written so that the last one can be given a longer pause. A board beyond
// PICTURE_CELLS a side is drawn reduced in every frame alike, and only the
// reduced cells are kept.
class GifMovie {
 public:
  // Largest side of a GIF, in pixels.
  static constexpr long MAX_SIDE = 65535;
  // Delays in hundredths of a second.
  static constexpr int FRAME_DELAY = 10;
  static constexpr int LAST_FRAME_DELAY = 150;

  GifMovie() = default;
  ~GifMovie();
  GifMovie(const GifMovie&) = delete;
  GifMovie& operator=(const GifMovie&) = delete;

  // Starts the GIF on `out` for boards of w x h; false, with the reason in
  // error(), when the picture (reduced, beyond PICTURE_CELLS a side) would
  // be larger than a GIF allows.
  bool open(std::FILE* out, int w, int h, const PictureStyle& style);
  // Adds the table as the next frame.
  bool add(const TABLE& table);
  // Writes the last frame and ends the file.
  bool finish();
  const std::string& error() const { return error_; }
  long frames() const { return frames_; }

 private:
  struct Frame {
    long left = 0, top = 0, width = 0, height = 0;
    std::vector<unsigned char> pixels;
  };
  bool write_frame(const Frame& frame, int delay);
  bool fail(const std::string& message);

  void* gif_ = nullptr;  // GifFileType
  std::FILE* out_ = nullptr;
  int board_w_ = 0;
  int board_h_ = 0;
  int per_ = 1;  // board cells a side to a picture cell
  int w_ = 0;    // the picture's cells
  int h_ = 0;
  PictureStyle style_;
  std::vector<unsigned char> cells_;  // the last frame's picture cells
  int box_min_x_ = 0, box_min_y_ = 0, box_max_x_ = -1, box_max_y_ = -1;
  bool first_ = true;
  bool pending_ = false;
  Frame waiting_;
  long frames_ = 0;
  std::string error_;
};

#endif  // TESSARWICK_PICTURES_H
