#ifndef TESSARWICK_CENSUSMPI_H
#define TESSARWICK_CENSUSMPI_H

#include <atomic>
#include <chrono>
#include <functional>

class Census;

// The census across the processes of an MPI job (mpirun -np N tessarwick
// census ...). Every rank counts chunks on its own threads; rank 0 also
// hands the chunks out as the ranks ask for them (so fast and slow nodes
// both stay busy), gathers each finished chunk's counts, and at the end the
// gardens' bits are ORed into rank 0 a piece at a time. The totals are sums,
// and the longest transient keeps the smallest content, so rank 0 ends with
// the same totals whatever the ranks, threads and order.

// Whether this process was started by an MPI launcher (mpirun and the
// like); without one the program runs as a single process.
bool mpi_launched();

// MPI for the life of the object: started in the constructor (only the
// calling thread talks to MPI), ended in the destructor.
class MpiSession {
 public:
  MpiSession(int* argc, char*** argv);
  ~MpiSession();
  MpiSession(const MpiSession&) = delete;
  MpiSession& operator=(const MpiSession&) = delete;
  int rank() const { return rank_; }
  int size() const { return size_; }
  // Ranks of the job on this node.
  int local_size() const { return local_size_; }
  // Whether every rank says yes.
  bool all(bool mine) const;
  // Ends the whole job at once with `status`.
  [[noreturn]] void abort(int status) const;

 private:
  int rank_ = 0;
  int size_ = 1;
  int local_size_ = 1;
};

// Counts the census on every rank. `tick` runs on rank 0 every
// `tick_every` (progress, checkpoints), as Census::run calls it in one
// process. Returns on rank 0 when every chunk is done (true) or `stop` was
// set (false); on the other ranks when there is no work left. Gardens' bits,
// when counted, are in rank 0's census afterwards.
bool run_census_mpi(const MpiSession& mpi, Census& census, int threads,
                    const std::atomic<bool>& stop, const std::function<void()>& tick,
                    std::chrono::milliseconds tick_every = std::chrono::milliseconds(250));

#endif  // TESSARWICK_CENSUSMPI_H
