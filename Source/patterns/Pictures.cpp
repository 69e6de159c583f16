/*
 * Turns a board of cells into palette pictures, either a single PNG or an animated GIF fed one
 * board at a time. Both paths shrink a large board with board_reduction and reduced_cells to one
 * byte per picture cell, then let picture_row turn those bytes into palette indices a pixel row at
 * a time, so scale, frame and grid come out alike. A GifMovie is opened, given boards with add,
 * then finished. Between calls it keeps the last cells and clip box, to draw just the rectangle
 * that changed, and one frame not yet written.
 */
#include "patterns/Pictures.h"

#include <gif_lib.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>

#include "MainHeader.h"
#include "step/BoardBits.h"

// The bytes picture_row writes are indices into this table, so the order of its rows must agree
// with GROUND, LIVE, FRAME and GRID. The PNG and the GIF both copy their colours from here.
const unsigned char PICTURE_PALETTE[4][3] = {
    {0xF7, 0xF7, 0xF2},  // ground: off-white
    {0x1B, 0x1B, 0x24},  // live: near-black
    {0x2F, 0x6D, 0xB5},  // frame: blue
    {0xD5, 0xD5, 0xCE},  // grid: light grey
};

// Picks the largest whole scale that keeps the longer side, with its two border pixels, within 800
// pixels. A 100 x 50 board gives 798 / 100 = 7, a picture 702 pixels wide. A side above 798 still
// gets scale 1, so the picture then exceeds 800.
int default_scale(int w, int h) {
  const long side = std::max(w, h);
  if (side <= 0) return 1;
  return static_cast<int>(std::max(1L, (800 - 2) / side));
}

BoardReduction board_reduction(int w, int h) {
  BoardReduction r{1, w, h};
  const long longest = std::max(w, h);
  if (longest <= PICTURE_CELLS) return r;
  // Both divisions round up, so a partly filled last square still gets a picture cell. With per =
  // 3, a width of 10 gives 9 / 3 + 1 = 4 squares, the last one holding a single column.
  r.per = static_cast<int>((longest - 1) / PICTURE_CELLS + 1);
  r.w = static_cast<int>((static_cast<long>(w) - 1) / r.per + 1);
  r.h = static_cast<int>((static_cast<long>(h) - 1) / r.per + 1);
  return r;
}

void reduced_cells(const TABLE& table, int per, int cx0, int cy0, int cx1, int cy1,
                   unsigned char* out) {
  // The caller provides one byte per square of the inclusive region, row after row. An empty
  // region leaves the buffer untouched; otherwise it is zeroed first, because the code below only
  // lights squares and skips those outside the clip box.
  if (cx0 > cx1 || cy0 > cy1) return;
  const long stride = static_cast<long>(cx1) - cx0 + 1;
  std::fill(out, out + stride * (static_cast<long>(cy1) - cy0 + 1), 0);
  const long s = per;
  // The board's columns and rows that the region's squares and the clip box
  // (which may reach a place beyond the board) share.
  const long x0 = std::max({cx0 * s, static_cast<long>(table.get_CLIP_MIN_X()), 0L});
  const long x1 = std::min({(cx1 + 1) * s - 1, static_cast<long>(table.get_CLIP_MAX_X()),
                            static_cast<long>(table.get_w()) - 1});
  const long y0 = std::max(static_cast<long>(table.get_CLIP_MIN_Y()), 0L);
  const long y1 =
      std::min(static_cast<long>(table.get_CLIP_MAX_Y()), static_cast<long>(table.get_h()) - 1);
  if (x0 > x1 || y0 > y1) return;
  const long n = x1 - x0 + 1;
  std::vector<BoardBits::Word> words(static_cast<std::size_t>(BoardBits::words_for(n)));
  // Starts at the first square row that reaches the clip box and stops past its last, so a small
  // pattern on a huge board costs little. Row limits are clamped again for squares the box cuts
  // through.
  for (long cy = std::max<long>(cy0, y0 / s); cy <= cy1 && cy * s <= y1; ++cy) {
    // The square's rows ORed into one; then, in each word with a live cell,
    // each square from the word's first up to its last live cell lit where
    // its bits hold one.
    BoardBits::or_rows(table, x0, n, std::max(cy * s, y0), std::min(cy * s + s - 1, y1),
                       words.data());
    unsigned char* row = out + (cy - cy0) * stride;
    for (std::size_t k = 0; k < words.size(); ++k) {
      const BoardBits::Word v = words[k];
      if (v == 0) continue;
      // Bit 0 of word k stands for column x0 + 64k, which need not begin a square. With x0 = 0, k
      // = 1 and s = 3, base is 64 and cx is 21, whose columns are 63 to 65; b is then -1 and the
      // masks keep bits 0 and 1. The next square has b = 2 and bits 2 to 4.
      const long base = x0 + static_cast<long>(k) * 64;
      long cx = base / s;
      // b: the square's first bit in the word (the first square may start
      // in the word before).
      for (long b = cx * s - base; b < 64; b += s, ++cx) {
        // The two special cases avoid shifts by a negative count or by 64 and more, which are
        // undefined. They arise when a square starts in the word before or runs on into the next.
        const BoardBits::Word from = b <= 0 ? ~BoardBits::Word{0} : ~BoardBits::Word{0} << b;
        if ((v & from) == 0) break;
        const BoardBits::Word to =
            b + s >= 64 ? ~BoardBits::Word{0} : (BoardBits::Word{1} << (b + s)) - 1;
        // A square split between two words is lit by either half, since nothing here sets a byte
        // back to 0.
        if ((v & from & to) != 0) row[cx - cx0] = 1;
      }
    }
  }
}

