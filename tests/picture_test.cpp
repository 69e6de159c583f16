// Pictures are decoded with the libraries that wrote them and compared, pixel
// by pixel, with the cells they show.
#include <gif_lib.h>
#include <png.h>

#include <climits>
#include <fstream>
#include <map>
#include <set>

#include "patterns/Pictures.h"
#include "program.h"
#include "step/BoardBits.h"

namespace {

struct Rgb {
  unsigned char r, g, b;
  bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};
std::ostream& operator<<(std::ostream& out, const Rgb& c) {
  return out << "#" << std::hex << (c.r << 16 | c.g << 8 | c.b) << std::dec;
}
Rgb colour(PictureColour c) {
  return {PICTURE_PALETTE[c][0], PICTURE_PALETTE[c][1], PICTURE_PALETTE[c][2]};
}

struct Image {
  long width = 0, height = 0;
  std::vector<Rgb> pixels;
  Rgb at(long x, long y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

Image decode_png(const std::filesystem::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  EXPECT_NE(png_image_begin_read_from_file(&image, path.c_str()), 0) << image.message;
  image.format = PNG_FORMAT_RGB;
  std::vector<unsigned char> bytes(PNG_IMAGE_SIZE(image));
  EXPECT_NE(png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr), 0) << image.message;
  Image out{image.width, image.height, {}};
  for (std::size_t i = 0; i + 2 < bytes.size(); i += 3)
    out.pixels.push_back({bytes[i], bytes[i + 1], bytes[i + 2]});
  return out;
}

// What a picture of a board must show: the frame round it, each cell's
// square live or ground (grid lines where asked).
void expect_picture_of(const Image& image, const std::vector<std::string>& rows, int scale,
                       bool grid) {
  const long w = static_cast<long>(rows[0].size());
  const long h = static_cast<long>(rows.size());
  ASSERT_EQ(image.width, w * scale + 2);
  ASSERT_EQ(image.height, h * scale + 2);
  for (long py = 0; py < image.height; ++py) {
    for (long px = 0; px < image.width; ++px) {
      Rgb want;
      if (px == 0 || py == 0 || px == image.width - 1 || py == image.height - 1) {
        want = colour(FRAME);
      } else {
        const long x = (px - 1) / scale;
        const long y = (py - 1) / scale;
        const bool line =
            grid && ((x > 0 && (px - 1) % scale == 0) || (y > 0 && (py - 1) % scale == 0));
        want = line ? colour(GRID) : rows[y][x] == 'O' ? colour(LIVE) : colour(GROUND);
      }
      ASSERT_EQ(image.at(px, py), want) << "pixel " << px << "," << py;
    }
  }
}

class PictureTest : public InTempDirWithLog {
 protected:
  static void draw(TABLE& t, const std::vector<std::string>& rows) {
    t.clear(false);
    for (std::size_t y = 0; y < rows.size(); ++y) {
      for (std::size_t x = 0; x < rows[y].size(); ++x) {
        if (rows[y][x] == 'O') t.put(static_cast<int>(x), static_cast<int>(y), true);
      }
    }
    t.reclip_me();
  }
};

TEST_F(PictureTest, PngShowsEachCellAtItsScale) {
  const std::vector<std::string> rows = {".O...", "..O..", "OOO..", "....O"};
  TABLE board(5, 4);
  draw(board, rows);
  for (const auto& [scale, grid] :
       std::vector<std::pair<int, bool>>{{1, false}, {3, false}, {5, true}}) {
    const std::filesystem::path path = file("board.png");
    std::FILE* out = std::fopen(path.c_str(), "wb");
    std::string error;
    ASSERT_TRUE(write_png(board, PictureStyle{scale, grid}, out, error)) << error;
    std::fclose(out);
    expect_picture_of(decode_png(path), rows, scale, grid);
  }
}

TEST(PictureScale, DefaultKeepsTheLongerSideNear800) {
  EXPECT_EQ(default_scale(100, 100), 7);
  EXPECT_EQ(default_scale(100, 40), 7);
  EXPECT_EQ(default_scale(1000, 10), 1);
  EXPECT_EQ(default_scale(3, 3), 266);
}

// A decoded GIF: its frames drawn one over another, as a viewer shows them.
struct Movie {
  int width = 0, height = 0;
  bool loops = false;
  std::vector<GifImageDesc> frames;
  std::vector<int> delays;
  std::vector<Image> shown;  // the screen after each frame
};

Movie decode_gif(const std::filesystem::path& path) {
  int code = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &code);
  Movie movie;
  EXPECT_NE(gif, nullptr) << GifErrorString(code);
  if (gif == nullptr) return movie;
  EXPECT_EQ(DGifSlurp(gif), GIF_OK) << GifErrorString(gif->Error);
  movie.width = gif->SWidth;
  movie.height = gif->SHeight;
  const ColorMapObject* map = gif->SColorMap;
  Image screen{gif->SWidth, gif->SHeight,
               std::vector<Rgb>(static_cast<std::size_t>(gif->SWidth) * gif->SHeight)};
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& frame = gif->SavedImages[i];
    for (int e = 0; e < frame.ExtensionBlockCount; ++e) {
      const ExtensionBlock& block = frame.ExtensionBlocks[e];
      if (block.Function == APPLICATION_EXT_FUNC_CODE && block.ByteCount == 11 &&
          std::memcmp(block.Bytes, "NETSCAPE2.0", 11) == 0) {
        movie.loops = true;
      }
    }
    GraphicsControlBlock control{};
    DGifSavedExtensionToGCB(gif, i, &control);
    movie.delays.push_back(control.DelayTime);
    movie.frames.push_back(frame.ImageDesc);
    const GifImageDesc& d = frame.ImageDesc;
    for (int y = 0; y < d.Height; ++y) {
      for (int x = 0; x < d.Width; ++x) {
        const GifColorType c = map->Colors[frame.RasterBits[y * d.Width + x]];
        screen.pixels[static_cast<std::size_t>((d.Top + y) * screen.width + d.Left + x)] = {
            c.Red, c.Green, c.Blue};
      }
    }
    movie.shown.push_back(screen);
  }
  DGifCloseFile(gif, &code);
  return movie;
}

