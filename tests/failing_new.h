#ifndef TESSARWICK_FAILING_NEW_H
#define TESSARWICK_FAILING_NEW_H

#include <cstddef>

// The test binary's global operator new can be told to fail: every request of
// exactly `fail_size` bytes after the first `pass_first` of them throws
// std::bad_alloc (or gives nullptr for the nothrow forms). 0 turns it off.
struct FailingNew {
  static void fail_requests_of(std::size_t size, int pass_first = 0);
  static void stop_failing();
  static int failures();
};

#endif  // TESSARWICK_FAILING_NEW_H
