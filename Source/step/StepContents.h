#ifndef TESSARWICK_STEPCONTENTS_H
#define TESSARWICK_STEPCONTENTS_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "step/Rule.h"

namespace step {

// Boards whose contents a census steps as numbers: fewer than 64 cells, and
// cells and ring within 128 places (7 x 7, 7 x 8, 9 x 7, 21 x 3,
// 1 x 40 ...). Those whose cells and ring fit one word take four contents at
// a time.
constexpr bool fits_two_words(long w, long h) {
  return w >= 1 && h >= 1 && (w + 2) * (h + 2) <= 128 && w * h < 64;
}

// The steps of `count` contents of a w x h board that fits two words, given
// as numbers (cell index i weighing 2^i) instead of tables, as a census
// steps them: each content as a table whose box covers the board. next[i]
// is the content of the next board; outside[i] is not zero when a place
// just outside the board came out live. Under `rule`, without birth on 0.
void step_contents(const Rule& rule, int w, int h, const std::uint64_t* contents, std::size_t count,
                   std::uint64_t* next, std::uint64_t* outside);

// The same for one board size and rule, with its masks and the rule kept
// inside: for a caller that steps a few contents at a time (a
// content's run to its fate), which would otherwise look both up each call.
class ContentSteps {
 public:
  ContentSteps(const Rule& rule, int w, int h);
  ~ContentSteps();
  ContentSteps(const ContentSteps&) = delete;
  ContentSteps& operator=(const ContentSteps&) = delete;
  void operator()(const std::uint64_t* contents, std::size_t count, std::uint64_t* next,
                  std::uint64_t* outside) const;

 private:
  struct Kept;
  std::unique_ptr<Kept> kept_;
};

}  // namespace step

#endif  // TESSARWICK_STEPCONTENTS_H