TEST(GifRun, BlinkerForFourGenerationsThroughTheProgram) {
  TempDir dir;
  write_text(dir.path() / "blinker.rle", "x = 3, y = 1\n3o!\n");
  const ProgramRun r =
      run_program(dir.path(), {"run", "blinker.rle", "--size", "5x5", "--gens", "4", "--gif",
                               "blinker.gif", "--scale", "2", "--log", "l.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Movie movie = decode_gif(dir.path() / "blinker.gif");
  ASSERT_EQ(movie.frames.size(), 5U) << "generations 0 to 4";
  EXPECT_TRUE(movie.loops);
  EXPECT_EQ(movie.width, 12);
  EXPECT_EQ(movie.height, 12);
  const std::vector<std::string> row = {".....", ".....", ".OOO.", ".....", "....."};
  const std::vector<std::string> column = {".....", "..O..", "..O..", "..O..", "....."};
  for (std::size_t g = 0; g < movie.shown.size(); ++g) {
    SCOPED_TRACE("generation " + std::to_string(g));
    expect_picture_of(movie.shown[g], g % 2 == 0 ? row : column, 2, false);
  }
  EXPECT_GT(movie.delays.back(), movie.delays.front()) << "a pause on the last frame";
}

TEST_F(PictureTest, LaterFramesHoldOnlyTheChangedRectangle) {
  TempDir dir;
  const std::filesystem::path path = dir.path() / "glider.gif";
  std::FILE* out = std::fopen(path.c_str(), "wb");
  GifMovie movie;
  ASSERT_TRUE(movie.open(out, 40, 30, PictureStyle{3, false})) << movie.error();
  TABLE board(40, 30);
  draw(board, {});
  ASSERT_TRUE(movie.add(board));
  std::vector<std::string> rows(30, std::string(40, '.'));
  rows[20].replace(10, 3, ".O.");
  rows[21].replace(10, 3, "..O");
  rows[22].replace(10, 3, "OOO");
  draw(board, rows);
  ASSERT_TRUE(movie.add(board));
  ASSERT_TRUE(movie.add(board));  // nothing changed
  ASSERT_TRUE(movie.finish()) << movie.error();
  std::fclose(out);

  const Movie decoded = decode_gif(path);
  ASSERT_EQ(decoded.frames.size(), 3U);
  EXPECT_EQ(decoded.frames[0].Width, 122);
  const GifImageDesc& changed = decoded.frames[1];
  EXPECT_EQ(changed.Left, 1 + 10 * 3);
  EXPECT_EQ(changed.Top, 1 + 20 * 3);
  EXPECT_EQ(changed.Width, 3 * 3);
  EXPECT_EQ(changed.Height, 3 * 3);
  EXPECT_EQ(decoded.frames[2].Width * decoded.frames[2].Height, 1);
  expect_picture_of(decoded.shown[2], rows, 3, false);
}

TEST_F(PictureTest, GifTooLargeSuggestsAScale) {
  // Within the limit, and beyond it, where the scale counts picture cells:
  // 40000 cells across in 4000 of 10.
  for (const int w : {4000, 40000}) {
    GifMovie movie;
    EXPECT_FALSE(movie.open(stdout, w, 10, PictureStyle{w == 4000 ? 17 : 20, false}));
    EXPECT_NE(movie.error().find("--scale 16 or less"), std::string::npos) << movie.error();
  }
}

TEST(GifRun, TooLargeIsRefusedBeforeTheRunAndLeavesNoFile) {
  TempDir dir;
  write_text(dir.path() / "b.rle", "x = 3, y = 1\n3o!\n");
  // 30000 cells across drawn in 3750, 8 a picture cell.
  const ProgramRun r = run_program(dir.path(), {"run", "b.rle", "--size", "30000x10", "--scale",
                                                "20", "--gif", "big.gif", "--log", "l.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("use --scale 17 or less"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "big.gif"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "l.txt"));
}

// The plane's pictures, against a model: its live cells as a set, stepped
// cell by cell under B3/S23.
using PlaneCells = std::set<std::pair<std::int64_t, std::int64_t>>;

PlaneCells model_step(const PlaneCells& live) {
  std::map<std::pair<std::int64_t, std::int64_t>, int> counts;
  for (const auto& [x, y] : live) {
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        if (dx != 0 || dy != 0) ++counts[{x + dx, y + dy}];
      }
    }
  }
  PlaneCells next;
  for (const auto& [cell, n] : counts) {
    if (n == 3 || (n == 2 && live.count(cell) > 0)) next.insert(cell);
  }
  return next;
}

// A picture of the window x0..x1, y0..y1 of the plane, `per` places a cell
// side: a cell is lit where any place it stands for is live, and a margin of
// one ground pixel runs round it (the plane has no edge to frame).
void expect_plane_picture(const Image& image, const PlaneCells& live, std::int64_t x0,
                          std::int64_t y0, std::int64_t x1, std::int64_t y1, std::int64_t per,
                          int scale) {
  const long w = static_cast<long>((x1 - x0) / per + 1);
  const long h = static_cast<long>((y1 - y0) / per + 1);
  ASSERT_EQ(image.width, w * scale + 2);
  ASSERT_EQ(image.height, h * scale + 2);
  std::set<std::pair<long, long>> lit;
  for (const auto& [x, y] : live) {
    if (x >= x0 && x <= x1 && y >= y0 && y <= y1) {
      lit.insert({static_cast<long>((x - x0) / per), static_cast<long>((y - y0) / per)});
    }
  }
  long wrong = 0;
  std::string first;
  for (long py = 0; py < image.height; ++py) {
    for (long px = 0; px < image.width; ++px) {
      const bool inside = px > 0 && py > 0 && px <= w * scale && py <= h * scale;
      const bool on = inside && lit.count({(px - 1) / scale, (py - 1) / scale}) > 0;
      if (image.at(px, py) == colour(on ? LIVE : GROUND)) continue;
      if (wrong++ == 0) first = std::to_string(px) + "," + std::to_string(py);
    }
  }
  EXPECT_EQ(wrong, 0) << "the first wrong pixel: " << first;
}

// Blocks at the corners of a 2000000000 x 1000000000 box and a glider in its
// middle, at the file's place.
const char* const SPARSE =
    "#CXRLE Pos=-1000000000,-500000000\n"
    "x = 2000000000, y = 1000000000, rule = B3/S23\n"
    "2o1999999996b2o$2o1999999996b2o499999999$1000000001bo$1000000002bo$1000000000b3o"
    "499999996$2o1999999996b2o$2o1999999996b2o!\n";

PlaneCells sparse_cells() {
  PlaneCells live;
  for (const std::int64_t x : {-1000000000LL, 999999998LL}) {
    for (const std::int64_t y : {-500000000LL, 499999998LL}) {
      for (int i = 0; i < 4; ++i) live.insert({x + i % 2, y + i / 2});
    }
  }
  for (const auto& [x, y] :
       std::vector<std::pair<int, int>>{{1, 0}, {2, 1}, {0, 2}, {1, 2}, {2, 2}})
    live.insert({x, y});
  return live;
}

TEST(PlanePictures, ASparsePatternOverAHugeBoxLightsAPixelForEachLiveCell) {
  TempDir dir;
  write_text(dir.path() / "sparse.rle", SPARSE);
  const ProgramRun r = run_program(
      dir.path(), {"run", "sparse.rle", "--gens", "8", "--png", "sparse.png", "--quiet"});
  ASSERT_EQ(r.status, 0) << r.err;
  PlaneCells live = sparse_cells();
  for (int g = 0; g < 8; ++g) live = model_step(live);
  // 2000000000 places across in at most 4096 cells: 488282 places a cell.
  expect_plane_picture(decode_png(dir.path() / "sparse.png"), live, -1000000000, -500000000,
                       999999999, 499999999, 488282, 1);
}

TEST(PlanePictures, AViewIsTheWindowDrawnForTheGifAndThePng) {
  TempDir dir;
  write_text(dir.path() / "sparse.rle", SPARSE);
  const ProgramRun r =
      run_program(dir.path(), {"run", "sparse.rle", "--gens", "8", "--every", "4", "--view",
                               "-3,-2,9,12", "--scale", "3", "--gif", "v.gif", "--png", "v.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Movie movie = decode_gif(dir.path() / "v.gif");
  ASSERT_EQ(movie.shown.size(), 3U) << "generations 0, 4 and 8";
  PlaneCells live = sparse_cells();
  for (std::size_t frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    expect_plane_picture(movie.shown[frame], live, -3, -2, 9, 12, 1, 3);
    for (int g = 0; g < 4; ++g) live = model_step(live);
  }
  PlaneCells last = sparse_cells();
  for (int g = 0; g < 8; ++g) last = model_step(last);
  expect_plane_picture(decode_png(dir.path() / "v.png"), last, -3, -2, 9, 12, 1, 3);
  // A window bigger than a picture holds: a cell for several places.
  const ProgramRun wide = run_program(
      dir.path(),
      {"run", "sparse.rle", "--gens", "0", "--view",
       "-9223372036854775808,-9223372036854775808,9223372036854775807,9223372036854775807", "--png",
       "w.png"});
  ASSERT_EQ(wide.status, 0) << wide.err;
  // 2^52 places a cell: the cells left of 0 and above it fall in column and
  // row 2047, the rest in 2048; all four such pixels lit, nothing else.
  const Image image = decode_png(dir.path() / "w.png");
  ASSERT_EQ(image.width, 4098);
  ASSERT_EQ(image.height, 4098);
  long wrong = 0;
  for (long py = 0; py < image.height; ++py) {
    for (long px = 0; px < image.width; ++px) {
      const bool on = (px == 2048 || px == 2049) && (py == 2048 || py == 2049);
      if (!(image.at(px, py) == colour(on ? LIVE : GROUND))) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(PlanePictures, AViewIsRefusedWhereItMeansNothing) {
  TempDir dir;
  write_text(dir.path() / "g.rle", "x = 3, y = 3\nbo$2bo$3o!\n");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--view", "0,0,5,5"},                                          // no picture
           {"--view", "0,0,5", "--png", "p.png"},                          // three numbers
           {"--view", "0,0,5,5,", "--png", "p.png"},                       // a comma too many
           {"--view", "0,0,9223372036854775808,5", "--png", "p.png"},      // past 2^63 - 1
           {"--view", "5,0,0,5", "--png", "p.png"},                        // corners swapped
           {"--view", "0,0,5,5", "--png", "p.png", "--size", "20x20"}}) {  // a bounded board
    std::vector<std::string> line = {"run", "g.rle"};
    line.insert(line.end(), args.begin(), args.end());
    const ProgramRun r = run_program(dir.path(), line);
    EXPECT_EQ(r.status, 2) << args[1];
    EXPECT_NE(r.err.find("--view"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "p.png"));
  }
}

// Boards beyond the pictures' limit, against a plain model: the board's
// cells one byte a cell, each square of per x per cells ORed cell by cell,
// per the least that keeps the picture within 4096 cells a side.
struct PlainBoard {
  int w = 0, h = 0;
  std::vector<unsigned char> cells;
  PlainBoard(int width, int height)
      : w(width), h(height), cells(static_cast<std::size_t>(width) * height, 0) {}
  void set(int x, int y, bool live = true) {
    cells[static_cast<std::size_t>(y) * w + x] = live ? 1 : 0;
  }
  bool at(int x, int y) const { return cells[static_cast<std::size_t>(y) * w + x] != 0; }
};

struct ModelPicture {
  int per = 1, w = 0, h = 0;
  std::vector<unsigned char> lit;
};

ModelPicture model_picture(const PlainBoard& board) {
  ModelPicture m;
  while ((std::max(board.w, board.h) + m.per - 1) / m.per > 4096) ++m.per;
  m.w = (board.w + m.per - 1) / m.per;
  m.h = (board.h + m.per - 1) / m.per;
  m.lit.assign(static_cast<std::size_t>(m.w) * m.h, 0);
  for (int cy = 0; cy < m.h; ++cy) {
    for (int cx = 0; cx < m.w; ++cx) {
      bool any = false;
      for (int y = cy * m.per; y < std::min(board.h, (cy + 1) * m.per) && !any; ++y) {
        for (int x = cx * m.per; x < std::min(board.w, (cx + 1) * m.per) && !any; ++x) {
          any = board.at(x, y);
        }
      }
      m.lit[static_cast<std::size_t>(cy) * m.w + cx] = any ? 1 : 0;
    }
  }
  return m;
}

// The picture a bounded board's model must give: the blue frame, inside it
// each picture cell's square of pixels lit or ground, no grid.
void expect_reduced_picture(const Image& image, const ModelPicture& m, int scale) {
  ASSERT_EQ(image.width, static_cast<long>(m.w) * scale + 2);
  ASSERT_EQ(image.height, static_cast<long>(m.h) * scale + 2);
  long wrong = 0;
  std::string first;
  for (long py = 0; py < image.height; ++py) {
    for (long px = 0; px < image.width; ++px) {
      Rgb want = colour(FRAME);
      if (px > 0 && py > 0 && px < image.width - 1 && py < image.height - 1) {
        const long cx = (px - 1) / scale;
        const long cy = (py - 1) / scale;
        want = m.lit[static_cast<std::size_t>(cy * m.w + cx)] != 0 ? colour(LIVE) : colour(GROUND);
      }
      if (image.at(px, py) == want) continue;
      if (wrong++ == 0) first = std::to_string(px) + "," + std::to_string(py);
    }
  }
  EXPECT_EQ(wrong, 0) << "the first wrong pixel: " << first;
}

// The model's cells on a table, its clip box found.
void put_cells(const PlainBoard& board, TABLE& table) {
  table.clear(false);
  for (int y = 0; y < board.h; ++y) {
    for (int x = 0; x < board.w; ++x) {
      if (board.at(x, y)) table.put(x, y, true);
    }
  }
  table.reclip_me();
}

// Cells where a reduction goes wrong first: the corners, the last cell of a
// square and the first of the next, both sides of word boundaries, the short
// squares of the last column and row, and a scatter of cells.
void tricky_cells(PlainBoard& board, int per) {
  const int w = board.w;
  const int h = board.h;
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{
           {0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}, {per - 1, per - 1}, {per, 0}}) {
    if (x < w && y < h) board.set(x, y);
  }
  for (const int x : {63, 64, 127, 128, 191, 4095, 4096}) {
    if (x < w) board.set(x, h / 2);
  }
  std::uint64_t seed = 0x9E3779B97F4A7C15ULL;
  for (int i = 0; i < 400; ++i) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    board.set(static_cast<int>((seed >> 33) % static_cast<std::uint64_t>(w)),
              static_cast<int>((seed >> 13) % static_cast<std::uint64_t>(h)));
  }
}

enum class Fill { TRICKY, EMPTY, FULL };

TEST_F(PictureTest, BoardsBeyondTheLimitLightAPixelForEachSquareWithALiveCell) {
  struct Case {
    int w, h, scale;
    bool grid;
    Fill fill;
  };
  // Squares of 2, 3 and 4 cells, most boards cut unevenly in one way or both.
  for (const Case& c : std::vector<Case>{{4097, 3, 1, false, Fill::TRICKY},
                                         {3, 4097, 2, false, Fill::TRICKY},
                                         {10001, 37, 4, true, Fill::TRICKY},
                                         {8192, 20, 1, false, Fill::TRICKY},
                                         {12289, 41, 2, false, Fill::TRICKY},
                                         {4099, 4099, 1, false, Fill::TRICKY},
                                         {10001, 37, 2, false, Fill::EMPTY},
                                         {10001, 37, 1, false, Fill::FULL},
                                         {4099, 4099, 1, false, Fill::FULL}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " at scale " +
                 std::to_string(c.scale));
    PlainBoard model(c.w, c.h);
    TABLE board(c.w, c.h);
    if (c.fill == Fill::FULL) {
      std::fill(model.cells.begin(), model.cells.end(), 1);
      BoardBits::fill_run(board, 0, static_cast<long>(c.w) * c.h, true);
      board.reclip_me();
    } else {
      if (c.fill == Fill::TRICKY) tricky_cells(model, model_picture(model).per);
      put_cells(model, board);
    }
    const std::filesystem::path path = file("big.png");
    std::FILE* out = std::fopen(path.c_str(), "wb");
    std::string error;
    ASSERT_TRUE(write_png(board, PictureStyle{c.scale, c.grid}, out, error)) << error;
    std::fclose(out);
    expect_reduced_picture(decode_png(path), model_picture(model), c.scale);
  }
}

// Within the limit a board is drawn cell by cell as it always was: the same
// bytes as the picture of its cells one byte a cell.
TEST_F(PictureTest, BoardsWithinTheLimitKeepTheirPictureByteForByte) {
  struct Case {
    int w, h, scale;
    bool grid;
  };
  for (const Case& c : std::vector<Case>{{1, 1, 1, false},
                                         {5, 4, 3, false},
                                         {64, 3, 5, true},
                                         {65, 130, 4, true},
                                         {4096, 7, 1, false},
                                         {7, 4096, 2, false},
                                         {4096, 4096, 1, false}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " at scale " +
                 std::to_string(c.scale));
    PlainBoard model(c.w, c.h);
    tricky_cells(model, 1);
    TABLE board(c.w, c.h);
    put_cells(model, board);
    const PictureStyle style{c.scale, c.grid};
    std::string error;
    std::FILE* a = std::fopen(file("board.png").c_str(), "wb");
    ASSERT_TRUE(write_png(board, style, a, error)) << error;
    std::fclose(a);
    std::FILE* b = std::fopen(file("cells.png").c_str(), "wb");
    ASSERT_TRUE(write_png(model.cells, c.w, c.h, style, b, error)) << error;
    std::fclose(b);
    EXPECT_EQ(read_file(file("board.png")), read_file(file("cells.png")));
    if (static_cast<long>(c.w) * c.h <= 10000) {
      std::vector<std::string> rows(static_cast<std::size_t>(c.h), std::string(c.w, '.'));
      for (int y = 0; y < c.h; ++y) {
        for (int x = 0; x < c.w; ++x) {
          if (model.at(x, y)) rows[y][x] = 'O';
        }
      }
      expect_picture_of(decode_png(file("board.png")), rows, c.scale, c.grid);
    }
  }
}

// Every frame of a reduced GIF is reduced alike, and a later frame is still
// only the rectangle of picture cells that changed.
TEST_F(PictureTest, ReducedGifFramesShowEachSquareAndOnlyWhatChanged) {
  const std::filesystem::path path = file("big.gif");
  std::FILE* out = std::fopen(path.c_str(), "wb");
  GifMovie movie;
  const int w = 4101;  // squares of 2: the last column and row one cell deep
  const int h = 51;
  ASSERT_TRUE(movie.open(out, w, h, PictureStyle{4, true})) << movie.error();
  PlainBoard model(w, h);
  TABLE board(w, h);
  std::vector<ModelPicture> shown;
  auto frame = [&] {
    put_cells(model, board);
    ASSERT_TRUE(movie.add(board)) << movie.error();
    shown.push_back(model_picture(model));
  };
  tricky_cells(model, 2);
  frame();
  // Two cells of one square cleared (its pixel stays lit through the
  // other), the last column's cell cleared (its pixel goes out), one added.
  model.set(100, 20);
  model.set(101, 21);
  frame();
  model.set(100, 20, false);
  model.set(w - 1, h - 1, false);
  model.set(w - 1, 0, false);
  model.set(2000, 30);
  frame();
  frame();  // nothing changed
  std::fill(model.cells.begin(), model.cells.end(), 0);
  frame();
  ASSERT_TRUE(movie.finish()) << movie.error();
  std::fclose(out);

  const Movie decoded = decode_gif(path);
  ASSERT_EQ(decoded.shown.size(), shown.size());
  for (std::size_t i = 0; i < shown.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    expect_reduced_picture(decoded.shown[i], shown[i], 4);
  }
  // Each later frame is the box of the picture cells that changed in the
  // model (a single pixel where none did).
  for (std::size_t i = 1; i < shown.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    int x0 = INT_MAX, y0 = INT_MAX, x1 = -1, y1 = -1;
    for (int y = 0; y < shown[i].h; ++y) {
      for (int x = 0; x < shown[i].w; ++x) {
        const std::size_t at = static_cast<std::size_t>(y) * shown[i].w + x;
        if (shown[i].lit[at] == shown[i - 1].lit[at]) continue;
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
      }
    }
    const GifImageDesc& d = decoded.frames[i];
    if (x1 < 0) {
      EXPECT_EQ(d.Width * d.Height, 1);
      continue;
    }
    EXPECT_EQ(d.Left, 1 + x0 * 4);
    EXPECT_EQ(d.Top, 1 + y0 * 4);
    EXPECT_EQ(d.Width, (x1 - x0 + 1) * 4);
    EXPECT_EQ(d.Height, (y1 - y0 + 1) * 4);
  }
}

// RLE of cells from the top-left corner 0,0 of their box.
std::string rle_of(const std::set<std::pair<int, int>>& live, int w, int h) {
  std::string body;
  auto item = [&](long count, char tag) {
    if (count <= 0) return;
    body += (count > 1 ? std::to_string(count) : std::string()) + tag;
    if (body.size() - body.rfind('\n') > 60) body += '\n';
  };
  std::map<int, std::vector<int>> rows;
  for (const auto& [x, y] : live) rows[y].push_back(x);
  int y_at = 0;
  for (auto& [y, xs] : rows) {
    item(y - y_at, '$');
    std::sort(xs.begin(), xs.end());
    int x_at = 0;
    for (std::size_t i = 0; i < xs.size();) {
      std::size_t j = i;
      while (j + 1 < xs.size() && xs[j + 1] == xs[j] + 1) ++j;
      item(xs[i] - x_at, 'b');
      item(static_cast<long>(j - i + 1), 'o');
      x_at = xs[j] + 1;
      i = j + 1;
    }
    y_at = y;
  }
  return "x = " + std::to_string(w) + ", y = " + std::to_string(h) + ", rule = B3/S23\n" + body +
         "!\n";
}

// The picture cells of a board's live cells, each lit where it falls (the
// model of a board too big to hold cell by cell).
ModelPicture lit_squares(int w, int h, const PlaneCells& live) {
  ModelPicture m;
  while ((std::max(w, h) + m.per - 1) / m.per > 4096) ++m.per;
  m.w = (w + m.per - 1) / m.per;
  m.h = (h + m.per - 1) / m.per;
  m.lit.assign(static_cast<std::size_t>(m.w) * m.h, 0);
  for (const auto& [x, y] : live) {
    m.lit[static_cast<std::size_t>(y / m.per) * m.w + static_cast<std::size_t>(x / m.per)] = 1;
  }
  return m;
}

PlaneCells glider_at(int x, int y) {
  PlaneCells live;
  for (const auto& [dx, dy] :
       std::vector<std::pair<int, int>>{{1, 0}, {2, 1}, {0, 2}, {1, 2}, {2, 2}}) {
    live.insert({x + dx, y + dy});
  }
  return live;
}

// The program's pictures and log of boards beyond the limit: blocks on a
// board's edges and corners and across squares and a glider flying; and a
// glider on a huge board (2^27 cells), stepped where it lives, across the
// corner of four squares of 32.
TEST(BigBoardPictures, PngGifAndLogOfTheProgramShowEachSquare) {
  struct Case {
    int w, h;  // the first: squares of 3, the last column 2 cells wide, the last row 1 deep
    PlaneCells live;
    int scale;
    std::string heading, per;
  };
  PlaneCells blocks = glider_at(5000, 2000);
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{{0, 0},
                                                             {10001 - 2, 0},
                                                             {0, 4099 - 2},
                                                             {10001 - 2, 4099 - 2},
                                                             {5, 5},
                                                             {2000, 2998},
                                                             {64, 40}}) {
    for (int i = 0; i < 4; ++i) blocks.insert({x + i % 2, y + i / 2});
  }
  for (const Case& c :
       std::vector<Case>{{10001, 4099, blocks, 2, "Table (3334, 1367)", "3x3"},
                         {131072, 1024, glider_at(1021, 509), 1, "Table (4096, 32)", "32x32"}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    TempDir dir;
    std::set<std::pair<int, int>> cells;
    for (const auto& [x, y] : c.live) cells.insert({static_cast<int>(x), static_cast<int>(y)});
    write_text(dir.path() / "p.rle", rle_of(cells, c.w, c.h));
    const ProgramRun r =
        run_program(dir.path(), {"run", "p.rle", "--size",
                                 std::to_string(c.w) + "x" + std::to_string(c.h), "--at", "0,0",
                                 "--gens", "8", "--every", "4", "--scale", std::to_string(c.scale),
                                 "--png", "p.png", "--gif", "p.gif", "--log", "p.log"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<ModelPicture> frames;
    PlaneCells now = c.live;
    for (int g = 0; g <= 8; ++g) {
      if (g % 4 == 0) frames.push_back(lit_squares(c.w, c.h, now));
      if (g < 8) now = model_step(now);
    }
    expect_reduced_picture(decode_png(dir.path() / "p.png"), frames.back(), c.scale);
    const Movie movie = decode_gif(dir.path() / "p.gif");
    ASSERT_EQ(movie.shown.size(), 3U) << "generations 0, 4 and 8";
    for (std::size_t i = 0; i < frames.size(); ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      expect_reduced_picture(movie.shown[i], frames[i], c.scale);
    }
    // The log draws the first board and the last, a cell a square, said once.
    EXPECT_NE(r.err.find("a cell of the drawing stands for " + c.per + " cells"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("stands for", r.err.find("stands for") + 1), std::string::npos) << r.err;
    std::vector<std::vector<std::string>> drawings;
    std::ifstream log(dir.path() / "p.log");
    for (std::string line; std::getline(log, line);) {
      if (line.find(c.heading) != std::string::npos) drawings.emplace_back();
      const std::size_t bar = line.find('|');
      if (!drawings.empty() && bar != std::string::npos) {
        drawings.back().push_back(line.substr(bar));
      }
    }
    ASSERT_EQ(drawings.size(), 2U);
    for (std::size_t i = 0; i < 2; ++i) {
      const ModelPicture& m = frames[i == 0 ? 0 : 2];
      ASSERT_EQ(drawings[i].size(), static_cast<std::size_t>(m.h));
      for (int y = 0; y < m.h; ++y) {
        std::string want = "|";
        for (int x = 0; x < m.w; ++x) {
          want += m.lit[static_cast<std::size_t>(y) * m.w + x] ? 'X' : '-';
        }
        ASSERT_EQ(drawings[i][static_cast<std::size_t>(y)], want + "|")
            << "drawing " << i << " row " << y;
      }
    }
  }
}

}  // namespace
