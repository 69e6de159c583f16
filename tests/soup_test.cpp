// The soup search: soups made from seeds as the field makes them (against
// the digest's bits read here); settling on the plane (known objects and
// spaceships laid apart, spaceships counted once and taken off, a gun as
// linear growth), against the plane's own general settling on soups; the
// haul the same on one thread and many, with chunks shared among threads and
// after a checkpoint, and whole chunks only when interrupted; and the
// command's results, refusals and outputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <regex>
#include <thread>

#include "program.h"
#include "soup/Separate.h"
#include "soup/SoupSearch.h"
#include "soup/SoupSeed.h"
#include "soup/SoupSettle.h"
#include "soup_model.h"
#include "step/PlaneSettle.h"

namespace {

using soup_model::Cells;
using soup_model::drawn;
using soup_model::joined;
using soup_model::turned;

TEST(SoupSeed, SoupsComeFromTheDigestOfTheirName) {
  // SHA-256 of "abc", as published with the algorithm.
  const std::vector<std::uint8_t> abc = soup::sha256("abc");
  const std::vector<std::uint8_t> want = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea};
  EXPECT_TRUE(std::equal(want.begin(), want.end(), abc.begin()));
  EXPECT_EQ(soup::soup_name("k_abc", 12), "k_abc12");
  // 16 x 16 at density 0.5: row y is bytes 2y and 2y + 1, highest bit first.
  const std::vector<std::uint8_t> digest = soup::sha256("k_abc12");
  Cells want_cells;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      const std::uint8_t byte =
          digest[2 * static_cast<std::size_t>(y) + static_cast<std::size_t>(x) / 8];
      if (((byte >> (7 - x % 8)) & 1) != 0) want_cells.insert({x, y});
    }
  }
  const auto cells = soup::soup_cells("k_abc12", 16, 16, 0.5);
  EXPECT_EQ(Cells(cells.begin(), cells.end()), want_cells);
  // A larger soup starts with the same cells and goes on with the digest of
  // the digest.
  const auto wide = soup::soup_cells("k_abc12", 32, 16, 0.5);
  const std::vector<std::uint8_t> next = soup::sha256(std::string(digest.begin(), digest.end()));
  Cells first_rows;
  for (const auto& c : wide) {
    if (c.y < 8) first_rows.insert({c.x + 32 * c.y, 0});
  }
  Cells from_digest;
  for (int i = 0; i < 256; ++i) {
    if (((digest[static_cast<std::size_t>(i / 8)] >> (7 - i % 8)) & 1) != 0)
      from_digest.insert({i, 0});
  }
  EXPECT_EQ(first_rows, from_digest);
  bool row_eight = false;
  for (const auto& c : wide) row_eight = row_eight || (c.y == 8 && c.x < 8);
  EXPECT_EQ(row_eight, next[0] != 0);
  // Another density: 16 bits a place.
  const auto sparse = soup::soup_cells("k_abc12", 4, 4, 0.25);
  Cells want_sparse;
  for (int i = 0; i < 16; ++i) {
    const unsigned v = static_cast<unsigned>(digest[2 * static_cast<std::size_t>(i)]) << 8U |
                       digest[2 * static_cast<std::size_t>(i) + 1];
    if (v < 16384) want_sparse.insert({i % 4, i / 4});
  }
  EXPECT_EQ(Cells(sparse.begin(), sparse.end()), want_sparse);
}

std::map<std::string, int> codes_of(const soup::SettledSoup& settled, soup::Separator& separator) {
  std::map<std::string, int> codes;
  for (const auto& object : separator.separate(settled.ash)) ++codes[object.code];
  for (const auto& ship : settled.ships) {
    for (const auto& object : separator.cluster_objects(soup::patch_of(ship.cells), ship.period)) {
      ++codes[object.code];
    }
  }
  return codes;
}

