// The soup search across MPI processes (SoupMpi.h): rank 0 hands out chunks
// of soups and takes their hauls in, as text; the other ranks ask for chunks
// a few at a time, to keep their threads busy, and send each haul back.

#include "soup/SoupMpi.h"

#include <mpi.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "step/ChunkHandOut.h"

namespace soup {

namespace {

// Messages between the workers and rank 0.
enum Tag : int {
  REQUEST = 11,  // worker -> 0: an int, how many chunks it wants
  GRANT = 12,    // 0 -> worker: chunk numbers (uint64); none: no work left
  RESULT = 13,   // worker -> 0: "<chunk>\n<haul's text>"
  DONE = 14,     // worker -> 0: every result has been sent
};

constexpr auto POLL = std::chrono::milliseconds(2);
constexpr auto TICK = std::chrono::milliseconds(250);

void send_results(SoupSearch& search) {
  for (const auto& [chunk, haul] : search.take_finished()) {
    const std::string text = std::to_string(chunk) + "\n" + SoupSearch::haul_text(haul);
    MPI_Send(text.data(), static_cast<int>(text.size()), MPI_CHAR, 0, RESULT, MPI_COMM_WORLD);
  }
}

bool run_worker(SoupSearch& search, int threads, const std::atomic<bool>& stop) {
  step::ChunkQueue queue(POLL);
  bool asked = false;
  search.keep_finished(true);
  // Two chunks a thread in hand: a grant comes a few polls after the
  // request, and a chunk of soups takes tens of milliseconds.
  const std::size_t want = 2 * static_cast<std::size_t>(threads);
  auto talk = [&] {
    send_results(search);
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
    if (!asked && !queue.no_more() && queue.size() < want) {
      int count = static_cast<int>(want - queue.size());
      MPI_Send(&count, 1, MPI_INT, 0, REQUEST, MPI_COMM_WORLD);
      asked = true;
    }
  };
  talk();
  search.run(threads, stop, talk, POLL,
             [&](std::uint64_t& chunk) { return queue.next(chunk, stop); });
  if (stop.load()) return false;
  send_results(search);
  MPI_Send(nullptr, 0, MPI_CHAR, 0, DONE, MPI_COMM_WORLD);
  return true;
}

bool run_root(int ranks, SoupSearch& search, int threads, const std::atomic<bool>& stop,
              const std::function<void()>& tick) {
  step::ChunkDispenser dispenser(search.chunks(),
                                 [&search](std::uint64_t c) { return search.done(c); });
  int working = ranks - 1;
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
        const std::size_t line = text.find('\n');
        Haul haul;
        if (line != std::string::npos && SoupSearch::read_haul(text.substr(line + 1), haul)) {
          search.take(std::stoull(text.substr(0, line)), haul);
        }
      } else {
        MPI_Recv(nullptr, 0, MPI_CHAR, status.MPI_SOURCE, status.MPI_TAG, MPI_COMM_WORLD,
                 MPI_STATUS_IGNORE);
        if (status.MPI_TAG == DONE) --working;
      }
    }
    if (tick && std::chrono::steady_clock::now() - last_tick >= TICK) {
      last_tick = std::chrono::steady_clock::now();
      tick();
    }
  };
  search.run(threads, stop, serve, POLL,
             [&](std::uint64_t& chunk) { return dispenser.next(chunk); });
  while (working > 0 && !stop.load()) {
    serve();
    std::this_thread::sleep_for(POLL);
  }
  return !stop.load();
}

}  // namespace

bool run_soup_mpi(int rank, int ranks, SoupSearch& search, int threads,
                  const std::atomic<bool>& stop, const std::function<void()>& tick) {
  return rank == 0 ? run_root(ranks, search, threads, stop, tick)
                   : run_worker(search, threads, stop);
}

std::string text_of_rank_zero(const std::string& text) {
  int length = static_cast<int>(text.size());
  MPI_Bcast(&length, 1, MPI_INT, 0, MPI_COMM_WORLD);
  std::string shared = text;
  shared.resize(static_cast<std::size_t>(length));
  MPI_Bcast(shared.data(), length, MPI_CHAR, 0, MPI_COMM_WORLD);
  return shared;
}

}  // namespace soup
