#ifndef TESSARWICK_CENSUS_H
#define TESSARWICK_CENSUS_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "step/Rule.h"

// A census of the contents of a small board: every content c of a w x h board
// (cell index i weighing 2^i, so c runs from 0 to 2^(w*h) - 1, the numbers
// that ++ counts through from a cleared table) is stepped once under the
// census's rule, and with `fates` run until a board repeats. A census of every
// content without the gardens of Eden steps one content of each class that
// the board's reflections and rotations map onto one another, and counts the
// class: its contents step alike.
//
// The work is split into chunks of consecutive contents that worker threads
// take as they finish; every count is a sum, and the longest transient keeps
// the smallest content that has it, so the totals do not depend on the order
// in which chunks finish or on the number of threads.

// Boards of more than this many cells are refused: a content must fit 64 bits.
inline constexpr int CENSUS_MAX_CELLS = 63;

struct CensusSettings {
  Rule rule;  // B3/S23 unless set; without birth on 0
  int w = 0;
  int h = 0;
  bool fates = false;
  std::uint64_t max_gens = 10000;
  std::uint64_t begin = 0;  // contents begin .. end - 1
  std::uint64_t end = 0;
  // Gardens of Eden need a bit per content of the whole board and so a run
  // over every content; the caller decides whether that fits.
  bool gardens = false;
};

struct CensusCounts {
  std::uint64_t contents = 0;
  std::uint64_t still = 0;
  std::uint64_t still_inside = 0;  // still, and nothing born just outside the board
  std::uint64_t vanish = 0;
  std::uint64_t vanish_inside = 0;  // vanishes, and nothing born just outside
  // Contents of flip-flops: pairs of contents {a, b}, a != b, with a -> b -> a,
  // nothing born just outside at either step. Each pair counts twice: from
  // its smaller content (or, counting classes, from both).
  std::uint64_t flip_flop_contents = 0;
  std::uint64_t flip_flops() const { return flip_flop_contents / 2; }
  // With fates.
  std::uint64_t dies = 0;
  std::uint64_t unsettled = 0;
  std::map<std::uint64_t, std::uint64_t> periods;
  std::uint64_t longest_transient = 0;
  std::uint64_t longest_content = 0;
  bool any_settled = false;

  // Adds another chunk's counts.
  void merge(const CensusCounts& other);
  // One line of numbers, and back (false for a line that is not one).
  std::string to_text() const;
  static bool from_text(const std::string& text, CensusCounts& counts);
};

// The fate of one content: its transient (generations before the cycle) and
// the cycle's period, or unsettled when no board repeats within max_gens.
struct ContentFate {
  bool settled = false;
  bool dies = false;  // the cycle is the empty board
  std::uint64_t transient = 0;
  std::uint64_t period = 0;
};

class Census {
 public:
  explicit Census(const CensusSettings& settings);
  Census(const Census&) = delete;
  Census& operator=(const Census&) = delete;

  const CensusSettings& settings() const { return settings_; }
  std::uint64_t chunk_count() const { return chunk_count_; }
  std::uint64_t chunk_size() const { return chunk_size_; }

  // Gives the next chunk to count, or false when there is none (it may wait
  // for one); called from the worker threads.
  using ChunkSource = std::function<bool(std::uint64_t&)>;

  // Counts the chunks not done yet on `threads` threads (the caller's thread
  // waits), taking them in order, or from `source` when one is given. `tick`
  // runs on the caller's thread every `interval`; when `stop` becomes true
  // the workers leave their chunks unfinished and run() returns. Returns
  // whether every chunk is done.
  bool run(int threads, const std::atomic<bool>& stop, const std::function<void()>& tick,
           std::chrono::milliseconds interval = std::chrono::milliseconds(250),
           const ChunkSource& source = {});

  // Chunk results counted elsewhere (another process), added as if counted
  // here; a chunk done already is not added twice.
  void add_chunk(std::uint64_t chunk, const CensusCounts& counts);
  bool chunk_done(std::uint64_t chunk) const;
  // With keep_finished(true), each chunk counted here is also kept, with its
  // own counts, for take_finished().
  void keep_finished(bool keep) { keep_finished_ = keep; }
  std::vector<std::pair<std::uint64_t, CensusCounts>> take_finished();

  // The gardens' bits (a bit per content, in 64-bit words): words first ..
  // first + count - 1 copied out, or ORed in.
  std::uint64_t gardens_words() const { return reached_words_; }
  void copy_gardens(std::uint64_t first, std::uint64_t count, std::uint64_t* out) const;
  void merge_gardens(std::uint64_t first, std::uint64_t count, const std::uint64_t* in);

  bool complete() const;
  std::uint64_t contents_done() const;
  // The totals of the chunks done so far.
  CensusCounts totals() const;
  // Contents that no content steps to (needs settings().gardens and a
  // complete run).
  std::uint64_t gardens_of_eden() const;

  // The census as a checkpoint: its settings, the chunks done, their totals
  // and the gardens' bits, with a checksum. restore() takes only a checkpoint
  // of these same settings that is whole; otherwise it says why.
  std::string checkpoint() const;
  bool restore(const std::string& text, std::string& error);

 private:
  void count_chunk(std::uint64_t chunk, const std::atomic<bool>& stop);
  // Adds a finished chunk's counts to the totals unless it is done already
  // (whether it was added); the caller holds lock_.
  bool record_locked(std::uint64_t chunk, const CensusCounts& counts);
  std::string identity() const;

  CensusSettings settings_;
  std::uint64_t chunk_size_ = 1;
  std::uint64_t chunk_count_ = 0;
  mutable std::mutex lock_;
  std::vector<bool> done_;
  std::uint64_t done_count_ = 0;
  CensusCounts totals_;
  std::uint64_t contents_done_ = 0;
  std::atomic<std::uint64_t> next_chunk_{0};
  std::unique_ptr<std::atomic<std::uint64_t>[]> reached_;  // a bit per content
  std::uint64_t reached_words_ = 0;
  bool keep_finished_ = false;
  // Whether a chunk counts classes of contents alike under the board's
  // symmetries, each by its least content (a census of every content without
  // the gardens): then a chunk's counts are those of the classes whose least
  // content it holds, and only the totals are those of its contents.
  bool classes_ = false;
  std::vector<std::pair<std::uint64_t, CensusCounts>> finished_;
};

// Memory the gardens of Eden need for a board of `cells` cells, in bytes.
std::uint64_t census_gardens_bytes(int cells);

#endif  // TESSARWICK_CENSUS_H
