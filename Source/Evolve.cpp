#include "Evolve.h"

#include <deque>
#include <unordered_map>

#include "MainHeader.h"
#include "StepTracked.h"

namespace {

// One generation through the pool: `from` is stepped into a fresh table,
// released, and the fresh index returned (-1 when the pool fails).
int step_board(int from) {
  const int next = HANDLER::acquire_map();
  TABLE* target = HANDLER::map(next);
  TABLE* source = HANDLER::map(from);
  if (target == nullptr || source == nullptr) return -1;
  source->process_me(target);
  HANDLER::release_map(from);
  return next;
}

// The board of generation `generation`, computed again from a copy of the
// first board; its pool index (-1 when the pool fails).
int recompute(int first, std::uint64_t generation) {
  int board = HANDLER::acquire_map();
  if (board < 0 || HANDLER::map(board) == nullptr) return -1;
  HANDLER::map(first)->copy_me(HANDLER::map(board));
  for (std::uint64_t g = 0; g < generation && board >= 0; ++g) board = step_board(board);
  return board;
}

}  // namespace

EvolveResult evolve(int board, const EvolveSettings& settings, const EachGeneration& each) {
  EvolveResult result;
  result.board = board;
  // The tracked stepping's two other tables.
  const int other = HANDLER::acquire_map();
  const int spare = HANDLER::acquire_map();
  if (HANDLER::map(other) == nullptr || HANDLER::map(spare) == nullptr) {
    result.board = -1;
    return result;
  }
  const int tables[3] = {board, other, spare};
  step::Tracker tracker(HANDLER::map(board), HANDLER::map(other), HANDLER::map(spare));
  tracker.set_threads(settings.threads);
  // Hands the two tables that do not hold the last generation back.
  auto finish = [&]() {
    result.threads = tracker.threads_used();
    for (const int index : tables) {
      if (HANDLER::map(index) == tracker.now()) {
        result.board = index;
      } else {
        HANDLER::release_map(index);
      }
    }
    return result;
  };

  if (!settings.until_settled) {
    for (std::uint64_t g = 1; g <= settings.generations; ++g) {
      tracker.step();
      result.generations = g;
      each(g, *tracker.now());
    }
    return finish();
  }

  // The first board is kept for confirming a repeat.
  const int first = HANDLER::acquire_map();
  if (first < 0 || HANDLER::map(first) == nullptr) {
    finish();
    result.board = -1;
    return result;
  }
  HANDLER::map(board)->copy_me(HANDLER::map(first));

  // Digest -> the latest generation that had it, for the last max_period
  // generations (`recent` holds them oldest first).
  std::unordered_map<std::uint64_t, std::uint64_t> seen;
  std::deque<std::uint64_t> recent;
  const std::uint64_t first_digest = tracker.digest();
  seen[first_digest] = 0;
  recent.push_back(first_digest);

  bool failed = false;
  for (std::uint64_t g = 1; g <= settings.max_generations; ++g) {
    tracker.step();
    result.generations = g;
    const TABLE& now = *tracker.now();
    each(g, now);
    const std::uint64_t digest = tracker.digest();
    const auto found = seen.find(digest);
    if (found != seen.end()) {
      const std::uint64_t earlier = found->second;
      const int again = recompute(first, earlier);
      if (again < 0) {
        failed = true;
        break;
      }
      const bool same = *HANDLER::map(again) == now;
      HANDLER::release_map(again);
      if (same) {
        result.settled = true;
        result.settled_at = earlier;
        result.period = g - earlier;
        break;
      }
    }
    seen[digest] = g;
    recent.push_back(digest);
    if (recent.size() > settings.max_period) {
      const std::uint64_t old = recent.front();
      recent.pop_front();
      const auto entry = seen.find(old);
      // Only forget the digest if no later generation has it.
      if (entry != seen.end() && entry->second + settings.max_period < g + 1) seen.erase(entry);
    }
  }
  HANDLER::release_map(first);
  finish();
  if (failed) result.board = -1;
  return result;
}
