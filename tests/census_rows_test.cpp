// The census counted row by row against the enumerating census, and past
// 2^64 against a plain model: a transfer over pairs of whole rows with
// 128-bit counts, which tests every place of a row at once.
#include <gtest/gtest.h>

#include <cctype>
#include <thread>

#include "MainHeader.h"
#include "census/Census.h"
#include "census/CensusRows.h"
#include "program.h"

namespace {

__extension__ using U128 = unsigned __int128;

std::string text_of(U128 value) {
  if (value == 0) return "0";
  std::string digits;
  while (value != 0) {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  }
  return digits;
}

RowCensusCounts count_rows(int w, int h) {
  RowCensus census(Rule::of_globals(), w, h);
  const std::atomic<bool> stop{false};
  EXPECT_TRUE(
      census.run(static_cast<int>(std::max(2U, std::thread::hardware_concurrency())), stop, [] {}));
  EXPECT_EQ(census.work_done(), census.work_total());
  return census.counts();
}

CensusCounts enumerate(int w, int h) {
  CensusSettings settings;
  settings.rule = Rule::of_globals();
  settings.w = w;
  settings.h = h;
  settings.end = std::uint64_t{1} << (w * h);
  Census census(settings);
  const std::atomic<bool> stop{false};
  EXPECT_TRUE(
      census.run(static_cast<int>(std::max(2U, std::thread::hardware_concurrency())), stop, [] {}));
  return census.totals();
}

void expect_same(int w, int h, const std::string& rule) {
  const RowCensusCounts rows = count_rows(w, h);
  const CensusCounts all = enumerate(w, h);
  const std::string what = std::to_string(w) + "x" + std::to_string(h) + " under " + rule;
  EXPECT_EQ(rows.contents.text(), std::to_string(all.contents)) << what;
  EXPECT_EQ(rows.still.text(), std::to_string(all.still)) << what;
  EXPECT_EQ(rows.still_inside.text(), std::to_string(all.still_inside)) << what;
  EXPECT_EQ(rows.vanish.text(), std::to_string(all.vanish)) << what;
  EXPECT_EQ(rows.vanish_inside.text(), std::to_string(all.vanish_inside)) << what;
}

class RowCountAgainstEnumeration : public ::testing::TestWithParam<const char*> {};

TEST_P(RowCountAgainstEnumeration, EveryBoardUpTo5x5) {
  ASSERT_TRUE(HANDLER::unpack_rule(GetParam()));
  for (int w = 1; w <= 5; ++w) {
    for (int h = 1; h <= 5; ++h) expect_same(w, h, GetParam());
  }
}

// Thin boards of up to 2^28 contents (fewer under the sanitizers, where an
// enumeration runs far slower).
TEST_P(RowCountAgainstEnumeration, ThinBoards) {
  ASSERT_TRUE(HANDLER::unpack_rule(GetParam()));
#ifdef TESSARWICK_SANITIZED
  const int boards[][2] = {{2, 10}, {3, 7}, {1, 20}, {7, 3}};
#else
  const int boards[][2] = {{2, 14}, {3, 9}, {1, 28}, {9, 3}};
#endif
  for (const auto& board : boards) expect_same(board[0], board[1], GetParam());
}

INSTANTIATE_TEST_SUITE_P(Rules, RowCountAgainstEnumeration,
                         ::testing::Values("B3/S23", "B36/S23", "B2/S", "B3678/S34678", "B1/S1"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name;
                           for (const char* c = info.param; *c != 0; ++c) {
                             if (std::isalnum(static_cast<unsigned char>(*c)) != 0) name += *c;
                           }
                           return name;
                         });

// The plain model: the ways of rows 0 .. r whose last two rows are (a, b),
// extended by every row c, row r's places tested all at once.
struct ModelCounts {
  U128 still = 0, still_inside = 0, vanish = 0, vanish_inside = 0;
};
ModelCounts model(int w, int h) {
  const unsigned rows = 1U << w;
  auto cell = [&](unsigned row, int x) { return x >= 0 && x < w && ((row >> x) & 1U) != 0; };
  // Row b's places pass, between rows a and c; ring places beside it too.
  auto row_passes = [&](unsigned a, unsigned b, unsigned c, bool still) {
    for (int x = 0; x < w; ++x) {
      int n = 0;
      for (int dx = -1; dx <= 1; ++dx)
        n += cell(a, x + dx) + cell(c, x + dx) + (dx != 0 && cell(b, x + dx));
      const bool next = cell(b, x) ? NumbToStay[n] : NumbToLive[n];
      if (still ? next != cell(b, x) : next) return false;
    }
    return true;
  };
  auto side_ring = [&](unsigned a, unsigned b, unsigned c) {
    return !NumbToLive[cell(a, 0) + cell(b, 0) + cell(c, 0)] &&
           !NumbToLive[cell(a, w - 1) + cell(b, w - 1) + cell(c, w - 1)];
  };
  // The ring row above or below row b, with its corners.
  auto edge_ring = [&](unsigned b) {
    for (int x = -1; x <= w; ++x) {
      if (NumbToLive[cell(b, x - 1) + cell(b, x) + cell(b, x + 1)]) return false;
    }
    return true;
  };
  ModelCounts out;
  for (const bool still : {true, false}) {
    // [a][b] for all ways, and for those with no birth in the ring.
    std::vector<U128> all(rows * rows, 0), inside(rows * rows, 0);
    for (unsigned b = 0; b < rows; ++b) {
      all[b] = 1;  // a = row -1, dead
      inside[b] = edge_ring(b) ? 1 : 0;
    }
    for (int r = 0; r < h; ++r) {
      std::vector<U128> all_next(rows * rows, 0), inside_next(rows * rows, 0);
      const unsigned c_rows = r == h - 1 ? 1 : rows;  // row h is dead
      for (unsigned a = 0; a < rows; ++a) {
        for (unsigned b = 0; b < rows; ++b) {
          const U128 ways = all[a * rows + b];
          if (ways == 0) continue;
          for (unsigned c = 0; c < c_rows; ++c) {
            if (!row_passes(a, b, c, still)) continue;
            all_next[b * rows + c] += ways;
            if (side_ring(a, b, c)) inside_next[b * rows + c] += inside[a * rows + b];
          }
        }
      }
      all.swap(all_next);
      inside.swap(inside_next);
    }
    U128 total = 0, total_inside = 0;
    for (unsigned b = 0; b < rows; ++b) {
      total += all[b * rows];
      if (edge_ring(b)) total_inside += inside[b * rows];
    }
    (still ? out.still : out.vanish) = total;
    (still ? out.still_inside : out.vanish_inside) = total_inside;
  }
  return out;
}

// Boards of up to 126 cells, where the counts pass 2^64, both ways round;
// under rules with few births many contents pass.
TEST(RowCountPast64Bits, AgreeWithThePlainModel) {
  struct Case {
    const char* rule;
    int w, h;
  };
  const Case cases[] = {{"B3/S23", 3, 40}, {"B/S012345678", 4, 30}, {"B/S0", 42, 3},
                        {"B/S", 2, 63},    {"B7/S1", 3, 41},        {"B36/S23", 4, 25}};
  for (const Case& c : cases) {
    ASSERT_TRUE(HANDLER::unpack_rule(c.rule));
    const RowCensusCounts rows = count_rows(c.w, c.h);
    const ModelCounts expected = model(std::min(c.w, c.h), std::max(c.w, c.h));
    const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + " under " + c.rule;
    EXPECT_EQ(rows.contents.text(), text_of(U128{1} << (c.w * c.h))) << what;
    EXPECT_EQ(rows.still.text(), text_of(expected.still)) << what;
    EXPECT_EQ(rows.still_inside.text(), text_of(expected.still_inside)) << what;
    EXPECT_EQ(rows.vanish.text(), text_of(expected.vanish)) << what;
    EXPECT_EQ(rows.vanish_inside.text(), text_of(expected.vanish_inside)) << what;
  }
}

// The command: counts by rows when nothing asked for needs every content,
// and says what it left out.
TEST(CensusRowsCommand, CountsByRowsUnlessEveryContentIsNeeded) {
  TempDir dir;
  const ProgramRun rows = run_program(dir.path(), {"census", "5x5", "--method", "rows", "--json"});
  ASSERT_EQ(rows.status, 0) << rows.err;
  const ProgramRun all = run_program(dir.path(), {"census", "5x5", "--json"});
  ASSERT_EQ(all.status, 0) << all.err;
  // The same counts; the enumeration adds the flip-flops and the gardens.
  EXPECT_EQ(all.out.rfind(rows.out.substr(0, rows.out.size() - 2), 0), 0U) << all.out << rows.out;
  EXPECT_NE(all.out.find("\"flip_flops\": "), std::string::npos);
  EXPECT_NE(all.out.find("\"gardens_of_eden\": "), std::string::npos);
  EXPECT_NE(rows.err.find("gardens of Eden not counted: they need every content enumerated"),
            std::string::npos)
      << rows.err;
  EXPECT_NE(rows.err.find("flip-flops not counted"), std::string::npos) << rows.err;

  // Beyond 63 cells and 2^64: the model's numbers, exactly.
  ASSERT_TRUE(HANDLER::unpack_rule("B3/S23"));
  const ModelCounts model_3x40 = model(3, 40);
  const ProgramRun wide = run_program(dir.path(), {"census", "40x3", "--json", "--threads", "3"});
  ASSERT_EQ(wide.status, 0) << wide.err;
  EXPECT_EQ(wide.out,
            "{\"board\": \"40x3\", \"rule\": \"B3/S23\", \"contents\": " + text_of(U128{1} << 120) +
                ", \"still\": " + text_of(model_3x40.still) + ", \"still_nothing_born_outside\": " +
                text_of(model_3x40.still_inside) + ", \"vanish\": " + text_of(model_3x40.vanish) +
                ", \"vanish_nothing_born_outside\": " + text_of(model_3x40.vanish_inside) + "}\n");

  const ProgramRun table = run_program(dir.path(), {"census", "12x3"});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_NE(table.out.find("census of 12x3 under B3/S23: 68719476736 contents"), std::string::npos)
      << table.out;
  EXPECT_NE(table.out.find("counted by rows"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("flip_flops                    not counted"), std::string::npos);
}

TEST(WideCountText, CarriesAndDecimals) {
  WideCount sum(~std::uint64_t{0});
  sum += WideCount(1);
  EXPECT_EQ(sum.text(), "18446744073709551616");
  EXPECT_EQ(sum, WideCount::power_of_two(64));
  EXPECT_EQ(WideCount::power_of_two(144).text(), "22300745198530623141535718272648361505980416");
  EXPECT_EQ(WideCount().text(), "0");
  EXPECT_TRUE(WideCount(5) < WideCount::power_of_two(70));
}

}  // namespace
