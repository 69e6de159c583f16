#ifndef TESSARWICK_THREADCOUNT_H
#define TESSARWICK_THREADCOUNT_H

// The threads the work may use: the processors this process may run on (its
// affinity, as `taskset` or a container's CPU set gives it), which can be
// fewer than the machine has; the machine's count where the affinity cannot
// be read; at least 1.
int usable_processors();

// The threads to run for a request: `asked` when from 1 up, but never more
// than usable_processors() (more threads than processors only take turns);
// every usable processor for 0 or less.
int thread_count(int asked = 0);

#endif  // TESSARWICK_THREADCOUNT_H
