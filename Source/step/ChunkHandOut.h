#ifndef TESSARWICK_STEP_CHUNK_HAND_OUT_H
#define TESSARWICK_STEP_CHUNK_HAND_OUT_H

// How the long counts across MPI processes (the census's contents, the soup
// search's soups) hand their chunks out: rank 0 gives out the chunk numbers
// not yet done, in order; each worker rank keeps the chunks granted to it in
// a queue its threads take from. Header-only and free of MPI, so that both
// counts share it while each keeps its own messages.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace step {

// The chunks below `end` not handed out yet, in order, skipping those
// `done` says are done (a checkpoint's).
class ChunkDispenser {
 public:
  ChunkDispenser(std::uint64_t end, std::function<bool(std::uint64_t)> done)
      : end_(end), done_(std::move(done)) {}
  bool next(std::uint64_t& chunk) {
    const std::lock_guard<std::mutex> held(lock_);
    while (next_ < end_ && done_(next_)) ++next_;
    if (next_ >= end_) return false;
    chunk = next_++;
    return true;
  }

 private:
  std::uint64_t end_;
  std::function<bool(std::uint64_t)> done_;
  std::mutex lock_;
  std::uint64_t next_ = 0;
};

// The chunks granted to a worker rank, for its threads; an empty grant is
// the word that there are no more.
class ChunkQueue {
 public:
  explicit ChunkQueue(std::chrono::milliseconds poll) : poll_(poll) {}
  void add(const std::vector<std::uint64_t>& chunks) {
    const std::lock_guard<std::mutex> held(lock_);
    if (chunks.empty()) no_more_ = true;
    chunks_.insert(chunks_.end(), chunks.begin(), chunks.end());
    ready_.notify_all();
  }
  // Waits for a chunk, or for the word that there are no more, looking at
  // `stop` every `poll`.
  bool next(std::uint64_t& chunk, const std::atomic<bool>& stop) {
    std::unique_lock<std::mutex> held(lock_);
    while (chunks_.empty() && !no_more_ && !stop.load()) ready_.wait_for(held, poll_);
    if (chunks_.empty()) return false;
    chunk = chunks_.front();
    chunks_.pop_front();
    return true;
  }
  std::size_t size() const {
    const std::lock_guard<std::mutex> held(lock_);
    return chunks_.size();
  }
  bool no_more() const {
    const std::lock_guard<std::mutex> held(lock_);
    return no_more_;
  }

 private:
  std::chrono::milliseconds poll_;
  mutable std::mutex lock_;
  std::condition_variable ready_;
  std::deque<std::uint64_t> chunks_;
  bool no_more_ = false;
};

}  // namespace step

#endif  // TESSARWICK_STEP_CHUNK_HAND_OUT_H
