#ifndef TESSARWICK_RECENTDIGESTS_H
#define TESSARWICK_RECENTDIGESTS_H

// The digests of a run's last generations, by which a run finds that it
// repeats: each digest with the latest generation that had it, over the
// last `span` generations (a digest is forgotten once no generation of the
// window has it). The board run (Evolve) and the plane run (PlaneSettle)
// both settle by it; each confirms a repeat its own way.

#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>

namespace step {

class RecentDigests {
 public:
  explicit RecentDigests(std::uint64_t span) : span_(span) {}

  // The latest generation of the window whose digest is `digest`.
  std::optional<std::uint64_t> find(std::uint64_t digest) const {
    const auto found = latest_.find(digest);
    if (found == latest_.end()) return std::nullopt;
    return found->second;
  }
  // Generation g's digest (generations added in order), the oldest
  // generation dropped once the window holds more than `span`.
  void add(std::uint64_t digest, std::uint64_t g) {
    latest_[digest] = g;
    order_.push_back(digest);
    if (order_.size() <= span_) return;
    const std::uint64_t old = order_.front();
    order_.pop_front();
    const auto entry = latest_.find(old);
    // Only forgotten if no later generation has it.
    if (entry != latest_.end() && entry->second + span_ < g + 1) latest_.erase(entry);
  }

 private:
  std::uint64_t span_;
  std::unordered_map<std::uint64_t, std::uint64_t> latest_;
  std::deque<std::uint64_t> order_;  // oldest first
};

}  // namespace step

#endif  // TESSARWICK_RECENTDIGESTS_H
