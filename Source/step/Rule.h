#ifndef TESSARWICK_RULE_H
#define TESSARWICK_RULE_H

#include <cstdint>
#include <string>

// A Life-like rule as a value: which numbers of live neighbours (0 .. 8) give
// a dead cell birth and let a live one stay, and what the step's kernels make
// of that (the rule's terms over the nine-place sums, and which build of the
// kernels runs it). A rule is made once, where it is read, and passed to
// every step, tracker and census, so that boards under different rules can
// step at the same time on different threads.
//
// TABLE::process_me alone takes its rule from the global tables NumbToLive /
// NumbToStay, through of_globals(), which makes the value again only when
// their bytes change.
class Rule {
 public:
  // A term of the rule over the sum t of the nine places of a neighbourhood
  // (the place itself included): a dead place is born when t is a birth
  // count, a live one stays when t - 1 is a survival count. Every t that can
  // give a live result is one term; its test "sum == t" is the AND of the
  // four sum planes, each taken as is or inverted by XOR with flip.
  struct Term {
    std::uint64_t flip[4];
    std::uint64_t born;   // all ones when a dead place with sum t is born
    std::uint64_t stays;  // all ones when a live place with sum t stays
  };
  // Life (B3/S23) has kernels of its own: its test takes six operations on
  // the sum planes instead of some twenty-five for its two terms. Its index
  // in the tables of kernels, after those of 0 .. 10 terms.
  static constexpr int LIFE = 11;
  static constexpr int KERNELS = LIFE + 1;

  // Life, B3/S23.
  Rule();
  // From tables indexed by the number of live neighbours, 0 .. 8 (laid out
  // as NumbToLive / NumbToStay).
  Rule(const bool born[9], const bool stays[9]);

  // The rule in the global tables, made again only when they change (a
  // value kept per thread).
  static const Rule& of_globals();
  // Writes the rule into NumbToLive / NumbToStay.
  void to_globals() const;

  bool born(int neighbours) const { return born_[neighbours]; }
  bool stays(int neighbours) const { return stays_[neighbours]; }
  // A dead cell without live neighbours is born: the step covers the whole
  // board.
  bool birth_on_zero() const { return born_[0]; }
  bool is_life() const { return kernel_ == LIFE; }
  // In canonical form, B3/S23.
  std::string text() const;

  const Term* terms() const { return terms_; }
  int term_count() const { return count_; }
  // The kernels' index: the number of terms, or LIFE.
  int kernel() const { return kernel_; }

  friend bool operator==(const Rule& a, const Rule& b);
  friend bool operator!=(const Rule& a, const Rule& b) { return !(a == b); }

 private:
  bool born_[10] = {};
  bool stays_[10] = {};
  Term terms_[10] = {};
  int count_ = 0;
  int kernel_ = 0;
};

#endif  // TESSARWICK_RULE_H
