/*
 * Checks how a TABLE stores its cells, one bit each in row order with rows packed end to end, and
 * how its byte area, clip box, digest and log lines follow from that. Cells are written through
 * put, raw_put or clear, then compared with the raw bytes that TableTestAccess copies out, so a
 * stray write shows as well as a missing one. Geometry and addressing run over several board sizes
 * as parameters. The log tests depend on the global log, which must be open before a table is
 * built and closed before its lines are read.
 */
#include <algorithm>

#include "test_support.h"

namespace {

// The size counts cells and the length counts bytes, rounded up to whole ones: 3x3 has 9 cells and
// needs 2 bytes, 10x10 has 100 and needs 13.
struct Geometry {
  int w, h;
  long size, length;
};

class TableGeometryTest : public testing::TestWithParam<Geometry> {};

TEST_P(TableGeometryTest, SizeAndLength) {
  const Geometry g = GetParam();
  TABLE t(g.w, g.h);
  EXPECT_EQ(TableTestAccess::size(t), g.size);
  EXPECT_EQ(TableTestAccess::length(t), g.length);
  EXPECT_EQ(t.get_w(), g.w);
  EXPECT_EQ(t.get_h(), g.h);
  for (unsigned char byte : TableTestAccess::bytes(t)) EXPECT_EQ(byte, 0);
}

INSTANTIATE_TEST_SUITE_P(Boards, TableGeometryTest,
                         testing::Values(Geometry{10, 10, 100, 13}, Geometry{100, 100, 10000, 1250},
                                         Geometry{8, 1, 8, 1}, Geometry{3, 3, 9, 2},
                                         Geometry{0, 0, 0, 0}, Geometry{0, 5, 0, 0},
                                         Geometry{7, 0, 0, 0}, Geometry{1, 1, 1, 1}));

// Each cell written alone must set exactly bit pos % 8 of byte pos / 8, on
// boards whose rows do not start on byte boundaries.
class TableAddressingTest : public testing::TestWithParam<std::pair<int, int>> {};

// The whole byte area is compared after each write, so a bit set in a wrong byte fails too. On the
// 7x5 board, cell 2,1 is position 9: byte 1 must be 0x02 and the others 0.
TEST_P(TableAddressingTest, EveryCellHasItsOwnBit) {
  const auto [w, h] = GetParam();
  TABLE t(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const long pos = static_cast<long>(y) * w + x;
      t.put(x, y, true);
      const std::vector<unsigned char> bytes = TableTestAccess::bytes(t);
      for (long i = 0; i < static_cast<long>(bytes.size()); ++i) {
        ASSERT_EQ(bytes[i], i == pos / 8 ? 1U << (pos % 8) : 0U) << "cell " << x << "," << y;
      }
      EXPECT_TRUE(t.get(x, y));
      EXPECT_TRUE(t.raw_get(pos));
      // Puts the board back to all dead; the next cell's check expects a single bit set in the
      // whole area.
      t.put(x, y, false);
      EXPECT_FALSE(t.get(x, y));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, TableAddressingTest,
                         testing::Values(std::pair{10, 10}, std::pair{3, 3}, std::pair{8, 1},
                                         std::pair{7, 5}, std::pair{1, 9}, std::pair{100, 3}));

TEST(TableCells, PutSetsTheBitOfItsByte) {
  TABLE t(100, 100);
  t.put(5, 3, true);
  const std::vector<unsigned char> bytes = TableTestAccess::bytes(t);
  // Cell 5,3 is position 3 * 100 + 5 = 305, which is bit 1 of byte 38, hence 0x02.
  for (std::size_t i = 0; i < bytes.size(); ++i) EXPECT_EQ(bytes[i], i == 38 ? 0x02 : 0x00) << i;
  EXPECT_TRUE(t.get(5, 3));
  EXPECT_FALSE(t.get(6, 3));
}

TEST(TableCells, DeadWriteClearsOneBitOnly) {
  TABLE t(100, 100);
  t.clear(true);
  t.put(0, 0, false);
  const std::vector<unsigned char> bytes = TableTestAccess::bytes(t);
  EXPECT_EQ(bytes[0], 0xFE);
  for (std::size_t i = 1; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 0xFF) << i;
}

TEST(TableCells, OutsideTheBoardReadsDeadAndWritesNothing) {
  TABLE t(10, 10);
  // With every bit set, a false read can only come from the bounds check, and a dead write that
  // got through would show as a cleared bit. Position alone is not enough to refuse a cell: 10,0
  // works out to 10, the position of 0,1.
  t.clear(true);
  const std::vector<unsigned char> before = TableTestAccess::bytes(t);
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{
           {-1, 0}, {0, -1}, {10, 0}, {0, 10}, {-1, -1}, {10, 10}, {5, 1000}, {-1000, 5}}) {
    EXPECT_FALSE(t.get(x, y)) << x << "," << y;
    t.put(x, y, false);
  }
  EXPECT_EQ(TableTestAccess::bytes(t), before);
}

TEST(TableCells, PutNeverTouchesTheSpareBits) {
  TABLE t(10, 10);
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 10; ++x) t.put(x, y, true);
  }
  // 100 cells fill 12 bytes and the low 4 bits of the thirteenth, so its upper 4 bits must stay 0.
  EXPECT_EQ(TableTestAccess::bytes(t).back(), 0x0F);
}