void draw_reduced(const TABLE& table, const BoardReduction& reduction, TABLE& into) {
  std::vector<unsigned char> cells(static_cast<std::size_t>(reduction.w) *
                                   static_cast<std::size_t>(reduction.h));
  reduced_cells(table, reduction.per, 0, 0, reduction.w - 1, reduction.h - 1, cells.data());
  into.clear(false);
  for (int y = 0; y < reduction.h; ++y) {
    for (int x = 0; x < reduction.w; ++x) {
      if (cells[static_cast<std::size_t>(y) * reduction.w + x] != 0) into.put(x, y, true);
    }
  }
  into.reclip_me();
}

// Fills out with count pixels of picture row py, starting at column px0; the span must lie within
// the w * scale + 2 pixels of the row. Cell x covers columns 1 + x * s to (x + 1) * s, so at scale
// 4 cell 2 takes pixels 9 to 12. Taking any span lets the GIF draw a small rectangle with the same
// code as a full row.
void picture_row(const std::vector<unsigned char>& cells, int w, int h, const PictureStyle& style,
                 long py, long px0, long count, unsigned char* out) {
  const long s = style.scale;
  const long width = w * s + 2;
  const bool grid = style.grid && s >= 4;
  const long y = (py - 1) / s;
  // Without an edge the border pixels are still there, in the ground colour, so the picture's size
  // does not depend on that setting.
  const unsigned char border = style.edge ? FRAME : GROUND;
  // The top and bottom border rows have no cells behind them, so they must return before y is used
  // to find a row of cells.
  if (py <= 0 || py > h * s) {
    std::fill(out, out + count, border);
    return;
  }
  // A grid line replaces the first pixel row of a cell instead of adding one, which keeps the
  // coordinates the same with and without a grid. Row 0 has none, as it already lies against the
  // border.
  const bool grid_row = grid && y > 0 && (py - 1) % s == 0;
  const unsigned char* row = cells.data() + y * w;
  if (s == 1 && count > 0) {
    // A pixel a cell (and no grid, which takes 4 pixels a cell): the cells
    // of the span between the frame's pixels.
    const long first = std::max(px0, 1L);
    const long end = std::min(px0 + count, width - 1);
    for (long px = first; px < end; ++px) out[px - px0] = row[px - 1] != 0 ? LIVE : GROUND;
    if (px0 == 0) out[0] = border;
    if (px0 + count == width) out[count - 1] = border;
    return;
  }
  long px = px0;
  long i = 0;
  while (i < count) {
    if (px == 0 || px == width - 1) {
      out[i++] = border;
      ++px;
      continue;
    }
    // The rest of this cell's pixels within the span.
    const long x = (px - 1) / s;
    const long cell_end = 1 + (x + 1) * s;
    const long n = std::min(cell_end - px, count - i);
    const unsigned char fill = grid_row ? GRID : row[x] != 0 ? LIVE : GROUND;
    std::fill(out + i, out + i + n, fill);
    // Recolours the first pixel of the piece just filled, and only when that pixel is the cell's
    // own left edge. A span that begins in the middle of a cell therefore gets no false grid line.
    if (grid && x > 0 && (px - 1) % s == 0) out[i] = GRID;
    i += n;
    px += n;
  }
}

