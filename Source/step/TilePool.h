#ifndef TESSARWICK_TILEPOOL_H
#define TESSARWICK_TILEPOOL_H

#include <algorithm>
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
// helper that wakes after the jobs are taken holds nothing up. run_owned()
// gives each of a number of threads two jobs of its own, the same from run to
// run, so that the data a job leaves stays in its thread's cache for the
// next run's; a thread done with its own takes those not yet started.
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

  void run(int count, const std::function<void(int)>& job) {
    if (count <= 0) return;
    start(static_cast<std::size_t>(std::max(count - 1, 0)),
          (static_cast<std::uint64_t>(count) << COUNT_SHIFT), job);
    take_jobs(round_);
    wait(count);
  }
  // The most threads that run_owned() takes.
  static constexpr int MOST_OWNED = 16;
  // Jobs 0 .. 2 * threads - 1 on the caller and threads - 1 helpers, for
  // threads from 1 up to size() and MOST_OWNED: jobs 2 i and 2 i + 1 are
  // thread i's (the caller's 0 and 1, helper k's 2 k + 2 and 2 k + 3), taken
  // by another only once that one has finished its own.
  void run_owned(int threads, const std::function<void(int)>& job) {
    threads = std::max(1, std::min({threads, size(), MOST_OWNED}));
    const int count = 2 * threads;
    start(static_cast<std::size_t>(threads - 1),
          OWNED | (static_cast<std::uint64_t>(count) << OWNED_COUNT_SHIFT), job);
    take_owned(round_, 0);
    wait(count);
  }

 private:
  // A run of jobs started: its tickets set and `helpers` helpers woken.
  void start(std::size_t helpers, std::uint64_t tickets, const std::function<void(int)>& job) {
    helpers = std::min(workers_.size(), helpers);
    job_ = &job;
    done_.store(0);
    round_ = (round_ + 1) & ROUND_MASK;
    tickets_.store((round_ << ROUND_SHIFT) | tickets);
    // A helper that spins sees its round move; only those asleep are woken
    // through their locks (a helper says it sleeps before it looks at its
    // round a last time, so one of the two sees the other).
    for (std::size_t i = 0; i < helpers; ++i) {
      workers_[i].round.store(workers_[i].round.load(std::memory_order_relaxed) + 1);
    }
    for (std::size_t i = 0; i < helpers; ++i) {
      if (!workers_[i].asleep.load()) continue;
      { const std::lock_guard<std::mutex> held(workers_[i].lock); }
      workers_[i].wake.notify_one();
    }
  }
  void wait(int count) {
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
    std::atomic<bool> asleep{false};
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
  // The tickets of run_owned(): a bit for each job taken (bits 0 to 31),
  // the number of jobs, and this flag.
  static constexpr std::uint64_t OWNED = std::uint64_t{1} << (ROUND_SHIFT - 1);
  static constexpr unsigned OWNED_COUNT_SHIFT = 32;
  static constexpr std::uint64_t OWNED_COUNT_MASK = 63;
  static_assert(2 * MOST_OWNED <= 32, "a bit for each job of run_owned()");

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
      const std::uint64_t count = (ticket >> COUNT_SHIFT) & FIELD_MASK;
      if ((ticket >> ROUND_SHIFT) != round || (ticket & OWNED) != 0 || next >= count) return;
      if (!tickets_.compare_exchange_weak(ticket, ticket + 1)) continue;
      finish(static_cast<int>(next), static_cast<int>(count));
      ticket = tickets_.load();
    }
  }
  // Takes jobs of round `round` of run_owned() as thread `self`: its own
  // first, then the last of those left.
  void take_owned(std::uint64_t round, unsigned self) {
    std::uint64_t ticket = tickets_.load();
    for (;;) {
      if ((ticket >> ROUND_SHIFT) != round || (ticket & OWNED) == 0) return;
      const auto count = static_cast<unsigned>((ticket >> OWNED_COUNT_SHIFT) & OWNED_COUNT_MASK);
      const std::uint64_t left = ~ticket & ((std::uint64_t{1} << count) - 1);
      if (left == 0) return;
      const std::uint64_t own = 2 * self < count ? left & (std::uint64_t{3} << (2 * self)) : 0;
      const unsigned job = own != 0 ? static_cast<unsigned>(__builtin_ctzll(own))
                                    : 63U - static_cast<unsigned>(__builtin_clzll(left));
      if (!tickets_.compare_exchange_weak(ticket, ticket | (std::uint64_t{1} << job))) continue;
      finish(static_cast<int>(job), static_cast<int>(count));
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
  void work(Worker& worker) {
    std::uint64_t seen = 0;
    for (;;) {
      for (int spin = 0; spin < SPINS && worker.round.load() == seen && !worker.quit.load();
           ++spin) {
        pause();
      }
      {
        std::unique_lock<std::mutex> held(worker.lock);
        worker.asleep.store(true);
        worker.wake.wait(held, [&] { return worker.quit.load() || worker.round.load() != seen; });
        worker.asleep.store(false);
        if (worker.quit.load()) return;
        seen = worker.round.load();
      }
      const std::uint64_t ticket = tickets_.load();
      if ((ticket & OWNED) != 0) {
        take_owned(ticket >> ROUND_SHIFT, static_cast<unsigned>(&worker - workers_.data()) + 1);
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
