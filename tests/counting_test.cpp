#include <random>

#include "test_support.h"

namespace {

using Bytes = std::vector<unsigned char>;

void set_bytes(TABLE& t, const Bytes& bytes) {
  std::copy(bytes.begin(), bytes.end(), TableTestAccess::data(t));
}

Bytes with_last(long length, unsigned char fill, unsigned char last) {
  Bytes bytes(static_cast<std::size_t>(length), fill);
  bytes.back() = last;
  return bytes;
}

struct CountCase {
  const char* name;
  Bytes before;  // of a 10 x 10 table (13 bytes)
  unsigned long add;
  Bytes after;
};

class CountingTest : public testing::TestWithParam<CountCase> {};

TEST_P(CountingTest, IncrementAndAddAgree) {
  const CountCase& c = GetParam();
  TABLE by_add(10, 10), by_steps(10, 10);
  set_bytes(by_add, c.before);
  set_bytes(by_steps, c.before);
  TableTestAccess::set_box(by_add, 1, 2, 3, 4);
  by_add += c.add;
  for (unsigned long i = 0; i < c.add; ++i) ++by_steps;
  EXPECT_EQ(TableTestAccess::bytes(by_add), c.after);
  EXPECT_EQ(TableTestAccess::bytes(by_steps), c.after);
  EXPECT_EQ(box_of(by_add), (Box{1, 2, 3, 4})) << "counting leaves the box alone";
}

Bytes zeros() { return Bytes(13, 0); }
Bytes bytes_with(std::initializer_list<std::pair<int, unsigned char>> set) {
  Bytes bytes = zeros();
  for (const auto& [index, value] : set) bytes[static_cast<std::size_t>(index)] = value;
  return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CountingTest,
    testing::Values(
        CountCase{"One", zeros(), 1, bytes_with({{0, 1}})},
        CountCase{"Carry", zeros(), 256, bytes_with({{1, 1}})},
        CountCase{"Zero", bytes_with({{3, 7}}), 0, bytes_with({{3, 7}})},
        CountCase{"Three", bytes_with({{0, 0xFE}}), 3, bytes_with({{0, 1}, {1, 1}})},
        CountCase{"AllOnesWrap", Bytes(13, 0xFF), 1, zeros()},
        CountCase{"AllOnesPlusFive", Bytes(13, 0xFF), 5, bytes_with({{0, 4}})},
        CountCase{"IntoTheSpareBits", with_last(13, 0xFF, 0x0F), 1, bytes_with({{12, 0x10}})},
        CountCase{"LongCarryChain", with_last(13, 0xFF, 0x00), 2, bytes_with({{0, 1}, {12, 1}})}),
    [](const testing::TestParamInfo<CountCase>& info) { return info.param.name; });

TEST(Counting, AfterTwoHundredFiftySixOnlyCellEightLives) {
  TABLE t(10, 10);
  for (int i = 0; i < 256; ++i) ++t;
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 10; ++x) EXPECT_EQ(t.get(x, y), x == 8 && y == 0) << x << "," << y;
  }
}

// += in one pass must give what the same number of ++ give, whatever the
// table, the stride or the table's size.
TEST(Counting, AddEqualsRepeatedIncrementOnRandomTables) {
  std::mt19937_64 rng(11);
  for (int round = 0; round < 200; ++round) {
    const int w = static_cast<int>(rng() % 13) + 1;
    const int h = static_cast<int>(rng() % 3) + 1;
    TABLE by_add(w, h), by_steps(w, h);
    for (long i = 0; i < TableTestAccess::length(by_add); ++i) {
      const unsigned char byte = round % 4 == 0 ? 0xFF : static_cast<unsigned char>(rng());
      TableTestAccess::data(by_add)[i] = TableTestAccess::data(by_steps)[i] = byte;
    }
    const unsigned long add = rng() % 5000;
    by_add += add;
    for (unsigned long i = 0; i < add; ++i) ++by_steps;
    ASSERT_EQ(TableTestAccess::bytes(by_add), TableTestAccess::bytes(by_steps))
        << w << "x" << h << " += " << add;
  }
}

TEST(Counting, HugeStrideIsAMultiByteAddition) {
  TABLE t(100, 100);
  t += 1UL << 40U;
  EXPECT_EQ(TableTestAccess::bytes(t)[5], 1);
  t += ~0UL;  // 2^64 - 1: the table now holds 2^64 + 2^40 - 1
  const Bytes bytes = TableTestAccess::bytes(t);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    EXPECT_EQ(bytes[i], i < 5 ? 0xFF : i == 8 ? 1 : 0) << i;
  }
}

TEST(Counting, SmallTableDropsTheCarry) {
  TABLE t(3, 1);  // one byte
  t += 0x1FFUL;
  EXPECT_EQ(TableTestAccess::bytes(t), Bytes{0xFF});
}