TEST(TableCells, ClearFillsEveryByteSpareBitsIncluded) {
  TABLE t(10, 10);
  t.clear(true);
  EXPECT_EQ(TableTestAccess::bytes(t), std::vector<unsigned char>(13, 0xFF));
  t.clear(false);
  EXPECT_EQ(TableTestAccess::bytes(t), std::vector<unsigned char>(13, 0x00));
}

// A large table (made of zeroed pages, its whole pages handed back when
// cleared dead): new, it is dead; cleared, every byte is 0 or 0xFF, the
// bytes before its first whole page and after its last included, whatever
// was written there.
TEST(TableCells, ALargeTableClearsEveryByte) {
  const int w = 4099;  // rows that start at every bit of a byte
  // The division rounds down, so the added rows carry the table past LARGE_BYTES whatever the
  // remainder.
  const int h = static_cast<int>(TABLE::LARGE_BYTES * 8 / w) + 2;
  TABLE t(w, h);
  ASSERT_GE(t.byte_length(), TABLE::LARGE_BYTES);
  EXPECT_EQ(t.population(), 0);
  const long size = static_cast<long>(w) * h;
  const long written[] = {0,        1,       8L * 4095, 8L * 4096, size / 2, size - 8L * 4097,
                          size - 2, size - 1};
  // Only the first pass has its scattered writes change anything: they put live cells in a dead
  // table. The next two start from a table already filled with the opposite value, so there clear
  // must change every byte.
  for (const bool fill : {false, true, false}) {
    for (const long pos : written) t.raw_put(pos, !fill);
    t.put(w - 1, h - 1, !fill);
    t.clear(fill);
    const std::vector<unsigned char>& bytes = TableTestAccess::bytes(t);
    const unsigned char each = fill ? 0xFF : 0x00;
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), each), t.byte_length()) << fill;
  }
}

TEST(TableCells, ClearKeepsTheClipBox) {
  TABLE t(10, 10);
  t.put(4, 6, true);
  t.reclip_me();
  t.clear(false);
  // Box bounds are inclusive, so a lone cell gives equal minimum and maximum. The box survives the
  // clear, so it does not prove that a live cell exists.
  EXPECT_EQ(box_of(t), (Box{4, 6, 4, 6}));
}

TEST(TableCells, NewTableIsDeadWithTheBoxAtTheOrigin) {
  TABLE t(7, 3);
  EXPECT_EQ(box_of(t), (Box{0, 0, 0, 0}));
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 7; ++x) EXPECT_FALSE(t.get(x, y));
  }
}

TEST(TableCells, EmptyBoardHoldsNoCell) {
  // A zero width gives no bytes at all, so clear, get and put must each cope with an empty area.
  TABLE t(0, 4);
  t.clear(true);
  EXPECT_FALSE(t.get(0, 0));
  t.put(0, 0, true);
  EXPECT_TRUE(TableTestAccess::bytes(t).empty());
}

