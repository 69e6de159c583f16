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

#include "step/ChunkMessages.h"

namespace soup {

namespace {

constexpr auto POLL = std::chrono::milliseconds(2);
constexpr auto TICK = std::chrono::milliseconds(250);

void send_results(SoupSearch& search) {
  for (const auto& [chunk, haul] : search.take_finished()) {
    step::ChunkWorkerLink::send_result(chunk, SoupSearch::haul_text(haul));
  }
}

bool run_worker(SoupSearch& search, int threads, const std::atomic<bool>& stop) {
  step::ChunkQueue queue(POLL);
  step::ChunkWorkerLink link(queue);
  search.keep_finished(true);
  // Two chunks a thread in hand: a grant comes a few polls after the
  // request, and a chunk of soups takes tens of milliseconds.
  const std::size_t want = 2 * static_cast<std::size_t>(threads);
  auto talk = [&] {
    send_results(search);
    link.talk(want);
  };
  talk();
  search.run(threads, stop, talk, POLL,
             [&](std::uint64_t& chunk) { return queue.next(chunk, stop); });
  if (stop.load()) return false;
  send_results(search);
  step::ChunkWorkerLink::send_done();
  return true;
}

bool run_root(int ranks, SoupSearch& search, int threads, const std::atomic<bool>& stop,
              const std::function<void()>& tick) {
  step::ChunkDispenser dispenser(search.chunks(),
                                 [&search](std::uint64_t c) { return search.done(c); });
  step::ChunkRootLink link(dispenser, ranks - 1,
                           [&search](std::uint64_t chunk, const std::string& text) {
                             Haul haul;
                             if (SoupSearch::read_haul(text, haul)) search.take(chunk, haul);
                           });
  auto last_tick = std::chrono::steady_clock::now();
  auto serve = [&] {
    link.serve();
    if (tick && std::chrono::steady_clock::now() - last_tick >= TICK) {
      last_tick = std::chrono::steady_clock::now();
      tick();
    }
  };
  search.run(threads, stop, serve, POLL,
             [&](std::uint64_t& chunk) { return dispenser.next(chunk); });
  while (link.working() && !stop.load()) {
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