// ---------------------------------------------------------------------------
// Equality and order

struct Pair {
  TABLE a;
  TABLE b;
  Pair(int aw, int ah, int bw, int bh) : a(aw, ah), b(bw, bh) {}
};

// Checks every relation between two tables at once: == and != as given,
// a > b and b > a as given, and < as the mirror of > (strict).
void expect_order(const TABLE& a, const TABLE& b, bool equal, bool a_greater, bool b_greater) {
  EXPECT_EQ(a == b, equal);
  EXPECT_EQ(a != b, !equal);
  EXPECT_EQ(a > b, a_greater);
  EXPECT_EQ(b > a, b_greater);
  EXPECT_EQ(b < a, a_greater);
  EXPECT_EQ(a < b, b_greater);
}

TEST(Ordering, ClearedTablesAreEqualAndNeitherIsLess) {
  Pair p(10, 10, 10, 10);
  expect_order(p.a, p.b, true, false, false);
  EXPECT_FALSE(p.a < p.a) << "strict: a table is not less than itself";
}

TEST(Ordering, TheHighestDifferingCellDecides) {
  Pair p(10, 10, 10, 10);
  p.a.put(9, 9, true);
  expect_order(p.a, p.b, false, true, false);
  p.b.put(9, 9, true);
  p.b.put(0, 0, true);
  expect_order(p.a, p.b, false, false, true);  // cell 99 is equal, cell 0 decides
}

TEST(Ordering, SpareBitsCountForEqualityOnly) {
  Pair p(10, 10, 10, 10);
  p.a.clear(true);
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 10; ++x) p.b.put(x, y, true);
  }
  expect_order(p.a, p.b, false, false, false);  // last bytes 0xFF and 0x0F
}

TEST(Ordering, SameCellCountOtherShape) {
  Pair p(10, 10, 5, 20);
  expect_order(p.a, p.b, false, false, false);  // different widths, same cells
  p.a.put(0, 5, true);                          // cell 50
  p.b.put(4, 9, true);                          // cell 49
  expect_order(p.a, p.b, false, true, false);
}

TEST(Ordering, DifferentCellCountsAreNeitherLessNorGreater) {
  Pair p(10, 10, 10, 11);
  p.b.put(3, 10, true);
  expect_order(p.a, p.b, false, false, false);
}

TEST(Ordering, BoxesDoNotCount) {
  Pair p(6, 6, 6, 6);
  TableTestAccess::set_box(p.a, 1, 1, 4, 4);
  EXPECT_TRUE(p.a == p.b);
}

// > against a cell-by-cell reading from the top, on tables of many sizes
// whose first difference lies anywhere (spare bits set at random).
TEST(Ordering, GreaterMatchesACellByCellComparison) {
  std::mt19937 rng(5);
  for (int round = 0; round < 2000; ++round) {
    const int w = static_cast<int>(rng() % 37) + 1;
    const int h = static_cast<int>(rng() % 9) + 1;
    Pair p(w, h, w, h);
    for (long i = 0; i < TableTestAccess::length(p.a); ++i) {
      TableTestAccess::data(p.a)[i] = TableTestAccess::data(p.b)[i] =
          static_cast<unsigned char>(rng());
    }
    const long cells = static_cast<long>(w) * h;
    if (round % 5 != 0) p.b.raw_put(static_cast<long>(rng() % cells), rng() % 2 == 0);
    TableTestAccess::data(p.b)[TableTestAccess::length(p.b) - 1] ^= 0xF0;  // spare bits, if any
    bool expected = false;
    for (long i = cells - 1; i >= 0; --i) {
      if (p.a.raw_get(i) != p.b.raw_get(i)) {
        expected = p.a.raw_get(i);
        break;
      }
    }
    ASSERT_EQ(p.a > p.b, expected) << w << "x" << h << " round " << round;
    ASSERT_EQ(p.b < p.a, expected) << w << "x" << h << " round " << round;
  }
}

TEST(Ordering, SortingTablesGivesTheOrderOfTheirNumbers) {
  std::mt19937 rng(3);
  std::vector<unsigned long> numbers(40);
  for (unsigned long& n : numbers) n = rng() % 100000;
  numbers[7] = numbers[3];  // a tie
  std::vector<std::unique_ptr<TABLE>> tables;
  for (unsigned long n : numbers) {
    tables.push_back(std::make_unique<TABLE>(9, 3));  // 27 cells, spare bits
    *tables.back() += n;
  }
  std::sort(
      tables.begin(), tables.end(),
      [](const std::unique_ptr<TABLE>& l, const std::unique_ptr<TABLE>& r) { return *l < *r; });
  std::sort(numbers.begin(), numbers.end());
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    TABLE expected(9, 3);
    expected += numbers[i];
    EXPECT_TRUE(*tables[i] == expected) << "position " << i;
  }
}

}  // namespace
