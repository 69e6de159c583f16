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
#include "step/ChunkHandOut.h"

namespace {

// Messages between the workers and rank 0.
enum Tag : int {
  REQUEST = 1,  // worker -> 0: an int, how many chunks it wants
  GRANT = 2,    // 0 -> worker: chunk numbers (uint64); none: no work left
  RESULT = 3,   // worker -> 0: "<chunk> <counts>" as text
  DONE = 4,     // worker -> 0: every result has been sent
};

constexpr auto POLL = std::chrono::milliseconds(2);
constexpr auto TICK = std::chrono::milliseconds(250);

// Sends the chunks finished since the last call; returns how many.
std::size_t send_results(Census& census) {
  const auto finished = census.take_finished();
  for (const auto& [chunk, counts] : finished) {
    const std::string text = std::to_string(chunk) + " " + counts.to_text();
    MPI_Send(text.data(), static_cast<int>(text.size()), MPI_CHAR, 0, RESULT, MPI_COMM_WORLD);
  }
  return finished.size();
}

bool run_worker(Census& census, int threads, const std::atomic<bool>& stop) {
  step::ChunkQueue queue(POLL);
  bool asked = false;
  census.keep_finished(true);
  const auto start = std::chrono::steady_clock::now();
  std::size_t finished = 0;
  auto talk = [&] {
    finished += send_results(census);
    int waiting = 0;
    MPI_Status status;
    MPI_Iprobe(0, GRANT, MPI_COMM_WORLD, &waiting, &status);
    if (waiting != 0) {
      int count = 0;
      MPI_Get_count(&status, MPI_UINT64_T, &count);
      std::vector<std::uint64_t> chunks(static_cast<std::size_t>(count));
      MPI_Recv(chunks.data(), count, MPI_UINT64_T, 0, GRANT, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
      queue.add(chunks);
      asked = false;
    }
    // Keep two chunks a thread in hand, and at least the chunks of about
    // 50 ms at the rate so far: a grant comes a few polls after the request,
    // and short chunks would leave the threads waiting for it.
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    const auto recent = static_cast<std::size_t>(static_cast<double>(finished) * 0.05 /
                                                 std::max(spent.count(), 0.05));
    const std::size_t want = 2 * static_cast<std::size_t>(threads) + recent;
    if (!asked && !queue.no_more() && queue.size() < want) {
      int count = static_cast<int>(want - queue.size());
      MPI_Send(&count, 1, MPI_INT, 0, REQUEST, MPI_COMM_WORLD);
      asked = true;
    }
  };
  talk();
  census.run(threads, stop, talk, POLL,
             [&](std::uint64_t& chunk) { return queue.next(chunk, stop); });
  if (stop.load()) return false;
  send_results(census);
  MPI_Send(nullptr, 0, MPI_CHAR, 0, DONE, MPI_COMM_WORLD);
  return true;
}

bool run_root(const MpiSession& mpi, Census& census, int threads, const std::atomic<bool>& stop,
              const std::function<void()>& tick) {
  step::ChunkDispenser dispenser(census.chunk_count(),
                                 [&census](std::uint64_t c) { return census.chunk_done(c); });
  int working = mpi.size() - 1;
  auto last_tick = std::chrono::steady_clock::now();
  auto serve = [&] {
    for (;;) {
      int waiting = 0;
      MPI_Status status;
      MPI_Iprobe(MPI_ANY_SOURCE, MPI_ANY_TAG, MPI_COMM_WORLD, &waiting, &status);
      if (waiting == 0) break;
      if (status.MPI_TAG == REQUEST) {
        int count = 0;
        MPI_Recv(&count, 1, MPI_INT, status.MPI_SOURCE, REQUEST, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
        std::vector<std::uint64_t> chunks;
        std::uint64_t chunk = 0;
        while (static_cast<int>(chunks.size()) < count && dispenser.next(chunk))
          chunks.push_back(chunk);
        MPI_Send(chunks.data(), static_cast<int>(chunks.size()), MPI_UINT64_T, status.MPI_SOURCE,
                 GRANT, MPI_COMM_WORLD);
      } else if (status.MPI_TAG == RESULT) {
        int length = 0;
        MPI_Get_count(&status, MPI_CHAR, &length);
        std::string text(static_cast<std::size_t>(length), '\0');
        MPI_Recv(text.data(), length, MPI_CHAR, status.MPI_SOURCE, RESULT, MPI_COMM_WORLD,
                 MPI_STATUS_IGNORE);
        const std::size_t space = text.find(' ');
        CensusCounts counts;
        if (space != std::string::npos && CensusCounts::from_text(text.substr(space + 1), counts)) {
          census.add_chunk(std::stoull(text.substr(0, space)), counts);
        }
      } else {
        MPI_Recv(nullptr, 0, MPI_CHAR, status.MPI_SOURCE, status.MPI_TAG, MPI_COMM_WORLD,
                 MPI_STATUS_IGNORE);
        if (status.MPI_TAG == DONE) --working;
      }
    }
    if (std::chrono::steady_clock::now() - last_tick >= TICK) {
      last_tick = std::chrono::steady_clock::now();
      tick();
    }
  };
  census.run(threads, stop, serve, POLL,
             [&](std::uint64_t& chunk) { return dispenser.next(chunk); });
  while (working > 0 && !stop.load()) {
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
  MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &local);
  MPI_Comm_size(local, &local_size_);
  MPI_Comm_free(&local);
}

MpiSession::~MpiSession() { MPI_Finalize(); }

bool MpiSession::all(bool mine) const {
  int yes = mine ? 1 : 0;
  int every = 0;
  MPI_Allreduce(&yes, &every, 1, MPI_INT, MPI_LAND, MPI_COMM_WORLD);
  return every != 0;
}

void MpiSession::abort(int status) const {
  MPI_Abort(MPI_COMM_WORLD, status);
  std::exit(status);
}

bool run_census_mpi(const MpiSession& mpi, Census& census, int threads,
                    const std::atomic<bool>& stop, const std::function<void()>& tick) {
  const bool done = mpi.rank() == 0 ? run_root(mpi, census, threads, stop, tick)
                                    : run_worker(census, threads, stop);
  if (stop.load()) return false;
  if (census.gardens_words() > 0) reduce_gardens(mpi, census);
  return done;
}
