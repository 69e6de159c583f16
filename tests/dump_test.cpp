#include "test_support.h"

namespace {

// Tables are made before the log opens, so the log holds only the dump.
class DumpTest : public InTempDir {
 protected:
  template <typename Dump>
  std::vector<std::string> logged(Dump dump) {
    open_log();
    dump();
    std::vector<std::string> lines = close_log();
    lines.pop_back();  // the closing batch report
    return lines;
  }
  std::vector<std::string> picture(const TABLE& t) {
    return logged([&] { t.log(); });
  }
  std::vector<std::string> listing(const TABLE& t) {
    return logged([&] { t.rawlog(); });
  }
  static std::vector<std::string> prefixed(const std::vector<std::string>& texts) {
    std::vector<std::string> lines;
    for (const std::string& text : texts) lines.push_back(PREFIX + text);
    return lines;
  }
};

TEST_F(DumpTest, PictureOfACleared3x2Table) {
  TABLE t(3, 2);
  EXPECT_EQ(picture(t),
            prefixed({"Table (3, 2)", "      From 0 to 0", "      From 0 to 0", "|---|", "|---|"}));
}

TEST_F(DumpTest, PictureShowsLiveCellsAsX) {
  TABLE t(3, 2);
  t.put(2, 1, true);
  t.reclip_me();
  EXPECT_EQ(picture(t),
            prefixed({"Table (3, 2)", "      From 2 to 2", "      From 1 to 1", "|---|", "|--X|"}));
}

TEST_F(DumpTest, PictureOfEmptyBoards) {
  TABLE flat(4, 0), thin(0, 2);
  EXPECT_EQ(picture(flat), prefixed({"Table (4, 0)", "      From 0 to 0", "      From 0 to 0"}));
  EXPECT_EQ(picture(thin),
            prefixed({"Table (0, 2)", "      From 0 to 0", "      From 0 to 0", "||", "||"}));
}

TEST_F(DumpTest, HeadingShowsABoxBeyondTheBoard) {
  TABLE t(5, 4);
  TableTestAccess::set_box(t, -1, -1, 100, 100);
  const std::vector<std::string> lines = picture(t);
  ASSERT_EQ(lines.size(), 7U);
  EXPECT_EQ(lines[1], PREFIX + "      From -1 to 100");
  EXPECT_EQ(lines[2], PREFIX + "      From -1 to 100");
}

TEST_F(DumpTest, BatchBetweenRowsKeepsEachRowWhole) {
  TABLE t(100, 100);
  t.clear(true);
  const std::vector<std::string> lines = logged([&] {
    for (int i = 0; i < 90; ++i) *Global_log << "filler" << '\n';
    t.log();
  });
  ASSERT_EQ(lines.size(), 90U + 103U + 1U);  // one batch report inside
  EXPECT_EQ(lines[99], PREFIX + PREFIX + "Log Flush after <s> seconds (Size : 100)");
  const std::string full_row = PREFIX + "|" + std::string(100, 'X') + "|";
  EXPECT_EQ(lines[98], full_row);
  EXPECT_EQ(lines[100], full_row);
}

std::string entry(int index, const std::string& bits, unsigned char byte) {
  return "    " + std::to_string(index) + " : |" + bits + "| <" +
         std::string(1, static_cast<char>(byte)) + "> = " + std::to_string(byte);
}

TEST_F(DumpTest, ListingOfAClearedTable) {
  TABLE t(10, 10);
  std::vector<std::string> expected{"Table : 13 (h->l)"};
  for (int i = 0; i < 13; ++i) expected.push_back(entry(i, "00000000", 0));
  EXPECT_EQ(listing(t), prefixed(expected));
}

TEST_F(DumpTest, ListingShowsCellZeroAsTheLastDigit) {
  TABLE t(10, 10);
  t.put(0, 0, true);
  const std::vector<std::string> lines = listing(t);
  EXPECT_EQ(lines[1], PREFIX + entry(0, "00000001", 1));
  EXPECT_EQ(lines[2], PREFIX + entry(1, "00000000", 0));
}

TEST_F(DumpTest, ListingAfterClearTrueShowsTheSpareBits) {
  TABLE t(10, 10);
  t.clear(true);
  const std::vector<std::string> lines = listing(t);
  ASSERT_EQ(lines.size(), 14U);
  for (int i = 0; i < 13; ++i) EXPECT_EQ(lines[i + 1], PREFIX + entry(i, "11111111", 255));
}

TEST_F(DumpTest, ListingOfATableWithoutBytes) {
  TABLE t(0, 0);
  EXPECT_EQ(listing(t), prefixed({"Table : 0 (h->l)"}));
}

TEST_F(DumpTest, ByteOfValueTenCompletesTheLine) {
  TABLE t(16, 1);
  TableTestAccess::data(t)[0] = 10;
  EXPECT_EQ(listing(t), prefixed({"Table : 2 (h->l)", "    0 : |00001010| <", "> = 10",
                                  entry(1, "00000000", 0)}));
}

}  // namespace
