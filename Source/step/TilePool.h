#ifndef TESSARWICK_TILEPOOL_H
#define TESSARWICK_TILEPOOL_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// The threads that the tracked stepping keeps for its work lists and its
// bands of rows: a pool whose run() hands out numbered jobs and returns when
// every one is done, waking only as many threads as there are jobs, so that
// a generation of little work costs little.
namespace step {

// A few threads kept for the tracked steps: run() hands out jobs 0 .. count
// - 1 to the caller and to as many of them as there are jobs beyond the
// caller's first, waking only those, and returns when every job is done. A
// helper that wakes after the jobs are taken holds nothing up.
class TilePool {
 public:
  explicit TilePool(int threads) : workers_(static_cast<std::size_t>(std::max(threads - 1, 0))) {
    for (Worker& worker : workers_) worker.thread = std::thread([this, &worker] { work(worker); });
  }
  ~TilePool() {
    for (Worker& worker : workers_) {
      {
        const std::lock_guard<std::mutex> held(worker.lock);
        worker.quit.store(true);
      }
      worker.wake.notify_one();
    }
    for (Worker& worker : workers_) worker.thread.join();
  }
  TilePool(const TilePool&) = delete;
  TilePool& operator=(const TilePool&) = delete;

  int size() const { return static_cast<int>(workers_.size()) + 1; }

  void run(int count, const std::function<void(int)>& job) { start(count, job, false); }
  // Job 0 on the caller and job i on helper i - 1, for count up to size():
  // the same job number on the same thread from run to run, so that what a
  // job reads of the last run's work stays in that thread's cache.
  void run_pinned(int count, const std::function<void(int)>& job) {
    start(std::min(count, size()), job, true);
  }

 private:
  void start(int count, const std::function<void(int)>& job, bool pinned) {
    if (count <= 0) return;
    const std::size_t helpers =
        std::min(workers_.size(), static_cast<std::size_t>(std::max(count - 1, 0)));
    job_ = &job;
    done_.store(0);
    round_ = (round_ + 1) & ROUND_MASK;
    tickets_.store((round_ << ROUND_SHIFT) | (pinned ? PINNED : 0) |
                   (static_cast<std::uint64_t>(count) << COUNT_SHIFT));
    for (std::size_t i = 0; i < helpers; ++i) {
      {
        const std::lock_guard<std::mutex> held(workers_[i].lock);
        workers_[i].round.fetch_add(1);
      }
      workers_[i].wake.notify_one();
    }
    if (pinned) {
      finish(0, count);
    } else {
      take_jobs(round_);
    }
    // The caller spins a while for the helpers' last jobs, then sleeps.
    for (int spin = 0; spin < SPINS && done_.load() != count; ++spin) pause();
    std::unique_lock<std::mutex> held(done_lock_);
    finished_.wait(held, [&] { return done_.load() == count; });
  }

  struct Worker {
    std::thread thread;
    std::mutex lock;
    std::condition_variable wake;
    std::atomic<std::uint64_t> round{0};
    std::atomic<bool> quit{false};
    // The round of the last pinned job this helper ran (its own thread's).
    std::uint64_t pinned_round = ROUND_MASK + 1;
  };
  // A helper waits this many rounds of a spin before it sleeps: a thread
  // woken from sleep comes some tens of microseconds later, as long as the
  // tiles of a generation take.
  static constexpr int SPINS = 20000;
  // The tickets: the run's round, its number of jobs and the next job, in
  // one word, so that a helper late for a run cannot take a job of the next.
  static constexpr unsigned COUNT_SHIFT = 20;
  static constexpr unsigned ROUND_SHIFT = 40;
  static constexpr std::uint64_t FIELD_MASK = (std::uint64_t{1} << COUNT_SHIFT) - 1;
  static constexpr std::uint64_t ROUND_MASK = (std::uint64_t{1} << 24) - 1;
  // In the tickets of a pinned run: each job is its thread's, taken by no
  // ticket.
  static constexpr std::uint64_t PINNED = std::uint64_t{1} << (ROUND_SHIFT - 1);
  static constexpr std::uint64_t COUNT_MASK = FIELD_MASK >> 1U;

  static void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  // Takes jobs of round `round` while there are any.
  void take_jobs(std::uint64_t round) {
    std::uint64_t ticket = tickets_.load();
    for (;;) {
      const std::uint64_t next = ticket & FIELD_MASK;
      const std::uint64_t count = (ticket >> COUNT_SHIFT) & COUNT_MASK;
      if ((ticket >> ROUND_SHIFT) != round || (ticket & PINNED) != 0 || next >= count) return;
      if (!tickets_.compare_exchange_weak(ticket, ticket + 1)) continue;
      finish(static_cast<int>(next), static_cast<int>(count));
      ticket = tickets_.load();
    }
  }
  // Job `job` of a run of `count` done.
  void finish(int job, int count) {
    (*job_)(job);
    if (done_.fetch_add(1) + 1 == count) {
      const std::lock_guard<std::mutex> held(done_lock_);
      finished_.notify_one();
    }
  }
  // A helper woken for a pinned run takes its job once, even when woken
  // late for an earlier run (the run cannot end without it).
  void take_pinned(Worker& worker, std::uint64_t ticket) {
    const std::uint64_t round = ticket >> ROUND_SHIFT;
    const auto count = static_cast<int>((ticket >> COUNT_SHIFT) & COUNT_MASK);
    const int job = static_cast<int>(&worker - workers_.data()) + 1;
    if (job >= count || worker.pinned_round == round) return;
    worker.pinned_round = round;
    finish(job, count);
  }
  void work(Worker& worker) {
    std::uint64_t seen = 0;
    for (;;) {
      for (int spin = 0; spin < SPINS && worker.round.load() == seen && !worker.quit.load();
           ++spin) {
        pause();
      }
      {
        std::unique_lock<std::mutex> held(worker.lock);
        worker.wake.wait(held, [&] { return worker.quit.load() || worker.round.load() != seen; });
        if (worker.quit.load()) return;
        seen = worker.round.load();
      }
      const std::uint64_t ticket = tickets_.load();
      if ((ticket & PINNED) != 0) {
        take_pinned(worker, ticket);
      } else {
        take_jobs(ticket >> ROUND_SHIFT);
      }
    }
  }

  std::vector<Worker> workers_;
  // The job of the current run, set before its tickets, read only by a
  // thread holding one of them.
  const std::function<void(int)>* job_ = nullptr;
  std::uint64_t round_ = 0;  // the caller's alone
  std::atomic<std::uint64_t> tickets_{0};
  std::atomic<int> done_{0};
  std::mutex done_lock_;
  std::condition_variable finished_;
};

}  // namespace step

#endif  // TESSARWICK_TILEPOOL_H