TEST(SoupSettle, ObjectsAndSpaceshipsLaidApartGiveExactlyThemShipsOnce) {
  const Rule life;
  // Still lifes and oscillators, a glider flying off to the lower right, a
  // lightweight spaceship to the left, and a glider flying up and left.
  const Cells glider = drawn({".O.", "..O", "OOO"});
  const Cells lwss = drawn({".O..O", "O....", "O...O", "OOOO."});
  const Cells soup =
      joined({turned(drawn({"OO", "OO"}), 0, 0, 0),
              turned(drawn({".OO.", "O..O", ".OO."}), 4, 10, 0), turned(drawn({"OOO"}), 0, 0, 10),
              turned(glider, 0, 20, 20), turned(lwss, 0, -20, 5), turned(glider, 3, -15, -15)});
  const soup::SettledSoup settled = soup::settle_soup(soup_model::listed(soup), life, {});
  ASSERT_TRUE(settled.settled);
  ASSERT_EQ(settled.ships.size(), 3U);
  std::map<std::string, int> kinds;
  for (const auto& ship : settled.ships) {
    ++kinds[ship.kind];
    // Taken off where it had flown: beyond the ash's box.
    for (const auto& c : ship.cells) EXPECT_TRUE(c.x < -10 || c.x > 15 || c.y < -10 || c.y > 15);
  }
  EXPECT_EQ(kinds, (std::map<std::string, int>{{"glider", 2}, {"lightweight spaceship", 1}}));
  soup::Separator separator{life};
  EXPECT_EQ(codes_of(settled, separator),
            (std::map<std::string, int>{
                {"xs4_33", 1}, {"xs6_696", 1}, {"xp2_7", 1}, {"xq4_153", 2}, {"xq4_6frc", 1}}));
  ASSERT_EQ(settled.ash.size(), 2U);  // the blinker's period
  // A lone glider is taken off too, and leaves no ash.
  const auto alone = soup::settle_soup(soup_model::listed(glider), life, {});
  ASSERT_TRUE(alone.settled);
  EXPECT_EQ(alone.ships.size(), 1U);
  EXPECT_TRUE(alone.ash.front().empty());
}

TEST(SoupSettle, AGunIsLinearGrowth) {
  const Rule life;
  Cells gun;
  for (const PatternRun& run :
       read_pattern(
           "x = 36, y = 9\n24bo$22bobo$12b2o6b2o12b2o$11bo3bo4b2o12b2o$2o8bo5bo3b2o$2o8bo3bob2o4b"
           "obo$10bo5bo7bo$11bo3bo$12b2o!\n")
           .runs) {
    for (long i = 0; i < run.length; ++i) gun.insert({run.x + i, run.y});
  }
  soup::SettleLimits limits;
  limits.max_generations = 1200;
  const soup::SettledSoup settled = soup::settle_soup(soup_model::listed(gun), life, limits);
  EXPECT_FALSE(settled.settled);
  EXPECT_EQ(settled.growth, soup::Growth::LINEAR);
  EXPECT_STREQ(soup::growth_name(settled.growth), "zz_LINEAR");
}

TEST(SoupSettle, SoupsGiveWhatThePlanesOwnSettlingGives) {
  // The plane's general settling (its digest relative to the box, its own
  // look for spaceships) as the model: the same objects, the same ships.
  const Rule life;
  soup::Separator separator{life};
  int compared = 0;
  for (std::uint64_t k = 0; k < 24; ++k) {
    const auto cells = soup::soup_cells(soup::soup_name("model", k), 16, 16, 0.5);
    const soup::SettledSoup fast = soup::settle_soup(cells, life, {});
    step::Plane plane(life);
    for (const auto& c : cells) plane.set(c.x, c.y, true);
    step::PlaneSettings settings;
    settings.until_settled = true;
    settings.max_generations = 20000;
    const step::PlaneResult result =
        step::evolve_plane(plane, settings, [](std::uint64_t, const step::Plane&) {});
    ASSERT_EQ(fast.settled, result.settled) << k;
    if (!fast.settled || result.dx != 0 || result.dy != 0) continue;
    std::map<std::string, int> model;
    const auto phases = soup::phases_of(plane.cells(), life, result.period);
    ASSERT_FALSE(phases.empty());
    for (const auto& object : separator.separate(phases)) ++model[object.code];
    for (const auto& ship : result.ships) {
      for (const auto& object :
           separator.cluster_objects(soup::patch_of(ship.cells), ship.period)) {
        ++model[object.code];
      }
    }
    EXPECT_EQ(codes_of(fast, separator), model) << "soup " << k;
    ++compared;
  }
  EXPECT_GE(compared, 20);
}

soup::SoupSettings small_search(std::uint64_t count) {
  soup::SoupSettings settings;
  settings.seed = "haul_";
  settings.count = count;
  return settings;
}

