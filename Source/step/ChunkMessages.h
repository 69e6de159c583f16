#ifndef TESSARWICK_STEP_CHUNK_MESSAGES_H
#define TESSARWICK_STEP_CHUNK_MESSAGES_H

// The messages by which the long counts across MPI processes (the census's
// contents, the soup search's soups) hand out their chunks and take their
// results in: a worker rank asks rank 0 for chunks a few at a time, rank 0
// grants them from its dispenser, and the worker sends each chunk's result
// back as text ("<chunk>\n<result>") and says when it has sent them all.
// Each count keeps what a result's text holds. Header-only, for the counts'
// MPI builds (it needs mpi.h); the hand-out itself is ChunkHandOut.h.

#include <mpi.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "step/ChunkHandOut.h"

namespace step {

enum ChunkTag : int {
  CHUNK_REQUEST = 1,  // worker -> 0: an int, how many chunks it wants
  CHUNK_GRANT = 2,    // 0 -> worker: chunk numbers (uint64); none: no work left
  CHUNK_RESULT = 3,   // worker -> 0: "<chunk>\n<result>"
  CHUNK_DONE = 4,     // worker -> 0: every result has been sent
};

// A worker rank's side: its grants taken into `queue`, more asked for.
class ChunkWorkerLink {
 public:
  explicit ChunkWorkerLink(ChunkQueue& queue) : queue_(queue) {}
  // A grant that has come taken in; then, unless a request is out or no
  // chunks are left, as many asked for as keep `want` in hand.
  void talk(std::size_t want) {
    int waiting = 0;
    MPI_Status status;
    MPI_Iprobe(0, CHUNK_GRANT, MPI_COMM_WORLD, &waiting, &status);
    if (waiting != 0) {
      int count = 0;
      MPI_Get_count(&status, MPI_UINT64_T, &count);
      std::vector<std::uint64_t> chunks(static_cast<std::size_t>(count));
      MPI_Recv(chunks.data(), count, MPI_UINT64_T, 0, CHUNK_GRANT, MPI_COMM_WORLD,
               MPI_STATUS_IGNORE);
      queue_.add(chunks);
      asked_ = false;
    }
    if (!asked_ && !queue_.no_more() && queue_.size() < want) {
      int count = static_cast<int>(want - queue_.size());
      MPI_Send(&count, 1, MPI_INT, 0, CHUNK_REQUEST, MPI_COMM_WORLD);
      asked_ = true;
    }
  }
  static void send_result(std::uint64_t chunk, const std::string& result) {
    const std::string text = std::to_string(chunk) + "\n" + result;
    MPI_Send(text.data(), static_cast<int>(text.size()), MPI_CHAR, 0, CHUNK_RESULT, MPI_COMM_WORLD);
  }
  static void send_done() { MPI_Send(nullptr, 0, MPI_CHAR, 0, CHUNK_DONE, MPI_COMM_WORLD); }

 private:
  ChunkQueue& queue_;
  bool asked_ = false;
};

// Rank 0's side: every message waiting answered, requests from `dispenser`,
// results handed to `take` (their chunk and text; one that cannot be read
// is dropped, and its chunk stays undone), a worker's last word counted.
class ChunkRootLink {
 public:
  using Take = std::function<void(std::uint64_t chunk, const std::string& result)>;
  ChunkRootLink(ChunkDispenser& dispenser, int workers, Take take)
      : dispenser_(dispenser), working_(workers), take_(std::move(take)) {}
  void serve() {
    for (;;) {
      int waiting = 0;
      MPI_Status status;
      MPI_Iprobe(MPI_ANY_SOURCE, MPI_ANY_TAG, MPI_COMM_WORLD, &waiting, &status);
      if (waiting == 0) return;
      if (status.MPI_TAG == CHUNK_REQUEST) {
        int count = 0;
        MPI_Recv(&count, 1, MPI_INT, status.MPI_SOURCE, CHUNK_REQUEST, MPI_COMM_WORLD,
                 MPI_STATUS_IGNORE);
        std::vector<std::uint64_t> chunks;
        std::uint64_t chunk = 0;
        while (static_cast<int>(chunks.size()) < count && dispenser_.next(chunk)) {
          chunks.push_back(chunk);
        }
        MPI_Send(chunks.data(), static_cast<int>(chunks.size()), MPI_UINT64_T, status.MPI_SOURCE,
                 CHUNK_GRANT, MPI_COMM_WORLD);
      } else if (status.MPI_TAG == CHUNK_RESULT) {
        int length = 0;
        MPI_Get_count(&status, MPI_CHAR, &length);
        std::string text(static_cast<std::size_t>(length), '\0');
        MPI_Recv(text.data(), length, MPI_CHAR, status.MPI_SOURCE, CHUNK_RESULT, MPI_COMM_WORLD,
                 MPI_STATUS_IGNORE);
        const std::size_t line = text.find('\n');
        if (line != std::string::npos && line > 0 && text.find_first_not_of("0123456789") == line) {
          take_(std::stoull(text.substr(0, line)), text.substr(line + 1));
        }
      } else {
        MPI_Recv(nullptr, 0, MPI_CHAR, status.MPI_SOURCE, status.MPI_TAG, MPI_COMM_WORLD,
                 MPI_STATUS_IGNORE);
        if (status.MPI_TAG == CHUNK_DONE) --working_;
      }
    }
  }
  // Whether a worker has still to say it has sent every result.
  bool working() const { return working_ > 0; }

 private:
  ChunkDispenser& dispenser_;
  int working_;
  Take take_;
};

}  // namespace step

#endif  // TESSARWICK_STEP_CHUNK_MESSAGES_H
