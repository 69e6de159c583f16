// Speed of the pattern files read and written: the writers on a still tape the
// size of a large published one (4635 x 3165 with its margin) and on soups, the
// readers on large files of each kind read through InputFile as `run` reads
// them, drawing a read pattern on its board, and `run ... --out` against the
// same run without it, both as whole processes of the built program.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "MainHeader.h"
#include "bench_support.h"
#include "known_patterns.h"
#include "patterns/Gzip.h"
#include "patterns/InputFile.h"
#include "patterns/Patterns.h"
#include "run_program.h"

namespace {

// The tape: a board of 4635 x 3165, its cells within a margin of 200. Eight
// rows of still lifes across the whole width (blocks, beehives and boats in
// turn, one every 9 columns), and four columns of blocks (one every 12 rows)
// down the whole height between them. Nothing on it moves: it is its own
// generation 1000.
constexpr int TAPE_W = 4635;
constexpr int TAPE_H = 3165;
constexpr int TAPE_MARGIN = 200;

void draw_runs(TABLE& t, const Pattern& p, int x, int y) {
  for (const PatternRun& run : p.runs) {
    for (int i = 0; i < run.length; ++i) t.put(x + run.x + i, y + run.y, true);
  }
}

void draw_tape(TABLE& t) {
  const Pattern kinds[] = {read_pattern(known::BLOCK), read_pattern(known::BEEHIVE),
                           read_pattern("x = 3, y = 3\n2o$obo$bo!\n")};  // the boat
  const int inner_w = TAPE_W - 2 * TAPE_MARGIN;
  const int inner_h = TAPE_H - 2 * TAPE_MARGIN;
  auto tape_row = [](int k) { return 10 + 390 * k; };
  int i = 0;
  for (int k = 0; k < 8; ++k) {
    for (int x = 0; x + 4 < inner_w; x += 9) {
      draw_runs(t, kinds[i++ % 3], TAPE_MARGIN + x, TAPE_MARGIN + tape_row(k));
    }
  }
  for (int j = 0; j < 4; ++j) {
    for (int y = 0; y + 2 < inner_h; y += 12) {
      bool near_row = false;
      for (int k = 0; k < 8; ++k) near_row = near_row || std::abs(y - tape_row(k)) < 8;
      if (!near_row) draw_runs(t, kinds[0], TAPE_MARGIN + 500 + 1100 * j, TAPE_MARGIN + y);
    }
  }
  t.reclip_me();
}

const TABLE& tape() {
  static std::unique_ptr<TABLE> board;
  if (!board) {
    board = std::make_unique<TABLE>(TAPE_W, TAPE_H);
    draw_tape(*board);
  }
  return *board;
}

// A soup of density 1/2: each cell a bit of the 64-bit Mersenne Twister's
// numbers, row after row (made fast: the larger one is 16.8 million cells).
const TABLE& soup_board(int side) {
  static std::unique_ptr<TABLE> boards[2];
  std::unique_ptr<TABLE>& board = boards[side == 1000 ? 0 : 1];
  if (!board) {
    board = std::make_unique<TABLE>(side, side);
    std::mt19937_64 rng(7);
    for (int y = 0; y < side; ++y) {
      for (int x = 0; x < side; x += 64) {
        for (std::uint64_t bits = rng(); bits != 0; bits &= bits - 1) {
          board->put(x + __builtin_ctzll(bits), y, true);
        }
      }
    }
    board->reclip_me();
  }
  return *board;
}

// `text` as a gzip member at zlib's default level, as the gzip tool writes
// the files the field ships.
std::string gzip_default(const std::string& text) {
  z_stream stream{};
  deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, static_cast<uLong>(text.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// The writers on the tape: RLE, plaintext, and gzip-compressed RLE made as
// the text comes (as `run --out x.rle.gz` writes it) or from the whole text
// (as gzip() makes it).
void BM_WriteTape(benchmark::State& state) {
  const TABLE& board = tape();
  const int kind = static_cast<int>(state.range(0));
  const char* const labels[] = {"rle", "cells", "rle.gz as it comes", "rle.gz whole"};
  state.SetLabel(labels[kind]);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text;
    if (kind == 0) text = write_rle(board, "B3/S23", 1000);
    if (kind == 1) text = write_cells(board, "tape");
    if (kind == 2) {
      StringSink out(text);
      GzipSink compressed(out);
      write_rle(board, "B3/S23", 1000, {}, std::nullopt, compressed);
      compressed.finish();
    }
    if (kind == 3) text = gzip(write_rle(board, "B3/S23", 1000));
    bytes += text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_WriteTape)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// RLE of soups (density 1/2): made whole as a string, as the Python module's
// to_rle makes it (argument 1), or in blocks to a sink that only counts them
// (0), the writer alone.
class CountingSink : public TextSink {
 public:
  void write(const char* data, std::size_t size) override {
    bytes += size;
    benchmark::DoNotOptimize(data);
  }
  std::size_t bytes = 0;
};

void BM_WriteSoupRle(benchmark::State& state) {
  const TABLE& board = soup_board(static_cast<int>(state.range(0)));
  const bool whole = state.range(1) != 0;
  state.SetLabel(whole ? "string" : "blocks");
  std::size_t bytes = 0;
  for (auto _ : state) {
    if (whole) {
      const std::string text = write_rle(board, "B3/S23", 0);
      bytes += text.size();
      benchmark::DoNotOptimize(text.data());
    } else {
      CountingSink sink;
      write_rle(board, "B3/S23", 0, {}, std::nullopt, sink);
      bytes += sink.bytes;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_WriteSoupRle)
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Args({4096, 0})
    ->Args({4096, 1})
    ->Unit(benchmark::kMillisecond);

// The files read, in a temporary folder of the process's own.
class Files {
 public:
  static Files& get() {
    static Files files;
    return files;
  }
  std::string path(const std::string& name) const { return folder_ + "/" + name; }
  std::size_t text_size(const std::string& name) const {
    for (const auto& [n, size] : sizes_) {
      if (n == name) return size;
    }
    return 0;
  }

 private:
  Files() {
    folder_ = (std::filesystem::temp_directory_path() / "tessarwick-io-bench-XXXXXX").string();
    if (mkdtemp(folder_.data()) == nullptr) return;
    const TABLE& big = soup_board(4096);
    const std::string soup_rle = write_rle(big, "B3/S23", 0);
    add("soup.rle", soup_rle, soup_rle.size());
    add("soup.rle.gz", gzip_default(soup_rle), soup_rle.size());
    // Life 1.06 of a 1000 x 1000 soup, a live cell a line, by rows as files are
    // written, and the same lines in a shuffled order.
    const TABLE& small = soup_board(1000);
    std::vector<std::string> lines;
    for (int y = 0; y < small.get_h(); ++y) {
      for (int x = 0; x < small.get_w(); ++x) {
        if (small.get(x, y))
          lines.push_back(std::to_string(x - 500) + " " + std::to_string(y - 500));
      }
    }
    auto life_106 = [&] {
      std::string text = "#Life 1.06\n";
      for (const std::string& line : lines) text += line + "\n";
      return text;
    };
    const std::string by_rows = life_106();
    add("soup_rows.lif", by_rows, by_rows.size());
    std::mt19937 rng(3);
    std::shuffle(lines.begin(), lines.end(), rng);
    const std::string shuffled = life_106();
    add("soup_shuffled.lif", shuffled, shuffled.size());
    // The tape as its file gives it: its own size in the header, no place.
    const std::string written = write_rle(tape(), "B3/S23", 0);
    const std::size_t body = written.find('\n', written.find("\nx = ") + 1) + 1;
    const std::string tape_rle = "x = " + std::to_string(TAPE_W - 2 * TAPE_MARGIN) +
                                 ", y = " + std::to_string(TAPE_H - 2 * TAPE_MARGIN) +
                                 ", rule = B3/S23\n" + written.substr(body);
    add("tape.rle", tape_rle, tape_rle.size());
    const std::string cells = write_cells(small, "a soup");
    add("soup.cells", cells, cells.size());
  }
  ~Files() {
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }
  void add(const std::string& name, const std::string& bytes, std::size_t text) {
    std::ofstream(path(name), std::ios::binary) << bytes;
    sizes_.emplace_back(name, text);
  }
  std::string folder_;
  std::vector<std::pair<std::string, std::size_t>> sizes_;
};

const char* const READ_FILES[] = {"soup.rle",          "soup.rle.gz", "soup_rows.lif",
                                  "soup_shuffled.lif", "tape.rle",    "soup.cells"};

// A file read as `run` reads it: through InputFile, parsed as it comes. The
// rate is of the (uncompressed) text.
void BM_ReadFile(benchmark::State& state) {
  Files& files = Files::get();
  const std::string name = READ_FILES[state.range(0)];
  state.SetLabel(name);
  Pattern pattern;
  for (auto _ : state) {
    InputFile input;
    std::string error;
    if (!input.open(files.path(name), error, "a pattern file")) {
      state.SkipWithError(error.c_str());
      return;
    }
    pattern = read_pattern(input);
    benchmark::DoNotOptimize(pattern.runs.data());
  }
  state.counters["cells"] = static_cast<double>(pattern.population());
  state.SetBytesProcessed(static_cast<std::int64_t>(files.text_size(name)) * state.iterations());
}
BENCHMARK(BM_ReadFile)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

// A read pattern laid on its board: the 4096 x 4096 soup, and the tape.
void BM_DrawPattern(benchmark::State& state) {
  const bool soup = state.range(0) == 0;
  state.SetLabel(soup ? "soup 4096" : "tape");
  const TABLE& source = soup ? soup_board(4096) : tape();
  const Pattern pattern = read_pattern(write_rle(source, "B3/S23", 0));
  TABLE board(source.get_w(), source.get_h());
  for (auto _ : state) {
    board.clear(false);
    draw_pattern(board, pattern, source.get_CLIP_MIN_X(), source.get_CLIP_MIN_Y());
    benchmark::ClobberMemory();
  }
  state.counters["cells"] = static_cast<double>(pattern.population());
}
BENCHMARK(BM_DrawPattern)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

using bench::run_program;

// `run tape.rle --size 4635x3165 --gens 1000 --out FILE` and the same run
// without --out, in turn, each a whole process; the counters are each side's
// median and what --out adds (the difference of the medians).
void BM_RunTapeOutPaired(benchmark::State& state) {
  Files& files = Files::get();
  const std::vector<std::string> run = {
      "run", files.path("tape.rle"), "--size", "4635x3165", "--gens", "1000"};
  std::vector<std::string> with_out = run;
  with_out.insert(with_out.end(), {"--out", files.path("out.rle")});
  std::vector<double> with, without;
  for (auto _ : state) {
    const double a = run_program(with_out);
    const double b = run_program(run);
    if (a < 0 || b < 0) {
      state.SkipWithError("the program failed");
      return;
    }
    with.push_back(a);
    without.push_back(b);
    state.SetIterationTime(a + b);
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  std::vector<double> added(with.size());
  for (std::size_t i = 0; i < with.size(); ++i) added[i] = with[i] - without[i];
  state.counters["with_out_ms"] = median(with) * 1e3;
  state.counters["without_ms"] = median(without) * 1e3;
  state.counters["added_ms"] = median(added) * 1e3;
}
BENCHMARK(BM_RunTapeOutPaired)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