TEST(SoupSearch, TheHaulIsTheSameOnOneThreadAndManyAndAfterACheckpoint) {
  const std::atomic<bool> never{false};
  soup::SoupSearch one(small_search(300));
  one.run(1, never, {});
  soup::SoupSearch many(small_search(300));
  many.run(6, never, {});
  EXPECT_EQ(one.haul(), many.haul());
  EXPECT_EQ(one.haul().soups, 300U);
  EXPECT_GT(one.haul().total(), 3000U);
  // Two chunks done, checkpointed, resumed elsewhere.
  soup::SoupSearch first(small_search(300));
  soup::Separator separator{Rule()};
  first.take(1, first.run_chunk(1, separator, nullptr));
  first.take(3, first.run_chunk(3, separator, nullptr));
  const std::string text = first.checkpoint();
  soup::SoupSearch resumed(small_search(300));
  std::string error;
  ASSERT_TRUE(resumed.restore(text, error)) << error;
  EXPECT_EQ(resumed.soups_done(), 2 * soup::SoupSearch::CHUNK);
  resumed.run(3, never, {});
  EXPECT_EQ(resumed.haul(), one.haul());
  // What is refused: another search's, a changed byte, a cut file, no
  // checkpoint at all.
  soup::SoupSearch other(small_search(301));
  EXPECT_FALSE(other.restore(text, error));
  EXPECT_NE(error.find("another search"), std::string::npos) << error;
  std::string changed = text;
  changed[changed.find("object ") + 7] ^= 1;
  EXPECT_FALSE(resumed.restore(changed, error));
  EXPECT_NE(error.find("damaged"), std::string::npos) << error;
  EXPECT_FALSE(resumed.restore(text.substr(0, text.size() / 2), error));
  EXPECT_FALSE(resumed.restore("hello\n", error));
  EXPECT_NE(error.find("not a soup search checkpoint"), std::string::npos) << error;
}

// The hauls of soups 0 .. k - 1 of small_search for each k up to `count`,
// a soup at a time on one separator: what a search of k soups must give
// however its threads share the chunks.
std::vector<soup::Haul> soups_one_by_one(std::uint64_t count) {
  const soup::SoupSettings settings = small_search(count);
  soup::Separator separator{Rule()};
  std::vector<soup::Haul> hauls(1);
  for (std::uint64_t k = 0; k < count; ++k) {
    soup::Haul one;
    soup::search_soup(settings, k, separator, one);
    hauls.push_back(hauls.back());
    hauls.back().add(one);
  }
  return hauls;
}

TEST(SoupSearch, ThreadsLeftWithoutAChunkHelpFinishTheOthersToTheSameHaul) {
  const std::atomic<bool> never{false};
  const std::vector<soup::Haul> up_to = soups_one_by_one(300);
  // Fewer chunks than threads, a last chunk short of 64, a single soup.
  struct Case {
    std::uint64_t count;
    int threads;
  };
  for (const Case c : {Case{300, 15}, Case{128, 8}, Case{65, 15}, Case{1, 4}}) {
    soup::SoupSearch search(small_search(c.count));
    search.run(c.threads, never, {});
    EXPECT_EQ(search.haul(), up_to[c.count]) << c.count << " soups on " << c.threads << " threads";
    EXPECT_EQ(search.soups_done(), c.count);
  }
  // Resumed on more threads than the chunks left: the second chunk and the
  // short last one done before.
  soup::SoupSearch first(small_search(300));
  soup::Separator separator{Rule()};
  first.take(1, first.run_chunk(1, separator, nullptr));
  first.take(4, first.run_chunk(4, separator, nullptr));
  soup::SoupSearch resumed(small_search(300));
  std::string error;
  ASSERT_TRUE(resumed.restore(first.checkpoint(), error)) << error;
  resumed.run(15, never, {});
  EXPECT_EQ(resumed.haul(), up_to[300]);
}

