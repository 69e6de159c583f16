/*
 * Shares a census out among MPI ranks: rank 0 grants chunks, counts some itself and adds up the
 * results, which the other ranks send back as text. Messages pass on each rank's calling thread,
 * mostly inside the callback given to Census::run, while the counting threads take chunks from a
 * queue or, on rank 0, straight from the dispenser. The ranks then join in one reduction of the
 * gardens' bits, so their censuses must have the same settings. An MpiSession has to outlive all
 * of this.
 */
#include "census/CensusMpi.h"

#include <mpi.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "census/Census.h"
#include "step/ChunkMessages.h"

namespace {

constexpr auto POLL = std::chrono::milliseconds(2);

// Sends the chunks finished since the last call; returns how many.
std::size_t send_results(Census& census) {
  const auto finished = census.take_finished();
  for (const auto& [chunk, counts] : finished) {
    step::ChunkWorkerLink::send_result(chunk, counts.to_text());
  }
  return finished.size();
}

bool run_worker(Census& census, int threads, const std::atomic<bool>& stop) {
  step::ChunkQueue queue(POLL);
  step::ChunkWorkerLink link(queue);
  census.keep_finished(true);
  const auto start = std::chrono::steady_clock::now();
  std::size_t finished = 0;
  auto talk = [&] {
    finished += send_results(census);
    // Keep two chunks a thread in hand, and at least the chunks of about
    // 50 ms at the rate so far: a grant comes a few polls after the request,
    // and short chunks would leave the threads waiting for it.
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    // With 1000 chunks finished in 2 s this gives 1000 * 0.05 / 2 = 25, so four threads ask for 8
    // + 25 = 33. The floor of 0.05 s keeps the first moments from dividing by almost nothing.
    const auto recent = static_cast<std::size_t>(static_cast<double>(finished) * 0.05 /
                                                 std::max(spent.count(), 0.05));
    link.talk(2 * static_cast<std::size_t>(threads) + recent);
  };
  // Talks once before the threads start, so that the first request does not wait for a poll.
  talk();
  census.run(threads, stop, talk, POLL,
             [&](std::uint64_t& chunk) { return queue.next(chunk, stop); });
  if (stop.load()) return false;
  // Chunks finished after the last talk are still held by the census; their counts go out before
  // the done message.
  send_results(census);
  step::ChunkWorkerLink::send_done();
  return true;
}

bool run_root(const MpiSession& mpi, Census& census, int threads, const std::atomic<bool>& stop,
              const std::function<void()>& tick, std::chrono::milliseconds tick_every) {
  step::ChunkDispenser dispenser(census.chunk_count(),
                                 [&census](std::uint64_t c) { return census.chunk_done(c); });
  step::ChunkRootLink link(dispenser, mpi.size() - 1,
                           [&census](std::uint64_t chunk, const std::string& text) {
                             CensusCounts counts;
                             // Text that does not parse adds nothing and leaves its chunk undone,
                             // so run_root does not report a complete census.
                             if (CensusCounts::from_text(text, counts)) {
                               census.add_chunk(chunk, counts);
                             }
                           });
  auto last_tick = std::chrono::steady_clock::now();
  auto serve = [&] {
    link.serve();
    if (std::chrono::steady_clock::now() - last_tick >= tick_every) {
      last_tick = std::chrono::steady_clock::now();
      tick();
    }
  };
  census.run(threads, stop, serve, POLL,
             [&](std::uint64_t& chunk) { return dispenser.next(chunk); });
  // Rank 0's own threads can run out of chunks while other ranks still count theirs, so it goes on
  // serving until they are finished.
  while (link.working() && !stop.load()) {
    serve();
    std::this_thread::sleep_for(POLL);
  }
  return !stop.load() && census.complete();
}

// The gardens' bits of every rank ORed into rank 0's, 2^22 words (32 MiB)
// at a time.
void reduce_gardens(const MpiSession& mpi, Census& census) {
  const std::uint64_t words = census.gardens_words();
  constexpr std::uint64_t PIECE = std::uint64_t{1} << 22;
  std::vector<std::uint64_t> mine(static_cast<std::size_t>(std::min(words, PIECE)));
  std::vector<std::uint64_t> all(mpi.rank() == 0 ? mine.size() : 0);
  for (std::uint64_t first = 0; first < words; first += PIECE) {
    const std::uint64_t count = std::min(PIECE, words - first);
    census.copy_gardens(first, count, mine.data());
    // MPI reads the receive buffer on rank 0 alone, and pieces of at most 2^22 words keep the
    // count within an int.
    MPI_Reduce(mine.data(), mpi.rank() == 0 ? all.data() : nullptr, static_cast<int>(count),
               MPI_UINT64_T, MPI_BOR, 0, MPI_COMM_WORLD);
    if (mpi.rank() == 0) census.merge_gardens(first, count, all.data());
  }
}

}  // namespace

bool mpi_launched() {
  for (const char* name : {"OMPI_COMM_WORLD_SIZE", "PMI_SIZE", "PMIX_RANK", "MPI_LOCALNRANKS"}) {
    if (std::getenv(name) != nullptr) return true;
  }
  return false;
}

MpiSession::MpiSession(int* argc, char*** argv) {
  int provided = 0;
  MPI_Init_thread(argc, argv, MPI_THREAD_FUNNELED, &provided);
  MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
  MPI_Comm_size(MPI_COMM_WORLD, &size_);
  MPI_Comm local;
  // Groups the ranks that can share memory, those of one node; just the group's size is kept.
  MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &local);
  MPI_Comm_size(local, &local_size_);
  MPI_Comm_free(&local);
}

MpiSession::~MpiSession() { MPI_Finalize(); }

// A collective call: each rank must make it, or the others wait.
bool MpiSession::all(bool mine) const {
  int yes = mine ? 1 : 0;
  int every = 0;
  MPI_Allreduce(&yes, &every, 1, MPI_INT, MPI_LAND, MPI_COMM_WORLD);
  return every != 0;
}

void MpiSession::abort(int status) const {
  MPI_Abort(MPI_COMM_WORLD, status);
  // MPI_Abort is not declared as never returning; the exit keeps the promise of noreturn.
  std::exit(status);
}

bool run_census_mpi(const MpiSession& mpi, Census& census, int threads,
                    const std::atomic<bool>& stop, const std::function<void()>& tick,
                    std::chrono::milliseconds tick_every) {
  const bool done = mpi.rank() == 0 ? run_root(mpi, census, threads, stop, tick, tick_every)
                                    : run_worker(census, threads, stop);
  if (stop.load()) return false;
  if (census.gardens_words() > 0) reduce_gardens(mpi, census);
  return done;
}