namespace {

// The cells of a table, one byte a cell (1 live), row after row.
std::vector<unsigned char> cells_of(const TABLE& table) {
  const int w = table.get_w();
  const int h = table.get_h();
  std::vector<unsigned char> cells(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      cells[static_cast<std::size_t>(y) * w + x] = table.get(x, y) ? 1 : 0;
    }
  }
  return cells;
}

// libpng reports errors by longjmp; this function keeps nothing with a
// destructor on its own frame, so the jump leaves nothing behind.
bool png_rows(std::FILE* out, long width, long height, const unsigned char* palette_rgb,
              png_bytep row, const std::vector<unsigned char>& cells, int w, int h,
              const PictureStyle& style) {
  // With null error callbacks libpng uses its default handlers: a fatal error prints a message and
  // jumps to the setjmp below.
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  // Reached when the info struct could not be made, and again by the jump from any later libpng
  // error, so both cases share one cleanup. The row buffer belongs to write_png and is released
  // there.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, out);
  // Palette pixels of 8 bits take one byte each, which is the form picture_row writes, so its
  // output goes to libpng unchanged.
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_color colours[4];
  for (std::size_t i = 0; i < 4; ++i) {
    colours[i] = {palette_rgb[3 * i], palette_rgb[3 * i + 1], palette_rgb[3 * i + 2]};
  }
  png_set_PLTE(png, info, colours, 4);
  // Board pictures are long runs of few colours: the fastest zlib level
  // loses little on them and the row filters gain nothing.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_compression_level(png, 1);
  png_write_info(png, info);
  for (long py = 0; py < height; ++py) {
    picture_row(cells, w, h, style, py, 0, width, row);
    png_write_row(png, row);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool write_png(const TABLE& table, const PictureStyle& style, std::FILE* out, std::string& error) {
  const BoardReduction r = board_reduction(table.get_w(), table.get_h());
  if (r.per == 1)
    return write_png(cells_of(table), table.get_w(), table.get_h(), style, out, error);
  std::vector<unsigned char> cells(static_cast<std::size_t>(r.w) * static_cast<std::size_t>(r.h));
  reduced_cells(table, r.per, 0, 0, r.w - 1, r.h - 1, cells.data());
  // A picture cell now stands for per x per board cells, so grid lines would no longer mark single
  // cells; the caller's style is copied, not altered.
  PictureStyle reduced = style;
  reduced.grid = false;
  return write_png(cells, r.w, r.h, reduced, out, error);
}

bool write_png(const std::vector<unsigned char>& cells, int w, int h, const PictureStyle& style,
               std::FILE* out, std::string& error) {
  // Computed and checked before anything is written, so a picture that is too large leaves the
  // stream untouched. The 2 is the border, one pixel on either side.
  const long width = static_cast<long>(w) * style.scale + 2;
  const long height = static_cast<long>(h) * style.scale + 2;
  if (width > PNG_USER_WIDTH_MAX || height > PNG_USER_HEIGHT_MAX) {
    error = "the picture would be " + std::to_string(width) + " x " + std::to_string(height) +
            " pixels, more than a PNG holds; use a smaller --scale";
    return false;
  }
  std::vector<png_byte> row(static_cast<std::size_t>(width));
  if (!png_rows(out, width, height, &PICTURE_PALETTE[0][0], row.data(), cells, w, h, style)) {
    error = "the PNG could not be written";
    return false;
  }
  return true;
}

namespace {

// giflib hands its output here, with the stream passed to EGifOpen in UserData. A short count
// tells it that the write failed.
int write_to_stream(GifFileType* gif, const GifByteType* bytes, int count) {
  auto* out = static_cast<std::FILE*>(gif->UserData);
  return static_cast<int>(std::fwrite(bytes, 1, static_cast<std::size_t>(count), out));
}

}  // namespace

// Covers a movie dropped before finish: giflib's state is released, but a frame still waiting is
// not written. After finish gif_ is null and nothing happens here.
GifMovie::~GifMovie() {
  if (gif_ != nullptr) {
    int ignored = 0;
    EGifCloseFile(static_cast<GifFileType*>(gif_), &ignored);
  }
}

// Returns false so that callers can record the message and leave in one statement.
bool GifMovie::fail(const std::string& message) {
  error_ = message;
  return false;
}

bool GifMovie::open(std::FILE* out, int board_w, int board_h, const PictureStyle& style) {
  const BoardReduction r = board_reduction(board_w, board_h);
  const int w = r.w;
  const int h = r.h;
  const long width = static_cast<long>(w) * style.scale + 2;
  const long height = static_cast<long>(h) * style.scale + 2;
  if (width > MAX_SIDE || height > MAX_SIDE) {
    // The largest scale that still fits, for the message: a longest side of 1000 gives 65533 /
    // 1000 = 65, or 65002 pixels. A result of 0 means that even scale 1 is too wide.
    const long fits = (MAX_SIDE - 2) / std::max(w, h);
    return fail("the GIF would be " + std::to_string(width) + " x " + std::to_string(height) +
                " pixels, more than the 65535 a GIF allows on a side; " +
                (fits >= 1 ? "use --scale " + std::to_string(fits) + " or less"
                           : std::string("the board is too large for a GIF at any scale")));
  }
  out_ = out;
  board_w_ = board_w;
  board_h_ = board_h;
  per_ = r.per;
  w_ = w;
  h_ = h;
  style_ = style;
  if (per_ > 1) style_.grid = false;
  int code = 0;
  GifFileType* gif = EGifOpen(out_, write_to_stream, &code);
  if (gif == nullptr) return fail(GifErrorString(code));
  // Stored at once, so that if a later step of open fails the destructor still closes the encoder.
  gif_ = gif;
  // Must come before the screen descriptor, as the version is part of the header written with it.
  // The extensions used below need GIF89a.
  EGifSetGifVersion(gif, true);
  GifColorType colours[4];
  for (int i = 0; i < 4; ++i) {
    colours[i] = {PICTURE_PALETTE[i][0], PICTURE_PALETTE[i][1], PICTURE_PALETTE[i][2]};
  }
  ColorMapObject* map = GifMakeMapObject(4, colours);
  if (map == nullptr) return fail("out of memory");
  const int put =
      EGifPutScreenDesc(gif, static_cast<int>(width), static_cast<int>(height), 2, GROUND, map);
  // giflib keeps its own copy of the map, so ours is freed before the result is looked at, on
  // success and failure alike.
  GifFreeMapObject(map);
  if (put == GIF_ERROR) return fail(GifErrorString(gif->Error));
  // The application extension that makes viewers loop for ever.
  static const GifByteType loop[3] = {1, 0, 0};
  if (EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
      EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0") == GIF_ERROR ||
      EGifPutExtensionBlock(gif, 3, loop) == GIF_ERROR ||
      EGifPutExtensionTrailer(gif) == GIF_ERROR) {
    return fail(GifErrorString(gif->Error));
  }
  cells_.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
  first_ = true;
  return true;
}

// Compares the table with cells_, updates cells_ to match, and renders the changed rectangle as a
// new frame. The frame is held back until the next call, because only finish knows which frame is
// the last and needs the other delay.
bool GifMovie::add(const TABLE& table) {
  if (gif_ == nullptr) return fail("the GIF is not open");
  // The cells that can have changed lie in the last frame's clip box or in
  // this table's (every live cell of a stepped board lies in its box).
  int x0 = 0;
  int y0 = 0;
  int x1 = board_w_ - 1;
  int y1 = board_h_ - 1;
  if (!first_) {
    // The union of both boxes is needed: a cell that died may lie only in the old one, a cell just
    // born only in the new one. Old columns 3 to 5 and new columns 4 to 7 give 3 to 7. The clamp
    // matters because a clip box may reach beyond the board.
    x0 = std::max(0, std::min(box_min_x_, table.get_CLIP_MIN_X()));
    y0 = std::max(0, std::min(box_min_y_, table.get_CLIP_MIN_Y()));
    x1 = std::min(board_w_ - 1, std::max(box_max_x_, table.get_CLIP_MAX_X()));
    y1 = std::min(board_h_ - 1, std::max(box_max_y_, table.get_CLIP_MAX_Y()));
  }
  // Reduced, the picture cells of those squares, read at once.
  std::vector<unsigned char> reduced;
  if (per_ > 1) {
    // Emptiness has to be settled before the division, which could hide it: with per_ = 4, the
    // empty range 6 to 5 would become square 1 to 1. The range 0 to -1 makes the loops below do
    // nothing.
    if (x0 > x1 || y0 > y1) {
      x0 = y0 = 0;
      x1 = y1 = -1;
    } else {
      // From board cells to the squares holding them: with per_ = 4, columns 6 to 9 become squares
      // 1 to 2.
      x0 /= per_;
      y0 /= per_;
      x1 /= per_;
      y1 /= per_;
      reduced.resize(static_cast<std::size_t>(x1 - x0 + 1) * static_cast<std::size_t>(y1 - y0 + 1));
      reduced_cells(table, per_, x0, y0, x1, y1, reduced.data());
    }
  }
  // The rectangle of picture cells that changed.
  int cx0 = w_;
  int cy0 = h_;
  int cx1 = -1;
  int cy1 = -1;
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      unsigned char now = 0;
      if (per_ > 1) {
        now = reduced[static_cast<std::size_t>(y - y0) * static_cast<std::size_t>(x1 - x0 + 1) +
                      static_cast<std::size_t>(x - x0)];
      } else {
        now = table.get(x, y) ? 1 : 0;
      }
      unsigned char& before = cells_[static_cast<std::size_t>(y) * w_ + x];
      if (now == before) continue;
      before = now;
      cx0 = std::min(cx0, x);
      cx1 = std::max(cx1, x);
      cy0 = std::min(cy0, y);
      cy1 = std::max(cy1, y);
    }
  }
  box_min_x_ = table.get_CLIP_MIN_X();
  box_min_y_ = table.get_CLIP_MIN_Y();
  box_max_x_ = table.get_CLIP_MAX_X();
  box_max_y_ = table.get_CLIP_MAX_Y();

  Frame frame;
  const long s = style_.scale;
  // The first frame covers the whole picture, border included. Later ones cover whole cells and
  // never the border: at scale 4, changed cells 2 to 3 give left 9 and width 8.
  if (first_) {
    frame = {0, 0, w_ * s + 2, h_ * s + 2, {}};
  } else if (cx1 < 0) {
    // An unchanged board still needs a frame of its own, or its share of the playing time would be
    // lost.
    frame = {1, 1, 1, 1, {}};  // nothing changed: one pixel drawn again
  } else {
    frame = {1 + cx0 * s, 1 + cy0 * s, (cx1 - cx0 + 1) * s, (cy1 - cy0 + 1) * s, {}};
  }
  first_ = false;
  frame.pixels.resize(static_cast<std::size_t>(frame.width * frame.height));
  for (long row = 0; row < frame.height; ++row) {
    picture_row(cells_, w_, h_, style_, frame.top + row, frame.left, frame.width,
                frame.pixels.data() + row * frame.width);
  }
  if (pending_ && !write_frame(waiting_, FRAME_DELAY)) return false;
  waiting_ = std::move(frame);
  pending_ = true;
  return true;
}