TEST(SoupSearch, AnInterruptKeepsOnlyWholeChunks) {
  // A search of minutes stopped once a chunk is seen taken in, and one of
  // two chunks on eight threads (stopped wherever it is by then): what is
  // kept is whole chunks, each the haul it has alone, and their checkpoint
  // gives them back.
  for (const std::uint64_t count : {std::uint64_t{1000000}, std::uint64_t{128}}) {
    soup::SoupSearch search(small_search(count));
    std::atomic<bool> stop{false};
    search.run(
        8, stop,
        [&] {
          if (search.soups_done() > 0) stop.store(true);
        },
        std::chrono::milliseconds(1));
    const soup::Haul kept = search.haul();
    soup::Separator separator{Rule()};
    soup::Haul chunks;
    std::uint64_t whole = 0;
    const std::uint64_t end = std::min(search.chunks(), kept.soups / soup::SoupSearch::CHUNK + 64);
    for (std::uint64_t chunk = 0; chunk < end; ++chunk) {
      if (!search.done(chunk)) continue;
      chunks.add(search.run_chunk(chunk, separator, nullptr));
      ++whole;
    }
    ASSERT_GT(whole, 0U) << count;
    EXPECT_EQ(kept, chunks) << count;
    if (count > 128) {
      EXPECT_LT(kept.soups, count);
    }
    soup::SoupSearch resumed(small_search(count));
    std::string error;
    ASSERT_TRUE(resumed.restore(search.checkpoint(), error)) << error;
    EXPECT_EQ(resumed.haul(), kept);
  }
}

TEST(SoupSearch, HaulTextAndJsonCarryEverything) {
  soup::Haul haul;
  haul.soups = 7;
  haul.add("xs4_33", 5, 10);
  haul.add("xs4_33", 2);
  haul.add("xp2_7", 6, 3);
  haul.unsettled[4] = "zz_LINEAR";
  soup::Haul back;
  ASSERT_TRUE(soup::SoupSearch::read_haul(soup::SoupSearch::haul_text(haul), back));
  EXPECT_EQ(back, haul);
  EXPECT_EQ(haul.first.at("xs4_33"), 2U);
  soup::SoupSettings settings = small_search(7);
  settings.seed = "q\"";
  EXPECT_EQ(soup::haul_json(settings, haul),
            "{\"soups\": 7, \"rule\": \"B3/S23\", \"size\": \"16x16\", \"density\": 0.5, "
            "\"seed\": \"q\\\"\", \"objects\": {\"xs4_33\": 11, \"xp2_7\": 3}, \"unsettled\": "
            "{\"q\\\"4\": \"zz_LINEAR\"}}");
}

