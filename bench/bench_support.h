#ifndef TESSARWICK_BENCH_SUPPORT_H
#define TESSARWICK_BENCH_SUPPORT_H

#include <random>

#include "MainHeader.h"

// Every cell live with probability 1/2, then the box computed.
inline void soup(TABLE& t, std::mt19937& rng) {
  std::bernoulli_distribution alive(0.5);
  t.clear(false);
  for (int y = 0; y < t.get_h(); ++y) {
    for (int x = 0; x < t.get_w(); ++x) t.put(x, y, alive(rng));
  }
  t.reclip_me();
}

#endif  // TESSARWICK_BENCH_SUPPORT_H
