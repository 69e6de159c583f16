#include "step/StepContents.h"

#include "step/Step.h"
#include "step/StepSpread.h"

namespace step {
namespace {

using namespace detail;

// The steps of contents given as numbers, each as a table whose box covers
// the board: one build for the sizes of each number of row moves (the masks
// are values), four contents to a vector, the rest one by one.
template <int Steps, bool IsLife, typename T, typename U>
[[gnu::always_inline]] inline void content_step(const T& content, T& next, T& outside,
                                                const SpreadMasks<U>& m, const Rule& rule) {
  T spread = content, live;
  spread_in_place<Steps>(spread, m);
  spread_step<IsLife>(spread, m.e, rule, live);
  next = live & m.inner;
  pack_in_place<Steps>(next, m);
  outside = live & ~m.inner;
}
template <int Steps, bool IsLife>
[[gnu::always_inline]] inline void contents_kernel(const SpreadMasks<Word>& m, const Word* contents,
                                                   std::size_t count, Word* next, Word* outside,
                                                   const Rule& rule) {
  std::size_t i = 0;
  for (; i + LANES <= count; i += LANES) {
    Vec content, to, beside;
    std::memcpy(&content, contents + i, sizeof content);
    content_step<Steps, IsLife>(content, to, beside, m, rule);
    std::memcpy(next + i, &to, sizeof to);
    std::memcpy(outside + i, &beside, sizeof beside);
  }
  for (; i < count; ++i) content_step<Steps, IsLife>(contents[i], next[i], outside[i], m, rule);
}
using ContentsKernel = void (*)(const SpreadMasks<Word>&, const Word*, std::size_t, Word*, Word*,
                                const Rule&);
template <int Steps, bool IsLife>
void contents_portable(const SpreadMasks<Word>& m, const Word* contents, std::size_t count,
                       Word* next, Word* outside, const Rule& rule) {
  contents_kernel<Steps, IsLife>(m, contents, count, next, outside, rule);
}
#ifdef TESSARWICK_STEP_AVX2
template <int Steps, bool IsLife>
__attribute__((target("avx2"))) void contents_avx2(const SpreadMasks<Word>& m, const Word* contents,
                                                   std::size_t count, Word* next, Word* outside,
                                                   const Rule& rule) {
  contents_kernel<Steps, IsLife>(m, contents, count, next, outside, rule);
}
#endif

// The same on a 128-bit spread word, one content at a time: the results
// fit a word (the board has fewer than 64 cells), and any place of the ring
// that came out live sets a bit of `outside`.
template <int Steps, bool IsLife>
void two_word_contents(const SpreadMasks<TwoWords>& m, const Word* contents, std::size_t count,
                       Word* next, Word* outside, const Rule& rule) {
  for (std::size_t i = 0; i < count; ++i) {
    TwoWords to, beside;
    content_step<Steps, IsLife>(TwoWords{contents[i]}, to, beside, m, rule);
    next[i] = static_cast<Word>(to);
    outside[i] = static_cast<Word>(beside) | static_cast<Word>(beside >> WORD_BITS);
  }
}
using TwoWordKernel = void (*)(const SpreadMasks<TwoWords>&, const Word*, std::size_t, Word*, Word*,
                               const Rule&);

// The builds by number of moves (0 .. 6: one word holds at most 19 rows, 5
// moves, two at most 40, 6 moves): [moves][wide][life], and [moves][life]
// on 128 bits.
constexpr std::size_t MOVES = 7;
struct PickContents {
  template <std::size_t S>
  static constexpr std::array<ContentsKernel, 4> at() {
    constexpr int steps = static_cast<int>(S);
#ifdef TESSARWICK_STEP_AVX2
    return {contents_portable<steps, false>, contents_portable<steps, true>,
            contents_avx2<steps, false>, contents_avx2<steps, true>};
#else
    return {contents_portable<steps, false>, contents_portable<steps, true>,
            contents_portable<steps, false>, contents_portable<steps, true>};
#endif
  }
};
struct PickTwoWords {
  template <std::size_t S>
  static constexpr std::array<TwoWordKernel, 2> at() {
    constexpr int steps = static_cast<int>(S);
    return {two_word_contents<steps, false>, two_word_contents<steps, true>};
  }
};

constexpr auto CONTENTS_BY_MOVES = table_of<PickContents, MOVES>();
constexpr auto TWO_WORDS_BY_MOVES = table_of<PickTwoWords, MOVES>();

}  // namespace

void step_contents(const Rule& rule, int w, int h, const std::uint64_t* contents, std::size_t count,
                   std::uint64_t* next, std::uint64_t* outside) {
  const std::size_t life = rule.kernel() == LIFE ? 1 : 0;
  // The masks of the last size, per thread.
  if (fits_one_word(w, h)) {
    thread_local SpreadMasks<Word> masks;
    if (masks.w != w || masks.h != h) masks = spread_masks<Word>(w, h);
    CONTENTS_BY_MOVES[static_cast<std::size_t>(masks.steps)][(wide_kernels() ? 2 : 0) + life](
        masks, contents, count, next, outside, rule);
  } else {
    thread_local SpreadMasks<TwoWords> masks;
    if (masks.w != w || masks.h != h) masks = spread_masks<TwoWords>(w, h);
    TWO_WORDS_BY_MOVES[static_cast<std::size_t>(masks.steps)][life](masks, contents, count, next,
                                                                    outside, rule);
  }
}

struct ContentSteps::Kept {
  bool one_word = false;
  SpreadMasks<Word> one{};
  SpreadMasks<TwoWords> two{};
  Rule rule;
  ContentsKernel one_kernel = nullptr;
  TwoWordKernel two_kernel = nullptr;
};

ContentSteps::ContentSteps(const Rule& rule, int w, int h) : kept_(std::make_unique<Kept>()) {
  Kept& k = *kept_;
  k.rule = rule;
  const std::size_t life = k.rule.kernel() == LIFE ? 1 : 0;
  k.one_word = fits_one_word(w, h);
  if (k.one_word) {
    k.one = spread_masks<Word>(w, h);
    k.one_kernel =
        CONTENTS_BY_MOVES[static_cast<std::size_t>(k.one.steps)][(wide_kernels() ? 2 : 0) + life];
  } else {
    k.two = spread_masks<TwoWords>(w, h);
    k.two_kernel = TWO_WORDS_BY_MOVES[static_cast<std::size_t>(k.two.steps)][life];
  }
}

ContentSteps::~ContentSteps() = default;

void ContentSteps::operator()(const std::uint64_t* contents, std::size_t count, std::uint64_t* next,
                              std::uint64_t* outside) const {
  const Kept& k = *kept_;
  if (k.one_word) {
    k.one_kernel(k.one, contents, count, next, outside, k.rule);
  } else {
    k.two_kernel(k.two, contents, count, next, outside, k.rule);
  }
}

}  // namespace step