TEST(SoupCommand, JsonTableOneSoupAndOutputs) {
  TempDir dir;
  const ProgramRun json = run_program(
      dir.path(), {"soup", "--count", "40", "--seed", "cmd_", "--json", "--threads", "2"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out.rfind("{\"soups\": 40, \"rule\": \"B3/S23\", \"size\": \"16x16\", ", 0), 0U)
      << json.out;
  EXPECT_NE(json.out.find("\"xs4_33\": "), std::string::npos);
  EXPECT_TRUE(json.err.empty()) << json.err;
  // The soups one at a time add up to the search.
  std::map<std::string, long> summed;
  for (int k = 0; k < 3; ++k) {
    const ProgramRun one =
        run_program(dir.path(), {"soup", "--one", "cmd_" + std::to_string(k), "--json"});
    ASSERT_EQ(one.status, 0) << one.err;
    std::smatch m;
    std::string rest = one.out.substr(one.out.find("\"objects\""));
    static const std::regex entry("\"(x[spq][0-9]+_[0-9a-z]+)\": ([0-9]+)");
    while (std::regex_search(rest, m, entry)) {
      summed[m[1]] += std::stol(m[2]);
      rest = m.suffix();
    }
  }
  const ProgramRun three = run_program(
      dir.path(), {"soup", "--count", "3", "--seed", "cmd_", "--out", "haul.json", "--json"});
  ASSERT_EQ(three.status, 0) << three.err;
  EXPECT_TRUE(three.out.empty());
  std::string haul = read_file(dir.path() / "haul.json");
  std::map<std::string, long> counted;
  std::smatch m;
  static const std::regex entry("\"(x[spq][0-9]+_[0-9a-z]+)\": ([0-9]+)");
  for (std::string rest = haul; std::regex_search(rest, m, entry); rest = m.suffix()) {
    counted[m[1]] += std::stol(m[2]);
  }
  EXPECT_EQ(counted, summed);
  // The table: uncommon objects and unsettled soups, each with its command.
  const ProgramRun table =
      run_program(dir.path(), {"soup", "--count", "5", "--seed", "cmd_", "--max-gens", "40"});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_NE(table.out.find("unsettled soups:\n  cmd_0: zz_"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("tessarwick soup --one cmd_0 --max-gens 40"), std::string::npos)
      << table.out;
  // The time line says how many threads, in the singular for one.
  const ProgramRun alone = run_program(dir.path(), {"soup", "--one", "cmd_1"});
  ASSERT_EQ(alone.status, 0) << alone.err;
  EXPECT_NE(alone.out.find(" s on 1 thread, "), std::string::npos) << alone.out;
  const ProgramRun two =
      run_program(dir.path(), {"soup", "--count", "3", "--seed", "cmd_", "--threads", "2"});
  ASSERT_EQ(two.status, 0) << two.err;
  EXPECT_NE(two.out.find(" s on 2 threads, "), std::string::npos) << two.out;
}

TEST(SoupCommand, BadCommandLinesAreRefused) {
  TempDir dir;
  const std::vector<std::vector<std::string>> bad = {
      {"soup", "--rule", "B03/S23"},
      {"soup", "--size", "16"},
      {"soup", "--density", "1.5"},
      {"soup", "--count", "0"},
      {"soup", "--one", "a", "--seed", "b"},
      {"soup", "--checkpoint-every", "3"},
      {"soup", "--threads", "0"},
      {"soup", "--out", "x", "--checkpoint", "./x"},
  };
  for (const auto& args : bad) {
    const ProgramRun run = run_program(dir.path(), args);
    EXPECT_EQ(run.status, 2) << args[1] << ": " << run.err;
    EXPECT_EQ(run.err.rfind("tessarwick: ", 0), 0U) << run.err;
  }
  // A checkpoint that is no checkpoint is the work's failure.
  std::ofstream(dir.path() / "bad.ckpt") << "hello\n";
  const ProgramRun run =
      run_program(dir.path(), {"soup", "--count", "5", "--seed", "x", "--checkpoint", "bad.ckpt"});
  EXPECT_EQ(run.status, 1) << run.err;
}

TEST(SoupCommand, ACheckpointedSearchResumesToTheSameHaul) {
  TempDir dir;
  const ProgramRun whole =
      run_program(dir.path(), {"soup", "--count", "200", "--seed", "ck_", "--json"});
  ASSERT_EQ(whole.status, 0) << whole.err;
  // A checkpoint of two chunks, made by the library as a stopped run leaves
  // it, then the command resumes from it and removes it when done.
  soup::SoupSettings settings;
  settings.seed = "ck_";
  settings.count = 200;
  soup::SoupSearch part(settings);
  soup::Separator separator{Rule()};
  part.take(0, part.run_chunk(0, separator, nullptr));
  part.take(2, part.run_chunk(2, separator, nullptr));
  std::ofstream(dir.path() / "s.ckpt") << part.checkpoint();
  const ProgramRun resumed = run_program(
      dir.path(), {"soup", "--count", "200", "--seed", "ck_", "--json", "--checkpoint", "s.ckpt"});
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_EQ(resumed.out, whole.out);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "s.ckpt"));
}

TEST(SoupCommand, AnInterruptedSearchWritesItsWholeChunksAndTheirCheckpoint) {
  // A search of minutes on four threads, stopped once its first checkpoint
  // is seen (its signal handlers are in place and its threads at work).
  TempDir dir;
  Program run(dir.path(), {"soup", "--count", "1000000", "--seed", "int_", "--json", "--threads",
                           "4", "--checkpoint", "s.ckpt", "--checkpoint-every", "0.01"});
  for (int i = 0; i < 60000 && !std::filesystem::exists(dir.path() / "s.ckpt"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  kill(run.pid(), SIGINT);
  const ProgramRun stopped = run.wait();
  ASSERT_EQ(stopped.status, 130) << stopped.err;
  std::smatch said;
  ASSERT_TRUE(std::regex_search(stopped.err, said, std::regex("holds ([0-9]+) soups")))
      << stopped.err;
  const std::uint64_t held = std::stoull(said[1]);
  EXPECT_EQ(held % soup::SoupSearch::CHUNK, 0U);
  EXPECT_LT(held, 1000000U);
  EXPECT_EQ(stopped.out.rfind("{\"soups\": " + std::to_string(held) + ", ", 0), 0U) << stopped.out;
  // The checkpoint holds the haul written.
  soup::SoupSettings settings;
  settings.seed = "int_";
  settings.count = 1000000;
  soup::SoupSearch saved(settings);
  std::string error;
  ASSERT_TRUE(saved.restore(read_file(dir.path() / "s.ckpt"), error)) << error;
  EXPECT_EQ(soup::haul_json(settings, saved.haul()) + "\n", stopped.out);
}

}  // namespace