bool GifMovie::write_frame(const Frame& frame, int delay) {
  auto* gif = static_cast<GifFileType*>(gif_);
  GraphicsControlBlock control{};
  // Each frame stays on screen under the next one, which is what allows later frames to hold just
  // the changed rectangle.
  control.DisposalMode = DISPOSE_DO_NOT;
  control.DelayTime = delay;
  control.TransparentColor = NO_TRANSPARENT_COLOR;
  GifByteType extension[4];
  EGifGCBToExtension(&control, extension);
  // The control block applies to the image that follows it, so it has to be written before the
  // image descriptor.
  if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension) == GIF_ERROR ||
      EGifPutImageDesc(gif, static_cast<int>(frame.left), static_cast<int>(frame.top),
                       static_cast<int>(frame.width), static_cast<int>(frame.height), false,
                       nullptr) == GIF_ERROR) {
    return fail(GifErrorString(gif->Error));
  }
  std::vector<GifPixelType> line(static_cast<std::size_t>(frame.width));
  for (long row = 0; row < frame.height; ++row) {
    // EGifPutLine takes a buffer it may write to, while the frame is const, so each row is passed
    // as a copy.
    std::copy_n(frame.pixels.begin() + row * frame.width, frame.width, line.begin());
    if (EGifPutLine(gif, line.data(), static_cast<int>(frame.width)) == GIF_ERROR) {
      return fail(GifErrorString(gif->Error));
    }
  }
  ++frames_;
  return true;
}

// Writes the waiting frame with the last frame's delay and closes the encoder even if that write
// failed, keeping the first error message. Clearing gif_ makes a later add or finish fail cleanly
// and stops the destructor from closing twice.
bool GifMovie::finish() {
  if (gif_ == nullptr) return fail("the GIF is not open");
  bool good = !pending_ || write_frame(waiting_, LAST_FRAME_DELAY);
  pending_ = false;
  int code = 0;
  if (EGifCloseFile(static_cast<GifFileType*>(gif_), &code) == GIF_ERROR && good) {
    good = fail(GifErrorString(code));
  }
  gif_ = nullptr;
  return good;
}
