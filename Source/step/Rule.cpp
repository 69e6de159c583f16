// The rule as a value: its tables, its terms, and the value kept for the
// global tables.
#include "Rule.h"

#include <cstring>

#include "Tables.h"

namespace {

constexpr bool LIFE_BORN[9] = {false, false, false, true, false, false, false, false, false};
constexpr bool LIFE_STAYS[9] = {false, false, true, true, false, false, false, false, false};

}  // namespace

Rule::Rule() : Rule(LIFE_BORN, LIFE_STAYS) {}

Rule::Rule(const bool born[9], const bool stays[9]) {
  bool life = true;
  for (int n = 0; n <= 8; ++n) {
    born_[n] = born[n];
    stays_[n] = stays[n];
    life = life && born_[n] == LIFE_BORN[n] && stays_[n] == LIFE_STAYS[n];
  }
  for (int t = 0; t <= 9; ++t) {
    const bool is_born = t <= 8 && born_[t];
    const bool is_kept = t >= 1 && stays_[t - 1];
    if (!is_born && !is_kept) continue;
    Term& term = terms_[count_++];
    for (int b = 0; b < 4; ++b) term.flip[b] = ((t >> b) & 1) != 0 ? 0 : ~std::uint64_t{0};
    term.born = is_born ? ~std::uint64_t{0} : 0;
    term.stays = is_kept ? ~std::uint64_t{0} : 0;
  }
  kernel_ = life ? LIFE : count_;
}

const Rule& Rule::of_globals() {
  // The globals' bytes as last read on this thread, and their rule. A
  // compare of 18 bytes a call: process_me is called once a generation, and
  // by the census once a content.
  struct Kept {
    bool born[9] = {};
    bool stays[9] = {};
    bool valid = false;
    Rule rule;
  };
  thread_local Kept kept;
  if (!kept.valid || std::memcmp(kept.born, NumbToLive, sizeof kept.born) != 0 ||
      std::memcmp(kept.stays, NumbToStay, sizeof kept.stays) != 0) {
    std::memcpy(kept.born, NumbToLive, sizeof kept.born);
    std::memcpy(kept.stays, NumbToStay, sizeof kept.stays);
    kept.rule = Rule(kept.born, kept.stays);
    kept.valid = true;
  }
  return kept.rule;
}

void Rule::to_globals() const {
  for (int n = 0; n <= 8; ++n) {
    NumbToLive[n] = born_[n];
    NumbToStay[n] = stays_[n];
  }
}

std::string Rule::text() const {
  std::string text = "B";
  for (int n = 0; n <= 8; ++n) {
    if (born_[n]) text += static_cast<char>('0' + n);
  }
  text += "/S";
  for (int n = 0; n <= 8; ++n) {
    if (stays_[n]) text += static_cast<char>('0' + n);
  }
  return text;
}

bool operator==(const Rule& a, const Rule& b) {
  for (int n = 0; n <= 8; ++n) {
    if (a.born_[n] != b.born_[n] || a.stays_[n] != b.stays_[n]) return false;
  }
  return true;
}
