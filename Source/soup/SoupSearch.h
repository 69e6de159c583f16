#ifndef TESSARWICK_SOUPSEARCH_H
#define TESSARWICK_SOUPSEARCH_H

// The soup search: soups 0 .. N - 1 of a seed (SoupSeed.h) run on the plane
// until they settle (SoupSettle.h), their ash and the spaceships that flew
// off named and counted (Separate.h), on threads, a chunk of soups at a time.
// The haul is the objects' counts, with the first soup that made each and
// every soup that did not settle; it is a sum over whole chunks, the same
// however many threads (or processes) ran which chunks, and a checkpoint
// keeps the chunks finished and their haul so that a stopped search resumes
// to the same haul.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "soup/Separate.h"
#include "soup/SoupSettle.h"
#include "step/Rule.h"

namespace soup {

struct SoupSettings {
  Rule rule;
  int w = 16, h = 16;
  double density = 0.5;
  std::string seed;
  SettleLimits limits;
  // Soups to run: 0 .. count - 1 (UINT64_MAX: until stopped).
  std::uint64_t count = UINT64_MAX;
  // The seed is the name of the one soup to run (count 1), not a seed.
  bool named = false;
};

// The name of soup k: the seed followed by k, or the seed itself for a
// search of one named soup.
std::string name_of(const SoupSettings& settings, std::uint64_t k);

struct Haul {
  std::uint64_t soups = 0;
  std::map<std::string, std::uint64_t> objects;
  // The least soup number that made each object.
  std::map<std::string, std::uint64_t> first;
  // Soups that did not settle, by number, and their class.
  std::map<std::uint64_t, std::string> unsettled;
  std::uint64_t total() const;
  void add(const std::string& code, std::uint64_t soup, std::uint64_t count = 1);
  void add(const Haul& other);
  friend bool operator==(const Haul& a, const Haul& b) {
    return a.soups == b.soups && a.objects == b.objects && a.first == b.first &&
           a.unsettled == b.unsettled;
  }
};

// One soup, number k of the run, into `haul`.
void search_soup(const SoupSettings& settings, std::uint64_t k, Separator& separator, Haul& haul);

class SoupSearch {
 public:
  static constexpr std::uint64_t CHUNK = 64;
  explicit SoupSearch(const SoupSettings& settings) : settings_(settings) {}

  // Where the threads take their chunks from: true with the next one, false
  // when there are no more (it may wait for one).
  using NextChunk = std::function<bool(std::uint64_t& chunk)>;

  // Runs the chunks not yet done on `threads` threads until every one is
  // done or `stop` is set (a chunk under way then is dropped); `tick` runs
  // on the calling thread every `interval`. The chunks are taken in order,
  // or from `given` when there is one (as processes sharing a search take
  // theirs); once there are none left to take, the threads without one help
  // finish the chunks under way, soup by soup, so that the search's end does
  // not wait on a few threads.
  void run(int threads, const std::atomic<bool>& stop, const std::function<void()>& tick,
           std::chrono::milliseconds interval = std::chrono::milliseconds(250),
           const NextChunk& given = {});

  // The chunks: how many in all (UINT64_MAX: no end), and one chunk run by
  // itself, its haul returned (for callers that hand chunks out).
  std::uint64_t chunks() const;
  Haul run_chunk(std::uint64_t chunk, Separator& separator, const std::atomic<bool>* stop) const;
  // A chunk's haul taken in.
  void take(std::uint64_t chunk, const Haul& haul);
  bool done(std::uint64_t chunk) const;
  // With keep_finished(true), each chunk taken in is kept, with its own
  // haul, until take_finished() hands the ones since the last call over.
  void keep_finished(bool keep);
  std::vector<std::pair<std::uint64_t, Haul>> take_finished();

  Haul haul() const;
  std::uint64_t soups_done() const;
  const SoupSettings& settings() const { return settings_; }

  // The chunks done and their haul as text, with a checksum; restore()
  // takes it back (false with the reason: another search's, damaged, not a
  // checkpoint).
  std::string checkpoint() const;
  bool restore(const std::string& text, std::string& error);

  // A haul as text (for checkpoints and for gathering across processes),
  // and back.
  static std::string haul_text(const Haul& haul);
  static bool read_haul(const std::string& text, Haul& haul);

 private:
  std::string identity() const;
  SoupSettings settings_;
  mutable std::mutex mutex_;
  Haul haul_;
  std::set<std::uint64_t> done_;
  bool keep_finished_ = false;
  std::vector<std::pair<std::uint64_t, Haul>> finished_;
};

// The haul as one JSON object: {"soups": N, "rule": "B3/S23", "size":
// "16x16", "density": 0.5, "seed": "...", "objects": {"xs4_33": count, ...}
// (most common first), "unsettled": {"<soup's name>": "<class>", ...}}.
std::string haul_json(const SoupSettings& settings, const Haul& haul);
// The objects most common first (equal counts by code).
std::vector<std::pair<std::string, std::uint64_t>> by_count(const Haul& haul);

}  // namespace soup

#endif  // TESSARWICK_SOUPSEARCH_H