// The digest describes the cells alone: tables that became empty in
// different places (their boxes left where their last cells were) digest
// alike, and alike with a table that was never filled.
TEST(TableDigest, EveryEmptyTableDigestsAlikeWhateverItsBox) {
  TABLE never(40, 30);
  never.reclip_me();
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {39, 29}, {17, 12}}) {
    TABLE once(40, 30);
    once.put(x, y, true);
    once.reclip_me();
    TABLE next(40, 30);
    once.process_me(&next);  // a lone cell dies, its box left round it
    // Makes sure the table is really empty, so that the digests compared next can differ only
    // through the box.
    EXPECT_EQ(next.population(), 0);
    EXPECT_EQ(next.hash(), never.hash()) << x << "," << y;
  }
}

TEST(TableCells, RawPutAndRawGetRoundTrip) {
  TABLE t(10, 10);
  // A step of 7 lands on each of the 8 bit positions in turn (0, 7, 14 and so on give bits 0, 7,
  // 6) and crosses the rows at shifting columns.
  for (long pos = 0; pos < 100; pos += 7) t.raw_put(pos, true);
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 10; ++x) {
      const long pos = y * 10L + x;
      EXPECT_EQ(t.get(x, y), pos % 7 == 0) << pos;
      EXPECT_EQ(t.raw_get(pos), pos % 7 == 0) << pos;
    }
  }
  t.clear(true);
  t.raw_put(99, false);
  t.raw_put(0, false);
  const std::vector<unsigned char> bytes = TableTestAccess::bytes(t);
  EXPECT_EQ(bytes.front(), 0xFE);
  EXPECT_EQ(bytes.back(), 0xF7) << "cell 99 is bit 3 of byte 12; the spare bits stay set";
  EXPECT_FALSE(t.get(9, 9));
}

// Opens the log before the test body, so that the tables built there are recorded. The inherited
// TearDown only restores the working folder, so each test has to call close_log itself.
class TableLogTest : public InTempDir {
 protected:
  void SetUp() override {
    InTempDir::SetUp();
    open_log();
  }
};

TEST_F(TableLogTest, CreationAndDestructionAreLogged) {
  { TABLE t(100, 100); }
  { TABLE t(0, 0); }
  const std::vector<std::string> lines = close_log();
  ASSERT_GE(lines.size(), 4U);
  EXPECT_EQ(lines[0], PREFIX + "Map created : (char length : 1250, size : 10000) 100x100");
  EXPECT_EQ(lines[1], PREFIX + "Map destroyed : (char length : 1250, size : 10000) 100x100");
  EXPECT_EQ(lines[2], PREFIX + "Map created : (char length : 0, size : 0) 0x0");
  EXPECT_EQ(lines[3], PREFIX + "Map destroyed : (char length : 0, size : 0) 0x0");
}

// More than 2^31 cells: the cell count, the byte count and cell indexes are
// long all the way through.
TEST_F(TableLogTest, BoardPastTwoToTheThirtyFirstCells) {
  {
    TABLE t(65536, 32769);
    // 65536 * 32769 is 65536 more than 2^31, too big for a 32-bit int. The last cell, 2147549183,
    // is bit 7 of byte 268443647, hence the 0x80 below.
    EXPECT_EQ(TableTestAccess::size(t), 2147549184L);
    EXPECT_EQ(TableTestAccess::length(t), 268443648L);
    t.put(65535, 32768, true);
    EXPECT_TRUE(t.get(65535, 32768));
    EXPECT_TRUE(t.raw_get(2147549183L));
    // Reads the one byte in place, as bytes() would copy the whole area of over 256 MiB.
    EXPECT_EQ(TableTestAccess::data(t)[268443647L], 0x80);
  }
  const std::vector<std::string> lines = close_log();
  EXPECT_EQ(lines[0],
            PREFIX + "Map created : (char length : 268443648, size : 2147549184) 65536x32769");
}

}  // namespace
