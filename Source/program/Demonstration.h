#ifndef TESSARWICK_DEMONSTRATION_H
#define TESSARWICK_DEMONSTRATION_H

// The demonstration: a full 100 x 100 board with a glider drawn over it, ten
// generations through the pool, each drawn into ./log.txt, then a wait for a
// key. Returns the exit status: 0 done, -1 when the engine cannot start, 1
// when the run stops on an unexpected failure.
int run_demonstration();

#endif  // TESSARWICK_DEMONSTRATION_H
